/*
 * Turns one answer of the library's queue into a ChangeEntry, and judges and formats its quality
 * text. takeEntry has the library fill static buffers and copies them into the caller's entry,
 * which therefore outlives the next call. Those buffers are shared by all calls, so two threads
 * must not be in takeEntry at once.
 */
#include "tools/monitor/change_entry.h"

#include <vector>

#include "tools/monitor/result_text.h"

namespace monitor {

bool takeEntry(const TagwireApi& api, ChangeEntry& entry, int& remaining) {
    // Sized once: the library never writes more than these maxima.
    static std::vector<char> path(TAGWIRE_MAX_PATH_TEXT), value(TAGWIRE_MAX_VALUE_TEXT), time(TAGWIRE_MAX_TIME_TEXT),
        quality(TAGWIRE_MAX_QUALITY_TEXT);
    // The time text is written for every entry taken; an untouched empty one
    // tells "nothing was waiting" apart from "took the last entry" (both 0).
    path[0] = value[0] = time[0] = quality[0] = '\0';
    int readResult = 0;
    int writeResult = 0;
    int result = api.readQueue(path.data(), &readResult, value.data(), time.data(), quality.data(), &writeResult);
    remaining = result > 0 ? result : 0;
    if (result < 0 || (result == 0 && time[0] == '\0')) return false;
    // Ends each text within its buffer, so the string copies below cannot run past a completely
    // filled one.
    path.back() = value.back() = time.back() = quality.back() = '\0';
    entry.path = path.data();
    entry.readResult = readResult;
    entry.value = value.data();
    entry.time = time.data();
    entry.quality = quality.data();
    entry.writeResult = writeResult;
    return true;
}

std::string trimmedQuality(const std::string& quality) {
    std::string out = quality;
    while (!out.empty() && out.back() == ' ') out.pop_back();
    return out;
}

// Looks at the first three characters only, so "BAD (comm failure)" matches; an empty or shorter
// text simply compares unequal.
bool isBadQuality(const std::string& quality) { return quality.compare(0, 3, "BAD") == 0; }

bool isUnreachableQuality(const std::string& quality) {
    // A BAD quality with any other reason is not counted as unreachable.
    return isBadQuality(quality) && (quality.find("not connected") != std::string::npos ||
                                     quality.find("comm failure") != std::string::npos);
}

std::string formatChangeLine(const ChangeEntry& entry) {
    std::string line = entry.time + " UTC  " + entry.path + " = " + entry.value + "  " +
                       trimmedQuality(entry.quality) + "  read " + describeResult(entry.readResult) +
                       "  write " + describeResult(entry.writeResult);
    return line;
}

}  // namespace monitor
