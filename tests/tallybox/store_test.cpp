// Store semantics of the C interface of tallybox.dll.
#include "tallybox/tallybox.h"

#include <gtest/gtest.h>

#include <atomic>
#include <climits>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/deadline.h"

namespace {

// Checks the C interface by writing blocks under a store name and reading them back by index, by
// key or as a whole list. Results follow one scheme: a value from 0 up is an index or count, -1 a
// refusal and -2 a missing store. Some calls create a missing store even when they fail and others
// must not, so many tests look at the item count afterwards. The table of stores is shared by the
// whole process; the fixture empties it before and after a test, so indices start from 0 again.
class Store : public ::testing::Test {
protected:
    void SetUp() override { clearAll(); }
    void TearDown() override { clearAll(); }
};

std::string text(const DataBlock* block) {
    // The marker keeps a missing block apart from an empty one, which gives "", and avoids
    // dereferencing null.
    if (!block) return "<null>";
    return std::string(block->data, static_cast<size_t>(block->length));
}

// Passes the string's own size, so zero bytes inside it are stored as well. Returns the new
// block's index.
int32_t put(const char* name, const std::string& bytes) {
    return storeNewData(name, static_cast<int32_t>(bytes.size()), bytes.data());
}

// Returns the index the key leads to: a new one if the key was unbound, the old one if its block
// was replaced.
int32_t putKey(const char* name, const char* key, const std::string& bytes) {
    return storeDataByKey(name, key, static_cast<int32_t>(bytes.size()), bytes.data());
}

// An existing but empty store counts 0, so only -2 means missing. Needs a non-null name: null
// gives -1, which would read as existing.
bool storeExists(const char* name) { return getVectorItemCount(name) != -2; }

// A size no 32-bit process can allocate; the copy must then never start. A 64-bit
// process can allocate any int32_t size, so there the refusal cannot be shown (a
// memcpy of that many bytes from a small source would only fault): those cases run in
// the 32-bit build alone.
constexpr int32_t kHugeSize = 0x7FFFFFF0;
// Tested at run time by the refusal test, which adds its huge-size cases only where pointers are 4
// bytes wide.
constexpr bool kHugeSizeFails = sizeof(void*) == 4;

TEST_F(Store, NewDataCreatesTheStoreAndCountsIndicesFromZero) {
    EXPECT_FALSE(storeExists("fresh"));
    EXPECT_EQ(0, put("fresh", "first"));
    EXPECT_EQ(1, put("fresh", "second"));
    // An empty block takes an index like any other, which is why the count below is 3.
    EXPECT_EQ(2, put("fresh", ""));
    EXPECT_EQ(3, getVectorItemCount("fresh"));
    EXPECT_EQ("first", text(getDataByIndex("fresh", 0)));
    EXPECT_EQ("second", text(getDataByIndex("fresh", 1)));
    EXPECT_EQ("", text(getDataByIndex("fresh", 2)));
}

TEST_F(Store, BlocksAreCopiesIncludingZeroBytes) {
    char buffer[] = {'a', '\0', 'b', '\xff', 'c'};
    ASSERT_EQ(0, storeNewData("copy", 5, buffer));
    // Overwrites the source after storing; a library that kept the pointer would now return
    // "xxxxx".
    std::memset(buffer, 'x', sizeof buffer);
    const DataBlock* block = getDataByIndex("copy", 0);
    ASSERT_NE(nullptr, block);
    EXPECT_NE(static_cast<const void*>(buffer), static_cast<const void*>(block->data));
    // The literal is split because 'c' is a hex digit and would otherwise be read as part of the
    // \xff escape.
    EXPECT_EQ(std::string("a\0b\xff" "c", 5), text(block));
}

TEST_F(Store, EmptyBlockHasItsOwnAllocation) {
    // Null bytes are accepted when the size is 0; with size 3 the same null is refused.
    ASSERT_EQ(0, storeNewData("empty", 0, nullptr));
    ASSERT_EQ(1, storeNewData("empty", 0, "ignored"));
    const DataBlock* a = getDataByIndex("empty", 0);
    const DataBlock* b = getDataByIndex("empty", 1);
    ASSERT_NE(nullptr, a);
    ASSERT_NE(nullptr, b);
    EXPECT_EQ(0, a->length);
    EXPECT_NE(nullptr, a->data);
    // Two empty blocks must not share one placeholder buffer.
    EXPECT_NE(a->data, b->data);
}

TEST_F(Store, RefusedWritesStoreNothing) {
    ASSERT_EQ(0, put("refuse", "keep"));
    ASSERT_EQ(1, putKey("refuse", "k", "keyed-old"));
    ASSERT_EQ(2, getVectorItemCount("refuse"));
    // Fixes the starting point, two blocks and "k" at index 1, that must still hold after the
    // refusals.
    ASSERT_EQ(1, getIndexByKey("refuse", "k"));

    struct Case {
        const char* what;
        int32_t result;
    };
    const char small[] = "abc";
    // The calls run while the list is being built and the results are checked later, so the state
    // checks at the end cover their combined effect.
    std::vector<Case> cases = {
        {"negative size append", storeNewData("refuse", -1, small)},
        {"null bytes append", storeNewData("refuse", 3, nullptr)},
        {"negative size replace", storeDataByIndex("refuse", 0, -5, small)},
        {"null bytes replace", storeDataByIndex("refuse", 0, 3, nullptr)},
        {"negative size by bound key", storeDataByKey("refuse", "k", -1, small)},
        {"negative size by new key", storeDataByKey("refuse", "new", INT_MIN, small)},
        {"empty key", storeDataByKey("refuse", "", 3, small)},
        {"null key", storeDataByKey("refuse", nullptr, 3, small)},
        {"null name append", storeNewData(nullptr, 3, small)},
        {"null name by key", storeDataByKey(nullptr, "k", 3, small)},
        {"null name by index", storeDataByIndex(nullptr, 0, 3, small)},
    };
    if (kHugeSizeFails) {
        cases.push_back({"huge append", storeNewData("refuse", kHugeSize, small)});
        cases.push_back({"huge replace", storeDataByIndex("refuse", 0, kHugeSize, small)});
        // The old block must survive a failed replacement, so the new copy has to succeed before
        // the old one is given up.
        cases.push_back({"huge by bound key", storeDataByKey("refuse", "k", kHugeSize, small)});
        cases.push_back({"huge by new key", storeDataByKey("refuse", "new", kHugeSize, small)});
    }
    for (const Case& c : cases) EXPECT_EQ(-1, c.result) << c.what;

    EXPECT_EQ(2, getVectorItemCount("refuse"));
    EXPECT_EQ("keep", text(getDataByIndex("refuse", 0)));
    EXPECT_EQ("keyed-old", text(getDataByKey("refuse", "k")));
    // A failed append must not leave its key behind, bound to a block that was never stored.
    EXPECT_EQ(-1, getIndexByKey("refuse", "new"));
    EXPECT_EQ(-1, getIndexByKey("refuse", ""));
}

TEST_F(Store, StoreByIndexReplacesOnlyInsideTheStore) {
    for (const char* b : {"zero", "one", "two"}) put("idx", b);
    struct Case {
        int32_t index;
        int32_t expected;
    };
    // Index 3 equals the count and is still refused, so this call never appends. The valid indices
    // come last and out of order, to show that the index alone picks the block.
    const Case cases[] = {{3, -1}, {4, -1}, {-1, -1}, {INT_MIN, -1}, {INT_MAX, -1}, {1, 1}, {0, 0}, {2, 2}};
    for (const Case& c : cases) {
        // The index is part of the text, for example "new1" for index 1, so a write to the wrong
        // slot is visible below.
        const std::string bytes = "new" + std::to_string(c.index);
        EXPECT_EQ(c.expected, storeDataByIndex("idx", c.index, static_cast<int32_t>(bytes.size()), bytes.data()))
            << "index " << c.index;
        EXPECT_EQ(3, getVectorItemCount("idx")) << "index " << c.index;
    }
    EXPECT_EQ("new0", text(getDataByIndex("idx", 0)));
    EXPECT_EQ("new1", text(getDataByIndex("idx", 1)));
    EXPECT_EQ("new2", text(getDataByIndex("idx", 2)));
}

TEST_F(Store, StoreByIndexOnAMissingStoreCreatesItEmpty) {
    // The store is created before the index is checked, so even a refused write leaves an empty
    // one.
    EXPECT_EQ(-1, storeDataByIndex("ghost", 0, 1, "x"));
    EXPECT_EQ(0, getVectorItemCount("ghost"));
}

TEST_F(Store, StoreByKeyAppendsThenReplacesInPlace) {
    put("keyed", "plain");
    // The unkeyed block already holds index 0, so the first keyed one lands at 1: keyed and
    // unkeyed blocks share one numbering.
    EXPECT_EQ(1, putKey("keyed", "alpha", "a1"));
    EXPECT_EQ(2, putKey("keyed", "beta", "b1"));
    // The longer text must replace the block without moving it or "beta", which stays at 2.
    EXPECT_EQ(1, putKey("keyed", "alpha", "a2-longer"));
    EXPECT_EQ(3, getVectorItemCount("keyed"));
    EXPECT_EQ("plain", text(getDataByIndex("keyed", 0)));
    EXPECT_EQ("a2-longer", text(getDataByIndex("keyed", 1)));
    EXPECT_EQ("a2-longer", text(getDataByKey("keyed", "alpha")));
    EXPECT_EQ("b1", text(getDataByKey("keyed", "beta")));
    EXPECT_EQ(1, getIndexByKey("keyed", "alpha"));
    EXPECT_EQ(2, getIndexByKey("keyed", "beta"));
}

TEST_F(Store, StoreByKeyWithARefusedKeyStillCreatesTheStore) {
    EXPECT_EQ(-1, putKey("made-anyway", "", "x"));
    EXPECT_EQ(0, getVectorItemCount("made-anyway"));
}

TEST_F(Store, SetKeyForIndexBindsWithoutChecking) {
    EXPECT_EQ(-2, setKeyForIndex("nowhere", "k", 0));
    EXPECT_FALSE(storeExists("nowhere"));

    put("bind", "b0");
    put("bind", "b1");
    // Index 7 is accepted and returned although the store has two blocks. getIndexByKey then
    // reports it, while getDataByKey finds no block there.
    EXPECT_EQ(7, setKeyForIndex("bind", "far", 7));
    EXPECT_EQ(nullptr, getDataByKey("bind", "far"));
    EXPECT_EQ(7, getIndexByKey("bind", "far"));
    // A key bound outside the store is not treated as new: the write is refused, not appended, and
    // the count stays 2.
    EXPECT_EQ(-1, putKey("bind", "far", "x"));
    EXPECT_EQ(2, getVectorItemCount("bind"));

    // The index passed in is itself -1, so this result alone does not tell a binding from a
    // refusal.
    EXPECT_EQ(-1, setKeyForIndex("bind", "neg", -1));
    EXPECT_EQ(nullptr, getDataByKey("bind", "neg"));

    EXPECT_EQ(0, setKeyForIndex("bind", "", 0));  // the empty key may be bound this way
    EXPECT_EQ("b0", text(getDataByKey("bind", "")));
}

TEST_F(Store, TwoKeysOnOneIndexShareTheBlock) {
    put("share", "old");
    setKeyForIndex("share", "one", 0);
    setKeyForIndex("share", "two", 0);
    // Compares addresses, not text: both keys lead to the same block, so a replacement through one
    // is seen through the other.
    EXPECT_EQ(getDataByKey("share", "one"), getDataByKey("share", "two"));
    EXPECT_EQ(0, putKey("share", "one", "new"));
    EXPECT_EQ("new", text(getDataByKey("share", "two")));
    // Only block 0 exists, yet moving "one" to index 1 is allowed, as binding does not check the
    // range.
    EXPECT_EQ(1, setKeyForIndex("share", "one", 1));  // rebinding overwrites
    EXPECT_EQ(1, getIndexByKey("share", "one"));
}

TEST_F(Store, ReadsCreateTheStoreButFindNothingOutside) {
    // A read by index or key creates the missing store, so the count is 0 afterwards and not -2.
    EXPECT_EQ(nullptr, getDataByIndex("read-idx", 0));
    EXPECT_EQ(0, getVectorItemCount("read-idx"));
    EXPECT_EQ(nullptr, getDataByKey("read-key", "k"));
    EXPECT_EQ(0, getVectorItemCount("read-key"));

    put("read", "only");
    // The index is unsigned. The last two values would be INT_MIN and -1 as signed numbers and
    // could slip past a check for the upper end alone.
    const uint32_t outside[] = {1, 2, 0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu};
    for (uint32_t index : outside) EXPECT_EQ(nullptr, getDataByIndex("read", index)) << index;
    EXPECT_EQ("only", text(getDataByIndex("read", 0)));
    EXPECT_EQ(nullptr, getDataByKey("read", "unbound"));
    EXPECT_EQ(nullptr, getDataByKey("read", nullptr));
    EXPECT_EQ(nullptr, getDataByIndex(nullptr, 0));
    EXPECT_EQ(nullptr, getDataByKey(nullptr, "k"));
}

TEST_F(Store, GetIndexByKeyCreatesNothing) {
    // Gives -1 for a missing store as well as for an unbound key, so callers cannot tell the two
    // apart by this result.
    EXPECT_EQ(-1, getIndexByKey("absent", "k"));
    EXPECT_FALSE(storeExists("absent"));
    put("present", "x");
    EXPECT_EQ(-1, getIndexByKey("present", "k"));
    EXPECT_EQ(-1, getIndexByKey("present", nullptr));
    EXPECT_EQ(-1, getIndexByKey(nullptr, "k"));
}

TEST_F(Store, SetInitSizeLeavesExactlyThatManyEmptyBlocksAndNoKeys) {
    put("init", "a");
    putKey("init", "k", "b");
    // The two old blocks are dropped, not kept as the first of three: the loop below finds three
    // empty ones, and "k" is unbound.
    EXPECT_EQ(3, setInitSize("init", 3));
    EXPECT_EQ(3, getVectorItemCount("init"));
    EXPECT_EQ(-1, getIndexByKey("init", "k"));
    for (uint32_t i = 0; i < 3; ++i) {
        const DataBlock* block = getDataByIndex("init", i);
        ASSERT_NE(nullptr, block);
        EXPECT_EQ(0, block->length);
        EXPECT_NE(nullptr, block->data);
    }
    // Appending goes on after the prepared blocks, so the first free index is 3.
    EXPECT_EQ(3, put("init", "after"));
    EXPECT_EQ(0, setInitSize("init", 0));
    EXPECT_EQ(0, getVectorItemCount("init"));
    EXPECT_EQ(2, setInitSize("init-new", 2));  // creates the store
    EXPECT_EQ(-1, setInitSize(nullptr, 2));
}

// A count no 32-bit process can hold (what -1 becomes in a U32 input, or just past what
// the result can carry) is refused at once, and the store keeps its blocks and keys.
TEST_F(Store, SetInitSizeRefusesACountThatCannotFitAndChangesNothing) {
    // Counts past INT32_MAX cannot be returned; 0x40000000 and more empty blocks do not
    // fit a 32-bit address space. A 64-bit process has the address space for them, so
    // the library starts the fill there (it then ends only when memory runs out): those
    // two counts are the 32-bit build's alone.
    std::vector<uint32_t> counts = {0xFFFFFFFFu, 0x80000000u};
    if (sizeof(void*) == 4) counts.insert(counts.end(), {0x7FFFFFFFu, 0x40000000u});
    for (uint32_t count : counts) {
        SCOPED_TRACE(count);
        put("sized", "a");
        putKey("sized", "k", "b");
        // Run on a thread of its own: a fill that starts anyway must fail the
        // test at the deadline rather than hang it.
        std::atomic<int32_t> result{INT32_MIN};
        // The lambda holds result and count by reference, so both must outlive the thread.
        // INT32_MIN marks a call still running, as no result checked here has that value.
        std::thread fill([&] { result = setInitSize("sized", count); });
        const bool returned = waitUntil([&] { return result.load() != INT32_MIN; });
        if (!returned) {
            // Destroying a std::thread that is still joinable ends the process, so it is detached
            // before FAIL returns from the test.
            fill.detach();
            FAIL() << "setInitSize started filling instead of refusing";
        }
        fill.join();
        EXPECT_EQ(-1, result.load());
        // The refusal must come before any clearing: both blocks and the binding of "k" to index 1
        // are still there.
        EXPECT_EQ(2, getVectorItemCount("sized"));
        EXPECT_EQ("a", text(getDataByIndex("sized", 0)));
        EXPECT_EQ(1, getIndexByKey("sized", "k"));
        // Empties the table so that the next count starts with two blocks again; otherwise "a"
        // would be appended at index 2.
        clearAll();
    }
}

TEST_F(Store, ClearDataStoreEmptiesButKeepsTheStore) {
    // Clearing an unknown name does nothing and must not create the store; a null name is accepted
    // too.
    clearDataStore("never");
    EXPECT_FALSE(storeExists("never"));
    clearDataStore(nullptr);

    put("clear", "a");
    putKey("clear", "k", "b");
    clearDataStore("clear");
    EXPECT_EQ(0, getVectorItemCount("clear"));
    EXPECT_EQ(-1, getIndexByKey("clear", "k"));
    // Numbering restarts at 0 in a cleared store.
    EXPECT_EQ(0, put("clear", "again"));
}

TEST_F(Store, ClearAllDestroysEveryStore) {
    put("x", "1");
    put("y", "2");
    clearAll();
    EXPECT_EQ(-2, getVectorItemCount("x"));
    EXPECT_EQ(-2, getVectorItemCount("y"));
    std::vector<std::string> names;
    // The count alone could miss a name left in the table, so the list is checked as well.
    EXPECT_EQ(0, getDataStoreList(&names));
    EXPECT_EQ(0, put("x", "fresh"));
    EXPECT_EQ("fresh", text(getDataByIndex("x", 0)));
}

TEST_F(Store, StoreListAppendsNamesInUnsignedByteOrder) {
    // The empty string is a valid store name, unlike the empty key in storeDataByKey.
    for (const char* name : {"b", "a", "B", "ab", "", "\xe4", "z"}) put(name, "x");
    std::vector<std::string> names = {"kept0", "kept1"};
    // The result is the vector's size after appending, 2 kept entries plus 7 names, not the number
    // of stores.
    EXPECT_EQ(9, getDataStoreList(&names));
    const std::vector<std::string> expected = {"kept0", "kept1", "", "B", "a", "ab", "b", "z", "\xe4"};
    EXPECT_EQ(expected, names);
    EXPECT_EQ(-1, getDataStoreList(nullptr));
}

TEST_F(Store, NamesAndKeysAreCaseSensitive) {
    put("Case", "upper");
    // "case" gets its plain block at index 0, then "K" and "k" at 1 and 2, while "Case" keeps one
    // block and no keys.
    put("case", "lower");
    putKey("case", "K", "key-upper");
    putKey("case", "k", "key-lower");
    EXPECT_EQ("upper", text(getDataByIndex("Case", 0)));
    EXPECT_EQ("lower", text(getDataByIndex("case", 0)));
    EXPECT_EQ("key-upper", text(getDataByKey("case", "K")));
    EXPECT_EQ("key-lower", text(getDataByKey("case", "k")));
    EXPECT_EQ(nullptr, getDataByKey("Case", "k"));
}

TEST_F(Store, GetAllElementsReplacesTheCallersVector) {
    for (const char* b : {"e0", "e1", "e2"}) put("all", b);
    DataBlock dummy = {nullptr, 0};
    // Five placeholders against three blocks: the vector must be replaced and shrink, where
    // getDataStoreList would append.
    std::vector<DataBlock*> out(5, &dummy);
    EXPECT_EQ(3, getAllElements("all", &out));
    ASSERT_EQ(3u, out.size());
    // The vector receives the stores' own block pointers, not copies.
    for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(getDataByIndex("all", i), out[i]);

    std::vector<DataBlock*> untouched(2, &dummy);
    EXPECT_EQ(-2, getAllElements("none", &untouched));
    EXPECT_EQ(2u, untouched.size());
    EXPECT_FALSE(storeExists("none"));
    EXPECT_EQ(-1, getAllElements("all", nullptr));

    // An existing store without blocks still clears the vector; only the missing store above
    // leaves it as it was.
    setInitSize("all", 0);
    EXPECT_EQ(0, getAllElements("all", &out));
    EXPECT_TRUE(out.empty());
}

TEST_F(Store, DotNetReadAppendsTheBlockBytes) {
    putKey("net", "k", std::string("pay\0load", 8));
    std::vector<char> out = {'>', '>'};
    getDataByKeyDotNET("net", "k", &out);
    // Two bytes already present plus the eight of the block, its zero byte included, make 10.
    EXPECT_EQ(std::string(">>pay\0load", 10), std::string(out.begin(), out.end()));

    std::vector<char> fresh;
    getDataByKeyDotNET("net", "k", &fresh);
    EXPECT_EQ(8u, fresh.size());
    EXPECT_GE(fresh.capacity(), 8u);

    setKeyForIndex("net", "far", 9);
    struct Case {
        const char* name;
        const char* key;
    };
    // This call has no result to report failure with, so an unchanged vector is the only sign that
    // nothing was found.
    const Case missing[] = {{"net", "unbound"}, {"net", "far"}, {"net", nullptr}, {nullptr, "k"}};
    for (const Case& c : missing) {
        std::vector<char> same = {'x'};
        getDataByKeyDotNET(c.name, c.key, &same);
        EXPECT_EQ(std::vector<char>{'x'}, same) << (c.key ? c.key : "<null key>");
    }
    getDataByKeyDotNET("net", "k", nullptr);  // must not crash

    // The missing store is created here too, as with getDataByKey.
    getDataByKeyDotNET("net-created", "k", &fresh);
    EXPECT_EQ(0, getVectorItemCount("net-created"));
}

TEST_F(Store, MissingStoreResultsCreateNothing) {
    EXPECT_EQ(-2, getVectorItemCount("missing"));
    EXPECT_EQ(-2, setKeyForIndex("missing", "k", 0));
    std::vector<DataBlock*> blocks;
    EXPECT_EQ(-2, getAllElements("missing", &blocks));
    std::vector<std::string> names;
    EXPECT_EQ(0, getDataStoreList(&names));
    // A null name is a refusal, -1, and is kept apart from an unknown name, -2.
    EXPECT_EQ(-1, getVectorItemCount(nullptr));
    EXPECT_EQ(-1, setKeyForIndex(nullptr, "k", 0));
}

}  // namespace
