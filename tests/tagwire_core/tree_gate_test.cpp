// The tree gate on its own: who passes, who waits, and in what order the
// waiting ones get in. Each thread of a case holds the gate until the test
// lets it go, so every order is forced, never guessed from timing.
#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "tagwire/tree_gate.h"
#include "tests/support/deadline.h"

namespace {

// Picks the guard a Holder builds: TreeUse for use, TreeChange for change.
enum class Hold { use, change };

// A thread that takes the gate one way (and, on a signal, once more nested),
// then keeps it until released.
class Holder {
public:
    // Both events are manual-reset, so a signal set before the thread reaches its wait is not
    // lost. They are created ahead of the thread, which waits on them. The gate is captured by
    // reference and has to outlive the thread.
    Holder(TreeGate& gate, Hold outer, Hold nested = Hold::use, bool takesNested = false)
        : goNested_(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
          release_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
        thread_ = std::thread([this, &gate, outer, nested, takesNested] {
            if (outer == Hold::use) {
                TreeUse use(gate);
                holdOn(gate, nested, takesNested);
            } else {
                TreeChange change(gate);
                // Stored before holdOn sets entered_, so a test that has seen entered() reads the
                // final answer from granted().
                granted_ = change.granted();
                holdOn(gate, nested, takesNested);
            }
            // Set after the guard's scope has closed, so waitLeft() returning true means the gate
            // was given back, not merely that release() was called.
            left_ = true;
        });
    }
    ~Holder() {
        // Both events are set, since a test that failed early may have left the thread at either
        // wait.
        SetEvent(goNested_);
        SetEvent(release_);
        // A thread stuck in the gate must not hang the whole program.
        if (waitUntil([&] { return left_.load(); })) {
            thread_.join();
        } else {
            // Destroying a std::thread that is still joinable ends the program through
            // std::terminate, so a stuck one is detached.
            thread_.detach();
        }
        CloseHandle(goNested_);
        CloseHandle(release_);
    }
    Holder(const Holder&) = delete;
    Holder& operator=(const Holder&) = delete;

    bool entered() const { return entered_.load(); }
    bool nestedPassed() const { return nestedPassed_.load(); }
    bool nestedGranted() const { return nestedGranted_.load(); }
    bool granted() const { return granted_.load(); }
    void takeNested() { SetEvent(goNested_); }
    void release() { SetEvent(release_); }
    bool waitEntered() { return waitUntil([&] { return entered(); }); }
    bool waitLeft() { return waitUntil([&] { return left_.load(); }); }

private:
    // Runs inside the caller's guard, so the outer hold lasts until release_ is signalled. The
    // nested guard is closed again before nestedPassed_ is set.
    void holdOn(TreeGate& gate, Hold nested, bool takesNested) {
        entered_ = true;
        if (takesNested) {
            WaitForSingleObject(goNested_, INFINITE);
            if (nested == Hold::use) {
                TreeUse use(gate);
                // TreeUse is not asked for a grant here: getting past its constructor counts as
                // one, which is why the nested use cases expect true.
                nestedGranted_ = true;
            } else {
                TreeChange change(gate);
                nestedGranted_ = change.granted();
            }
            nestedPassed_ = true;
        }
        WaitForSingleObject(release_, INFINITE);
    }

    HANDLE goNested_;
    HANDLE release_;
    // Written by the holder's thread and polled by the test's thread, hence atomic.
    std::atomic<bool> entered_{false}, left_{false}, nestedPassed_{false}, nestedGranted_{false}, granted_{false};
    std::thread thread_;
};

class TreeGateTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(gate_->ready()); }
    void TearDown() override {
        // A thread left stuck in the gate keeps using it: it is not freed then.
        if (HasFailure()) gate_.release();
    }
    std::unique_ptr<TreeGate> gate_{new TreeGate()};
};

// ---------------------------------------------------------------------------
// Nested calls on one thread

struct NestedCase {
    const char* name;
    Hold outer;
    Hold nested;
    bool granted;  // for a nested change: whether it is let through
};

TEST_F(TreeGateTest, ThreadThatHoldsTheGatePassesAgainOrIsRefusedWithoutWaiting) {
    const NestedCase cases[] = {
        {"a use inside a change (a read from a message handler during a connect)", Hold::change, Hold::use, true},
        {"a change inside a change (a reconnect from a timer during a connect)", Hold::change, Hold::change, true},
        {"a use inside a use", Hold::use, Hold::use, true},
        {"a change inside a use: refused, it would destroy what the use works on", Hold::use, Hold::change, false},
    };
    for (const NestedCase& c : cases) {
        // Built anew in each round and destroyed at its end, so one case's hold does not reach
        // into the next.
        Holder holder(*gate_, c.outer, c.nested, true);
        ASSERT_TRUE(holder.waitEntered()) << c.name;
        holder.takeNested();
        // The refused change must get here too: a refusal returns at once instead of waiting, and
        // just nestedGranted() tells it from a pass.
        ASSERT_TRUE(waitUntil([&] { return holder.nestedPassed(); })) << c.name << ": the nested call waits";
        EXPECT_EQ(holder.nestedGranted(), c.granted) << c.name;
        holder.release();
        ASSERT_TRUE(holder.waitLeft()) << c.name;
    }
    // Everything was let go: a change from another thread gets in.
    Holder after(*gate_, Hold::change);
    EXPECT_TRUE(after.waitEntered());
}

TEST_F(TreeGateTest, NestedUsePassesWhileAChangeWaits) {
    Holder reader(*gate_, Hold::use, Hold::use, true);
    ASSERT_TRUE(reader.waitEntered());
    Holder changer(*gate_, Hold::change);
    // Proves that the change is already queued. Without this the nested use could pass merely
    // because the change had not arrived yet.
    ASSERT_TRUE(waitUntil([&] { return gate_->changesWaiting() == 1; }));
    reader.takeNested();
    EXPECT_TRUE(waitUntil([&] { return reader.nestedPassed(); })) << "the nested use waits behind the change";
    EXPECT_FALSE(changer.entered());
    reader.release();
    EXPECT_TRUE(changer.waitEntered());
    EXPECT_TRUE(changer.granted());
}

// ---------------------------------------------------------------------------
// Threads against each other

TEST_F(TreeGateTest, UsesPassTogether) {
    // Neither holder is released before both have entered, so the second can get in just by
    // sharing the gate with the first.
    Holder first(*gate_, Hold::use);
    Holder second(*gate_, Hold::use);
    EXPECT_TRUE(first.waitEntered());
    EXPECT_TRUE(second.waitEntered());
}

TEST_F(TreeGateTest, ChangeWaitsForEveryUseUnderWay) {
    Holder first(*gate_, Hold::use);
    Holder second(*gate_, Hold::use);
    ASSERT_TRUE(first.waitEntered() && second.waitEntered());
    Holder changer(*gate_, Hold::change);
    ASSERT_TRUE(waitUntil([&] { return gate_->changesWaiting() == 1; }));
    first.release();
    // The first use must be out of the gate before the next check; otherwise that check would
    // still see two uses and prove nothing about the last one.
    ASSERT_TRUE(first.waitLeft());
    EXPECT_FALSE(changer.entered()) << "the change went in beside a use";
    second.release();
    EXPECT_TRUE(changer.waitEntered());
}

TEST_F(TreeGateTest, ChangesPassOneAtATime) {
    Holder first(*gate_, Hold::change);
    ASSERT_TRUE(first.waitEntered());
    Holder second(*gate_, Hold::change);
    ASSERT_TRUE(waitUntil([&] { return gate_->changesWaiting() == 1; }));
    EXPECT_FALSE(second.entered());
    first.release();
    EXPECT_TRUE(second.waitEntered());
}

TEST_F(TreeGateTest, WaitingChangeKeepsNewUsesOut) {
    Holder reader(*gate_, Hold::use);
    ASSERT_TRUE(reader.waitEntered());
    Holder changer(*gate_, Hold::change);
    ASSERT_TRUE(waitUntil([&] { return gate_->changesWaiting() == 1; }));
    Holder late(*gate_, Hold::use);
    // Being counted as waiting shows that the late use reached the gate and was held back, though
    // the gate was held by another use, which it could otherwise have joined.
    ASSERT_TRUE(waitUntil([&] { return gate_->usesWaiting() == 1; })) << "a new use went in ahead of the change";
    EXPECT_FALSE(late.entered());
    reader.release();
    ASSERT_TRUE(changer.waitEntered());
    EXPECT_FALSE(late.entered()) << "a use went in beside the change";
    changer.release();
    EXPECT_TRUE(late.waitEntered());
}

TEST_F(TreeGateTest, UsesThatWaitedForAChangeGoBeforeTheNextChange) {
    Holder changer(*gate_, Hold::change);
    ASSERT_TRUE(changer.waitEntered());
    Holder reader(*gate_, Hold::use);
    ASSERT_TRUE(waitUntil([&] { return gate_->usesWaiting() == 1; }));
    Holder next(*gate_, Hold::change);
    // The queue is now complete: one use and one change behind the running change. On release the
    // use must go first, then the change.
    ASSERT_TRUE(waitUntil([&] { return gate_->changesWaiting() == 1; }));
    changer.release();
    ASSERT_TRUE(reader.waitEntered()) << "a stream of changes starves the uses";
    // The reader still holds the gate here, so the next change cannot have entered, however the
    // threads were scheduled.
    EXPECT_FALSE(next.entered());
    reader.release();
    EXPECT_TRUE(next.waitEntered());
}

}  // namespace
