// OPCcheckQueue and OPCreadQueue: the host's polling loop over the change
// queue. The outputs are read under queueLock, so they describe one state of
// the item; a change stored after the pop queues the item again.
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

// Releases the popped item and clears the value copy on every way out.
struct TakenEntry {
    TrackedItem* item = nullptr;
    VARIANT value;
    TakenEntry() { VariantInit(&value); }
    ~TakenEntry() {
        toolkit::variantClear(&value);
        if (item != nullptr) item->release();
    }
    TakenEntry(const TakenEntry&) = delete;
    TakenEntry& operator=(const TakenEntry&) = delete;
};

// The text the outputs are made in. Only writeOutputs uses it, always under
// queueLock, so one text serves every call and its storage is reused instead
// of allocated for each entry.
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

// Fills the six outputs from the item's state, in the order the host reads
// them; the caller holds queueLock. A null output is skipped. Throws
// ToolkitError when a text cannot be made.
void writeOutputs(TrackedItem& item, VARIANT& value, char* pathText, int* readError, char* valueText,
                  char* timeText, char* qualityText, int* writeError) {
    const UINT codePage = toolkit::conversionCodePage();
    toolkit::ToolkitText& text = outputText();

    makeItemPath(text, &item);
    copyBounded(pathText, TAGWIRE_MAX_PATH_TEXT, text.c_str(), text.length(), codePage, true);
    releaseIfLarge(text);
    if (readError) *readError = item.getReadResult();

    item.getValue(&value);
    formatValue(text, &value, kSystemDefaultLocale);
    copyBounded(valueText, TAGWIRE_MAX_VALUE_TEXT, text.c_str(), text.length(), codePage, true);
    releaseIfLarge(text);

    const FILETIME timestamp = item.getTimeStamp();
    toolkit::formatTimestamp(text, &timestamp);
    copyBounded(timeText, TAGWIRE_MAX_TIME_TEXT, text.c_str(), text.length(), codePage, false);

    toolkit::formatQuality(text, item.getQuality(), kSystemDefaultLanguage);
    copyBounded(qualityText, TAGWIRE_MAX_QUALITY_TEXT, text.c_str(), text.length(), codePage, false);

    if (writeError) *writeError = item.getWriteResult();
}

}  // namespace

extern "C" int __stdcall OPCcheckQueue(void) {
    return theChangeQueue().entryCount();
}

extern "C" int __stdcall OPCreadQueue(char* pathText, int* readError, char* valueText, char* timeText,
                                      char* qualityText, int* writeError) {
    try {
        ChangeQueue& queue = theChangeQueue();
        if (queue.entryCount() <= 0) return 0;
        TakenEntry entry;
        {
            toolkit::LockGuard guard(queue.queueLock());
            entry.item = queue.pop();
            if (entry.item == nullptr) return -1;
            try {
                writeOutputs(*entry.item, entry.value, pathText, readError, valueText, timeText, qualityText,
                             writeError);
            } catch (...) {
                // Out of memory while making a text: the item goes back into
                // the queue (its flag was cleared by the pop), so the host
                // reads it on a later call instead of losing the change.
                queue.push(entry.item);
                return -1;
            }
        }
        return queue.entryCount();
    } catch (...) {
        return -1;
    }
}
