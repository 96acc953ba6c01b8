// Bytes in use in this process's heaps: the busy blocks of every heap
// (GetProcessHeaps, HeapWalk), where CoTaskMemAlloc, the C run-time's malloc
// and COM's stubs allocate. Unlike committed private bytes it leaves out
// thread stacks, which come and go with the RPC runtime's threads (3 MB each
// under Wine), so a leak of a few bytes per call shows exactly.
#pragma once

#include <windows.h>

#include <cstddef>
#include <vector>

inline std::size_t heapBytesInUse() {
    std::vector<HANDLE> heaps(64);
    DWORD count = GetProcessHeaps(static_cast<DWORD>(heaps.size()), heaps.data());
    if (count > heaps.size()) {
        heaps.resize(count);
        count = GetProcessHeaps(count, heaps.data());
    }
    std::size_t total = 0;
    for (DWORD i = 0; i < count && i < heaps.size(); ++i) {
        if (!HeapLock(heaps[i])) continue;
        PROCESS_HEAP_ENTRY entry{};
        while (HeapWalk(heaps[i], &entry)) {
            if (entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) total += entry.cbData;
        }
        HeapUnlock(heaps[i]);
    }
    return total;
}
