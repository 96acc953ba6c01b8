// The step OPCwriteValue and OPCwriteMultiple share: a host's text turned into
// an item's write value.
#pragma once

#include <windows.h>
#include <oleauto.h>

#include "toolkit/toolkit.h"

namespace tagwire {

// Clears the VARIANT however the call ends.
class ScopedVariant {
public:
    ScopedVariant() { VariantInit(&value_); }
    ~ScopedVariant() { toolkit::variantClear(&value_); }
    ScopedVariant(const ScopedVariant&) = delete;
    ScopedVariant& operator=(const ScopedVariant&) = delete;
    VARIANT* get() { return &value_; }

private:
    VARIANT value_;
};

enum class WritePreparation {
    ready,    // `value` holds what to send, and is the item's write value now
    refused,  // the text would store another value than it says; the item's
              // write result says why (DISP_E_TYPEMISMATCH, DISP_E_OVERFLOW),
              // its write value is untouched: send nothing
    failed,   // the write value could not be stored
};

// Converts `text` into `value` (the caller's, reused from call to call), then to
// the item's canonical type, and makes that the item's write value. The
// caller sends `value` itself with its request, never the item's write value,
// which another caller may replace meanwhile. A text that
// does not convert is written as text: the server decides. A text that would
// convert into another value than it says is refused: a 64-bit integer text
// that is not wholly a number in C form, or a number beyond the type; a number
// that an integer or currency item would hold rounded; a number that R4 or R8
// would hold as 0.
WritePreparation setWriteValueFromText(toolkit::OpcItem* item, const char* text, VARIANT* value);

}  // namespace tagwire
