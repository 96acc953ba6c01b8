// Item paths, single and multiple reads and writes, end to end: tagwire.dll
// against the simulation server, checked through the requests the server
// recorded, the values it holds and the change queue.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "tagwire/tagwire.h"
#include "tests/support/deadline.h"
#include "tests/tagwire_io/sim_bench.h"
#include "tests/tagwire_io/sim_bench_test.h"

namespace {

// The shape in which tests compare requests: one group's name and the item IDs sent for it. Tables
// write it as nested braces, such as {"G1", {"Static.I4", "Static.BSTR"}}, so it must stay an
// aggregate with the name first.
struct Group {
    std::string name;
    std::vector<std::string> items;
    // Item order counts: {"G1", {"A", "B"}} differs from {"G1", {"B", "A"}}. Comparing vectors of
    // Group therefore checks the order of the requests as well as the order of the items inside
    // each one.
    bool operator==(const Group& other) const { return name == other.name && items == other.items; }
};

// GoogleTest finds this by argument-dependent lookup when a comparison fails, so it has to stay in
// Group's namespace. Two items print as G1[Static.I4,Static.BSTR]; without it the failure would
// show raw bytes.
std::ostream& operator<<(std::ostream& out, const Group& g) {
    out << g.name << "[";
    for (std::size_t i = 0; i < g.items.size(); ++i) out << (i ? "," : "") << g.items[i];
    return out << "]";
}

// Keeps the recorded order but drops the call name and the cache or device source. A test that
// cares about those has to look at the Request itself.
std::vector<Group> asGroups(const std::vector<Request>& requests) {
    std::vector<Group> groups;
    for (const Request& r : requests) groups.push_back({r.group, r.items});
    return groups;
}

// Every fixed item of the server: each type as a value and as an array.
std::vector<std::string> staticItems() {
    // Gives 35 IDs: 17 types, each as a value and as an array, and the VARIANT array, which has no
    // single-value counterpart in the list. Group R holds them all, so a type added here is at
    // once configured and read by the unchanged-item test.
    std::vector<std::string> ids;
    for (const char* type : {"I1", "UI1", "I2", "UI2", "I4", "UI4", "INT", "UINT", "I8", "UI8", "R4", "R8", "CY",
                             "DATE", "BSTR", "BOOL", "DECIMAL"}) {
        ids.push_back(std::string("Static.") + type);
        ids.push_back(std::string("Static.Array.") + type);
    }
    ids.push_back("Static.Array.VARIANT");
    return ids;
}

// One configuration for every test here. Delimiter '/' unless a test sets another.
//   S   (DA 3.0): G1, G2, G3 synchronous; A1 asynchronous; R synchronous (every
//                 fixed item); "Static.UI1" (named like its item)
//   T   (DA 2.0): H synchronous
//   Dup (DA 3.0): X;  Dup (DA 2.0): Y          (two servers of one name)
//   ""  (DA 3.0): E                             (a server with an empty name)
//   Off (a class that does not exist): Z        (never connects)
std::string configurationText() {
    // The order of the appends builds the tree: a group record belongs to the server record before
    // it, and an item record to the group record before it. Moving a line changes which paths
    // resolve.
    std::string text;
    text += serverRecord("S", SIMSERVER_CLSID_DA30_TEXT);
    text += groupRecord("G1", kNoUpdates);
    // "A/B" and "B" are there to tell the two path rules apart: from "S/G1/A/B" a single read
    // takes the item "A/B", a multiple read the item "B". The write-only and read-only items serve
    // the cases in which an item is left out of a request.
    for (const char* id : {"Static.I4", "Static.R8", "Static.BSTR", "Static.I8", "Static.UI8", "Static.Array.I4",
                           "Sim.WriteOnly", "Sim.ReadOnly", "A/B", "B"})
        text += itemRecord(id);
    // G2 repeats items of G1 on purpose, so that a test can tell by the group in the recorded
    // request which path was resolved, and can have two groups of one server in one call.
    text += groupRecord("G2", kNoUpdates);
    for (const char* id : {"Static.I4", "Static.R8", "Sim.WriteOnly"}) text += itemRecord(id);
    text += groupRecord("G3", kNoUpdates);
    for (const char* id : {"Static.BSTR"}) text += itemRecord(id);
    text += groupRecord("A1", kCallbacks);
    for (const char* id : {"Static.I4", "Static.R8"}) text += itemRecord(id);
    text += groupRecord("R", kNoUpdates);
    for (const std::string& id : staticItems()) text += itemRecord(id);
    // The group is named like its item for the multiple read of "S/Static.UI1", where the text
    // after the one delimiter serves as group name and as item ID.
    text += groupRecord("Static.UI1", kNoUpdates);
    text += itemRecord("Static.UI1");
    text += serverRecord("T", SIMSERVER_CLSID_DA20_TEXT);
    text += groupRecord("H", kNoUpdates);
    for (const char* id : {"Static.I4", "Static.R8"}) text += itemRecord(id);
    text += serverRecord("Dup", SIMSERVER_CLSID_DA30_TEXT);
    text += groupRecord("X", kNoUpdates);
    text += itemRecord("Static.I4");
    // This second "Dup" has to follow the first and hold a group the first lacks: the tests expect
    // "Dup/X" to resolve and "Dup/Y" not to, which shows that the search stops at the first server
    // of the name.
    text += serverRecord("Dup", SIMSERVER_CLSID_DA20_TEXT);
    text += groupRecord("Y", kNoUpdates);
    text += itemRecord("Static.R8");
    text += serverRecord("", SIMSERVER_CLSID_DA30_TEXT);
    text += groupRecord("E", kNoUpdates);
    text += itemRecord("Static.UI1");
    // No class is registered under this ID, yet SetUp expects connect to return 0 with this server
    // in the configuration. Its items resolve but cannot be reached, which is a different case
    // from an unknown path.
    text += serverRecord("Off", "{7A1B2C3D-0000-4000-8000-00000000DEAD}");
    text += groupRecord("Z", kNoUpdates);
    text += itemRecord("Static.I4");
    return text;
}

// Each test starts with the configuration connected, '/' as delimiter, the queue settled and no
// requests recorded. Delimiter and filter mode belong to the loaded library and outlast a test:
// TearDown puts the delimiter back, while a test that changes the filter mode restores it itself.
class ItemAccess : public SimBenchTest {
protected:
    void SetUp() override {
        SimBenchTest::SetUp();
        // A fatal failure in the base SetUp returns from that function alone. Without this check
        // the code below would go on to use a server that may not be there.
        if (HasFatalFailure()) return;
        std::string problem;
        sim_->runSimulation(0);
        // Item IDs that carry the delimiter, and one that is a tail of such an ID.
        VARIANT v;
        VariantInit(&v);
        v.vt = VT_I4;
        v.lVal = 5;
        // Both items have to exist at the server before connect, since group G1 of the
        // configuration names them.
        ASSERT_EQ(sim_->addItem(L"A/B", VT_I4, OPC_READABLE_WRITEABLE, nullptr, &v), 0);
        ASSERT_EQ(sim_->addItem(L"B", VT_I4, OPC_READABLE_WRITEABLE, nullptr, &v), 0);
        // Two servers of one name on purpose: osftool refuses them unless told.
        static const std::string path =
            buildConfiguration("item_access", configurationText(), &problem, {"--allow-same-server-name"});
        // The path is a function-local static: the file is built for the first test of the process
        // and reused by the later ones. The reason text is therefore filled in that first test
        // alone.
        ASSERT_FALSE(path.empty()) << problem;
        tw().setNSdelimiter('/');
        ASSERT_EQ(tw().connect(path.c_str()), 0);
        // Connecting causes queue entries and server requests of its own. The queue is settled
        // first and the record cleared after it, so that what the tests count afterwards comes
        // from their own calls.
        settleQueue(*sim_);
        sim_->recordClear();
    }
    // GoogleTest runs this also after a SetUp that failed, and one test has disconnected already
    // when it gets here. The result of disconnect is therefore not checked.
    void TearDown() override {
        tw().setNSdelimiter(TAGWIRE_DEFAULT_DELIMITER);
        tw().disconnect();
    }

    // The sum of the OPC access right bits, 1 for readable and 2 for writeable.
    static constexpr DWORD OPC_READABLE_WRITEABLE = 3;
};

// ---------------------------------------------------------------------------
// Paths of single reads

struct PathCase {
    // Appended to each check's message, since all rows run in one test and a failure would
    // otherwise not say which row it came from.
    const char* name;
    // Handed on as it stands, null included, so that the row for the absent path really passes a
    // null pointer.
    const char* path;
    const char* group;  // null: the path resolves to nothing and no request is made
    const char* item;
};

// A single read splits at the first two delimiters and takes the rest whole as the item ID:
// "S/G1/A/B" gives S, G1 and "A/B", and "S/G1" leaves an empty item ID. Names compare exactly, so
// a different case, a trailing '/' or a carriage return makes another name. Multiple reads split
// differently, see the test of readMultiple.
TEST_F(ItemAccess, ReadValueResolvesPathsByFirstMatchInListOrder) {
    const PathCase cases[] = {
        {"server, group and item", "S/G1/Static.I4", "G1", "Static.I4"},
        {"three delimiters: the rest is the item ID", "S/G1/A/B", "G1", "A/B"},
        {"tail of a delimited ID is another item", "S/G1/B", "G1", "B"},
        {"leading delimiter: the server with the empty name", "/E/Static.UI1", "E", "Static.UI1"},
        {"first of two servers of one name", "Dup/X/Static.I4", "X", "Static.I4"},
        {"group only in the second server of the name", "Dup/Y/Static.R8", nullptr, nullptr},
        {"one delimiter: the empty item ID, which G1 lacks", "S/G1", nullptr, nullptr},
        {"no delimiter, though it is a server name", "S", nullptr, nullptr},
        {"server name case counts", "s/G1/Static.I4", nullptr, nullptr},
        {"group name case counts", "S/g1/Static.I4", nullptr, nullptr},
        {"item ID case counts", "S/G1/static.i4", nullptr, nullptr},
        {"carriage return is part of the item ID", "S/G1/Static.I4\r", nullptr, nullptr},
        {"trailing delimiter is part of the item ID", "S/G1/Static.I4/", nullptr, nullptr},
        {"item of another group", "S/G3/Static.I4", nullptr, nullptr},
        {"empty path", "", nullptr, nullptr},
        {"absent path", nullptr, nullptr, nullptr},
    };
    for (const PathCase& c : cases) {
        // Clearing for every row lets the checks below demand exactly one request, or none,
        // without counting what earlier rows left.
        sim_->recordClear();
        const int result = tw().readValue(c.path, 0);
        const std::vector<Request> reads = recordedReads(*sim_);
        if (c.group) {
            EXPECT_EQ(result, 1) << c.name;
            // An ASSERT because the next lines index reads[0], which must not happen on an empty
            // list.
            ASSERT_EQ(reads.size(), 1u) << c.name;
            EXPECT_EQ(reads[0].group, c.group) << c.name;
            EXPECT_EQ(reads[0].items, std::vector<std::string>{c.item}) << c.name;
        } else {
            EXPECT_EQ(result, 0) << c.name;
            // GoogleTest evaluates the streamed text only when the check fails, so front() is
            // never called on an empty list.
            EXPECT_TRUE(reads.empty()) << c.name << ": " << reads.front().line;
        }
    }
}

// The delimiter is now the character that ends a C string, so no path text can contain it. "S" is
// then a path without a delimiter, and single and multiple reads and writes alike return 0 before
// any request reaches the server.
TEST_F(ItemAccess, DelimiterZeroResolvesNothing) {
    tw().setNSdelimiter('\0');
    EXPECT_EQ(tw().readValue("S", 0), 0);
    EXPECT_EQ(tw().writeValue("S", "1"), 0);
    EXPECT_EQ(tw().readMultiple("S", 0), 0);
    EXPECT_EQ(tw().writeMultiple("S", "1"), 0);
    EXPECT_TRUE(recordedRequests(*sim_).empty());
}

TEST_F(ItemAccess, QueuedPathIsTheReadPathUnderTheDefaultDelimiter) {
    // Set after connect: the change takes effect on the tree already loaded, both for looking up
    // paths and for the path text in the queue.
    tw().setNSdelimiter(TAGWIRE_DEFAULT_DELIMITER);
    // A hex escape takes in every hex digit that follows. It ends here because 'G' and 'S' are not
    // hex digits; a name beginning with 0-9 or A-F would need the literal split after \xBA.
    const std::string path = "S\xBAG1\xBAStatic.I4";
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_I4;
    v.lVal = 4242;
    // The value is changed first because a read that brings what the item already holds queues
    // nothing, and the wait below would then run out.
    ASSERT_EQ(sim_->setValue(L"Static.I4", &v), 0);
    ASSERT_EQ(tw().readValue(path.c_str(), 0), 1);
    ASSERT_TRUE(waitForValue(path, "4242", kTestDeadlineMs, nullptr)) << "no queue entry with the value read";
    // The '/' form of the same item no longer resolves.
    EXPECT_EQ(tw().readValue("S/G1/Static.I4", 0), 0);
}

TEST_F(ItemAccess, PathsResolveAgainstTheConfigurationLoadedLast) {
    ASSERT_EQ(tw().readValue("S/G1/Static.I4", 0), 1);  // the lookups have seen this tree
    std::string problem;
    const std::string other = buildConfiguration(
        "item_access_other",
        serverRecord("S", SIMSERVER_CLSID_DA30_TEXT) + groupRecord("G1", kNoUpdates) + itemRecord("Static.R8") +
            groupRecord("G9", kNoUpdates) + itemRecord("Static.I4"),
        &problem);
    ASSERT_FALSE(other.empty()) << problem;
    // Connects over the live configuration without a disconnect between them. The old tree had
    // Static.I4 in G1, the new one has it in G9, so a lookup remembered from the first read would
    // show up as a wrong hit on "S/G1/Static.I4".
    ASSERT_EQ(tw().connect(other.c_str()), 0);
    sim_->recordClear();
    EXPECT_EQ(tw().readValue("S/G1/Static.I4", 0), 0) << "an item of the replaced tree";
    EXPECT_EQ(tw().readValue("S/G9/Static.I4", 0), 1);
    EXPECT_EQ(tw().readMultiple("S/G1/Static.R8\nS/G9/Static.I4", 0), 1);
    // Three requests are expected: one from the single read of G9, then two from the multiple read
    // in line order. The failed read of the replaced item adds none. The extra parentheses around
    // the vector keep the macro from splitting it at its commas.
    EXPECT_EQ(asGroups(recordedReads(*sim_)),
              (std::vector<Group>{{"G9", {"Static.I4"}}, {"G1", {"Static.R8"}}, {"G9", {"Static.I4"}}}));
    tw().disconnect();
    EXPECT_EQ(tw().readValue("S/G9/Static.I4", 0), 0) << "nothing is configured any more";
    EXPECT_EQ(tw().readMultiple("S/G9/Static.I4", 0), 0);
}

// Hits, misses and multiple reads run against one tree at the same time. The threads only count
// wrong results in an atomic, and the checks follow after the join.
TEST_F(ItemAccess, LookupsFromSeveralThreadsAtOnce) {
    const char* const paths[] = {"S/G1/Static.I4", "S/G2/Static.R8", "T/H/Static.I4", "Dup/X/Static.I4"};
    std::atomic<int> refused{0};
    std::vector<std::thread> threads;
    for (const char* path : paths) {
        // The path is captured by value because the loop variable moves on while the thread runs.
        // The counter can go by reference, as every thread is joined before it leaves scope.
        threads.emplace_back([&refused, path] {
            for (int i = 0; i < 100; ++i) {
                if (tw().readValue(path, 1) != 1) ++refused;
                if (tw().readValue("S/G1/Nope", 1) != 0) ++refused;
            }
        });
    }
    threads.emplace_back([&refused] {
        for (int i = 0; i < 50; ++i) {
            if (tw().readMultiple("S/G1/Static.I4\nT/H/Static.R8\nS/G3/Static.BSTR", 1) != 1) ++refused;
        }
    });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(refused.load(), 0);
    // Four threads make 100 successful single reads each, which is 400 requests, and 50 multiple
    // reads over three groups add 150, so 550 in all. The misses on "S/G1/Nope" must not add to
    // the count.
    EXPECT_EQ(recordedReads(*sim_).size(), 4u * 100u + 50u * 3u);
}

// ---------------------------------------------------------------------------
// Single reads

TEST_F(ItemAccess, SynchronousReadHasDeliveredWhenItReturns) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_I4;
    v.lVal = 777;
    ASSERT_EQ(sim_->setValue(L"Static.I4", &v), 0);
    ASSERT_EQ(tw().readValue("S/G1/Static.I4", 0), 1);
    bool found = false;
    // The queue is drained once, without waiting: an entry that arrived after readValue returned
    // would not be found. Polling here would make the test pass for an asynchronous read too.
    for (const QueueEntry& e : drainQueue()) {
        if (e.path == "S/G1/Static.I4") {
            found = true;
            EXPECT_EQ(e.value, "777");
        }
    }
    EXPECT_TRUE(found) << "the synchronous read was not queued by the time it returned";
    const std::vector<Request> reads = recordedReads(*sim_);
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_TRUE(reads[0].fromDevice()) << reads[0].line;
    EXPECT_EQ(reads[0].call.find("Async"), std::string::npos) << reads[0].line;
}

// A read that brings what the item holds already (value, quality and
// timestamp) enters nothing, whatever the value's type: a cyclic group reads
// unchanged items over and over.
TEST_F(ItemAccess, ReadingAnUnchangedItemAgainQueuesNothing) {
    // The first read may or may not queue an entry, depending on what the item held, so its result
    // is thrown away. The second read has to leave the queue empty. No wait is needed because
    // group R is synchronous and delivers before readValue returns.
    for (const std::string& id : staticItems()) {
        const std::string path = "S/R/" + id;
        ASSERT_EQ(tw().readValue(path.c_str(), 0), 1) << id;
        drainQueue();
        ASSERT_EQ(tw().readValue(path.c_str(), 0), 1) << id;
        const std::vector<QueueEntry> entries = drainQueue();
        EXPECT_TRUE(entries.empty()) << id << " entered again with value " << (entries.empty() ? "" : entries[0].value);
    }
}

TEST_F(ItemAccess, AsynchronousReadArrivesThroughTheQueue) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_R8;
    v.dblVal = 8.5;
    ASSERT_EQ(sim_->setValue(L"Static.R8", &v), 0);
    // For a callback group the 1 says that the request was accepted. The value comes later, hence
    // the wait, where the synchronous test drains straight away.
    ASSERT_EQ(tw().readValue("S/A1/Static.R8", 0), 1);
    ASSERT_TRUE(waitForValue("S/A1/Static.R8", "8.5", kTestDeadlineMs, nullptr)) << "the read value did not arrive";
    const std::vector<Request> reads = recordedReads(*sim_);
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_NE(reads[0].call.find("Async"), std::string::npos) << reads[0].line;
}

// The flag is cut to its low byte before it is tested: 0x100 and 0x1234500 both end in 00 and read
// from the device, while 0xFF reads from the cache like 1.
TEST_F(ItemAccess, FromCacheCountsOnlyTheLowByte) {
    struct {
        int fromCache;
        bool cache;
    } const cases[] = {{1, true}, {0xFF, true}, {0, false}, {0x100, false}, {0x1234500, false}};
    for (const auto& c : cases) {
        sim_->recordClear();
        ASSERT_EQ(tw().readValue("S/G1/Static.I4", c.fromCache), 1) << c.fromCache;
        const std::vector<Request> reads = recordedReads(*sim_);
        ASSERT_EQ(reads.size(), 1u) << c.fromCache;
        // Both properties are checked, so a request that counts as neither cache nor device, or as
        // both, fails as well.
        EXPECT_EQ(reads[0].fromCache(), c.cache) << std::hex << c.fromCache << ": " << reads[0].line;
        EXPECT_EQ(reads[0].fromDevice(), !c.cache) << std::hex << c.fromCache << ": " << reads[0].line;
    }
}

// Covers three places where a resolved path can still give 0: a server that never connected, an
// item the server refuses, and a server that has shut down. The shutdown has to stay last, since S
// answers no reads or writes after it.
TEST_F(ItemAccess, RefusedOrUnreachableReadsAndWritesReturnZero) {
    // A server that never connected.
    EXPECT_EQ(tw().readValue("Off/Z/Static.I4", 0), 0);
    EXPECT_EQ(tw().writeValue("Off/Z/Static.I4", "1"), 0);
    // The server reports an error for the item.
    ASSERT_EQ(sim_->failItemReads(L"Static.R8", 1, E_FAIL), 0);
    EXPECT_EQ(tw().readValue("S/G1/Static.R8", 0), 0);
    EXPECT_EQ(tw().readValue("S/G1/Static.R8", 0), 1) << "the failure was armed for one read only";
    // A server that went away after the items were added.
    ASSERT_GE(sim_->shutdown(nullptr), 1);
    EXPECT_EQ(tw().readValue("S/G1/Static.I4", 0), 0);
    EXPECT_EQ(tw().writeValue("S/G1/Static.I4", "3"), 0);
}

// A success code other than S_OK (OPC_S_CLAMP: written, but clamped) is an
// accepted request on every path, single or multiple, synchronous or not;
// the code reaches the host as the item's result.
TEST_F(ItemAccess, SuccessCodesOtherThanSOkAreAcceptedOnEveryPath) {
    // Both codes have the top bit of an HRESULT clear and so count as success without being S_OK.
    // A comparison with S_OK in place of SUCCEEDED would turn them into failures.
    const HRESULT kClamp = static_cast<HRESULT>(0x0004000E);              // OPC_S_CLAMP
    const HRESULT kQueueOverflow = static_cast<HRESULT>(0x00040404);      // OPC_S_DATAQUEUEOVERFLOW
    enum Operation { ReadValue, ReadMultiple, WriteValue, WriteMultiple };
    struct Case {
        const char* name;
        Operation operation;
        const char* path;  // each case its own item, so that every result is a change
        const char* item;
        const char* written;
    };
    // S/A1/Static.I4 and S/A1/Static.R8 each appear twice, once written and once read. The loop
    // keeps them apart by comparing the write error for a write and the read error for a read.
    const Case cases[] = {
        {"single synchronous write", WriteValue, "S/G1/Static.I4", "Static.I4", "41"},
        {"multiple synchronous write", WriteMultiple, "S/G2/Static.I4", "Static.I4", "42"},
        {"single asynchronous write", WriteValue, "S/A1/Static.I4", "Static.I4", "43"},
        {"multiple asynchronous write", WriteMultiple, "S/A1/Static.R8", "Static.R8", "4.5"},
        {"single synchronous read", ReadValue, "S/G1/Static.R8", "Static.R8", nullptr},
        {"multiple synchronous read", ReadMultiple, "S/G2/Static.R8", "Static.R8", nullptr},
        {"single asynchronous read", ReadValue, "S/A1/Static.I4", "Static.I4", nullptr},
        {"multiple asynchronous read", ReadMultiple, "S/A1/Static.R8", "Static.R8", nullptr},
    };
    // Mode 2 queues a result that differs from the stored one.
    tw().setFilterMode(2);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool write = c.operation == WriteValue || c.operation == WriteMultiple;
        const HRESULT code = write ? kClamp : kQueueOverflow;
        const std::wstring item = wide(c.item);
        // Picks one of two bound control functions and arms it for a single use. The item then
        // reports a success code, so the operation itself is still carried out, as the value
        // checks at the end of the loop confirm.
        ASSERT_EQ((write ? sim_->failItemWrites : sim_->failItemReads)(item.c_str(), 1, code), 0);
        int accepted = -1;
        switch (c.operation) {
        case ReadValue: accepted = tw().readValue(c.path, 0); break;
        case ReadMultiple: accepted = tw().readMultiple(c.path, 0); break;
        case WriteValue: accepted = tw().writeValue(c.path, c.written); break;
        case WriteMultiple: accepted = tw().writeMultiple(c.path, c.written); break;
        }
        EXPECT_EQ(accepted, 1);
        QueueEntry answer;
        // Polling serves the asynchronous rows, whose result arrives after the call. Each pass
        // removes the entries it looks at, so the matching one has to be copied out before
        // returning; the others are dropped.
        const bool answered = waitUntil([&] {
            for (const QueueEntry& e : drainQueue()) {
                if (e.path == c.path && (write ? e.writeError : e.readError) == code) {
                    answer = e;
                    return true;
                }
            }
            return false;
        });
        EXPECT_TRUE(answered) << "no entry of " << c.path << " carried the code";
        if (write) {
            // The server's value is read after the wait for the answer. For an asynchronous write
            // an earlier look could still find the old value.
            EXPECT_EQ(simValueText(*sim_, c.item), c.written) << "the write was done";
        } else if (answered) {
            // Guarded by answered because the entry stays default-constructed when the wait ran
            // out, and comparing it would add a second, misleading failure.
            EXPECT_EQ(answer.value, simValueText(*sim_, c.item)) << "the read delivered its value";
        }
    }
    tw().setFilterMode(TAGWIRE_DEFAULT_FILTER_MODE);
}

// ---------------------------------------------------------------------------
// Single writes and their conversions

// What one write text does to an item of each type: written as the number it
// says, sent as text for the server to judge, or refused before anything is
// sent because it would store another value than it says.
enum class Outcome { written, sentAsText, refused };

// One row per item and text. The outcome fixes how many write requests the server sees: none for a
// refused text, one for the other two. The result and the value afterwards are given separately,
// since a text sent on can still be turned down by the server.
struct WriteCase {
    const char* item;
    const char* text;      // null: absent text
    Outcome outcome;
    // S_OK also stands for writeValue returning 1, and any other code for 0.
    HRESULT writeResult;   // what the host's queue shows for the write (mode 1: failures only)
    const char* expected;  // the server's value afterwards, as text; null: unchanged
};

// Checks four things for each row: the return value, the value at the server, the number of write
// requests and the error in the queue. Together they tell a text refused locally from one the
// server refused, which look alike to a caller that sees just the 0.
TEST_F(ItemAccess, WriteValueStoresWhatTheTextSaysOrRefusesIt) {
    const HRESULT kMismatch = DISP_E_TYPEMISMATCH;
    const HRESULT kOverflow = DISP_E_OVERFLOW;
    const HRESULT kBadType = DISP_E_BADVARTYPE;  // an array of elements that have no text of their own
    // The two server codes go with the rows sent as text, the DISP_E codes with the rows refused
    // before sending. The code in the queue thus shows which side turned the text down.
    const HRESULT kServerRange = static_cast<HRESULT>(0xC004000B);    // OPC_E_RANGE, the server's answer
    const HRESULT kServerBadType = static_cast<HRESULT>(0xC0040004);  // OPC_E_BADTYPE, the server's answer
    const Outcome W = Outcome::written, T = Outcome::sentAsText, R = Outcome::refused;
    // Whole-number items refuse a fraction instead of rounding: "12.5e-1" is 1.25 and refused,
    // "1e3" is 1000 and written. I8 and UI8 read prefixes as C does: "017" is 1*8+7 = 15, and "08"
    // fails because 8 is no octal digit. CY keeps four decimals, so "1.23456" is refused. In
    // arrays a 1 for BOOL reads back as -1, the value of VARIANT_TRUE.
    const WriteCase cases[] = {
        {"Static.I1", "-5", W, S_OK, "-5"},
        {"Static.I1", "1.5", R, kMismatch, nullptr},
        {"Static.I1", "200", T, kServerRange, nullptr},
        {"Static.UI1", "255", W, S_OK, "255"},
        {"Static.UI1", "254.6", R, kMismatch, nullptr},
        {"Static.UI1", "-0.4", R, kMismatch, nullptr},
        {"Static.UI1", "-1", T, kServerRange, nullptr},
        {"Static.I2", "1e3", W, S_OK, "1000"},
        {"Static.I2", "12.5e-1", R, kMismatch, nullptr},
        {"Static.UI2", " 12 ", W, S_OK, "12"},
        {"Static.UI2", "0.5", R, kMismatch, nullptr},
        {"Static.I4", "12", W, S_OK, "12"},
        {"Static.I4", "&H10", W, S_OK, "16"},
        {"Static.I4", "7.0", W, S_OK, "7"},
        {"Static.I4", "12.7", R, kMismatch, nullptr},
        {"Static.I4", "abc", T, kServerBadType, nullptr},
        {"Static.I4", "99999999999", T, kServerRange, nullptr},
        {"Static.UI4", "4294967295", W, S_OK, "4294967295"},
        {"Static.UI4", "4294967294.4", R, kMismatch, nullptr},
        {"Static.INT", "-41", W, S_OK, "-41"},
        {"Static.INT", "1.5", R, kMismatch, nullptr},
        {"Static.UINT", "43", W, S_OK, "43"},
        {"Static.UINT", "43.25", R, kMismatch, nullptr},
        {"Static.I8", "0x10", W, S_OK, "16"},
        {"Static.I8", "-0x10", W, S_OK, "-16"},
        {"Static.I8", " 42 ", W, S_OK, "42"},
        {"Static.I8", "9223372036854775807", W, S_OK, "9223372036854775807"},
        {"Static.I8", "abc", R, kMismatch, nullptr},
        {"Static.I8", "12.7", R, kMismatch, nullptr},
        {"Static.I8", "08", R, kMismatch, nullptr},
        {"Static.I8", "1,000", R, kMismatch, nullptr},
        {"Static.I8", "42abc", R, kMismatch, nullptr},
        {"Static.I8", "", R, kMismatch, nullptr},
        {"Static.I8", "99999999999999999999", R, kOverflow, nullptr},
        {"Static.UI8", "017", W, S_OK, "15"},
        {"Static.UI8", "18446744073709551615", W, S_OK, "18446744073709551615"},
        {"Static.UI8", "-1", R, kOverflow, nullptr},
        {"Static.UI8", "0x1g", R, kMismatch, nullptr},
        {"Static.R4", "0.75", W, S_OK, "0.75"},
        {"Static.R8", "2.5", W, S_OK, "2.5"},
        {"Static.R8", "1e400", T, kServerRange, nullptr},
        {"Static.R8", "2.5abc", T, kServerBadType, nullptr},
        {"Static.R8", "1e-400", R, kOverflow, nullptr},
        {"Static.R8", "1,234.5", W, S_OK, "1234.5"},  // the comma groups thousands (English system)
        {"Static.R8", "12,5", R, kMismatch, nullptr},  // but not here: not 125
        {"Static.I4", "1,2", R, kMismatch, nullptr},
        {"Static.CY", "1.2345", W, S_OK, "1.2345"},
        {"Static.CY", "1.23456", R, kMismatch, nullptr},
        {"Static.DECIMAL", "0.0000000001", W, S_OK, "0.0000000001"},
        {"Static.BOOL", "false", W, S_OK, "0"},
        {"Static.BSTR", "hello", W, S_OK, "hello"},
        {"Static.I4", nullptr, W, S_OK, "0"},
        {"Static.BSTR", nullptr, W, S_OK, ""},
        // Array items take exactly the array text the value text gives, each
        // element checked as a single write text is; the bounds are the
        // text's, and the server decides whether it takes them.
        {"Static.Array.I4", "[0,2] (4, 5, 6)", W, S_OK, "[0,2] (4, 5, 6)"},
        {"Static.Array.I4", "[1,4] (-1, 0, 1, 2147483647)", W, S_OK, "[1,4] (-1, 0, 1, 2147483647)"},
        {"Static.Array.I4", "[0,-1] ()", W, S_OK, "[0,-1] ()"},
        {"Static.Array.I1", "[-1,0] (-128, 127)", W, S_OK, "[-1,0] (-128, 127)"},
        {"Static.Array.UI1", "[0,0] (255)", W, S_OK, "[0,0] (255)"},
        {"Static.Array.I2", "[0,1] (-32768, 1e3)", W, S_OK, "[0,1] (-32768, 1000)"},
        {"Static.Array.UI2", "[0,0] (65535)", W, S_OK, "[0,0] (65535)"},
        {"Static.Array.UI4", "[0,0] (4294967295)", W, S_OK, "[0,0] (4294967295)"},
        {"Static.Array.INT", "[0,0] (-42)", W, S_OK, "[0,0] (-42)"},
        {"Static.Array.UINT", "[0,0] (42)", W, S_OK, "[0,0] (42)"},
        {"Static.Array.R4", "[0,1] (0.75, -2.5)", W, S_OK, "[0,1] (0.75, -2.5)"},
        {"Static.Array.R8", "[0,2] (2.5, 1,000, -0.125)", W, S_OK, "[0,2] (2.5, 1000, -0.125)"},
        {"Static.Array.CY", "[0,0] (12.3456)", W, S_OK, "[0,0] (12.3456)"},
        {"Static.Array.DATE", "[0,0] (07:05:09)", W, S_OK, "[0,0] (7:05:09 AM)"},
        {"Static.Array.BOOL", "[0,2] (1, 0, 1)", W, S_OK, "[0,2] (-1, 0, -1)"},
        {"Static.Array.BSTR", "[0,2] (x, , y z)", W, S_OK, "[0,2] (x, , y z)"},
        {"Static.Array.BSTR", "[0,0] (one, two)", W, S_OK, "[0,0] (one, two)"},  // the only element holds ", "
        {"Static.Array.I4", "5", R, kMismatch, nullptr},
        {"Static.Array.I4", "1,2,3", R, kMismatch, nullptr},
        {"Static.Array.I4", "[0,2] (4,5,6)", R, kMismatch, nullptr},
        {"Static.Array.I4", "[0,2] (4, 5)", R, kMismatch, nullptr},
        {"Static.Array.I4", "[0,1] (4, ...)", R, kMismatch, nullptr},
        {"Static.Array.I4", "[0,0] (1.5)", R, kMismatch, nullptr},
        {"Static.Array.R8", "[0,1] (2.5, 12,5)", R, kMismatch, nullptr},
        {"Static.Array.UI1", "[0,1] (1, 256)", R, kOverflow, nullptr},
        {"Static.Array.BSTR", "[0,1] (a, b, c)", R, kMismatch, nullptr},
        {"Static.Array.I8", "[0,0] (5)", R, kBadType, nullptr},
        {"Static.Array.UI8", "[0,0] (5)", R, kBadType, nullptr},
        {"Static.Array.DECIMAL", "[0,0] (5)", R, kBadType, nullptr},
        {"Static.Array.VARIANT", "[0,0] (5)", R, kBadType, nullptr},
    };
    tw().setFilterMode(1);  // every failed write queues its item
    drainQueue();
    for (const WriteCase& c : cases) {
        const std::string name = std::string(c.item) + " <- \"" + (c.text ? c.text : "(none)") + "\"";
        // Taken before every row, because rows share items and a refused row has to leave whatever
        // the row before it stored.
        const std::string before = simValueText(*sim_, c.item);
        sim_->recordClear();
        const std::string path = std::string("S/R/") + c.item;
        EXPECT_EQ(tw().writeValue(path.c_str(), c.text), c.writeResult == S_OK ? 1 : 0) << name;
        // Rows sent as text have no expected value either: the request reaches the server, but the
        // item must keep its old value.
        EXPECT_EQ(simValueText(*sim_, c.item), c.expected ? c.expected : before) << name;
        EXPECT_EQ(recordedWrites(*sim_).size(), c.outcome == Outcome::refused ? 0u : 1u) << name;
        // Starts as S_OK because filter mode 1 queues nothing for a write that succeeded, so
        // finding no entry means success. Group R is synchronous, so a failed write's entry is
        // there when writeValue returns and one drain is enough.
        HRESULT shown = S_OK;
        for (const QueueEntry& e : drainQueue()) {
            if (e.path == path) shown = e.writeError;
        }
        EXPECT_EQ(shown, c.writeResult) << name << std::hex << " showed 0x" << shown;
    }
    tw().setFilterMode(TAGWIRE_DEFAULT_FILTER_MODE);
}

TEST_F(ItemAccess, ATextThatIsNoArrayTextIsNotSentToAnArrayItem) {
    // A single value never becomes an array: nothing is sent, the array stays
    // as it was, and the item's write result says why.
    tw().setFilterMode(1);
    drainQueue();
    // Compared with its own earlier value and not a fixed text, since other tests write to the
    // same item.
    const std::string before = simValueText(*sim_, "Static.Array.I4");
    sim_->recordClear();
    EXPECT_EQ(tw().writeValue("S/G1/Static.Array.I4", "5"), 0);
    EXPECT_EQ(simValueText(*sim_, "Static.Array.I4"), before);
    EXPECT_EQ(recordedWrites(*sim_).size(), 0u);
    HRESULT shown = S_OK;
    for (const QueueEntry& e : drainQueue()) {
        if (e.path == "S/G1/Static.Array.I4") shown = e.writeError;
    }
    EXPECT_EQ(shown, DISP_E_TYPEMISMATCH);
    tw().setFilterMode(TAGWIRE_DEFAULT_FILTER_MODE);
}

// What a read gives is what a write takes: the array's value text read from
// the queue, written back after a change, restores the array.
TEST_F(ItemAccess, AnArraysValueTextWritesTheArrayBack) {
    ASSERT_EQ(tw().writeValue("S/G1/Static.Array.I4", "[0,2] (10, 20, 30)"), 1);
    ASSERT_EQ(tw().readValue("S/G1/Static.Array.I4", 0), 1);
    QueueEntry read;
    // Fills read with the entry that matched, so the text written back below is the library's own
    // and not a copy of the literal.
    ASSERT_TRUE(waitForValue("S/G1/Static.Array.I4", "[0,2] (10, 20, 30)", 5000, &read));
    // The array in between differs in bounds, length and content. Writing the text back therefore
    // has to restore all three, and a write that did nothing would be noticed.
    ASSERT_EQ(tw().writeValue("S/G1/Static.Array.I4", "[0,0] (1)"), 1);
    ASSERT_EQ(tw().writeValue("S/G1/Static.Array.I4", read.value.c_str()), 1);
    EXPECT_EQ(simValueText(*sim_, "Static.Array.I4"), "[0,2] (10, 20, 30)");
}

// An unknown item and a null path end the same way: 0 is returned and the server sees no request
// of either kind.
TEST_F(ItemAccess, WriteToAnUnknownPathTouchesNothing) {
    EXPECT_EQ(tw().writeValue("S/G1/Nope", "1"), 0);
    EXPECT_EQ(tw().writeValue(nullptr, "1"), 0);
    EXPECT_TRUE(recordedRequests(*sim_).empty());
}

// ---------------------------------------------------------------------------
// Multiple reads

struct MultipleCase {
    const char* name;
    const char* paths;
    // A 0 does not mean that nothing was sent: groups handled before the failing line keep their
    // requests, which the next field lists.
    int result;
    std::vector<Group> requests;
};

// Lines are collected by server, then by group, each in the order of first appearance, and the
// last part of a path is the item ID. In "S/G1/Static.I4", "S", "S/G2/Static.R8",
// "S/G1/Static.BSTR" the fourth line joins G1, whose request goes out with both items; then the
// line without a group fails in its turn, and G2 is never asked.
TEST_F(ItemAccess, ReadMultipleMakesOneRequestPerGroupInFirstLineOrder) {
    const MultipleCase cases[] = {
        {"one line", "S/G1/Static.I4", 1, {{"G1", {"Static.I4"}}}},
        {"final line feed adds nothing", "S/G1/Static.I4\n", 1, {{"G1", {"Static.I4"}}}},
        {"a single line feed is one empty line", "\n", 0, {}},
        {"empty text", "", 0, {}},
        {"groups in the order of their first line",
         "S/G1/Static.I4\nS/G2/Static.R8\nS/G1/Static.BSTR",
         1,
         {{"G1", {"Static.I4", "Static.BSTR"}}, {"G2", {"Static.R8"}}}},
        {"servers in the order of their first line",
         "T/H/Static.R8\nS/G2/Static.R8\nT/H/Static.I4\nS/G1/Static.I4",
         1,
         {{"H", {"Static.R8", "Static.I4"}}, {"G2", {"Static.R8"}}, {"G1", {"Static.I4"}}}},
        {"the last part is the item ID", "S/G1/A/B", 1, {{"G1", {"B"}}}},
        {"one delimiter names the item of the group's name", "S/Static.UI1", 1, {{"Static.UI1", {"Static.UI1"}}}},
        {"a line that is a server name has no group", "S", 0, {}},
        {"carriage return stays in the item ID", "S/G1/Static.I4\r\n", 0, {}},
        {"unknown item after two groups", "S/G1/Static.I4\nS/G2/Static.R8\nS/G3/Nope", 0,
         {{"G1", {"Static.I4"}}, {"G2", {"Static.R8"}}}},
        {"unknown group after one", "S/G1/Static.I4\nS/Nope/Static.I4\nS/G2/Static.R8", 0, {{"G1", {"Static.I4"}}}},
        {"unknown server first", "Nope/G1/Static.I4\nS/G1/Static.I4", 0, {}},
        {"group of the second server of a name", "Dup/Y/Static.R8", 0, {}},
        {"line without group fails in its turn, after its server's earlier groups",
         "S/G1/Static.I4\nS\nS/G2/Static.R8\nS/G1/Static.BSTR",
         0,
         {{"G1", {"Static.I4", "Static.BSTR"}}}},
        {"unreadable item left out", "S/G1/Sim.WriteOnly\nS/G1/Static.I4", 1, {{"G1", {"Static.I4"}}}},
        {"group of unreadable items makes no request", "S/G2/Sim.WriteOnly\nS/G1/Static.R8", 1,
         {{"G1", {"Static.R8"}}}},
        {"items of a never connected server are skipped", "Off/Z/Static.I4\nS/G1/Static.I4", 1,
         {{"G1", {"Static.I4"}}}},
        {"the same item twice", "S/G1/Static.I4\nS/G1/Static.I4", 1, {{"G1", {"Static.I4", "Static.I4"}}}},
    };
    for (const MultipleCase& c : cases) {
        sim_->recordClear();
        EXPECT_EQ(tw().readMultiple(c.paths, 0), c.result) << c.name;
        const std::vector<Request> reads = recordedReads(*sim_);
        // Compares the complete list, so an extra request, a missing one or a different order
        // fails the row, also where the result is 0.
        EXPECT_EQ(asGroups(reads), c.requests) << c.name;
        for (const Request& r : reads) EXPECT_TRUE(r.fromDevice()) << c.name << ": " << r.line;
    }
}

TEST_F(ItemAccess, ReadMultipleFromCacheAndAsynchronously) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_R8;
    v.dblVal = 9.25;
    ASSERT_EQ(sim_->setValue(L"Static.R8", &v), 0);
    // 0x101 has the low byte 1 and so means the cache, with a higher bit set that must not matter.
    // The two lines name a synchronous and a callback group, so one call has to make both kinds of
    // request.
    EXPECT_EQ(tw().readMultiple("S/G1/Static.I4\nS/A1/Static.R8", 0x101), 1);
    const std::vector<Request> reads = recordedReads(*sim_);
    ASSERT_EQ(reads.size(), 2u);
    EXPECT_TRUE(reads[0].fromCache()) << reads[0].line;
    EXPECT_EQ(reads[0].call.find("Async"), std::string::npos) << reads[0].line;
    EXPECT_EQ(reads[1].group, "A1");
    EXPECT_NE(reads[1].call.find("Async"), std::string::npos) << reads[1].line;
    ASSERT_TRUE(waitForValue("S/A1/Static.R8", "9.25", kTestDeadlineMs, nullptr)) << "the read value did not arrive";
}

TEST_F(ItemAccess, ReadMultipleStopsAtAFailedRequest) {
    // Whichever synchronous read the toolkit uses fails, once.
    sim_->failCall("IOPCSyncIO::Read", 1, E_FAIL);
    sim_->failCall("IOPCSyncIO2::ReadMaxAge", 1, E_FAIL);
    EXPECT_EQ(tw().readMultiple("S/G1/Static.I4\nS/G2/Static.R8", 0), 0);
    const std::vector<Request> reads = recordedReads(*sim_);
    ASSERT_GE(reads.size(), 1u);
    // How many requests the failing group makes is left open. What counts is that none belongs to
    // G2, whose line comes after the failure.
    for (const Request& r : reads) EXPECT_EQ(r.group, "G1") << "no request after the failed one: " << r.line;
}

// ---------------------------------------------------------------------------
// Multiple writes

struct WriteMultipleCase {
    const char* name;
    const char* paths;
    const char* values;
    int result;
    std::vector<Group> requests;
    // Also names items that must not change: they are expected to keep the "1" the loop puts there
    // before each row.
    std::vector<std::pair<const char*, const char*>> serverValues;  // item, value afterwards
};

// Values stay tied to their line when lines are regrouped: with the values 7, 2.5 and hello, G1
// gets the first and third and G2 the second. Too few value lines fail the whole call before any
// request, so even the first item keeps its value. A failing line inside a group withholds that
// group's request but not those of earlier groups.
TEST_F(ItemAccess, WriteMultipleSendsValueLineKToPathLineK) {
    const WriteMultipleCase cases[] = {
        {"values follow their lines across groups",
         "S/G1/Static.I4\nS/G2/Static.R8\nS/G1/Static.BSTR",
         "7\n2.5\nhello",
         1,
         {{"G1", {"Static.I4", "Static.BSTR"}}, {"G2", {"Static.R8"}}},
         {{"Static.I4", "7"}, {"Static.R8", "2.5"}, {"Static.BSTR", "hello"}}},
        {"extra value lines are ignored", "S/G1/Static.I4", "8\n9\n10\n", 1, {{"G1", {"Static.I4"}}},
         {{"Static.I4", "8"}}},
        {"conversion rules of the single write", "S/G1/Static.I8\nS/G1/Static.UI8", "0x10\n017", 1,
         {{"G1", {"Static.I8", "Static.UI8"}}}, {{"Static.I8", "16"}, {"Static.UI8", "15"}}},
        {"a refused value leaves its item out, the others go", "S/G1/Static.I8\nS/G1/Static.I4\nS/G1/Static.UI8",
         "12abc\n5\n-1", 1, {{"G1", {"Static.I4"}}}, {{"Static.I8", "1"}, {"Static.I4", "5"}, {"Static.UI8", "1"}}},
        {"a group whose values are all refused makes no request", "S/G1/Static.I8\nS/G2/Static.I4", "x\n6", 1,
         {{"G2", {"Static.I4"}}}, {{"Static.I8", "1"}, {"Static.I4", "6"}}},
        {"fewer value lines than paths", "S/G1/Static.I4\nS/G2/Static.R8", "5", 0, {},
         {{"Static.I4", "1"}, {"Static.R8", "1"}}},
        {"no value lines at all", "S/G1/Static.I4", "", 0, {}, {{"Static.I4", "1"}}},
        {"unwritable item left out", "S/G1/Sim.ReadOnly\nS/G1/Static.I4", "9\n6", 1, {{"G1", {"Static.I4"}}},
         {{"Sim.ReadOnly", "1.5"}, {"Static.I4", "6"}}},
        {"group of unwritable items makes no request", "S/G1/Sim.ReadOnly\nS/G2/Static.R8", "9\n4.5", 1,
         {{"G2", {"Static.R8"}}}, {{"Static.R8", "4.5"}}},
        {"earlier requests stand when a later line fails",
         "S/G1/Static.I4\nS/G2/Static.R8\nS/G2/Nope",
         "5\n6.5\n0",
         0,
         {{"G1", {"Static.I4"}}},
         {{"Static.I4", "5"}, {"Static.R8", "1"}}},
        {"a value that does not convert goes out as text", "S/G1/Static.I4\nS/G1/Static.BSTR", "abc\ndef", 1,
         {{"G1", {"Static.I4", "Static.BSTR"}}}, {{"Static.I4", "1"}, {"Static.BSTR", "def"}}},
        {"an array item takes its array text", "S/G1/Static.Array.I4\nS/G1/Static.I4", "[0,1] (7, 8)\n5", 1,
         {{"G1", {"Static.Array.I4", "Static.I4"}}}, {{"Static.Array.I4", "[0,1] (7, 8)"}, {"Static.I4", "5"}}},
        {"an array item's refused text leaves it out", "S/G1/Static.Array.I4\nS/G1/Static.I4", "7\n5", 1,
         {{"G1", {"Static.I4"}}}, {{"Static.Array.I4", "[0,1] (7, 8)"}, {"Static.I4", "5"}}},
    };
    for (const WriteMultipleCase& c : cases) {
        // Resets the five items the rows write, so that rows do not lean on each other.
        // Static.Array.I4 is not reset: the last row expects the "[0,1] (7, 8)" that the row
        // before it wrote, so those two must stay in this order.
        for (const char* id : {"Static.I4", "Static.R8", "Static.BSTR", "Static.I8", "Static.UI8"}) {
            VARIANT one;
            VariantInit(&one);
            // One text variant serves all five types, since the server converts "1" to the type of
            // the item.
            one.vt = VT_BSTR;
            one.bstrVal = SysAllocString(L"1");
            ASSERT_EQ(sim_->setValue(wide(id).c_str(), &one), 0);
            // Frees the BSTR allocated above, which stays with this loop after setValue has used
            // it.
            VariantClear(&one);
        }
        sim_->recordClear();
        // A 1 does not say that every item was written: rows with a locally refused value, or with
        // "abc" for an I4 item, return 1 too. A single writeValue returns 0 in both cases.
        EXPECT_EQ(tw().writeMultiple(c.paths, c.values), c.result) << c.name;
        EXPECT_EQ(asGroups(recordedWrites(*sim_)), c.requests) << c.name;
        for (const auto& expected : c.serverValues) {
            EXPECT_EQ(simValueText(*sim_, expected.first), expected.second) << c.name << ": " << expected.first;
        }
    }
}

// Each write sends its own value, also when another write of the same item
// was made meanwhile: two callers writing one item while the server's worker
// is held in a write of another item, and one item on two lines of one
// multiple write. ("abc" does not convert to I4: it goes out as text and the
// server refuses it, so only the written number can change the item.)
TEST_F(ItemAccess, EachWriteSendsItsOwnValue) {
    // The ASSERT inside leaves just the lambda, so a failure is recorded but the test goes on. The
    // lambda has to return void for the macro to compile.
    auto setI4 = [this](LONG value) {
        VARIANT v;
        VariantInit(&v);
        v.vt = VT_I4;
        v.lVal = value;
        ASSERT_EQ(sim_->setValue(L"Static.I4", &v), 0);
    };
    setI4(1);
    ASSERT_EQ(sim_->holdCall("IOPCSyncIO2::ReadMaxAge"), 0);
    // The read needs a thread of its own because it does not return while the server holds the
    // call. It goes to G2, but G1 belongs to the same server S, so one worker serves both.
    std::thread holder([this] { tw().readValue("S/G2/Static.R8", 0); });
    // Starting the writers before the server really holds the read would let them run straight
    // through, and they would not overlap at all.
    ASSERT_EQ(sim_->waitHeldCall("IOPCSyncIO2::ReadMaxAge", static_cast<int>(kTestDeadlineMs)), 1);
    // Both writes wait behind the held read, each with its value given.
    std::atomic<int> five{-1}, text{-1};
    std::thread writerOfFive([&] { five = tw().writeValue("S/G1/Static.I4", "5"); });
    std::thread writerOfText([&] { text = tw().writeValue("S/G1/Static.I4", "abc"); });
    // Has to come before the joins: the held read would otherwise never return, and the first join
    // would wait for ever.
    ASSERT_EQ(sim_->releaseCall("IOPCSyncIO2::ReadMaxAge"), 1);
    holder.join();
    writerOfFive.join();
    writerOfText.join();
    EXPECT_EQ(five.load(), 1);
    EXPECT_EQ(text.load(), 0) << "the server refuses a text for an I4 item";
    // Holds whichever write runs first, because the refused text leaves the item alone. A 1 here
    // would mean that the write of "5" went out with the text of the other caller.
    EXPECT_EQ(simValueText(*sim_, "Static.I4"), "5") << "the write of 5 sent another caller's value";

    // Sets the item back to 1, since the 5 left from the first half would otherwise satisfy the
    // last check without any write.
    setI4(1);
    sim_->recordClear();
    // Both lines name one item of one group and travel in one request, with "5" and "abc" as
    // separate values. The server's refusal of the second leaves the result at 1.
    EXPECT_EQ(tw().writeMultiple("S/G1/Static.I4\nS/G1/Static.I4", "5\nabc"), 1);
    ASSERT_EQ(recordedWrites(*sim_).size(), 1u) << "one request for the group";
    EXPECT_EQ(simValueText(*sim_, "Static.I4"), "5") << "each line sends its own value";
}

TEST_F(ItemAccess, WriteMultipleShowsARefusalAsTheItemsWriteResult) {
    tw().setFilterMode(1);
    drainQueue();
    // "08" is not a valid octal number and "-1" is below the range of UI8, so both are left out
    // with different codes, while "3" is sent. The call still returns 1, so the queue is where a
    // caller learns of the refusals.
    EXPECT_EQ(tw().writeMultiple("S/G1/Static.I8\nS/G1/Static.UI8\nS/G1/Static.I4", "08\n-1\n3"), 1);
    HRESULT i8 = S_OK, ui8 = S_OK;
    for (const QueueEntry& e : drainQueue()) {
        EXPECT_NE(e.path, "S/G1/Static.I4") << "the accepted write queues nothing under mode 1";
        if (e.path == "S/G1/Static.I8") i8 = e.writeError;
        if (e.path == "S/G1/Static.UI8") ui8 = e.writeError;
    }
    EXPECT_EQ(i8, DISP_E_TYPEMISMATCH);
    EXPECT_EQ(ui8, DISP_E_OVERFLOW);
    tw().setFilterMode(TAGWIRE_DEFAULT_FILTER_MODE);
}

TEST_F(ItemAccess, WritesToACallbackGroupAreAsynchronous) {
    // Polls the server's value, because the 1 returned by an asynchronous write comes before the
    // value is stored.
    auto valueArrives = [this](const char* item, const char* expected) {
        return waitUntil([&] { return simValueText(*sim_, item) == expected; });
    };
    EXPECT_EQ(tw().writeValue("S/A1/Static.I4", "31"), 1);
    // Waiting here before the second call keeps the two writes of Static.I4 from overlapping, so
    // 31 cannot land after 32.
    EXPECT_TRUE(valueArrives("Static.I4", "31"));
    EXPECT_EQ(tw().writeMultiple("S/A1/Static.R8\nS/A1/Static.I4", "0.5\n32"), 1);
    EXPECT_TRUE(valueArrives("Static.R8", "0.5"));
    EXPECT_TRUE(valueArrives("Static.I4", "32"));
    const std::vector<Request> writes = recordedWrites(*sim_);
    ASSERT_EQ(writes.size(), 2u);
    for (const Request& w : writes) EXPECT_NE(w.call.find("Async"), std::string::npos) << w.line;
    // The multiple write makes one request with its items in line order, R8 before I4, although
    // the configuration lists I4 first in A1.
    EXPECT_EQ(asGroups(writes), (std::vector<Group>{{"A1", {"Static.I4"}}, {"A1", {"Static.R8", "Static.I4"}}}));
}

// A null pointer for either list is turned down before any line is looked at, so the valid path in
// the first call causes no request.
TEST_F(ItemAccess, WriteMultipleWithoutValueListTouchesNothing) {
    EXPECT_EQ(tw().writeMultiple("S/G1/Static.I4", nullptr), 0);
    EXPECT_EQ(tw().writeMultiple(nullptr, "1"), 0);
    EXPECT_TRUE(recordedRequests(*sim_).empty());
}

TEST_F(ItemAccess, LongPartsAreHandledWhole) {
    // Parts far beyond any fixed working buffer: they resolve to nothing, but
    // they are compared whole (no cut-off part matches a real name).
    const std::string longItem(100000, 'x');
    const std::string path = "S/G1/" + longItem;
    EXPECT_EQ(tw().readMultiple(path.c_str(), 0), 0);
    EXPECT_EQ(tw().writeMultiple(path.c_str(), "1"), 0);
    const std::string longServer = std::string(5000, 'S') + "/G1/Static.I4";
    // The name is made of the same letter as the real server S, so nothing but a comparison of the
    // full length keeps them apart.
    EXPECT_EQ(tw().readMultiple(longServer.c_str(), 0), 0);
    // A long line after a good one: the good group's request stands.
    const std::string mixed = "S/G1/Static.I4\nS/G2/Static.R8" + std::string(400, 'x');
    // The second line's item ID begins with the real name Static.R8 and goes on with 400 more
    // characters. A comparison that stopped at the length of the real name would find it in G2 and
    // send a second request.
    EXPECT_EQ(tw().readMultiple(mixed.c_str(), 0), 0);
    EXPECT_EQ(asGroups(recordedReads(*sim_)), (std::vector<Group>{{"G1", {"Static.I4"}}}));
}

}  // namespace
