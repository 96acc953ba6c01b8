// The error object the toolkit raises for failures that cannot be reported
// through a result: memory exhaustion and malformed archive data. Callers at
// the library boundary catch it; it never crosses an export.
#pragma once

namespace toolkit {

enum ToolkitErrorCode : int {
    kOutOfMemory = 1,
    kSerializationError = 2,
};

class ToolkitError {
public:
    constexpr ToolkitError(int code, const char* text) : code_(code), text_(text) {}

    static constexpr ToolkitError outOfMemory() { return ToolkitError(kOutOfMemory, "Out of memory"); }
    static constexpr ToolkitError serialization() { return ToolkitError(kSerializationError, "Serialization error"); }

    constexpr int code() const { return code_; }
    constexpr const char* text() const { return text_; }

private:
    int code_;
    const char* text_;
};

}  // namespace toolkit
