/*
 * Takes a host's text through one VARIANT in up to three steps: parsing, conversion to the item's
 * type and hand-over to the item, leaving early when the conversion fails.
 */
#include "tagwire/write_value.h"

#include "tagwire/write_text.h"

namespace tagwire {

WritePreparation setWriteValueFromText(toolkit::OpcItem* item, const char* text, VARIANT* value) {
    toolkit::variantFromText(value, text);
    const VARTYPE canonical = item->getCanonicalDataType();
    if (canonical != VT_EMPTY) {
        if (value->vt == VT_BSTR) {
            // S_FALSE is not a failure, so text that did not convert goes on to setWriteValue,
            // still as VT_BSTR.
            const HRESULT converted = convertWriteText(value, canonical, LOCALE_SYSTEM_DEFAULT);
            if (FAILED(converted)) {
                if (converted == E_OUTOFMEMORY) return WritePreparation::failed;
                item->completeWrite(converted);  // as the server's refusal would reach the host
                return WritePreparation::refused;
            }
        } else {
            toolkit::changeDataType(value, canonical, LOCALE_SYSTEM_DEFAULT);  // no text: VT_EMPTY as coercion has it
        }
    }
    return SUCCEEDED(item->setWriteValue(value)) ? WritePreparation::ready : WritePreparation::failed;
}

}  // namespace tagwire
