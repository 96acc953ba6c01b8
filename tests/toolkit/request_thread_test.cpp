// Where a read or write request is made: on a caller's thread that is in the
// multithreaded apartment (the worker's), else on the server's worker; and
// that a disconnect waits for a request made on a caller's thread.
#include <objbase.h>

#include <atomic>
#include <thread>

#include "tests/support/variant_values.h"
#include "tests/toolkit/sim_fixture.h"

using namespace toolkit;

namespace {

enum class Apartment { kMultithreaded, kImplicitMultithreaded, kSingleThreaded };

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
        if (apartment != Apartment::kImplicitMultithreaded) CoUninitialize();
    });
    caller.join();
    return id;
}

}  // namespace

TEST_F(ToolkitTest, RequestsRunOnAMultithreadedCallersThreadAndAreHandedOverFromASingleThreadedOne) {
    struct Case {
        const char* what;
        Apartment apartment;
        bool onCaller;
    } cases[] = {
        {"multithreaded apartment", Apartment::kMultithreaded, true},
        {"implicit multithreaded apartment", Apartment::kImplicitMultithreaded, true},
        {"single-threaded apartment", Apartment::kSingleThreaded, false},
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
        const DWORD caller = onThreadIn(c.apartment, [&] {
            read = item->readItem(kMaxAgeCache);
            VARIANT value = makeI4(31);
            item->setWriteValue(&value);
            write = item->writeItem();
        });
        EXPECT_EQ(read, S_OK);
        EXPECT_EQ(write, S_OK);
        const DWORD expected = c.onCaller ? caller : worker;
        EXPECT_EQ(sim->lastCallThread("IOPCSyncIO::Read"), expected);
        EXPECT_EQ(sim->lastCallThread("IOPCSyncIO::Write"), expected);
        // The results reached the item on the caller's thread either way.
        const auto calls = item->calls();
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(calls.back().threadId, caller);
    }
    EXPECT_EQ(item->valueText(), "31");
}

TEST_F(ToolkitTest, ADisconnectWaitsForARequestMadeOnACallersThread) {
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
        root->disconnectAll(-1);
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
