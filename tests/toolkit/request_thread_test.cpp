// Where a read or write request is made: always on the server's worker,
// whatever apartment the caller is in (or none), with the results stored
// before the request returns; and that a disconnect waits for a request.
#include <objbase.h>

#include <atomic>
#include <thread>

#include "tests/support/variant_values.h"
#include "tests/toolkit/sim_fixture.h"

using namespace toolkit;

namespace {

enum class Apartment { kMultithreaded, kImplicitMultithreaded, kSingleThreaded, kNone };

// Runs `work` on a new thread in the given apartment; the thread's id.
template <class Work>
DWORD onThreadIn(Apartment apartment, Work work) {
    DWORD id = 0;
    std::thread caller([&] {
        id = GetCurrentThreadId();
        HRESULT init = S_FALSE;
        if (apartment == Apartment::kMultithreaded) init = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        if (apartment == Apartment::kSingleThreaded) init = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        EXPECT_TRUE(SUCCEEDED(init));
        work();
        if (apartment == Apartment::kMultithreaded || apartment == Apartment::kSingleThreaded) CoUninitialize();
    });
    caller.join();
    return id;
}

}  // namespace

TEST_F(ToolkitTest, RequestsOfEveryApartmentRunOnTheWorkerAndAreStoredBeforeTheyReturn) {
    struct Case {
        const char* what;
        Apartment apartment;
    } cases[] = {
        {"multithreaded apartment", Apartment::kMultithreaded},
        {"implicit multithreaded apartment", Apartment::kImplicitMultithreaded},
        {"single-threaded apartment", Apartment::kSingleThreaded},
        {"no apartment", Apartment::kNone},
    };
    sim->runSimulation(0);
    OpcGroup* group = addGroup(addServer(kSimDa20), 3);  // synchronous requests
    RecordingItem* item = addItem(group, "Static.I4");
    ASSERT_TRUE(root->startAll(true, -1));
    const DWORD worker = sim->lastCallThread("IOPCItemMgt::AddItems");
    ASSERT_NE(worker, 0ul);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        sim->recordClear();
        HRESULT read = E_FAIL, write = E_FAIL;
        size_t callsBefore = 0;
        size_t callsAtReturn = 0;
        onThreadIn(c.apartment, [&] {
            callsBefore = item->calls().size();
            VARIANT value = makeI4(31);
            write = item->writeItem(value);
            read = item->readItem(kMaxAgeCache);
            callsAtReturn = item->calls().size();
        });
        EXPECT_EQ(read, S_OK);
        EXPECT_EQ(write, S_OK);
        EXPECT_EQ(sim->lastCallThread("IOPCSyncIO::Read"), worker);
        EXPECT_EQ(sim->lastCallThread("IOPCSyncIO::Write"), worker);
        // The write's result and the read's value were stored, on the worker,
        // before the requests returned.
        EXPECT_GT(callsAtReturn, callsBefore);
        const auto calls = item->calls();
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(calls.back().threadId, worker);
        EXPECT_EQ(item->valueText(), "31");
        VARIANT reset = makeI4(0);
        ASSERT_EQ(item->writeItem(reset), S_OK);
    }
}

TEST_F(ToolkitTest, ADisconnectWaitsForARequestUnderWay) {
    sim->runSimulation(0);
    OpcGroup* group = addGroup(addServer(kSimDa20), 3);
    RecordingItem* item = addItem(group, "Static.I4");
    ASSERT_TRUE(root->startAll(true, -1));
    ASSERT_EQ(sim->holdCall("IOPCSyncIO::Read"), 0);
    HRESULT read = E_FAIL;
    std::thread caller([&] {
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        read = item->readItem(kMaxAgeCache);
        CoUninitialize();
    });
    ASSERT_EQ(sim->waitHeldCall("IOPCSyncIO::Read", kDeadlineMs), 1);
    std::atomic<bool> disconnected{false};
    std::thread disconnecting([&] {
        root->disconnectAll();
        disconnected = true;
    });
    EXPECT_FALSE(disconnected.load()) << "the disconnect did not wait for the request";
    ASSERT_EQ(sim->releaseCall("IOPCSyncIO::Read"), 1);
    caller.join();
    disconnecting.join();
    EXPECT_EQ(read, S_OK);
    // The server saw the read end before the group's items went.
    const auto lines = records(*sim);
    size_t readAt = lines.size(), removeAt = lines.size();
    for (size_t i = 0; i < lines.size(); ++i) {
        if (recordField(lines[i], "call") == "IOPCSyncIO::Read") readAt = i;
        if (recordField(lines[i], "call") == "IOPCItemMgt::RemoveItems" && removeAt == lines.size()) removeAt = i;
    }
    ASSERT_LT(readAt, lines.size());
    EXPECT_LT(readAt, removeAt);
    EXPECT_EQ(recordField(lines[readAt], "result"), "0x00000000");
}
