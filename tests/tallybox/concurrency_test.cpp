// Several threads creating stores and appending blocks at once: nothing may be lost; and
// readers while a writer appends and replaces: they see whole blocks only.
#include "tallybox/tallybox.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

// Uses the stored length and not a terminator, so extra or missing bytes show up in the
// comparison. A missing block gives "<null>", which no test stores.
std::string blockText(const DataBlock* block) {
    return block ? std::string(block->data, static_cast<size_t>(block->length)) : std::string("<null>");
}

// With 8 threads, 60 shared appends each make 480 blocks in one store, and 40 stores each make 320
// more stores. Every text names its thread and round, so a lost or doubled block can be told from
// the rest.
TEST(Concurrency, ParallelStoreCreationAndAppendsLoseNothing) {
    clearAll();
    constexpr int kThreads = 8;
    constexpr int kStoresPerThread = 40;
    constexpr int kSharedAppends = 60;

    std::vector<std::thread> threads;
    // Each thread counts in its own element, so the counters need no lock.
    std::vector<int> badResults(kThreads, 0);
    for (int t = 0; t < kThreads; ++t) {
        // t is copied because the loop goes on changing it; badResults outlives the threads, which
        // are joined below.
        threads.emplace_back([t, &badResults] {
            for (int i = 0; i < kSharedAppends; ++i) {
                // Every thread creates stores of its own, interleaved with appends to
                // one store all threads share.
                if (i < kStoresPerThread) {
                    const std::string own = "own-" + std::to_string(t) + "-" + std::to_string(i);
                    if (storeNewData(own.c_str(), static_cast<int32_t>(own.size()), own.data()) != 0)
                        ++badResults[t];
                }
                const std::string entry = std::to_string(t) + ":" + std::to_string(i);
                // The position in the shared store depends on how the threads interleave, so only
                // a negative result is a failure here, while the first block of an own store must
                // give 0.
                if (storeNewData("shared", static_cast<int32_t>(entry.size()), entry.data()) < 0) ++badResults[t];
            }
        });
    }
    for (auto& th : threads) th.join();

    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(0, badResults[t]) << "thread " << t;

    // Stops the test on a wrong count, since the loop below reads every index up to it.
    ASSERT_EQ(kThreads * kSharedAppends, getVectorItemCount("shared"));
    std::set<std::string> seen;
    for (uint32_t i = 0; i < static_cast<uint32_t>(kThreads * kSharedAppends); ++i)
        seen.insert(blockText(getDataByIndex("shared", i)));
    // The set drops duplicates, so 480 distinct texts mean no block was stored twice in place of
    // another.
    EXPECT_EQ(static_cast<size_t>(kThreads * kSharedAppends), seen.size());
    for (int t = 0; t < kThreads; ++t)
        for (int i = 0; i < kSharedAppends; ++i)
            EXPECT_EQ(1u, seen.count(std::to_string(t) + ":" + std::to_string(i)));

    std::vector<std::string> names;
    // The shared store is the one added: 8 * 40 + 1 = 321. This holds only because the test began
    // with clearAll.
    EXPECT_EQ(kThreads * kStoresPerThread + 1, getDataStoreList(&names));
    for (int t = 0; t < kThreads; ++t)
        for (int i = 0; i < kStoresPerThread; ++i) {
            const std::string own = "own-" + std::to_string(t) + "-" + std::to_string(i);
            EXPECT_EQ(1, getVectorItemCount(own.c_str())) << own;
            EXPECT_EQ(own, blockText(getDataByIndex(own.c_str(), 0)));
        }
    clearAll();
}

// Each slot has a single writer, so its last round must remain whatever the other threads do: slot
// 5 ends as "5/39".
TEST(Concurrency, ParallelReplacementsOfDistinctSlotsKeepEveryWrite) {
    clearAll();
    constexpr int kThreads = 6;
    constexpr int kRounds = 40;
    // The slots exist before the threads start, so they only replace blocks and the count must
    // still be 6 afterwards.
    ASSERT_EQ(kThreads, setInitSize("slots", kThreads));
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            for (int r = 0; r < kRounds; ++r) {
                const std::string v = std::to_string(t) + "/" + std::to_string(r);
                storeDataByIndex("slots", t, static_cast<int32_t>(v.size()), v.data());
            }
        });
    }
    for (auto& th : threads) th.join();
    ASSERT_EQ(kThreads, getVectorItemCount("slots"));
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(std::to_string(t) + "/" + std::to_string(kRounds - 1),
                  blockText(getDataByIndex("slots", static_cast<uint32_t>(t))));
    clearAll();
}

// One writer appends blocks (the block list grows through many reallocations) and keeps
// replacing block 0, while readers read: a block found by index is the one appended there,
// and a copy of block 0 is one whole version of it, never a mix or freed memory.
TEST(Concurrency, ReadersDuringAppendsAndReplacementsSeeWholeBlocks) {
    clearAll();
    constexpr uint32_t kAppends = 150000;
    constexpr int kReaders = 2;
    const std::string versions[2] = {std::string(64, 'A'), std::string(64, 'B')};
    ASSERT_EQ(0, storeDataByKey("live", "first", 64, versions[0].data()));
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (uint32_t i = 1; i <= kAppends; ++i) {
            storeNewData("live", sizeof i, reinterpret_cast<const char*>(&i));
            if (i % 32 == 0) storeDataByKey("live", "first", 64, versions[(i / 32) % 2].data());
        }
        done = true;
    });
    std::vector<std::thread> readers;
    std::vector<int> wrongBlocks(kReaders, 0), tornCopies(kReaders, 0), reads(kReaders, 0);
    for (int r = 0; r < kReaders; ++r) {
        readers.emplace_back([&, r] {
            while (!done || reads[r] < 1000) {
                ++reads[r];
                const int32_t count = getVectorItemCount("live");
                // The newest block and one further back: neither is ever replaced.
                for (uint32_t index : {static_cast<uint32_t>(count - 1), static_cast<uint32_t>(count / 2)}) {
                    if (index == 0) continue;
                    const DataBlock* b = getDataByIndex("live", index);
                    uint32_t value = 0;
                    if (b && b->length == sizeof value) std::memcpy(&value, b->data, sizeof value);
                    if (value != index) ++wrongBlocks[r];
                }
                std::vector<char> copy;
                getDataByKeyDotNET("live", "first", &copy);
                const std::string text(copy.begin(), copy.end());
                if (text != versions[0] && text != versions[1]) ++tornCopies[r];
            }
        });
    }
    writer.join();
    for (auto& th : readers) th.join();
    for (int r = 0; r < kReaders; ++r) {
        EXPECT_EQ(0, wrongBlocks[r]) << "reader " << r << " of " << reads[r] << " reads";
        EXPECT_EQ(0, tornCopies[r]) << "reader " << r << " of " << reads[r] << " reads";
    }
    EXPECT_EQ(static_cast<int32_t>(kAppends) + 1, getVectorItemCount("live"));
    clearAll();
}

}  // namespace
