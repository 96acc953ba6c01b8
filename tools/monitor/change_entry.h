// One entry taken from tagwire's change queue, and its printed line.
#pragma once

#include <cstdint>
#include <string>

#include "tools/host_support/tagwire_binding.h"

namespace monitor {

struct ChangeEntry {
    std::string path;
    int32_t readResult = 0;
    std::string value;
    std::string time;     // hh:mm:ss.mmm, UTC
    std::string quality;  // as the library gives it ("GOOD ", "BAD (comm failure)", ...)
    int32_t writeResult = 0;
};

// Takes the oldest entry with OPCreadQueue into buffers of the library's
// maxima. Returns false when nothing was waiting; `remaining` is then 0.
bool takeEntry(const TagwireApi& api, ChangeEntry& entry, int& remaining);

// "TIME UTC  PATH = VALUE  QUALITY  read RESULT  write RESULT".
std::string formatChangeLine(const ChangeEntry& entry);

// The quality text without the blank that ends its main word.
std::string trimmedQuality(const std::string& quality);

// True when the quality text says BAD.
bool isBadQuality(const std::string& quality);

// True when the quality text says the item is not connected or communication failed.
bool isUnreachableQuality(const std::string& quality);

}  // namespace monitor
