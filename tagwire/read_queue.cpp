// OPCcheckQueue and OPCreadQueue: the host's polling loop over the change
// queue. The outputs are made from the entry's copy of its item's state (see
// ChangeQueue::takeEntry), so they describe one state of the item; a change
// stored after the hand-over queues the item again.
#include "tagwire/change_queue.h"
#include "tagwire/library_state.h"
#include "tagwire/output_bounds.h"
#include "tagwire/paths.h"
#include "tagwire/tagwire.h"
#include "tagwire/text.h"
#include "tagwire/tracked_item.h"
#include "toolkit/codepage.h"
#include "toolkit/format.h"
#include "toolkit/values.h"

namespace {

constexpr LCID kSystemDefaultLocale = 2048;
constexpr LANGID kSystemDefaultLanguage = 2048;

// The text the outputs are made in. Only writeOutputs uses it, always under
// the queue's take lock, so one text serves every call and its storage is
// reused instead of allocated for each entry.
toolkit::ToolkitText& outputText() {
    static toolkit::ToolkitText text;
    return text;
}

// A text longer than this (a long string or array value) gives its storage
// back once copied out, so one large value does not stay held between calls.
constexpr size_t kKeptTextBytes = 4096;

void releaseIfLarge(toolkit::ToolkitText& text) {
    if (text.length() > kKeptTextBytes) text.clear();
}

// The host's six outputs.
struct Outputs {
    char* pathText;
    int* readError;
    char* valueText;
    char* timeText;
    char* qualityText;
    int* writeError;
};

// Fills the six outputs from one entry, in the order the host reads them;
// called by takeEntry under the take lock. A null output is skipped. Throws
// ToolkitError when a text cannot be made (the entry then stays queued).
void writeOutputs(Outputs& out, const EntryState& entry) {
    const UINT codePage = toolkit::conversionCodePage();
    toolkit::ToolkitText& text = outputText();

    const toolkit::ToolkitText& path = entry.path->of(entry.item, NamespaceDelimiter.load(std::memory_order_relaxed));
    copyBounded(out.pathText, TAGWIRE_MAX_PATH_TEXT, path.c_str(), path.length(), codePage, true);
    if (out.readError) *out.readError = entry.readResult;

    // Integers and BOOL, the common values, and the timestamp and quality
    // texts are made on the stack: formatValue, formatTimestamp and
    // formatQuality would give the same texts.
    char digits[toolkit::kShortScalarTextSize];
    const bool scalar = !(entry.value.vt & (VT_ARRAY | VT_BYREF | VT_VECTOR | VT_RESERVED));
    if (const size_t length = scalar ? toolkit::shortScalarText(digits, &entry.value, toolkit::ValueForm::value) : 0) {
        copyBounded(out.valueText, TAGWIRE_MAX_VALUE_TEXT, digits, length, codePage, true);
    } else {
        formatValue(text, &entry.value, kSystemDefaultLocale);
        copyBounded(out.valueText, TAGWIRE_MAX_VALUE_TEXT, text.c_str(), text.length(), codePage, true);
        releaseIfLarge(text);
    }

    char time[toolkit::kTimestampTextSize];
    copyBounded(out.timeText, TAGWIRE_MAX_TIME_TEXT, time, toolkit::timestampText(time, &entry.timestamp), codePage,
                false);

    char quality[toolkit::kQualityTextSize];
    copyBounded(out.qualityText, TAGWIRE_MAX_QUALITY_TEXT, quality,
                toolkit::qualityText(quality, entry.quality, kSystemDefaultLanguage), codePage, false);

    if (out.writeError) *out.writeError = entry.writeResult;
}

}  // namespace

extern "C" int __stdcall OPCcheckQueue(void) {
    return theChangeQueue().entryCount();
}

extern "C" int __stdcall OPCreadQueue(char* pathText, int* readError, char* valueText, char* timeText,
                                      char* qualityText, int* writeError) {
    try {
        Outputs out{pathText, readError, valueText, timeText, qualityText, writeError};
        auto write = [&out](const EntryState& entry) { writeOutputs(out, entry); };
        return theChangeQueue().takeEntry(write);
    } catch (...) {
        return -1;
    }
}
