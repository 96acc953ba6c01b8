// One entry of tagwire's change queue as the tests that play a host take it:
// one OPCreadQueue call through the bound exports, each text buffer at the
// library's agreed maximum.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "tools/host_support/tagwire_binding.h"

struct QueueEntry {
    int result = 0;  // what OPCreadQueue returned: entries left, or -1
    std::string path;  // empty when nothing was taken
    int readError = 0;
    std::string value;
    std::string time;
    std::string quality;
    int writeError = 0;
};

// The errors hold 0x7EADBEEF when the call left them alone.
inline QueueEntry readEntry(const TagwireApi& api) {
    std::vector<char> path(TAGWIRE_MAX_PATH_TEXT), value(TAGWIRE_MAX_VALUE_TEXT), time(TAGWIRE_MAX_TIME_TEXT),
        quality(TAGWIRE_MAX_QUALITY_TEXT);
    QueueEntry entry;
    entry.readError = entry.writeError = 0x7EADBEEF;
    entry.result = api.readQueue(path.data(), &entry.readError, value.data(), time.data(), quality.data(),
                                 &entry.writeError);
    entry.path.assign(path.data(), strnlen(path.data(), path.size()));
    entry.value.assign(value.data(), strnlen(value.data(), value.size()));
    entry.time.assign(time.data(), strnlen(time.data(), time.size()));
    entry.quality.assign(quality.data(), strnlen(quality.data(), quality.size()));
    return entry;
}
