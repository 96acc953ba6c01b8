// labview.h - filling LabVIEW handles, and the run-time binding of LabVIEW's memory
// manager (NumericArrayResize, DSDisposeHandle).
#ifndef TALLYBOX_LABVIEW_INTERNAL_H
#define TALLYBOX_LABVIEW_INTERNAL_H

#include "tallybox/tallybox_labview.h"

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace tallybox {

// LabVIEW type codes passed to NumericArrayResize.
constexpr int32_t kTypeUInt8 = 5;   // string handles: one element per byte
constexpr int32_t kTypeUInt32 = 7;  // 4-byte elements
constexpr int32_t kTypeUInt64 = 8;  // 8-byte elements, aligned to 8 bytes in 64-bit LabVIEW
// A string-array slot holds one handle, a pointer: 4 bytes in 32-bit LabVIEW, 8 in 64-bit
// LabVIEW, whose NumericArrayResize then places the slots 8 bytes in (after the count and
// 4 bytes of padding), where LvStringArray's slots lie.
constexpr int32_t kTypeHandleSlot = sizeof(void*) == 8 ? kTypeUInt64 : kTypeUInt32;

// NumericArrayResize(type code, dimensions, pointer to handle, elements) -> LabVIEW error.
using NumericArrayResizeFn = int32_t(__cdecl*)(int32_t, int32_t, void*, int32_t);
// DSDisposeHandle(handle) -> LabVIEW error.
using DisposeHandleFn = int32_t(__cdecl*)(void*);

// Remembers the module given by SetLVRTModule (used only while nothing is bound yet).
void setLabviewModule(HMODULE module);

// Calls NumericArrayResize, binding it first when that has not happened yet. A binding
// failure shows the fatal message box and ends the process.
int32_t numericArrayResize(int32_t typeCode, int32_t dims, void* handle, int32_t elements);

// Gives a string handle back to LabVIEW's memory manager through DSDisposeHandle, bound
// at its first use from the module NumericArrayResize came from (a binding failure ends
// the process as above). A null handle is left alone.
void disposeHandle(LvStringHandle handle);

// The non-null string handles in the slots from `count` up to the array's element count:
// the slots a resize of the array to `count` cuts off. Empty for a null array or block.
std::vector<LvStringHandle> slotsBeyond(LvStringArrayHandle array, int32_t count);

// Resizes `*handle` to `length` bytes and writes count and bytes. False (nothing
// written) when the resize reports an error.
bool fillString(LvStringHandle* handle, const char* bytes, int32_t length);

// The string handles an array fill cut off. They are given back to LabVIEW when this
// goes out of scope, so that a fill made while a store is held for reading disposes of
// them only after the store has been let go.
class CutOffHandles {
public:
    CutOffHandles() = default;
    ~CutOffHandles() {
        for (LvStringHandle handle : handles_) disposeHandle(handle);
    }
    CutOffHandles(const CutOffHandles&) = delete;
    CutOffHandles& operator=(const CutOffHandles&) = delete;
    void take(std::vector<LvStringHandle>&& handles) { handles_.swap(handles); }

private:
    std::vector<LvStringHandle> handles_;
};

// Resizes `*handle` to `count` slots, writes the count and fills slot i via fillSlot(i, slot).
// False when a resize failed.
// A shrinking resize only drops the slots it cuts off: their string handles go to
// `cutOff`, once the resize has succeeded (a failed one leaves the array as it was).
template <typename FillSlot>
bool fillArray(LvStringArrayHandle* handle, int32_t count, CutOffHandles& cutOff, FillSlot fillSlot) {
    if (!handle || count < 0) return false;
    std::vector<LvStringHandle> beyond = slotsBeyond(*handle, count);
    if (numericArrayResize(kTypeHandleSlot, 1, handle, count) != 0) return false;
    cutOff.take(std::move(beyond));
    if (!*handle || !**handle) return false;
    (**handle)->count = count;
    bool ok = true;
    for (int32_t i = 0; i < count; ++i) {
        // The slot address is read afresh from the resized block.
        LvStringHandle* slot = &(**handle)->slots[i];
        if (!fillSlot(i, slot)) ok = false;
    }
    return ok;
}

// Fills `*handle` with one string per entry of `texts`.
bool fillTextArray(LvStringArrayHandle* handle, const std::vector<std::string>& texts);

}  // namespace tallybox

#endif
