// OPCgetResultText: the name and meaning of a read or write result, for hosts
// that show an HRESULT to a person. It uses no state of the library, so any
// thread may call it at any time, before OPCconnect too.
#include <cstdio>
#include <cstring>

#include "tagwire/output_bounds.h"
#include "tagwire/result_text.h"
#include "tagwire/tagwire.h"
#include "toolkit/codepage.h"

extern "C" int __stdcall OPCgetResultText(int result, char* resultText) {
    // Made whole here first: a null resultText still learns its size.
    char bounded[TAGWIRE_MAX_RESULT_TEXT];
    size_t size = 0;
    try {
        toolkit::ToolkitText text;
        const UINT codePage = toolkit::conversionCodePage();
        formatResultText(text, static_cast<HRESULT>(result), codePage);
        size = copyBounded(bounded, sizeof bounded, text.c_str(), text.length(), codePage, true);
    } catch (...) {
        // Memory ran out: the code's number needs none.
        size = static_cast<size_t>(std::snprintf(bounded, sizeof bounded, "0x%08X", static_cast<unsigned>(result))) + 1;
    }
    if (resultText) std::memcpy(resultText, bounded, size);
    return static_cast<int>(size);
}
