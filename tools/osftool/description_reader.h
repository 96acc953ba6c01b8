// Reads a description file (the text form of a configuration) into the model.
#pragma once

#include <functional>
#include <stdexcept>
#include <string>

#include "config_model.h"

namespace osftool {

// The message names the source, the line, the record and the field, e.g.
//   servers.txt:12: group "Fast": update rate: not a number: "1o00"
class DescriptionError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct DescriptionOptions {
    FileFormat format = FileFormat::own;  // the format being built; decides which keys exist
    std::string sourceName;               // used in error messages
    std::function<bool(const std::string& progId, Guid& classId)> resolveProgId;
};

ConfigFile readDescription(const std::string& text, const DescriptionOptions& options);

}  // namespace osftool
