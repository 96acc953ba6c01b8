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
            const UINT codePage = toolkit::conversionCodePage();
            toolkit::ToolkitText text;

            makeItemPath(text, entry.item);
            copyBounded(pathText, TAGWIRE_MAX_PATH_TEXT, text.c_str(), text.length(), codePage, true);
            *readError = entry.item->getReadResult();

            entry.item->getValue(&entry.value);
            formatValue(text, &entry.value, kSystemDefaultLocale);
            copyBounded(valueText, TAGWIRE_MAX_VALUE_TEXT, text.c_str(), text.length(), codePage, true);

            const FILETIME timestamp = entry.item->getTimeStamp();
            toolkit::formatTimestamp(text, &timestamp);
            copyBounded(timeText, TAGWIRE_MAX_TIME_TEXT, text.c_str(), text.length(), codePage, false);

            toolkit::formatQuality(text, entry.item->getQuality(), kSystemDefaultLanguage);
            copyBounded(qualityText, TAGWIRE_MAX_QUALITY_TEXT, text.c_str(), text.length(), codePage, false);

            *writeError = entry.item->getWriteResult();
        }
        return queue.entryCount();
    } catch (...) {
        // Out of memory while making a text: the entry is gone, and the host
        // learns of the item again with its next change.
        return -1;
    }
}
