// Memory per value delivered across processes: tagwire.dll, loaded as a host
// loads it, subscribed to items of simserver.exe, whose data changes reach
// the host's IOPCDataCallback through tagwire_opcproxy.dll; the host takes
// every entry from the queue. Once the caches and pools have settled, the
// bytes in use in this process's heaps must not grow with the number of
// values delivered. The stubs of an earlier proxy kept one VARIANT per value
// under Wine (16 bytes on x86, 24 on x64), and the threshold is a quarter of
// that.
//
// The values are counted, never timed: each round changes every item, the
// server sends the changes (sim_force_cycle returns once the host's callback
// has returned) and the round ends when the host has taken all of them. The
// measurement is split into slices and judged by the median slice, so that a
// single growth of a cache or a pool (a vector doubling) does not count as a
// leak. Heap bytes, not committed private bytes: the latter also move by a
// thread's stack (3 MB under Wine) whenever the RPC runtime starts or ends a
// thread. The second test keeps one VARIANT's worth per value itself and
// checks that the same measurement sees it.
#include "tests/support/deadline.h"
#include "tests/support/heap_bytes.h"
#include "tests/support/queue_entry.h"
#include "tests/support/sim_exe_link.h"
#include "tests/tagwire_core/tagwire_host.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr int kItems = 1000;
constexpr int kWarmUpRounds = 20;
constexpr int kSlices = 7;
constexpr int kRoundsPerSlice = 20;  // 20,000 values per slice
constexpr double kThresholdBytesPerValue = sizeof(VARIANT) / 4.0;
const wchar_t kPrefix[] = L"Soak.";

class MemoryAcrossProcesses : public testing::Test {
protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(simlink::requested()) << "run with --sim-exe: these tests measure the way across processes";
        ASSERT_EQ(loadSimulation(), "");
        ASSERT_EQ(loadTagwireHost(api_), "");
    }

    void SetUp() override {
        ASSERT_EQ(simServer().reset(), 0);
        ASSERT_GE(simServer().runSimulation(0), 0);  // only the test's own changes
        ASSERT_EQ(simServer().addItemsBulk(kPrefix, kItems, VT_I4), kItems);
        std::vector<std::string> ids;
        for (int n = 0; n < kItems; ++n) ids.push_back("Soak." + std::to_string(n));
        std::string error;
        // An update rate of an hour: the server sends what the test forces.
        std::string description = simDescription(ids);
        const std::string rate = "update rate = 10\n";
        const size_t at = description.find(rate);
        ASSERT_NE(at, std::string::npos);
        description.replace(at, rate.size(), "update rate = 3600000\n");
        const std::string file = buildConfiguration("soak.osf", description, &error);
        ASSERT_FALSE(file.empty()) << error;
        ASSERT_EQ(api_.connect(file.c_str()), 0);
        connected_ = true;
        ASSERT_TRUE(take(kItems, nullptr)) << "the first values did not arrive";
        ASSERT_TRUE(rounds(kWarmUpRounds, nullptr));
    }

    void TearDown() override {
        if (connected_) api_.disconnect();
        connected_ = false;
    }

    // Takes `count` entries from the queue (deadline); `keep` gets one
    // VARIANT-sized block per entry when given.
    bool take(int count, std::vector<void*>* keep) {
        int taken = 0;
        const bool all = waitUntil([&] {
            for (int waiting = api_.checkQueue(); waiting > 0 && taken < count; --waiting) {
                const QueueEntry entry = readEntry(api_);
                if (entry.result < 0 || entry.path.empty()) return false;
                ++taken;
                if (keep != nullptr) keep->push_back(CoTaskMemAlloc(sizeof(VARIANT)));
            }
            return taken >= count;
        });
        return all && taken == count;
    }

    // Rounds of a change of every item, each until the host has taken all.
    bool rounds(int count, std::vector<void*>* keep) {
        for (int r = 0; r < count; ++r) {
            if (simServer().bumpPrefix(kPrefix) < 0 || simServer().forceCycle() < 0) return false;
            if (!take(kItems, keep)) return false;
        }
        return true;
    }

    // The median slice's growth of the heaps, in bytes per delivered value.
    double medianBytesPerValue(std::vector<void*>* keep, std::string* slices) {
        std::vector<double> perValue;
        for (int s = 0; s < kSlices; ++s) {
            const std::size_t before = heapBytesInUse();
            if (!rounds(kRoundsPerSlice, keep)) {
                ADD_FAILURE() << "the values of slice " << s << " did not all arrive";
                return -1;
            }
            const std::size_t after = heapBytesInUse();
            perValue.push_back((static_cast<double>(after) - static_cast<double>(before)) /
                               (static_cast<double>(kItems) * kRoundsPerSlice));
            *slices += " " + std::to_string(perValue.back());
        }
        std::sort(perValue.begin(), perValue.end());
        std::printf("heap bytes per delivered value, slice by slice:%s\n", slices->c_str());
        return perValue[perValue.size() / 2];
    }

    static TagwireApi api_;
    bool connected_ = false;
};

TagwireApi MemoryAcrossProcesses::api_;

TEST_F(MemoryAcrossProcesses, HeapsDoNotGrowWithTheValuesDelivered) {
    std::string slices;
    const double median = medianBytesPerValue(nullptr, &slices);
    EXPECT_GE(median, -kThresholdBytesPerValue) << "bytes per value in each slice:" << slices;
    EXPECT_LT(median, kThresholdBytesPerValue) << "bytes per value in each slice:" << slices;
}

TEST_F(MemoryAcrossProcesses, OneVariantKeptPerValueIsSeen) {
    std::vector<void*> kept;
    kept.reserve(static_cast<size_t>(kSlices) * kRoundsPerSlice * kItems);
    std::string slices;
    const double median = medianBytesPerValue(&kept, &slices);
    for (void* block : kept) CoTaskMemFree(block);
    EXPECT_GE(median, kThresholdBytesPerValue) << "bytes per value in each slice:" << slices;
    EXPECT_GE(median, static_cast<double>(sizeof(VARIANT))) << "bytes per value in each slice:" << slices;
}

}  // namespace
