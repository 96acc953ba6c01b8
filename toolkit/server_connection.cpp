// ServerConnection: creating the server object, logging on, the shutdown
// subscription, the server's transitions, its death and its silence.
#include <memory>
#include <new>
#include <unordered_set>

#include "toolkit/connections.h"
#include "toolkit/delivery_lock.h"
#include "toolkit/secret_text.h"
#include "toolkit/server_activation.h"
#include "toolkit/sinks.h"
#include "toolkit/teardown.h"
#include "toolkit/watchdog.h"

namespace toolkit {

namespace {

constexpr HRESULT kRpcServerUnavailable = static_cast<HRESULT>(0x800706BAUL);
constexpr HRESULT kRpcCallFailed = static_cast<HRESULT>(0x800706BEUL);
constexpr HRESULT kRpcCallFailedDne = static_cast<HRESULT>(0x800706BFUL);

// How long a connected server may go without one of our calls returning
// before the worker asks it for its status. Callbacks alone prove nothing
// (a dead server sends none, and a quiet one need not either), so a host
// that only polls its queue learns of a lost server within about this
// long (of a silent one within this plus the answer time). Short enough for
// a loop that waits for changes, long enough that an idle connection costs
// the server next to nothing; busy connections (host requests, cyclic reads)
// never need the extra call.
constexpr DWORD kLivenessIntervalMs = 3000;

}  // namespace

bool isDisconnectionResult(HRESULT hr) {
    switch (hr) {
        case RPC_E_DISCONNECTED:
        case CO_E_OBJNOTCONNECTED:
        case RPC_E_SERVER_DIED:
        case RPC_E_SERVER_DIED_DNE:
        case kRpcServerUnavailable:
        case kRpcCallFailed:
        case kRpcCallFailedDne:
            return true;
        default:
            return false;
    }
}

TransitionPlan::~TransitionPlan() {
    for (GroupPlan& group : groups) {
        for (OpcItem* item : group.items) item->release();
        if (group.group) group.group->release();
    }
}

ServerConnection& connectionOf(const OpcServer& server) { return *fieldsOf(server).connection.load(); }

GroupConnection& connectionOf(const OpcGroup& group) { return *fieldsOf(group).connection.load(); }

void renewIfAbandoned(OpcServer& server) {
    auto& fields = fieldsOf(server);
    if (!fields.connection.load()->abandoned()) return;
    LockGuard guard(fields.connectionsLock);
    if (!fields.connection.load()->abandoned()) return;
    try {
        auto fresh = std::make_shared<ServerConnection>(&server);
        fields.connections.push_back(fresh);
        // Its groups were the abandoned connection's as well, and so was the
        // items' place in them: the abandoned connection never touches that
        // again, and the new one starts from nothing.
        ChildList<OpcGroup>::Walk groups(server.groupList());
        for (OpcGroup* group : groups) {
            auto& groupFields = fieldsOf(*group);
            groupFields.connections.push_back(std::make_shared<GroupConnection>(group));
            groupFields.connection.store(groupFields.connections.back().get());
            ObjectStates::setState(group, kStateDisconnected);
            ChildList<OpcItem>::Walk items(group->itemList());
            for (OpcItem* item : items) {
                auto& itemFields = fieldsOf(*item);
                itemFields.serverHandle = 0;
                itemFields.clientHandle = 0;
                itemFields.added = false;
                itemFields.bound = false;
                itemFields.addResult = S_OK;
                ObjectStates::setState(item, kStateDisconnected);
            }
        }
        fields.connection.store(fresh.get());
    } catch (...) {
        throw ToolkitError::outOfMemory();
    }
}

ServerConnection::ServerConnection(OpcServer* server) : owner_(server) {}

ServerConnection::~ServerConnection() {
    // Normally stopped long before; the worker's own reference keeps an
    // abandoned one alive until its thread is done.
    shutDown();
}

void ServerConnection::detachOwner() {
    AcquireSRWLockExclusive(&ownerLock_);
    owner_ = nullptr;
    ReleaseSRWLockExclusive(&ownerLock_);
}

bool ServerConnection::usable() const {
    return connected_.load(std::memory_order_acquire) && !dead_.load(std::memory_order_acquire);
}

HRESULT ServerConnection::unavailableResult() const {
    const HRESULT last = lastError_.load();
    return FAILED(last) ? last : E_FAIL;
}

bool ServerConnection::hand(TransitionPlan&& plan, const SharedSlot& slot) {
    if (abandoned()) return false;
    if (!worker_.running()) {
        if (plan.target == kStateDisconnected) {
            slot->complete(RequestSlot::kDone);
            return true;
        }
        Worker::Hooks hooks;
        hooks.idle = [this] { return idle(); };
        hooks.abandoned = [this] { onAbandoned(); };
        hooks.orphaned = [this] { releaseAbandoned(); };
        // The worker's thread keeps this connection alive while it runs.
        if (!worker_.start(std::move(hooks), shared_from_this())) return false;
        watch(shared_from_this());
    }
    std::shared_ptr<TransitionPlan> shared;
    try {
        shared = std::make_shared<TransitionPlan>(std::move(plan));
    } catch (...) {
        return false;
    }
    return worker_.post([this, shared] { runTransition(*shared); }, slot);
}

bool ServerConnection::shutDown() {
    if (currentTeardownMode() == kTeardownProcessExit) {
        if (!abandoned()) disconnectServer(false);
        worker_.stop();
        return true;
    }
    if (abandoned()) return false;
    bool ended = true;
    if (worker_.running()) {
        const auto outcome = worker_.request([this] { disconnectServer(!dead_.load()); });
        ended = outcome != Worker::Outcome::kSilent && worker_.stop();
    } else if (connected_.load() || !groups_.empty()) {
        disconnectServer(false);
    }
    if (ended) unwatch(this);
    return ended;
}

void ServerConnection::runTransition(TransitionPlan& plan) {
    if (plan.target == kStateDisconnected) {
        disconnectServer(!dead_.load());
        return;
    }
    // The plan is what an abandonment tells, should a step of it go unanswered.
    plan_ = &plan;
    struct Done {
        ServerConnection* self;
        ~Done() {
            self->plan_ = nullptr;
            self->connecting_ = nullptr;
        }
    } done{this};
    if (dead_.load() && connected_.load()) disconnectServer(false);
    if (!connected_.load()) connectServer();
    if (!connected_.load()) {
        setOwnerState(kStateDisconnected);
        // A host that only polls learns why the server cannot be reached.
        failPlanItems(plan, unavailableResult(), kQualityNotConnected, 0);
        return;
    }
    setOwnerState(plan.target);
    if (!plan.deep) return;
    for (size_t g = 0; g < plan.groups.size(); ++g) {
        GroupPlan& entry = plan.groups[g];
        if (dead_.load()) break;
        std::shared_ptr<GroupConnection> group = fieldsOf(*entry.group).connections.back();
        if (group->connected()) {
            group->update(plan.target, entry.items);
            continue;
        }
        connecting_ = group.get();
        const HRESULT hr = group->connect(*this, plan.target, entry.items);
        connecting_ = nullptr;
        if (SUCCEEDED(hr)) {
            groups_.push_back(ConnectedGroup{entry.group, std::move(group)});
            entry.group = nullptr;  // the reference now belongs to groups_
        }
    }
    if (dead_.load()) disconnectServer(false);
}

void ServerConnection::failPlanItems(TransitionPlan& plan, HRESULT failure, WORD quality, size_t fromGroup) {
    if (currentTeardownMode() != kTeardownNormal) return;
    DeliveryBatch batch;
    for (size_t g = fromGroup; g < plan.groups.size(); ++g) {
        for (OpcItem* item : plan.groups[g].items) item->updateUnavailable(failure, quality);
    }
}

void ServerConnection::connectServer() {
    dead_.store(false);
    lastError_.store(S_OK);
    lostResult_.store(S_OK);
    IOPCServer* created = nullptr;
    const auto& settings = ownerFields();
    const std::wstring node = widen(settings.node);
    HRESULT hr = call([&] { return createServerObject(settings.classId, settings.classContext, node, &created); });
    if (FAILED(hr)) {
        lastError_.store(hr);
        return;
    }
    server_.attach(created);

    if (SUCCEEDED(call([&] { return common_.queryFrom(server_.get(), IID_IOPCCommon); }))) {
        if (ownerFields().hasLocale) call([&] { return common_->SetLocaleID(ownerFields().locale); });
        if (ownerFields().hasClientName) {
            const std::wstring name = widen(ownerFields().clientName);
            call([&] { return common_->SetClientName(name.c_str()); });
        }
    } else {
        common_.reset();
    }
    logon();

    ComPtr<IUnknown> probe;
    auto answers = [&](ComPtr<IUnknown>& into, REFIID iid) {
        return SUCCEEDED(call([&] { return into.queryFrom(server_.get(), iid); }));
    };
    if (SUCCEEDED(call([&] { return browse_.queryFrom(server_.get(), IID_IOPCBrowse); }))) {
        ownerFields().supportedVersion = 0x0300;
    } else {
        browse_.reset();
        if (answers(probe, IID_IOPCItemIO)) {
            ownerFields().supportedVersion = 0x0300;
        } else if (common_ || answers(probe, IID_IOPCItemProperties) ||
                   answers(probe, IID_IConnectionPointContainer)) {
            ownerFields().supportedVersion = 0x0200;
        } else {
            ownerFields().supportedVersion = 0x0100;
        }
    }
    release(probe);
    if (FAILED(call([&] { return itemProperties_.queryFrom(server_.get(), IID_IOPCItemProperties); }))) {
        itemProperties_.reset();
    }
    subscribeShutdown();
    lastReturn_.store(GetTickCount());
    connected_.store(true);
}

void ServerConnection::logon() {
    if (ownerFields().logonUser.empty()) return;
    ComPtr<IOPCSecurityPrivate> security;
    if (FAILED(call([&] { return security.queryFrom(server_.get(), IID_IOPCSecurityPrivate); }))) return;
    const std::wstring user = widen(ownerFields().logonUser);
    std::wstring password = revealSecret(ownerFields().logonPassword);
    HRESULT hr = E_FAIL;
    try {
        hr = call([&] { return security->Logon(user.c_str(), password.c_str()); });
    } catch (...) {
        wipeWide(password);
        throw;
    }
    wipeWide(password);
    if (FAILED(hr)) lastError_.store(hr);
    release(security);
}

void ServerConnection::subscribeShutdown() {
    ComPtr<IConnectionPointContainer> container;
    if (FAILED(call([&] { return container.queryFrom(server_.get(), IID_IConnectionPointContainer); }))) return;
    const HRESULT found = call([&] { return container->FindConnectionPoint(IID_IOPCShutdown, shutdownPoint_.put()); });
    release(container);
    if (FAILED(found) || !shutdownPoint_) {
        shutdownPoint_.reset();
        return;
    }
    ShutdownSink* sink = new (std::nothrow) ShutdownSink(this, worker_.outstandingObjects());
    if (!sink) {
        release(shutdownPoint_);
        return;
    }
    // Known to the connection before the call, so that an abandonment while
    // it is under way closes it too.
    shutdownSink_ = sink;
    if (FAILED(call([&] { return shutdownPoint_->Advise(static_cast<IUnknown*>(sink), &shutdownCookie_); }))) {
        shutdownSink_ = nullptr;
        sink->close();
        sink->Release();
        release(shutdownPoint_);
    }
}

void ServerConnection::releaseGroups(bool callServer, HRESULT lost) {
    for (auto it = groups_.rbegin(); it != groups_.rend(); ++it) {
        it->connection->disconnect(callServer && !dead_.load(), lost);
        // The entry lets go of the group only once its connection is done.
        OpcGroup* group = it->group;
        it->group = nullptr;
        group->release();
    }
    groups_.clear();
}

void ServerConnection::disconnectServer(bool callServer) {
    const bool processExit = currentTeardownMode() == kTeardownProcessExit;
    const bool calling = callServer && !dead_.load() && !processExit;
    // A lost server's items say so, so that a host that only polls does not
    // take them for quiet ones (not in a teardown inside the loader's notification).
    const HRESULT lost =
        dead_.load() && currentTeardownMode() == kTeardownNormal ? static_cast<HRESULT>(lostResult_.load()) : S_OK;
    releaseGroups(calling, lost);
    if (shutdownSink_) {
        if (calling && !dead_.load() && shutdownPoint_) {
            call([&] { return shutdownPoint_->Unadvise(shutdownCookie_); });
        }
        if (!processExit) {
            shutdownSink_->close();
            if (dead_.load()) shutdownSink_->disconnectFromDeadServer();
            shutdownSink_->Release();
        }
        shutdownSink_ = nullptr;
    }
    release(shutdownPoint_);
    release(publicGroups_);
    release(browse_);
    release(itemProperties_);
    release(common_);
    release(server_);
    connected_.store(false);
    setOwnerState(kStateDisconnected);
}

void ServerConnection::setOwnerState(int state) {
    AcquireSRWLockShared(&ownerLock_);
    if (owner_) ObjectStates::setState(owner_, state);
    ReleaseSRWLockShared(&ownerLock_);
}

void ServerConnection::onAbandoned() {
    const HRESULT silent = RPC_E_TIMEOUT;
    long none = S_OK;
    lostResult_.compare_exchange_strong(none, silent);
    lastError_.store(silent);
    dead_.store(true);
    setOwnerState(kStateDisconnected);
    unwatch(this);
    if (currentTeardownMode() != kTeardownNormal) return;
    // The worker waits in its call and touches none of this until it
    // returns, and then nothing at all (Worker): its groups, its tables and
    // the plan under way are this thread's to read. Every item it knows of
    // gets one update; the delivery lock orders it after any callback still
    // delivering, and every later one sees the connection abandoned.
    std::vector<OpcItem*> items;
    try {
        for (const ConnectedGroup& group : groups_) group.connection->collectItems(items);
        if (connecting_) connecting_->collectItems(items);
        if (plan_) {
            for (const GroupPlan& group : plan_->groups) {
                for (OpcItem* item : group.items) {
                    item->addRef();
                    items.push_back(item);
                }
            }
        }
    } catch (...) {
        // Out of memory: the items collected so far are told.
    }
    {
        std::unordered_set<OpcItem*> told;
        DeliveryBatch batch;
        for (OpcItem* item : items) {
            bool first = true;
            try {
                first = told.insert(item).second;
            } catch (...) {
            }
            if (first) item->updateUnavailable(silent, kQualityCommFailure);
        }
    }
    for (OpcItem* item : items) item->release();
}

void ServerConnection::releaseAbandoned() {
    // The server answered the call at last (or failed it). It is no longer
    // called for anything but releases; nothing of the tree is touched.
    for (ConnectedGroup& group : groups_) group.connection->releaseAbandoned();
    if (connecting_) connecting_->releaseAbandoned();
    plan_ = nullptr;
    connecting_ = nullptr;
    if (shutdownSink_) {
        shutdownSink_->close();
        shutdownSink_->disconnectFromDeadServer();
        shutdownSink_->Release();
        shutdownSink_ = nullptr;
    }
    shutdownPoint_.reset();
    publicGroups_.reset();
    browse_.reset();
    itemProperties_.reset();
    common_.reset();
    server_.reset();
    connected_.store(false);
    for (ConnectedGroup& group : groups_) {
        if (group.group) group.group->release();
    }
    groups_.clear();
}

HRESULT ServerConnection::check(HRESULT hr) {
    lastReturn_.store(GetTickCount());
    if (isDisconnectionResult(hr)) markDead(hr);
    return hr;
}

void ServerConnection::markDead(HRESULT hr) {
    if (abandoned()) return;
    long none = S_OK;
    lostResult_.compare_exchange_strong(none, hr);
    lastError_.store(hr);
    const bool wasDead = dead_.exchange(true);
    setOwnerState(kStateDisconnected);
    // Found on a callback thread (a shutdown request) or by a keep-alive:
    // the worker is woken to drop the connection and tell the items.
    if (!wasDead) worker_.wake();
}

WORD ServerConnection::version() const { return ownerFields().supportedVersion; }

IOPCServerPublicGroups* ServerConnection::publicGroups() {
    if (!publicGroups_ && server_) {
        if (FAILED(call([&] { return publicGroups_.queryFrom(server_.get(), IID_IOPCServerPublicGroups); }))) {
            publicGroups_.reset();
        }
    }
    return publicGroups_.get();
}

void ServerConnection::onShutdownRequest() {
    // No call into the server from its own callback: mark it gone now (later
    // requests fail at once) and let the worker drop the interfaces.
    markDead(RPC_E_DISCONNECTED);
}

DWORD ServerConnection::idle() {
    if (dead_.load() && connected_.load()) disconnectServer(false);
    DWORD wait = INFINITE;
    const DWORD now = GetTickCount();
    for (const ConnectedGroup& group : groups_) {
        if (!group.group) continue;
        if (group.connection->subscriptionSilent(now)) {
            // A live server whose subscription went quiet: as lost.
            markDead(RPC_E_TIMEOUT);
            break;
        }
        const DWORD next = group.connection->cyclicTick(now);
        if (next < wait) wait = next;
        // Woken when a kept-alive subscription would have gone quiet too long.
        const DWORD silentIn = group.connection->msUntilSubscriptionSilent(now);
        if (silentIn < wait) wait = silentIn;
        if (dead_.load()) break;
    }
    const DWORD nextCheck = checkAlive();
    if (nextCheck < wait) wait = nextCheck;
    if (dead_.load() && connected_.load()) {
        disconnectServer(false);
        return INFINITE;
    }
    return wait;
}

DWORD ServerConnection::checkAlive() {
    if (!connected_.load() || dead_.load() || !server_ || currentTeardownMode() != kTeardownNormal) return INFINITE;
    const DWORD quiet = GetTickCount() - lastReturn_.load();
    if (quiet < kLivenessIntervalMs) return kLivenessIntervalMs - quiet;
    // Only a disconnection result counts (check marks the server lost as a
    // failed read would); any other answer shows the server is there. A
    // server that does not answer at all is abandoned after the answer time.
    OPCSERVERSTATUS* status = nullptr;
    call([&] { return server_->GetStatus(&status); });
    if (status) {
        CoTaskMemFree(status->szVendorInfo);
        CoTaskMemFree(status);
    }
    return kLivenessIntervalMs;
}

}  // namespace toolkit
