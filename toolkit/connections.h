// The toolkit's live side of servers and groups: the COM interfaces each one
// holds while connected, the callback sinks, and each group's table of items
// by client handle. Everything here runs on the server's worker thread unless
// a function says otherwise.
//
// A connection can be abandoned (toolkit/worker.h): its worker waits in a
// call that its server leaves unanswered for the answer time. The thread
// that finds it so tells every item of the server (read result
// RPC_E_TIMEOUT, quality BAD comm failure) under the delivery lock, and from
// then on nothing of that connection reaches an item or the tree: data
// changes of its sinks are dropped, its worker drops what is queued and, when
// its call returns, lets go of what is left without calling the server
// again. The tree's server and groups then get new connection objects at the
// next transition (OpcServer/OpcGroup keep the old ones alive as long as they
// live, so a pointer taken under a caller's reference never dangles); the
// abandoned ones live on, through the worker's own reference, until its
// thread ends.
#pragma once

#include <atomic>
#include <memory>
#include <vector>

#include "opc/opc_com.h"
#include "toolkit/com_ptr.h"
#include "toolkit/teardown.h"
#include "toolkit/toolkit.h"
#include "toolkit/toolkit_internal.h"
#include "toolkit/worker.h"

namespace toolkit {

class DataSink;
class ShutdownSink;

// Sets the states the OpcObject keeps (for the transitions).
class ObjectStates {
public:
    static void setState(OpcObject* object, int state) { object->state_.store(state, std::memory_order_release); }
    static void setTarget(OpcObject* object, int state) {
        object->targetState_.store(state, std::memory_order_release);
    }
};

// True for the results that say the server's process or connection is gone.
bool isDisconnectionResult(HRESULT hr);

// Qualities the toolkit gives items that get no value from their server.
constexpr WORD kQualityConfigError = OPC_QUALITY_BAD | OPC_QUALITY_CONFIG_ERROR;    // the server refused the item
constexpr WORD kQualityNotConnected = OPC_QUALITY_BAD | OPC_QUALITY_NOT_CONNECTED;  // no server or group to ask
constexpr WORD kQualityCommFailure = OPC_QUALITY_BAD | OPC_QUALITY_COMM_FAILURE;    // lost, or fell silent

// What a server transition works on: the groups and their items as they were
// in the tree when the transition was handed over. Holds one reference to
// each object until the worker has used it.
struct GroupPlan {
    OpcGroup* group = nullptr;
    std::vector<OpcItem*> items;
};
struct TransitionPlan {
    int target = 0;
    bool deep = false;
    std::vector<GroupPlan> groups;
    TransitionPlan() = default;
    TransitionPlan(TransitionPlan&&) = default;
    TransitionPlan& operator=(TransitionPlan&&) = default;
    ~TransitionPlan();
};

// A group's items by client handle (the index). Readers on callback threads
// load the current table without a lock; a table is never changed once
// published, only replaced, and old tables live until the group disconnects.
struct ItemTable {
    std::vector<OpcItem*> items;
};

class ServerConnection;

class GroupConnection : public std::enable_shared_from_this<GroupConnection> {
public:
    explicit GroupConnection(OpcGroup* group);
    ~GroupConnection();

    bool connected() const { return connected_.load(std::memory_order_acquire); }

    // Worker side. connect and update take over the plan's item references.
    HRESULT connect(ServerConnection& server, int target, std::vector<OpcItem*>& items);
    void update(int target, std::vector<OpcItem*>& items);
    // callServer false: drop everything without calling the server. A failed
    // `lost` (the result that marked the server lost) is first given to every
    // item, once no callback can reach them any more.
    void disconnect(bool callServer, HRESULT lost = S_OK);
    // After the server was abandoned: closes the sinks and lets go of the
    // interfaces and the items, touching nothing the tree or a newer
    // connection uses.
    void releaseAbandoned();
    // Cyclic reads (retrieval mode 2, or a callback group whose server has no
    // callbacks): runs one if due, returns ms until the next.
    DWORD cyclicTick(DWORD now);
    // A callback group whose keep-alive the server revised to a time: true
    // when no callback came for two keep-alive times plus the answer time.
    bool subscriptionSilent(DWORD now) const;
    // Milliseconds until it would be (0 when it is); INFINITE without a
    // kept-alive subscription.
    DWORD msUntilSubscriptionSilent(DWORD now) const;
    // Gives every item of the group the failure as one update (see
    // ItemCache::updateFailure): its subscription refused, or its server lost.
    void failItems(HRESULT failure, bool connectionLost);
    // The items in the group's current table, one reference each added.
    void collectItems(std::vector<OpcItem*>& out) const;

    // Caller side: one request for the listed items, results delivered to the
    // items' caches on the worker before it returns.
    HRESULT transfer(ObjectList& items, DWORD maxAge, bool write, HRESULT* itemResult);

    // Callback threads.
    void onDataChange(DWORD count, const OPCHANDLE* handles, const VARIANT* values, const WORD* qualities,
                      const FILETIME* timestamps, const HRESULT* errors);
    void onWriteComplete(DWORD count, const OPCHANDLE* handles, const HRESULT* errors);

private:
    struct Job;
    void transferOnWorker(Job& job);
    void deliverTransfer(Job& job);
    void addItems(std::vector<OpcItem*>& fresh);
    // Items the server refused hear why, once.
    void tellRefused(const std::vector<OpcItem*>& refused);
    void bindPublicItems(std::vector<OpcItem*>& fresh);
    void setItemDeadbands(const std::vector<OpcItem*>& fresh);
    void setActive(bool active);
    void setKeepAlive();
    // Advises the data sink; the result of the step that failed, if one did.
    HRESULT subscribe(ServerConnection& server);
    // Takes over the items' references (items is empty afterwards) and
    // gives the ones not yet in the table.
    std::vector<OpcItem*> publishTable(std::vector<OpcItem*>& items);
    void setItemStates(int state);
    void dropTable(bool touchItems);
    void closeSink();
    // Releases the group's interfaces as they are, calling nothing else.
    void letGoOfInterfaces();
    // A call into the server, tracked for the answer time and checked.
    template <class Call>
    HRESULT call(Call&& makeCall);
    // The group's settings and its items' bookkeeping.
    auto& ownerFields() const { return fieldsOf(*owner_); }

    OpcGroup* owner_;
    ServerConnection* server_ = nullptr;
    std::atomic<bool> connected_{false};
    bool isPublic_ = false;
    OPCHANDLE serverGroup_ = 0;
    OPCHANDLE clientGroup_ = 0;  // our handle for the group on the server
    ComPtr<IOPCItemMgt> itemMgt_;
    ComPtr<IOPCGroupStateMgt> stateMgt_;
    ComPtr<IOPCSyncIO> syncIo_;
    ComPtr<IOPCSyncIO2> syncIo2_;
    ComPtr<IOPCAsyncIO2> asyncIo_;
    ComPtr<IOPCAsyncIO3> asyncIo3_;
    ComPtr<IConnectionPoint> dataPoint_;
    DWORD dataCookie_ = 0;
    DataSink* sink_ = nullptr;
    // Reads cyclically although the group asked for callbacks: its server
    // has no connection points for data (a DA 1.0 server).
    bool polledForCallbacks_ = false;
    DWORD keepAliveMs_ = 0;                 // as the server revised it; 0 = none
    std::atomic<DWORD> lastCallback_{0};    // tick of the last callback (or of the subscription)
    std::atomic<ItemTable*> table_{nullptr};
    std::vector<ItemTable*> retired_;
    std::vector<OPCHANDLE> cyclicHandles_;  // server handles of the added items, for cyclic reads
    std::vector<DWORD> cyclicIndex_;        // their client handles
    DWORD nextCycle_ = 0;
    std::atomic<DWORD> nextTransaction_{1};
    friend class ServerConnection;
};

class ServerConnection : public std::enable_shared_from_this<ServerConnection> {
public:
    explicit ServerConnection(OpcServer* server);
    ~ServerConnection();

    // Caller side.
    Worker& worker() { return worker_; }
    bool usable() const;
    // The result for a request the server cannot take now.
    HRESULT unavailableResult() const;
    // Hands a transition to the worker (starting it when needed); the slot
    // completes when it has run. False when it cannot be handed over.
    bool hand(TransitionPlan&& plan, const SharedSlot& slot);
    // Disconnects (on the worker) and ends the worker, waiting as the
    // teardown mode allows and at most while the server answers. False when
    // the connection was abandoned instead.
    bool shutDown();
    // The OpcServer is going: nothing of it is touched from here on.
    void detachOwner();
    // Any thread: abandons the connection if a call into its server has gone
    // unanswered for the answer time (see Worker::abandonIfSilent).
    void abandonIfSilent() { worker_.abandonIfSilent(); }
    bool abandoned() const { return worker_.abandoned(); }

    // Worker side.
    void runTransition(TransitionPlan& plan);
    void connectServer();
    void disconnectServer(bool callServer);
    // A call into the server: tracked for the answer time (it throws
    // ServerAbandoned on the worker when the server was abandoned meanwhile)
    // and checked (a disconnection result marks the server dead).
    template <class Call>
    HRESULT call(Call&& makeCall) {
        worker_.calls().enter();
        const HRESULT hr = makeCall();
        worker_.calls().leave();
        return check(hr);
    }
    // Releases an interface as a call into the server (a release crosses to
    // the server's process and may wait for it like any other call).
    template <class T>
    void release(ComPtr<T>& pointer) {
        if (!pointer) return;
        if (currentTeardownMode() == kTeardownProcessExit || dead_.load()) {
            drop(pointer);
            return;
        }
        worker_.calls().enter();
        pointer.reset();
        worker_.calls().leave();
    }
    // Checks a result of a call into the server; a disconnection result marks
    // the server dead. Returns hr.
    HRESULT check(HRESULT hr);
    // Marks the server lost (any thread). The first result that does so is the
    // one its items are given when the worker drops the connection.
    void markDead(HRESULT hr);
    WORD version() const;
    IOPCServer* server() const { return server_.get(); }
    IOPCServerPublicGroups* publicGroups();
    IOPCItemProperties* itemProperties() const { return itemProperties_.get(); }
    IOPCBrowse* browse() const { return browse_.get(); }
    bool dead() const { return dead_.load(std::memory_order_acquire); }

    // Callback thread: the server asked its clients to let go.
    void onShutdownRequest();

private:
    struct ConnectedGroup {
        OpcGroup* group;  // one reference
        std::shared_ptr<GroupConnection> connection;
    };
    DWORD idle();
    // Asks the server for its status once no call to it has returned for a
    // while, so that a dead server is noticed without a request of the host.
    // Returns the milliseconds until the next check is due.
    DWORD checkAlive();
    void logon();
    void subscribeShutdown();
    // Gives each item of the plan the failure, as a server that could not be
    // reached or a group that could not be made.
    void failPlanItems(TransitionPlan& plan, HRESULT failure, WORD quality, size_t fromGroup);
    // Abandoned (on the thread that found the server silent): every item
    // the connection knows of hears of it.
    void onAbandoned();
    // On the worker, once its abandoned call has returned.
    void releaseAbandoned();
    void releaseGroups(bool callServer, HRESULT lost);
    // The OpcServer's state, if it is still there (any thread).
    void setOwnerState(int state);
    // The server's settings.
    auto& ownerFields() const { return fieldsOf(*owner_); }

    OpcServer* owner_;
    SRWLOCK ownerLock_ = SRWLOCK_INIT;  // owner_ for threads other than the worker
    Worker worker_;
    ComPtr<IOPCServer> server_;
    ComPtr<IOPCCommon> common_;
    ComPtr<IOPCItemProperties> itemProperties_;
    ComPtr<IOPCBrowse> browse_;
    ComPtr<IOPCServerPublicGroups> publicGroups_;
    ComPtr<IConnectionPoint> shutdownPoint_;
    DWORD shutdownCookie_ = 0;
    ShutdownSink* shutdownSink_ = nullptr;
    std::vector<ConnectedGroup> groups_;  // connected groups
    // While a transition runs: its plan, and the group being connected.
    TransitionPlan* plan_ = nullptr;
    GroupConnection* connecting_ = nullptr;
    std::atomic<bool> connected_{false};
    std::atomic<bool> dead_{false};
    std::atomic<long> lastError_{S_OK};
    std::atomic<long> lostResult_{S_OK};  // what marked the connection lost; S_OK while it is not
    // Written by the worker at every call; on a line of its own, away from
    // what callers read.
    alignas(64) std::atomic<DWORD> lastReturn_{0};  // tick count when a call to the server last returned
};

template <class Call>
HRESULT GroupConnection::call(Call&& makeCall) {
    return server_ ? server_->call(std::forward<Call>(makeCall)) : makeCall();
}

// The connection objects a server or group has now; each keeps the ones it
// had before alive until it goes (see above).
ServerConnection& connectionOf(const OpcServer& server);
GroupConnection& connectionOf(const OpcGroup& group);
// Gives the server, and each of its groups, new connection objects when its
// connection was abandoned (at the start of a transition, on the caller's
// thread: nothing else hands the server work meanwhile).
void renewIfAbandoned(OpcServer& server);

}  // namespace toolkit
