// The item cache's setter order and stores, and the recursive lock, without a server.
#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "tests/toolkit/recording_item.h"
#include "tests/toolkit/sim_fixture.h"

using namespace toolkit;

namespace {

// The table is indexed by call.kind, so its order must match the numbering of the kinds in
// SetterCall. A read result followed by a quality gives "read,quality", and no recorded calls give
// an empty string.
std::string kinds(const std::vector<SetterCall>& calls) {
    static const char* names[] = {"read", "quality", "time", "value", "write"};
    std::string out;
    for (const SetterCall& call : calls) {
        if (!out.empty()) out += ",";
        out += names[call.kind];
    }
    return out;
}

}  // namespace

// Each case runs updateCache with the same value and quality, varying the result and whether a
// time is passed. A success code other than S_OK still brings the full set of setters, a null time
// drops just the time setter, and a failure stops after the read result.
TEST_F(ToolkitTest, UpdateCacheCallsTheSettersInOrderAndOnlyTheReadResultOnFailure) {
    OpcServer* server = addServer(kSimDa30);
    RecordingItem* item = addItem(addGroup(server, 1), "Sim.Counter");
    VARIANT value;
    VariantInit(&value);
    value.vt = VT_I4;
    value.lVal = 42;
    FILETIME stamp{0x89ABCDEFu, 0x01D9F000u};  // low word with its top bit set

    struct Case {
        HRESULT result;
        bool withTime;
        const char* expected;
    } cases[] = {
        {S_OK, true, "read,quality,time,value"},
        {S_FALSE, false, "read,quality,value"},
        {static_cast<HRESULT>(0x0004000EL), true, "read,quality,time,value"},  // a success with a code
        {E_FAIL, true, "read"},
        {static_cast<HRESULT>(0xC0040006UL), true, "read"},
    };
    for (const Case& c : cases) {
        // Without this the calls of the previous case would stay in front of the expected
        // sequence.
        item->clearCalls();
        item->updateCache(c.result, &value, 0xC0, c.withTime ? &stamp : nullptr);
        EXPECT_EQ(kinds(item->calls()), c.expected) << "result 0x" << std::hex << c.result;
        EXPECT_EQ(item->getReadResult(), c.result);
    }
    // The stores keep the full unsigned FILETIME and the value.
    const FILETIME kept = item->getTimeStamp();
    EXPECT_EQ(kept.dwLowDateTime, 0x89ABCDEFu);
    EXPECT_EQ(kept.dwHighDateTime, 0x01D9F000u);
    EXPECT_EQ(item->valueText(), "42");
    EXPECT_EQ(item->getQuality(), 0xC0);

    // completeWrite touches the write result alone, so the single recorded call must be "write"
    // and the cached value is left as it was.
    item->clearCalls();
    item->completeWrite(E_ACCESSDENIED);
    ASSERT_EQ(kinds(item->calls()), "write");
    EXPECT_EQ(item->getWriteResult(), E_ACCESSDENIED);
}

TEST_F(ToolkitTest, NewItemStartsEmptyWithCreationTime) {
    FILETIME before;
    CoFileTimeNow(&before);
    RecordingItem* item = addItem(addGroup(addServer(kSimDa30), 1), "Sim.Counter");
    EXPECT_EQ(item->getReadResult(), S_OK);
    EXPECT_EQ(item->getWriteResult(), S_OK);
    EXPECT_EQ(item->getQuality(), 0);
    VARIANT v;
    VariantInit(&v);
    EXPECT_EQ(item->getValue(&v), S_OK);
    EXPECT_EQ(v.vt, VT_EMPTY);
    const FILETIME made = item->getTimeStamp();
    // CompareFileTime gives 0 when both times fall in the same clock step, so equality has to
    // pass.
    EXPECT_GE(CompareFileTime(&made, &before), 0);
    EXPECT_EQ(item->getCanonicalDataType(), VT_EMPTY);
    EXPECT_EQ(item->getAccessRights(), 0u);
    EXPECT_EQ(item->callCount(), 0u);
}

TEST_F(ToolkitTest, WriteValueIsACopy) {
    RecordingItem* item = addItem(addGroup(addServer(kSimDa30), 1), "Sim.Text");
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocString(L"first");
    ASSERT_EQ(item->setWriteValue(&v), S_OK);
    // Clearing frees the string. Had the item kept the pointer, the comparison below would read
    // freed memory.
    VariantClear(&v);  // the item keeps its own copy
    VARIANT out;
    VariantInit(&out);
    ASSERT_EQ(item->getWriteValue(&out), S_OK);
    ASSERT_EQ(out.vt, VT_BSTR);
    EXPECT_STREQ(out.bstrVal, L"first");
    VariantClear(&out);
    EXPECT_EQ(item->setWriteValue(nullptr), E_POINTER);
}

TEST(RecursiveLockTest, NestsOnOneThreadAndTimesOutOnAnother) {
    RecursiveLock lock;
    // The two locks on this thread raise the nesting depth to two, and both are still held while
    // the other thread tries.
    ASSERT_TRUE(lock.lock(INFINITE));
    ASSERT_TRUE(lock.lock(0));  // recursion
    bool gotIt = true;
    DWORD waited = 0;
    std::thread other([&] {
        const DWORD start = GetTickCount();
        gotIt = lock.lock(100);
        waited = GetTickCount() - start;
        if (gotIt) lock.unlock();
    });
    other.join();
    EXPECT_FALSE(gotIt);
    // The limit lies below the 100 ms timeout because GetTickCount advances in coarse steps and
    // can show a shorter wait than really passed.
    EXPECT_GE(waited, 90u);
    // One unlock is needed for each lock. If a single level stayed behind, the last thread would
    // time out as well.
    lock.unlock();
    lock.unlock();
    std::thread after([&] {
        gotIt = lock.lock(100);
        if (gotIt) lock.unlock();
    });
    after.join();
    EXPECT_TRUE(gotIt);
}

TEST_F(ToolkitTest, DeadbandsOutsideZeroToHundredAreRefused) {
    OpcGroup* group = addGroup(addServer(kSimDa30), 1);
    RecordingItem* item = addItem(group, "Sim.Ramp");
    const struct {
        float percent;
        // NAN compares false with everything, so a test for "below 0 or above 100" would let it
        // through. It has to be refused explicitly or by a check written as "within range".
        bool accepted;
    } cases[] = {{-0.01f, false}, {0.0f, true}, {50.5f, true}, {100.0f, true}, {100.01f, false}, {NAN, false},
                 {INFINITY, false}};
    for (const auto& c : cases) {
        EXPECT_EQ(group->setDeadband(c.percent), c.accepted) << c.percent;
        EXPECT_EQ(item->setItemDeadband(c.percent), c.accepted) << c.percent;
    }
}
