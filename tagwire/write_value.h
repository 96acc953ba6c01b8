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

// Converts `text` into `value` (the caller's, reused from call to call), then to
// the item's canonical type, and makes that the item's write value. A text that
// does not convert is written as text: the server decides. The result of
// setWriteValue.
HRESULT setWriteValueFromText(toolkit::OpcItem* item, const char* text, VARIANT* value);

}  // namespace tagwire
