// lvrt_standin.cpp - stand-in LabVIEW memory manager (see lvrt_standin.h).
#include "lvrt_standin.h"

#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace {

// Counts master pointers rather than blocks: makeHandle adds one and standin_freeHandle takes one
// off, so resizing an existing handle leaves the number alone.
std::atomic<int32_t> liveHandles{0};
std::atomic<int32_t> resizeCalls{0};
// NumericArrayResize counts this down: starting from 2, two well-formed requests pass, the third
// finds 0 and is refused, and the value then stays at 0.
std::atomic<int32_t> successesLeft{-1};
std::atomic<int32_t> lastType{0}, lastDims{0}, lastElements{0};

int32_t elementSize(int32_t typeCode) {
    switch (typeCode) {
        case 5: return 1;
        case 7: return 4;
        case 8: return 8;
        default: return 0;
    }
}

struct Header {
    int32_t count;
};

// Where the elements start: right after the count, except that 64-bit LabVIEW aligns
// 8-byte elements to 8 bytes (32-bit LabVIEW on Windows packs them after the count).
size_t dataOffset(int32_t size) {
#ifdef _WIN64
    if (size >= 8) return 8;
#endif
    (void)size;
    return sizeof(Header);
}

char* elementsOf(void* block, int32_t size) { return static_cast<char*>(block) + dataOffset(size); }

// Block size for `elements` elements of `size` bytes, or 0 when it would not fit.
size_t blockSize(int32_t elements, int32_t size) {
    // The sum is done in 64 bits so that it cannot wrap where size_t has 32: 0x7FFFFFFF elements
    // of 8 bytes exceed the limit and give 0. A size that fits includes the header, so 0 can only
    // mean refusal.
    const unsigned long long total = dataOffset(size) + static_cast<unsigned long long>(elements) * size;
    if (total > 0x7FFFFFFFull) return 0;
    return static_cast<size_t>(total);
}

StandinHandle makeHandle(size_t bytes) {
    void* block = std::calloc(1, bytes);
    if (!block) return nullptr;
    void** master = static_cast<void**>(std::malloc(sizeof(void*)));
    if (!master) {
        std::free(block);
        return nullptr;
    }
    *master = block;
    ++liveHandles;
    return master;
}

}  // namespace

STANDIN_API int32_t __cdecl NumericArrayResize(int32_t typeCode, int32_t dims, void* handle, int32_t elements) {
    // Recorded before the checks, so refused calls show up in standin_resizeCalls and
    // standin_lastResize as well.
    ++resizeCalls;
    lastType = typeCode;
    lastDims = dims;
    lastElements = elements;

    const int32_t size = elementSize(typeCode);
    // Bad arguments leave before the countdown below, so they do not use up a planned success.
    if (!handle || dims != 1 || size == 0 || elements < 0) return kStandinArgErr;
    if (successesLeft.load() == 0) return kStandinFullErr;
    if (successesLeft.load() > 0) --successesLeft;

    const size_t bytes = blockSize(elements, size);
    if (bytes == 0) return kStandinFullErr;
    StandinHandle* ref = static_cast<StandinHandle*>(handle);
    if (!*ref) {
        StandinHandle made = makeHandle(bytes);
        if (!made) return kStandinFullErr;
        *ref = made;
        return kStandinNoErr;
    }
    // Only the block may move from here on; the master pointer keeps its address, so other copies
    // of the handle stay valid.
    void* old = **ref;
    // The old size comes from the heap, since the count may be smaller than the block's room.
    // Growing 7 bytes to 14 clears just the last 7.
    const size_t oldBytes = old ? _msize(old) : 0;
    void* grown = std::realloc(old, bytes);
    // A failed realloc leaves the old block alive and the master still points to it, so the
    // caller's data survives.
    if (!grown) return kStandinFullErr;
    if (!old) static_cast<Header*>(grown)->count = 0;
    const size_t keep = old ? oldBytes : 0;
    if (bytes > keep) std::memset(static_cast<char*>(grown) + keep, 0, bytes - keep);
    **ref = grown;
    return kStandinNoErr;
}

STANDIN_API int32_t __cdecl DSDisposeHandle(void* handle) {
    if (!handle) return kStandinArgErr;
    StandinHandle h = static_cast<StandinHandle>(handle);
    std::free(*h);
    std::free(h);
    --liveHandles;
    return kStandinNoErr;
}

STANDIN_API StandinHandle __cdecl standin_newHandle(int32_t count, int32_t elementSize, const void* elements) {
    if (count < 0 || elementSize <= 0) return nullptr;
    const size_t bytes = blockSize(count, elementSize);
    if (bytes == 0) return nullptr;
    StandinHandle h = makeHandle(bytes);
    if (!h) return nullptr;
    static_cast<Header*>(*h)->count = count;
    if (elements && count > 0)
        std::memcpy(elementsOf(*h, elementSize), elements,
                    static_cast<size_t>(count) * static_cast<size_t>(elementSize));
    return h;
}

STANDIN_API void __cdecl standin_freeHandle(StandinHandle handle) {
    if (handle) DSDisposeHandle(handle);
}

STANDIN_API void __cdecl standin_freeStringArray(StandinHandle handle) {
    if (!handle) return;
    if (*handle) {
        const int32_t slotSize = static_cast<int32_t>(sizeof(StandinHandle));
        StandinHandle const* slots = reinterpret_cast<StandinHandle const*>(elementsOf(*handle, slotSize));
        const size_t bytes = _msize(*handle);
        const size_t start = dataOffset(slotSize);
        // In the 64-bit build a 24-byte block has (24 - 8) / 8 = 2 slots; a 4-byte one, smaller
        // than the offset, has none, and the test keeps the unsigned subtraction from wrapping.
        const size_t room = bytes > start ? (bytes - start) / sizeof(StandinHandle) : 0;
        // Every slot in the block is freed, also those beyond the count (a shrunk array
        // may still hold handles there).
        for (size_t i = 0; i < room; ++i) standin_freeHandle(slots[i]);
    }
    // Last, because the slots just walked lie inside this block.
    standin_freeHandle(handle);
}

STANDIN_API int32_t __cdecl standin_liveHandles(void) { return liveHandles.load(); }
STANDIN_API int32_t __cdecl standin_resizeCalls(void) { return resizeCalls.load(); }

STANDIN_API void __cdecl standin_lastResize(int32_t* typeCode, int32_t* dims, int32_t* elements) {
    if (typeCode) *typeCode = lastType.load();
    if (dims) *dims = lastDims.load();
    if (elements) *elements = lastElements.load();
}

STANDIN_API void __cdecl standin_failResizeAfter(int32_t successes) { successesLeft.store(successes); }
