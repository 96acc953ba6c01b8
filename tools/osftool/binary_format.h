// Conversion between the in-memory model and the bytes of a configuration
// file, in the own format (magic 0x0554FFB0) or the toolkit archive format.
#pragma once

#include <stdexcept>
#include <string>

#include "config_model.h"

namespace osftool {

// Raised for a model that cannot be stored (a text too long for its length
// field) and for bytes that do not form a complete file.
class FormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The bytes of the file described by the model, in model.format.
std::string writeBinary(const ConfigFile& model);

// Reads the bytes of a file in the given format. Throws FormatError naming the
// offset and the field where the data ends early; bytes after the last record
// are kept in trailingBytes.
ConfigFile readBinary(const std::string& bytes, FileFormat format);

// What in a file's first words makes the library refuse it (the own format's
// magic; the archive's outer and archive version, high word 3 to 5); empty
// when nothing does.
std::string headerRefusal(const std::string& bytes, FileFormat format);

}  // namespace osftool
