// Committed private memory of this process, summed over its address space
// (GetProcessMemoryInfo's PrivateUsage is not filled in under Wine). For the
// tests and benchmarks that look at what a library keeps or frees.
#pragma once

#include <windows.h>

#include <cstddef>

inline std::size_t committedPrivateBytes() {
    std::size_t total = 0;
    MEMORY_BASIC_INFORMATION info;
    const char* address = nullptr;
    while (VirtualQuery(address, &info, sizeof info) == sizeof info) {
        if (info.State == MEM_COMMIT && info.Type == MEM_PRIVATE) total += info.RegionSize;
        const char* next = static_cast<const char*>(info.BaseAddress) + info.RegionSize;
        if (next <= address) break;
        address = next;
    }
    return total;
}
