// Unloading tallybox.dll frees every store. This program loads the library at run time
// as a host would, so that it can unload it.
#include "tallybox/tallybox.h"

#include <gtest/gtest.h>

#include <windows.h>

#include "tests/support/private_bytes.h"

#include <vector>

namespace {

template <typename Fn>
Fn entry(HMODULE module, const char* name) {
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

TEST(Detach, UnloadingFreesEveryStore) {
    constexpr int kBlocks = 16;
    constexpr int32_t kBlockSize = 4 << 20;
    std::vector<char> bytes(kBlockSize, 'q');

    HMODULE lib = LoadLibraryA("tallybox.dll");
    ASSERT_NE(nullptr, lib);
    auto store = entry<int32_t(__cdecl*)(const char*, int32_t, const char*)>(lib, "storeNewData");
    auto count = entry<int32_t(__cdecl*)(const char*)>(lib, "getVectorItemCount");
    ASSERT_NE(nullptr, store);
    ASSERT_NE(nullptr, count);

    const size_t before = committedPrivateBytes();
    for (int i = 0; i < kBlocks; ++i) ASSERT_EQ(i / 2, store(i % 2 ? "odd" : "even", kBlockSize, bytes.data()));
    const size_t filled = committedPrivateBytes();
    ASSERT_GE(filled, before + size_t(kBlocks - 1) * kBlockSize);  // the blocks are really held

    ASSERT_TRUE(FreeLibrary(lib));
    const size_t after = committedPrivateBytes();
    EXPECT_LE(after, before + kBlockSize) << "filled " << filled << " before " << before;

    // Loaded again, the library starts with an empty table.
    lib = LoadLibraryA("tallybox.dll");
    ASSERT_NE(nullptr, lib);
    count = entry<int32_t(__cdecl*)(const char*)>(lib, "getVectorItemCount");
    EXPECT_EQ(-2, count("even"));
    FreeLibrary(lib);
}

}  // namespace
