#include "tagwire/write_value.h"

namespace tagwire {

HRESULT setWriteValueFromText(toolkit::OpcItem* item, const char* text, VARIANT* value) {
    toolkit::variantFromText(value, text);
    const VARTYPE canonical = item->getCanonicalDataType();
    if (canonical != VT_EMPTY) toolkit::changeDataType(value, canonical, LOCALE_SYSTEM_DEFAULT);
    return item->setWriteValue(value);
}

}  // namespace tagwire
