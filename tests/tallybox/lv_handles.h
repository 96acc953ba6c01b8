// lv_handles.h - making and reading LabVIEW handles in tests, over the stand-in run-time.
#ifndef TESTS_TALLYBOX_LV_HANDLES_H
#define TESTS_TALLYBOX_LV_HANDLES_H

#include "lvrt_standin.h"
#include "tallybox/tallybox_labview.h"

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

namespace lvtest {

// How LabVIEW lays out an array of string handles for this build's bitness: 32-bit
// LabVIEW resizes it with type code 7 (uL) and packs 4-byte slots after the count;
// 64-bit LabVIEW uses type code 8 (uQ) and aligns the 8-byte slots to byte 8.
constexpr bool kLabview64 = sizeof(void*) == 8;
constexpr int32_t kSlotTypeCode = kLabview64 ? 8 : 7;
constexpr size_t kSlotOffset = kLabview64 ? 8 : 4;
constexpr size_t kSlotSize = kLabview64 ? 8 : 4;

inline LvStringHandle makeString(const std::string& bytes) {
    return reinterpret_cast<LvStringHandle>(
        standin_newHandle(static_cast<int32_t>(bytes.size()), 1, bytes.data()));
}

// The count and bytes a string handle holds ("<null>" for a null handle).
inline std::string readString(LvStringHandle h) {
    if (!h || !*h) return "<null>";
    return std::string(reinterpret_cast<const char*>((*h)->bytes), static_cast<size_t>((*h)->count));
}

inline LvStringArrayHandle makeArray(const std::vector<std::string>& texts) {
    std::vector<LvStringHandle> slots;
    for (const std::string& t : texts) slots.push_back(makeString(t));
    return reinterpret_cast<LvStringArrayHandle>(
        standin_newHandle(static_cast<int32_t>(slots.size()), static_cast<int32_t>(kSlotSize), slots.data()));
}

// The slot handles as LabVIEW reads them: `count` slots from kSlotOffset, kSlotSize apart.
inline std::vector<std::string> readArrayBytes(LvStringArrayHandle h) {
    std::vector<std::string> out;
    if (!h || !*h) return {"<null array>"};
    const char* block = reinterpret_cast<const char*>(*h);
    int32_t count = 0;
    std::memcpy(&count, block, sizeof count);
    for (int32_t i = 0; i < count; ++i) {
        LvStringHandle slot = nullptr;
        std::memcpy(&slot, block + kSlotOffset + kSlotSize * static_cast<size_t>(i), sizeof slot);
        out.push_back(readString(slot));
    }
    return out;
}

inline std::vector<std::string> readArray(LvStringArrayHandle h) {
    std::vector<std::string> out;
    if (!h || !*h) return {"<null array>"};
    for (int32_t i = 0; i < (*h)->count; ++i) out.push_back(readString((*h)->slots[i]));
    return out;
}

inline void freeString(LvStringHandle h) { standin_freeHandle(reinterpret_cast<StandinHandle>(h)); }
inline void freeArray(LvStringArrayHandle h) { standin_freeStringArray(reinterpret_cast<StandinHandle>(h)); }

struct LastResize {
    int32_t type = -1, dims = -1, elements = -1;
};

inline LastResize lastResize() {
    LastResize r;
    standin_lastResize(&r.type, &r.dims, &r.elements);
    return r;
}

}  // namespace lvtest

#endif
