// tagwire reports a missing or faulty configuration file with a modal message
// box. A console program run from a script has nobody to press OK, so while a
// MessageBoxCatcher lives, every message box of this thread is answered at
// once and its text kept, for the monitor to print.
#pragma once

#include <string>
#include <vector>

namespace monitor {

class MessageBoxCatcher {
public:
    MessageBoxCatcher();
    ~MessageBoxCatcher();
    MessageBoxCatcher(const MessageBoxCatcher&) = delete;
    MessageBoxCatcher& operator=(const MessageBoxCatcher&) = delete;

    struct Box {
        std::string caption;
        std::string text;
    };
    // The boxes seen so far, oldest first.
    const std::vector<Box>& boxes() const { return boxes_; }

private:
    std::vector<Box> boxes_;
    void* hook_ = nullptr;
};

}  // namespace monitor
