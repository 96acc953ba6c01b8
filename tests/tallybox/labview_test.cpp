// The LabVIEW interface of tallybox.dll against the stand-in run-time (lvstandin.dll,
// bound through SetLVRTModule before the first fill of this process).
#include "lv_handles.h"
#include "tallybox/tallybox.h"
#include "tallybox/tallybox_labview.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <malloc.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

using namespace lvtest;

namespace {

class LabView : public ::testing::Test {
protected:
    void SetUp() override {
        clearAll();
        standin_failResizeAfter(-1);
    }
    void TearDown() override {
        standin_failResizeAfter(-1);
        clearAll();
    }
};

// A null block becomes "<null>", so a failed lookup shows up as a text mismatch instead of a null
// dereference, and differs from an empty block, which gives "".
std::string blockText(const DataBlock* b) {
    return b ? std::string(b->data, static_cast<size_t>(b->length)) : std::string("<null>");
}

TEST_F(LabView, StoreExportsCopyTheHandleBytes) {
    // The explicit length 4 keeps the zero byte and the 'c' after it; from the literal alone the
    // string would end at "ab".
    LvStringHandle h = makeString(std::string("ab\0c", 4));
    const int32_t before = standin_resizeCalls();
    EXPECT_EQ(0, lv_storeNewData("lv", &h));
    EXPECT_EQ(1, lv_storeDataByKey("lv", "k", &h));
    LvStringHandle other = makeString("replaced");
    // "k" is already bound to index 1, so this replaces that block in place and returns 1 again
    // instead of appending at 2.
    EXPECT_EQ(1, lv_storeDataByKey("lv", "k", &other));
    EXPECT_EQ(0, lv_storeDataByIndex("lv", 0, &other));
    EXPECT_EQ(before, standin_resizeCalls());  // storing never resizes
    EXPECT_EQ(std::string("ab\0c", 4), readString(h));  // caller's handle untouched
    EXPECT_EQ("replaced", blockText(getDataByIndex("lv", 0)));
    EXPECT_EQ("replaced", blockText(getDataByKey("lv", "k")));
    freeString(h);
    freeString(other);
}

TEST_F(LabView, EmptyAndNullHandlesStoreEmptyBlocks) {
    LvStringHandle empty = makeString("");
    LvStringHandle nullHandle = nullptr;
    LvString* nothing = nullptr;
    LvStringHandle noBlock = &nothing;
    struct Case {
        const char* what;
        LvStringHandle* arg;
    };
    const Case cases[] = {{"count 0", &empty}, {"null handle", &nullHandle}, {"handle without block", &noBlock},
                          {"null reference", nullptr}};
    // Doubles as the index the next append must return and the index read back, so it also proves
    // that an empty block takes up a slot of its own.
    int32_t expected = 0;
    for (const Case& c : cases) {
        EXPECT_EQ(expected, lv_storeNewData("empty", c.arg)) << c.what;
        const DataBlock* b = getDataByIndex("empty", static_cast<uint32_t>(expected));
        ASSERT_NE(nullptr, b) << c.what;
        EXPECT_EQ(0, b->length) << c.what;
        ++expected;
    }
    // Storing takes the handle by reference but must not allocate one for the caller.
    EXPECT_EQ(nullptr, nullHandle);
    freeString(empty);
}

TEST_F(LabView, StoreExportsRefuseAsTheCForms) {
    LvStringHandle h = makeString("x");
    storeNewData("refuse", 1, "a");
    EXPECT_EQ(-1, lv_storeDataByIndex("refuse", 1, &h));
    EXPECT_EQ(-1, lv_storeDataByIndex("refuse", -1, &h));
    EXPECT_EQ(-1, lv_storeDataByKey("refuse", "", &h));
    EXPECT_EQ(-1, lv_storeDataByKey("refuse", nullptr, &h));
    (*h)->count = -3;  // a corrupt count is refused, not copied
    EXPECT_EQ(-1, lv_storeNewData("refuse", &h));
    EXPECT_EQ(1, getVectorItemCount("refuse"));
    // The write is refused because index 0 does not exist yet, but the store is created on the
    // way, so the count below is 0 and not -2.
    EXPECT_EQ(-1, lv_storeDataByIndex("created", 0, &h));
    EXPECT_EQ(0, getVectorItemCount("created"));
    (*h)->count = 1;
    // The count is back at 1 by now, so the handle is released in the state it was made in.
    freeString(h);
}

TEST_F(LabView, GetDataByIndexFillsTheHandle) {
    storeNewData("get", 3, "abc");
    storeNewData("get", 0, "");
    // Thirty bytes of old content shrink to three, so leftovers would show if the count were not
    // updated along with the bytes.
    LvStringHandle h = makeString("a much longer previous content");
    EXPECT_EQ(0, lv_getDataByIndex("get", 0, &h));
    EXPECT_EQ("abc", readString(h));
    // Must be read before the next fill, which overwrites the record. The element count is the
    // block's length in bytes, 3 for "abc".
    const LastResize r = lastResize();
    EXPECT_EQ(5, r.type);
    EXPECT_EQ(1, r.dims);
    EXPECT_EQ(3, r.elements);
    EXPECT_EQ(0, lv_getDataByIndex("get", 1, &h));
    EXPECT_EQ("", readString(h));

    LvStringHandle fresh = nullptr;  // a null handle gets a new one
    EXPECT_EQ(0, lv_getDataByIndex("get", 0, &fresh));
    EXPECT_EQ("abc", readString(fresh));
    freeString(h);
    freeString(fresh);
}

TEST_F(LabView, FailedLookupsLeaveTheHandleAndCreateNothing) {
    storeNewData("have", 2, "hi");
    // Binds "far" to index 5 while the store holds one block, so the key is found but its index
    // lies outside.
    setKeyForIndex("have", "far", 5);
    LvStringHandle h = makeString("untouched");
    const int32_t calls = standin_resizeCalls();
    struct Case {
        const char* what;
        int32_t result, expected;
    };
    // The initialisers make the seven calls in order, before any check runs. They share h, so one
    // comparison afterwards shows whether any of them wrote to it.
    const Case cases[] = {
        {"index on missing store", lv_getDataByIndex("missing", 0, &h), -2},
        {"key on missing store", lv_getDataByKey("missing", "k", &h), -2},
        {"index equal to count", lv_getDataByIndex("have", 1, &h), -1},
        {"index 0xFFFFFFFF", lv_getDataByIndex("have", 0xFFFFFFFFu, &h), -1},
        {"unbound key", lv_getDataByKey("have", "nokey", &h), -1},
        {"key bound outside", lv_getDataByKey("have", "far", &h), -1},
        {"null key", lv_getDataByKey("have", nullptr, &h), -1},
    };
    for (const Case& c : cases) EXPECT_EQ(c.expected, c.result) << c.what;
    EXPECT_EQ(calls, standin_resizeCalls());
    EXPECT_EQ("untouched", readString(h));
    // Unlike getDataByIndex and getDataByKey, which create a missing store, the lv_ reads must
    // leave it missing.
    EXPECT_EQ(-2, getVectorItemCount("missing"));
    freeString(h);
}

TEST_F(LabView, GetDataByKeyFillsTheHandle) {
    storeDataByKey("bykey", "k", 5, "value");
    LvStringHandle h = nullptr;
    EXPECT_EQ(0, lv_getDataByKey("bykey", "k", &h));
    EXPECT_EQ("value", readString(h));
    freeString(h);
}

TEST_F(LabView, GetAllElementsFillsOneSlotPerBlock) {
    const std::vector<std::string> blocks = {"first", "", std::string("th\0rd", 5)};
    for (const std::string& b : blocks) storeNewData("all", static_cast<int32_t>(b.size()), b.data());
    // Five old slots against three blocks: the array has to shrink, and the old texts in the slots
    // that stay must be replaced.
    LvStringArrayHandle arr = makeArray({"old0", "old1", "old2", "old3", "old4"});
    const int32_t calls = standin_resizeCalls();
    EXPECT_EQ(3, lv_getAllElements("all", &arr));
    EXPECT_EQ(blocks, readArray(arr));
    // One resize for the array plus three for the slots gives 4; the empty block's slot is resized
    // too.
    EXPECT_EQ(calls + 4, standin_resizeCalls());  // the array once, each slot once

    LvStringArrayHandle fresh = nullptr;
    EXPECT_EQ(3, lv_getAllElements("all", &fresh));
    EXPECT_EQ(blocks, readArray(fresh));
    freeArray(arr);
    freeArray(fresh);
}

TEST_F(LabView, EmptyStoresGiveEmptyArrays) {
    // Creates the store with no blocks, so the fill returns 0 and empties the array, where a
    // missing store returns -2 and leaves it alone.
    setInitSize("none", 0);
    storeNewData("nokeys", 1, "x");
    LvStringArrayHandle arr = makeArray({"stale"});
    EXPECT_EQ(0, lv_getAllElements("none", &arr));
    EXPECT_EQ(0, (*arr)->count);
    // With no slots to fill, the array's own resize is the last one, which is what makes its type
    // code visible here.
    LastResize r = lastResize();
    EXPECT_EQ(kSlotTypeCode, r.type);
    EXPECT_EQ(0, r.elements);

    LvStringArrayHandle keys = makeArray({"stale"});
    EXPECT_EQ(0, lv_getAllKeys("nokeys", &keys));
    EXPECT_EQ(0, (*keys)->count);
    r = lastResize();
    EXPECT_EQ(kSlotTypeCode, r.type);
    EXPECT_EQ(0, r.elements);

    const int32_t calls = standin_resizeCalls();
    EXPECT_EQ(-2, lv_getAllElements("missing", &arr));
    EXPECT_EQ(-2, lv_getAllKeys("missing", &keys));
    EXPECT_EQ(calls, standin_resizeCalls());
    EXPECT_EQ(-2, getVectorItemCount("missing"));
    freeArray(arr);
    freeArray(keys);
}

// Every array fill asks for slots of this bitness's handle size and writes them where
// LabVIEW of that bitness reads them (64-bit: 8-byte slots from byte 8 on). (The type
// code itself is checked with empty arrays, whose resize is the last one.)
TEST_F(LabView, ArrayFillsUseTheSlotLayoutOfTheBitness) {
    // Three blocks, two keys and one store give the three fills different lengths, so a mix-up
    // between them cannot pass.
    storeNewData("lay", 3, "one");
    storeNewData("lay", 3, "two");
    storeNewData("lay", 5, "three");
    setKeyForIndex("lay", "k1", 0);
    setKeyForIndex("lay", "k2", 1);
    struct Case {
        const char* what;
        // The lambdas below capture nothing, so they convert to this plain function pointer; the
        // store name is fixed inside them.
        int32_t (*fill)(LvStringArrayHandle*);
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"elements", [](LvStringArrayHandle* h) { return lv_getAllElements("lay", h); }, {"one", "two", "three"}},
        {"keys", [](LvStringArrayHandle* h) { return lv_getAllKeys("lay", h); }, {"k1", "k2"}},
        {"stores", [](LvStringArrayHandle* h) { return lv_getDataStoreList(h); }, {"lay"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (bool fresh : {true, false}) {
            SCOPED_TRACE(fresh ? "null handle" : "existing handle");
            LvStringArrayHandle arr = fresh ? nullptr : makeArray({"a", "b", "c", "d"});
            // Also sets the least block size checked below: for n = 3 that is 8 + 8 * 3 = 32 bytes
            // in a 64-bit build and 4 + 4 * 3 = 16 in a 32-bit one.
            const int32_t n = static_cast<int32_t>(c.expected.size());
            ASSERT_EQ(n, c.fill(&arr));
            ASSERT_TRUE(arr && *arr);
            // The stand-in sized the block from the type code the array was resized with.
            EXPECT_GE(_msize(*arr), kSlotOffset + kSlotSize * static_cast<size_t>(n));
            // Reads slots at computed byte offsets rather than through the struct, so a wrong
            // struct layout shared by library and test would still be noticed.
            EXPECT_EQ(c.expected, readArrayBytes(arr));
            freeArray(arr);
        }
    }
}

TEST_F(LabView, GetAllKeysGivesKeysInByteOrder) {
    storeNewData("keys", 1, "x");
    // Bytes compare as unsigned: 'A' (0x41) comes before 'a' (0x61), a prefix before the longer
    // key, and 0xE4 last, where a signed comparison would put it first.
    for (const char* k : {"beta", "Alpha", "alpha", "a", "\xe4"}) setKeyForIndex("keys", k, 0);
    LvStringArrayHandle arr = nullptr;
    EXPECT_EQ(5, lv_getAllKeys("keys", &arr));
    EXPECT_EQ((std::vector<std::string>{"Alpha", "a", "alpha", "beta", "\xe4"}), readArray(arr));
    freeArray(arr);
}

TEST_F(LabView, StoreListWithoutStoresLeavesTheArray) {
    LvStringArrayHandle arr = makeArray({"keep", "me"});
    // Remembering the block's address lets the test tell an untouched array from one reallocated
    // with equal content.
    LvStringArrayPtr block = *arr;
    const int32_t calls = standin_resizeCalls();
    EXPECT_EQ(0, lv_getDataStoreList(&arr));
    EXPECT_EQ(calls, standin_resizeCalls());
    EXPECT_EQ(block, *arr);
    EXPECT_EQ((std::vector<std::string>{"keep", "me"}), readArray(arr));
    freeArray(arr);
}

TEST_F(LabView, StoreListGivesNamesInTableOrder) {
    // A zero-length block is enough to bring a store into the table.
    for (const char* n : {"b", "B", "a", "twenty-bytes-name-xy"}) storeNewData(n, 0, "");
    LvStringArrayHandle arr = makeArray({"one"});
    EXPECT_EQ(4, lv_getDataStoreList(&arr));
    const std::vector<std::string> names = readArray(arr);
    EXPECT_EQ((std::vector<std::string>{"B", "a", "b", "twenty-bytes-name-xy"}), names);
    EXPECT_EQ(20, (*(*arr)->slots[3])->count);  // no terminator counted
    freeArray(arr);
}

TEST_F(LabView, TwentyByteKeyComesBackWithoutTerminator) {
    const std::string key = "0123456789abcdefghij";
    storeDataByKey("k20", key.c_str(), 1, "v");
    LvStringArrayHandle arr = nullptr;
    EXPECT_EQ(1, lv_getAllKeys("k20", &arr));
    ASSERT_EQ(1, (*arr)->count);
    LvStringHandle slot = (*arr)->slots[0];
    EXPECT_EQ(20, (*slot)->count);
    EXPECT_EQ(key, readString(slot));
    // The slot's resize comes after the array's, so this is the key's own request; counting a
    // terminator would make it 21.
    EXPECT_EQ(20, lastResize().elements);
    freeArray(arr);
}

TEST_F(LabView, FailedResizeWritesNothing) {
    storeNewData("fail", 4, "data");
    LvStringHandle h = makeString("before");
    // Zero lets no further resize succeed, and the setting holds until it is changed. Storing
    // still works meanwhile because it never resizes.
    standin_failResizeAfter(0);
    EXPECT_EQ(-1, lv_getDataByIndex("fail", 0, &h));
    EXPECT_EQ(-1, lv_getDataByKey("fail", "k", &h));  // unbound: -1 without a resize anyway
    storeDataByKey("fail", "k", 1, "k");
    EXPECT_EQ(-1, lv_getDataByKey("fail", "k", &h));
    EXPECT_EQ("before", readString(h));

    LvStringArrayHandle arr = makeArray({"x", "y"});
    EXPECT_EQ(-1, lv_getAllElements("fail", &arr));
    EXPECT_EQ((std::vector<std::string>{"x", "y"}), readArray(arr));
    // The store has one key and the table one store by now, so this call and the next have
    // something to write and do reach the failing resize.
    EXPECT_EQ(-1, lv_getAllKeys("fail", &arr));
    EXPECT_EQ(-1, lv_getDataStoreList(&arr));
    EXPECT_EQ((std::vector<std::string>{"x", "y"}), readArray(arr));

    // The outer array resizes, the first slot does not: the export reports the failure.
    standin_failResizeAfter(1);
    LvStringArrayHandle fresh = nullptr;
    EXPECT_EQ(-1, lv_getAllElements("fail", &fresh));
    // Lifts the failure before cleanup, so it cannot affect later handle work.
    standin_failResizeAfter(-1);
    freeString(h);
    freeArray(arr);
    freeArray(fresh);
}

// NumericArrayResize only resizes an array: the string handles in the slots that a
// shrinking fill cuts off are the library's to dispose of, or they stay allocated.
// Each fill export refills one array from 10 entries, then 1, then 3, then none (the
// store list cannot give none: with no store it leaves the array alone).
TEST_F(LabView, ShrinkingFillsDisposeOfTheCutOffHandles) {
    struct Case {
        const char* what;
        void (*make)(int n);  // a table whose fill gives n entries
        int32_t (*fill)(LvStringArrayHandle*);
        int smallest;
    };
    const Case cases[] = {
        {"elements",
         [](int n) {
             clearAll();
             setInitSize("shrink", 0);
             for (int i = 0; i < n; ++i) storeNewData("shrink", 2, ("b" + std::to_string(i)).c_str());
         },
         [](LvStringArrayHandle* h) { return lv_getAllElements("shrink", h); }, 0},
        {"keys",
         [](int n) {
             clearAll();
             storeNewData("shrink", 1, "x");
             for (int i = 0; i < n; ++i) setKeyForIndex("shrink", ("k" + std::to_string(i)).c_str(), 0);
         },
         [](LvStringArrayHandle* h) { return lv_getAllKeys("shrink", h); }, 0},
        {"stores",
         [](int n) {
             clearAll();
             for (int i = 0; i < n; ++i) storeNewData(("s" + std::to_string(i)).c_str(), 0, "");
         },
         [](LvStringArrayHandle* h) { return lv_getDataStoreList(h); }, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int32_t live = standin_liveHandles();
        LvStringArrayHandle arr = nullptr;
        for (int n : {10, 1, 3, c.smallest}) {
            SCOPED_TRACE("refilled with " + std::to_string(n));
            c.make(n);
            ASSERT_EQ(n, c.fill(&arr));
            EXPECT_EQ(static_cast<size_t>(n), readArray(arr).size());
            EXPECT_EQ(live + 1 + n, standin_liveHandles());  // the array and one string per slot
        }
        freeArray(arr);
        EXPECT_EQ(live, standin_liveHandles());
    }
}

// A shrinking fill whose resize fails leaves the array as it was: nothing is disposed of.
TEST_F(LabView, FailedShrinkingResizeDisposesOfNothing) {
    for (int i = 0; i < 4; ++i) storeNewData("many", 1, "m");
    storeNewData("one", 1, "o");
    const int32_t live = standin_liveHandles();
    LvStringArrayHandle arr = nullptr;
    ASSERT_EQ(4, lv_getAllElements("many", &arr));
    standin_failResizeAfter(0);
    EXPECT_EQ(-1, lv_getAllElements("one", &arr));
    standin_failResizeAfter(-1);
    EXPECT_EQ((std::vector<std::string>{"m", "m", "m", "m"}), readArray(arr));
    EXPECT_EQ(live + 5, standin_liveHandles());
    ASSERT_EQ(1, lv_getAllElements("one", &arr));
    EXPECT_EQ(std::vector<std::string>{"o"}, readArray(arr));
    EXPECT_EQ(live + 2, standin_liveHandles());
    freeArray(arr);
    EXPECT_EQ(live, standin_liveHandles());
}

// The fills copy bytes out of the store while a writer appends (the block list grows
// through many reallocations) and keeps replacing block 0: each copy is one whole version
// of its block.
TEST_F(LabView, FillsDuringAppendsAndReplacementsCopyWholeBlocks) {
    constexpr uint32_t kAppends = 30000;
    constexpr int kReaders = 2;
    const std::string versions[2] = {std::string(64, 'A'), std::string(64, 'B')};
    ASSERT_EQ(0, storeDataByKey("live", "first", 64, versions[0].data()));
    const int32_t live = standin_liveHandles();
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (uint32_t i = 1; i <= kAppends; ++i) {
            storeNewData("live", sizeof i, reinterpret_cast<const char*>(&i));
            if (i % 32 == 0) storeDataByKey("live", "first", 64, versions[(i / 32) % 2].data());
        }
        done = true;
    });
    auto whole = [&](const std::string& text) { return text == versions[0] || text == versions[1]; };
    std::vector<std::thread> readers;
    std::vector<int> torn(kReaders, 0), reads(kReaders, 0);
    for (int r = 0; r < kReaders; ++r) {
        readers.emplace_back([&, r] {
            LvStringHandle text = nullptr;
            LvStringArrayHandle all = nullptr;
            while (!done || reads[r] < 200) {
                ++reads[r];
                if (lv_getDataByIndex("live", 0, &text) != 0 || !whole(readString(text))) ++torn[r];
                if (lv_getDataByKey("live", "first", &text) != 0 || !whole(readString(text))) ++torn[r];
                if (reads[r] % 64 != 0) continue;
                const int32_t n = lv_getAllElements("live", &all);
                const std::vector<std::string> got = readArray(all);
                if (n < 1 || got.size() != static_cast<size_t>(n) || !whole(got[0])) ++torn[r];
                for (int32_t i = 1; i < n; i += 997) {
                    uint32_t value = 0;
                    if (got[static_cast<size_t>(i)].size() == sizeof value)
                        std::memcpy(&value, got[static_cast<size_t>(i)].data(), sizeof value);
                    if (value != static_cast<uint32_t>(i)) ++torn[r];
                }
            }
            freeString(text);
            freeArray(all);
        });
    }
    writer.join();
    for (auto& th : readers) th.join();
    for (int r = 0; r < kReaders; ++r) EXPECT_EQ(0, torn[r]) << "reader " << r << " of " << reads[r] << " reads";
    EXPECT_EQ(live, standin_liveHandles());
}

TEST_F(LabView, NullOutputReferencesAreRefused) {
    // The block and key exist, so in the calls on this store the null output is the only reason
    // for -1.
    storeNewData("nul", 1, "x");
    EXPECT_EQ(-1, lv_getDataByIndex("nul", 0, nullptr));
    storeDataByKey("nul", "k", 1, "y");
    EXPECT_EQ(-1, lv_getDataByKey("nul", "k", nullptr));
    EXPECT_EQ(-1, lv_getAllElements("nul", nullptr));
    EXPECT_EQ(-1, lv_getAllKeys("nul", nullptr));
    EXPECT_EQ(-1, lv_getDataStoreList(nullptr));
    EXPECT_EQ(-1, lv_getDataByIndex(nullptr, 0, nullptr));
}

}  // namespace

int runChild(const std::string& mode);  // binding_child.cpp

// The child check comes first, so a child process starts with no module set and no tests run.
// "--child=" is 8 characters long, hence substr(8) leaves just the mode.
int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--child=", 0) == 0) return runChild(arg.substr(8));
    }
    // The in-process tests bind the stand-in through SetLVRTModule.
    SetLVRTModule(GetModuleHandleA("lvstandin.dll"));
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
