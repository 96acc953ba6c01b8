// Catches the message boxes the calling thread shows while an instance lives:
// a CBT hook sees each dialog box (window class "#32770") activate, records
// its caption and text, and closes it with OK. tagwire reports a missing or
// faulty configuration file with a modal box; a console host run from a script
// and a test have nobody to press OK.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

struct CaughtBox {
    std::string caption;
    std::string text;
    HICON icon;  // the icon the box shows, null for none
    HWND window;
};

// "caption: text" of every box, for failure messages.
std::string describeBoxes(const std::vector<CaughtBox>& boxes);

class MessageBoxCatcher {
public:
    MessageBoxCatcher();
    ~MessageBoxCatcher();
    MessageBoxCatcher(const MessageBoxCatcher&) = delete;
    MessageBoxCatcher& operator=(const MessageBoxCatcher&) = delete;

    const std::vector<CaughtBox>& boxes() const { return boxes_; }
    void clear() { boxes_.clear(); }

private:
    static LRESULT CALLBACK hook(int code, WPARAM wParam, LPARAM lParam);

    HHOOK hook_;
    std::vector<CaughtBox> boxes_;
};
