// tagwire.dll is a good guest in the host's COM apartments: loading it leaves
// the loading thread outside every apartment, and each export that reaches a
// server (connect, reads, writes, reconnect, disconnect) or a list works the
// same from a thread of a single-threaded apartment, of the multithreaded
// apartment, and from one that never initialised COM, leaving that thread's
// apartment as it was.
#include <windows.h>
#include <objbase.h>
#include <oleauto.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "tagwire_host.h"
#include "tests/support/deadline.h"
#include "tests/support/variant_values.h"

namespace {

enum class Apartment { kSingleThreaded, kMultithreaded, kNone };

// The calling thread's apartment type, or -1 when it is in none.
int apartmentOfThisThread() {
    APTTYPE type = APTTYPE_CURRENT;
    APTTYPEQUALIFIER qualifier = APTTYPEQUALIFIER_NONE;
    if (FAILED(CoGetApartmentType(&type, &qualifier))) return -1;
    // A thread that never initialised COM is reported as in the implicit multithreaded apartment
    // while another thread keeps that apartment alive; without one the call above fails. Both mean
    // the thread joined nothing itself, so both give -1.
    return qualifier == APTTYPEQUALIFIER_IMPLICIT_MTA ? -1 : static_cast<int>(type);
}

// Runs work on a new thread and joins it before returning, so work may capture the caller's locals
// by reference and the caller's own apartment is not touched.
template <class Work>
void onThreadIn(Apartment apartment, Work work) {
    std::thread caller([&] {
        if (apartment == Apartment::kSingleThreaded) {
            ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
        }
        if (apartment == Apartment::kMultithreaded) {
            ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        }
        // A failed ASSERT inside work returns from work alone, so the CoUninitialize below still
        // balances the initialisation. A failed ASSERT above leaves this lambda instead, and work
        // is skipped.
        work();
        if (apartment != Apartment::kNone) CoUninitialize();
    });
    caller.join();
}

}  // namespace

TEST(Apartments, LoadingLeavesTheLoadingThreadOutsideEveryApartment) {
    ASSERT_EQ(loadSimulation(), "");
    ASSERT_EQ(GetModuleHandleA("tagwire.dll"), nullptr) << "loaded already: the test needs a fresh load";
    onThreadIn(Apartment::kNone, [] {
        TagwireApi api;
        ASSERT_EQ(loadTagwireHost(api), "");
        EXPECT_EQ(apartmentOfThisThread(), -1) << "the load put the loading thread into an apartment";
        // The thread is the host's to put where it likes.
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
        // The S_OK above shows this was the thread's first initialisation: a thread already in a
        // single-threaded apartment would get S_FALSE, one in the multithreaded apartment
        // RPC_E_CHANGED_MODE.
        CoUninitialize();
        unloadTagwire(api);
    });
}

TEST(Apartments, EveryExportThatReachesAServerWorksFromEachKindOfThread) {
    ASSERT_EQ(loadSimulation(), "");
    SimControls& sim = simServer();
    sim.reset();
    sim.runSimulation(0);
    std::string error;
    const std::string config = buildConfiguration(
        "apartments.osf",
        std::string("[server]\nname = \"Sim\"\nclass id = ") + SIMSERVER_CLSID_DA30_TEXT +
            "\n[group]\nname = \"S\"\nupdate rate = 1000\nretrieval = 3\n[item]\nid = \"Static.I4\"\n"
            "[group]\nname = \"C\"\nupdate rate = 50\nretrieval = 1\n[item]\nid = \"Static.R8\"\n",
        &error);
    ASSERT_EQ(error, "");
    const char d = TAGWIRE_DEFAULT_DELIMITER;
    const std::string sync = std::string("Sim") + d + "S" + d + "Static.I4";
    const std::string callback = std::string("Sim") + d + "C" + d + "Static.R8";
    struct Case {
        const char* name;
        Apartment apartment;
        int expectedApartment;  // what the thread is in before and after every export
    } cases[] = {
        {"single-threaded apartment", Apartment::kSingleThreaded, APTTYPE_STA},
        {"multithreaded apartment", Apartment::kMultithreaded, APTTYPE_MTA},
        {"no apartment", Apartment::kNone, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The library is loaded, used and unloaded on the one thread under test, so a change of
        // apartment shows at the first check after the call that caused it.
        onThreadIn(c.apartment, [&] {
            TagwireApi api;
            ASSERT_EQ(loadTagwireHost(api), "");
            auto same = [&](const char* after) {
                EXPECT_EQ(apartmentOfThisThread(), c.expectedApartment) << "after " << after;
            };
            same("the load");
            ASSERT_EQ(api.connect(config.c_str()), 0);
            same("OPCconnect");
            ASSERT_TRUE(waitUntil([&] { return api.checkQueue() >= 1; })) << "the callback group's first data";
            // Takes the initial data out of the queue, so that the entries read further down come
            // after the write.
            drainQueue(api);
            // Differs per case (100, 101, 102 in the order of the enum), so a value left at the
            // server by an earlier case cannot pass for this one.
            const int written = 100 + static_cast<int>(c.apartment);
            EXPECT_EQ(api.writeValue(sync.c_str(), std::to_string(written).c_str()), 1);
            EXPECT_EQ(api.readValue(sync.c_str(), 0), 1);
            same("OPCwriteValue and OPCreadValue");
            std::vector<QueueEntry> entries = drainQueue(api);
            ASSERT_FALSE(entries.empty());
            // Only the last entry is compared, since further data of the callback item may have
            // been queued ahead of it.
            EXPECT_EQ(entries.back().path, sync);
            EXPECT_EQ(entries.back().value, std::to_string(written));
            // Paths and values are newline-separated lists matched by position: 7 is for
            // Static.I4, 2.5 for Static.R8.
            EXPECT_EQ(api.writeMultiple((sync + "\n" + callback).c_str(), "7\n2.5"), 1);
            EXPECT_EQ(api.readMultiple((sync + "\n" + callback).c_str(), 0), 1);
            same("OPCwriteMultiple and OPCreadMultiple");
            const int serverListSize = api.getServerlistSize();
            EXPECT_GE(serverListSize, 1);
            // The size call comes first because the host supplies the buffer that the generate
            // call fills.
            std::vector<char> servers(static_cast<size_t>(serverListSize));
            EXPECT_GE(api.generateServerlist(servers.data()), 0);
            size_t listed[2] = {0, 0};
            // The flag doubles as the index into listed: 0 holds the length of the plain list, 1
            // that of the list with descriptions. Both must report the two configured items.
            for (int withDescription : {0, 1}) {
                const int size = api.getItemlistSize(withDescription);
                ASSERT_GT(size, 1);
                std::vector<char> items(static_cast<size_t>(size));
                EXPECT_EQ(api.generateItemlist(items.data(), withDescription), 2);
                listed[withDescription] = std::string(items.data()).size();
            }
            EXPECT_GT(listed[1], listed[0]) << "the descriptions came from the server";
            same("the lists");
            EXPECT_EQ(api.reconnect(), 1);
            // Reads once more after the reconnect, to show that the export still works from this
            // thread on the restarted connection.
            EXPECT_EQ(api.readValue(sync.c_str(), 1), 1);
            EXPECT_EQ(api.disconnect(), 1);
            same("OPCreconnect and OPCdisconnect");
            // Must follow the disconnect: a library that is still connected stays loaded, and the
            // next case would then not begin with a fresh load.
            unloadTagwire(api);
        });
    }
}
