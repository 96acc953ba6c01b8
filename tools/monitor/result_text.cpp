#include "tools/monitor/result_text.h"

#include <atomic>
#include <cstdio>

namespace monitor {

namespace {

std::atomic<decltype(&OPCgetResultText)> g_resultText{nullptr};

std::string hexForm(int32_t result) {
    char hex[16];
    std::snprintf(hex, sizeof hex, "0x%08X", static_cast<unsigned>(result));
    return hex;
}

struct ResultText {
    std::string name;     // empty when tagwire names no such code
    std::string meaning;  // empty when there is nothing but the number
};

// tagwire writes "NAME: meaning" for a code it names, Windows' text for
// another failure, and the number for a code with neither.
ResultText resultText(int32_t result) {
    ResultText out;
    const auto source = g_resultText.load();
    if (!source) return out;
    char text[TAGWIRE_MAX_RESULT_TEXT] = {};
    source(result, text);
    text[sizeof text - 1] = '\0';
    std::string whole = text;
    if (whole.empty() || whole == hexForm(result)) return out;
    size_t nameEnd = 0;
    while (nameEnd < whole.size() && ((whole[nameEnd] >= 'A' && whole[nameEnd] <= 'Z') ||
                                      (whole[nameEnd] >= '0' && whole[nameEnd] <= '9') || whole[nameEnd] == '_')) {
        ++nameEnd;
    }
    if (nameEnd > 0 && whole.compare(nameEnd, 2, ": ") == 0) {
        out.name = whole.substr(0, nameEnd);
        out.meaning = whole.substr(nameEnd + 2);
    } else {
        out.meaning = whole;
    }
    // Windows' sentences end in a full stop; inside parentheses it is noise.
    if (!out.meaning.empty() && out.meaning.back() == '.') out.meaning.pop_back();
    return out;
}

}  // namespace

void useResultTexts(const TagwireApi& api) { g_resultText = api.getResultText; }

std::string resultName(int32_t result) { return resultText(result).name; }

std::string describeResult(int32_t result) {
    std::string out = hexForm(result);
    const ResultText text = resultText(result);
    if (!text.name.empty()) out += " " + text.name;
    if (result != 0 && !text.meaning.empty()) out += " (" + text.meaning + ")";
    return out;
}

}  // namespace monitor
