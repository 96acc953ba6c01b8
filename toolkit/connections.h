// The toolkit's live side of servers and groups: the COM interfaces each one
// holds while connected, the callback sinks, and each group's table of items
// by client handle. Everything here runs on the server's worker thread unless
// a function says otherwise.
#pragma once

#include <atomic>
#include <vector>

#include "opc/opc_com.h"
#include "toolkit/com_ptr.h"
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

// The results of one read or write request, handed back from the worker to
// the caller, who delivers them to the items' caches and frees them.
struct TransferResult {
    HRESULT hr = S_OK;
    std::vector<HRESULT> itemErrors;  // per listed item
    std::vector<int> sentIndex;       // per listed item: position in the server's arrays, or -1
    bool synchronousRead = false;
    bool synchronousWrite = false;
    // Synchronous read results (one of the two forms).
    OPCITEMSTATE* states = nullptr;
    VARIANT* values = nullptr;
    WORD* qualities = nullptr;
    FILETIME* timestamps = nullptr;
    HRESULT* errors = nullptr;
    DWORD sentCount = 0;
    void freeArrays();
    ~TransferResult() { freeArrays(); }
};

class ServerConnection;

class GroupConnection {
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
    // Cyclic reads (retrieval mode 2): runs one if due, returns ms until the next.
    DWORD cyclicTick(DWORD now);
    // Gives every item of the group the failure as one update (see
    // ItemCache::updateFailure): its subscription refused, or its server lost.
    void failItems(HRESULT failure, bool connectionLost);

    // Caller side: one request for the listed items, results delivered to the
    // items' caches on the calling thread.
    HRESULT transfer(ObjectList& items, DWORD maxAge, bool write, HRESULT* itemResult);

    // Callback threads.
    void onDataChange(DWORD count, const OPCHANDLE* handles, const VARIANT* values, const WORD* qualities,
                      const FILETIME* timestamps, const HRESULT* errors);
    void onWriteComplete(DWORD count, const OPCHANDLE* handles, const HRESULT* errors);

private:
    void transferOnWorker(ObjectList& items, DWORD maxAge, bool write, TransferResult& result);
    void addItems(std::vector<OpcItem*>& fresh);
    void bindPublicItems(std::vector<OpcItem*>& fresh);
    void setItemDeadbands(const std::vector<OpcItem*>& fresh);
    void setActive(bool active);
    // Advises the data sink; the result of the step that failed, if one did.
    HRESULT subscribe(ServerConnection& server);
    void publishTable(std::vector<OpcItem*>& fresh);
    void setItemStates(int state);
    void dropTable();
    HRESULT check(HRESULT hr);
    // The group's settings and its items' bookkeeping.
    auto& ownerFields() const { return fieldsOf(*owner_); }

    OpcGroup* owner_;
    ServerConnection* server_ = nullptr;
    std::atomic<bool> connected_{false};
    bool isPublic_ = false;
    OPCHANDLE serverGroup_ = 0;
    ComPtr<IOPCItemMgt> itemMgt_;
    ComPtr<IOPCGroupStateMgt> stateMgt_;
    ComPtr<IOPCSyncIO> syncIo_;
    ComPtr<IOPCSyncIO2> syncIo2_;
    ComPtr<IOPCAsyncIO2> asyncIo_;
    ComPtr<IOPCAsyncIO3> asyncIo3_;
    ComPtr<IConnectionPoint> dataPoint_;
    DWORD dataCookie_ = 0;
    DataSink* sink_ = nullptr;
    std::atomic<ItemTable*> table_{nullptr};
    std::vector<ItemTable*> retired_;
    std::vector<OPCHANDLE> cyclicHandles_;  // server handles of the added items, for cyclic reads
    std::vector<DWORD> cyclicIndex_;        // their client handles
    DWORD nextCycle_ = 0;
    std::atomic<DWORD> nextTransaction_{1};
    friend class ServerConnection;
};

class ServerConnection {
public:
    explicit ServerConnection(OpcServer* server);
    ~ServerConnection();

    // Caller side.
    Worker& worker() { return worker_; }
    bool usable() const;
    // The result for a request the server cannot take now.
    HRESULT unavailableResult() const;
    // Hands a transition to the worker (starting it when needed); `done` is
    // set when it has run. False when it cannot be handed over.
    bool hand(TransitionPlan&& plan, HANDLE done);
    // Disconnects (on the worker) and ends the worker, waiting as the
    // teardown mode allows.
    void shutDown();

    // Worker side.
    void runTransition(TransitionPlan& plan);
    void connectServer();
    void disconnectServer(bool callServer);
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
    DWORD idle();
    // Asks the server for its status once no call to it has returned for a
    // while, so that a dead server is noticed without a request of the host.
    // Returns the milliseconds until the next check is due.
    DWORD checkAlive();
    void logon();
    void subscribeShutdown();
    // The server's settings.
    auto& ownerFields() const { return fieldsOf(*owner_); }

    OpcServer* owner_;
    Worker worker_;
    ComPtr<IOPCServer> server_;
    ComPtr<IOPCCommon> common_;
    ComPtr<IOPCItemProperties> itemProperties_;
    ComPtr<IOPCBrowse> browse_;
    ComPtr<IOPCServerPublicGroups> publicGroups_;
    ComPtr<IConnectionPoint> shutdownPoint_;
    DWORD shutdownCookie_ = 0;
    ShutdownSink* shutdownSink_ = nullptr;
    std::vector<OpcGroup*> groups_;  // connected groups, one reference each
    std::atomic<bool> connected_{false};
    std::atomic<bool> dead_{false};
    std::atomic<long> lastError_{S_OK};
    std::atomic<long> lostResult_{S_OK};  // what marked the connection lost; S_OK while it is not
    std::atomic<DWORD> lastReturn_{0};    // tick count when a call to the server last returned
    bool shutdownPosted_ = false;
};

}  // namespace toolkit
