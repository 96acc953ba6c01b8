// The error a value parser raises for a value it cannot take; the text reader
// adds the file, line, record and field in front of the message.
#pragma once

#include <stdexcept>

namespace osftool {

class ValueError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

}  // namespace osftool
