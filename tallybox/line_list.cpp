// line_list.cpp - writing a list of names as text lines into a host's buffer.
#include "tallybox/line_list.h"

#include <cstring>

namespace tallybox {

bool LineListWriter::add(std::string_view name) {
    if (cut_) return false;
    if (!fitsOneLine(name)) return true;  // left out, the list goes on
    // The line, its line feed and the NUL after it must fit.
    if (name.size() + 2 > size_ - used_) {
        cut_ = true;
        return false;
    }
    std::memcpy(text_ + used_, name.data(), name.size());
    used_ += name.size();
    text_[used_++] = '\n';
    text_[used_] = '\0';
    ++lines_;
    return true;
}

}  // namespace tallybox
