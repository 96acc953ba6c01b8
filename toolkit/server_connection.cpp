// ServerConnection: creating the server object, logging on, the shutdown
// subscription, the server's transitions and its death.
#include <memory>
#include <new>

#include "toolkit/connections.h"
#include "toolkit/secret_text.h"
#include "toolkit/server_activation.h"
#include "toolkit/sinks.h"
#include "toolkit/teardown.h"

namespace toolkit {

namespace {

constexpr HRESULT kRpcServerUnavailable = static_cast<HRESULT>(0x800706BAUL);
constexpr HRESULT kRpcCallFailed = static_cast<HRESULT>(0x800706BEUL);
constexpr HRESULT kRpcCallFailedDne = static_cast<HRESULT>(0x800706BFUL);

// How long a connected server may go without one of our calls returning
// before the worker asks it for its status. Callbacks alone prove nothing
// (a dead server sends none, and a quiet one need not either), so a host
// that only polls its queue learns of a lost server within about this
// long. Short enough for a loop that waits for changes, long enough that an
// idle connection costs the server next to nothing; busy connections (host
// requests, cyclic reads) never need the extra call.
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

ServerConnection::ServerConnection(OpcServer* server) : owner_(server) {}

ServerConnection::~ServerConnection() { shutDown(); }

bool ServerConnection::usable() const {
    return connected_.load(std::memory_order_acquire) && !dead_.load(std::memory_order_acquire);
}

HRESULT ServerConnection::unavailableResult() const {
    const HRESULT last = lastError_.load();
    return FAILED(last) ? last : E_FAIL;
}

bool ServerConnection::hand(TransitionPlan&& plan, HANDLE done) {
    if (!worker_.running()) {
        if (plan.target == kStateDisconnected) {
            if (done) SetEvent(done);
            return true;
        }
        if (!worker_.start([this] { return idle(); })) return false;
    }
    std::shared_ptr<TransitionPlan> shared;
    try {
        shared = std::make_shared<TransitionPlan>(std::move(plan));
    } catch (...) {
        return false;
    }
    return worker_.post([this, shared] { runTransition(*shared); }, done);
}

void ServerConnection::shutDown() {
    if (currentTeardownMode() == kTeardownProcessExit) {
        disconnectServer(false);
        worker_.stop();
        return;
    }
    if (worker_.running()) {
        worker_.call([this] { disconnectServer(!dead_.load()); });
        worker_.stop();
    } else if (connected_.load() || !groups_.empty()) {
        disconnectServer(false);
    }
}

void ServerConnection::runTransition(TransitionPlan& plan) {
    if (plan.target == kStateDisconnected) {
        disconnectServer(!dead_.load());
        return;
    }
    if (dead_.load() && connected_.load()) disconnectServer(false);
    if (!connected_.load()) connectServer();
    if (!connected_.load()) {
        ObjectStates::setState(owner_, kStateDisconnected);
        return;
    }
    ObjectStates::setState(owner_, plan.target);
    if (!plan.deep) return;
    for (GroupPlan& entry : plan.groups) {
        if (dead_.load()) break;
        GroupConnection* group = fieldsOf(*entry.group).connection;
        if (group->connected()) {
            group->update(plan.target, entry.items);
            continue;
        }
        const HRESULT hr = group->connect(*this, plan.target, entry.items);
        if (SUCCEEDED(hr)) {
            groups_.push_back(entry.group);
            entry.group = nullptr;  // the reference now belongs to groups_
        }
    }
    if (dead_.load()) disconnectServer(false);
}

void ServerConnection::connectServer() {
    dead_.store(false);
    lastError_.store(S_OK);
    lostResult_.store(S_OK);
    IOPCServer* created = nullptr;
    const auto& settings = ownerFields();
    const HRESULT hr = createServerObject(settings.classId, settings.classContext, widen(settings.node), &created);
    if (FAILED(hr)) {
        lastError_.store(hr);
        return;
    }
    server_.attach(created);

    if (SUCCEEDED(common_.queryFrom(server_.get(), IID_IOPCCommon))) {
        if (ownerFields().hasLocale) common_->SetLocaleID(ownerFields().locale);
        if (ownerFields().hasClientName) {
            const std::wstring name = widen(ownerFields().clientName);
            common_->SetClientName(name.c_str());
        }
    } else {
        common_.reset();
    }
    logon();

    ComPtr<IUnknown> probe;
    if (SUCCEEDED(browse_.queryFrom(server_.get(), IID_IOPCBrowse))) {
        ownerFields().supportedVersion = 0x0300;
    } else {
        browse_.reset();
        if (SUCCEEDED(probe.queryFrom(server_.get(), IID_IOPCItemIO))) {
            ownerFields().supportedVersion = 0x0300;
        } else if (common_ || SUCCEEDED(probe.queryFrom(server_.get(), IID_IOPCItemProperties)) ||
                   SUCCEEDED(probe.queryFrom(server_.get(), IID_IConnectionPointContainer))) {
            ownerFields().supportedVersion = 0x0200;
        } else {
            ownerFields().supportedVersion = 0x0100;
        }
    }
    probe.reset();
    if (FAILED(itemProperties_.queryFrom(server_.get(), IID_IOPCItemProperties))) itemProperties_.reset();
    subscribeShutdown();
    lastReturn_.store(GetTickCount());
    connected_.store(true);
}

void ServerConnection::logon() {
    if (ownerFields().logonUser.empty()) return;
    ComPtr<IOPCSecurityPrivate> security;
    if (FAILED(security.queryFrom(server_.get(), IID_IOPCSecurityPrivate))) return;
    const std::wstring user = widen(ownerFields().logonUser);
    std::wstring password = revealSecret(ownerFields().logonPassword);
    const HRESULT hr = check(security->Logon(user.c_str(), password.c_str()));
    wipeWide(password);
    if (FAILED(hr)) lastError_.store(hr);
}

void ServerConnection::subscribeShutdown() {
    ComPtr<IConnectionPointContainer> container;
    if (FAILED(container.queryFrom(server_.get(), IID_IConnectionPointContainer))) return;
    if (FAILED(container->FindConnectionPoint(IID_IOPCShutdown, shutdownPoint_.put())) || !shutdownPoint_) {
        shutdownPoint_.reset();
        return;
    }
    ShutdownSink* sink = new (std::nothrow) ShutdownSink(this, worker_.outstandingObjects());
    if (!sink) {
        shutdownPoint_.reset();
        return;
    }
    if (FAILED(check(shutdownPoint_->Advise(static_cast<IUnknown*>(sink), &shutdownCookie_)))) {
        sink->close();
        sink->Release();
        shutdownPoint_.reset();
        return;
    }
    shutdownSink_ = sink;
}

void ServerConnection::disconnectServer(bool callServer) {
    const bool processExit = currentTeardownMode() == kTeardownProcessExit;
    const bool call = callServer && !dead_.load() && !processExit;
    // A lost server's items say so, so that a host that only polls does not
    // take them for quiet ones (not in a teardown inside the loader's notification).
    const HRESULT lost =
        dead_.load() && currentTeardownMode() == kTeardownNormal ? static_cast<HRESULT>(lostResult_.load()) : S_OK;
    for (auto it = groups_.rbegin(); it != groups_.rend(); ++it) {
        fieldsOf(**it).connection->disconnect(call && !dead_.load(), lost);
        (*it)->release();
    }
    groups_.clear();
    if (shutdownSink_) {
        if (call && !dead_.load() && shutdownPoint_) shutdownPoint_->Unadvise(shutdownCookie_);
        if (!processExit) {
            shutdownSink_->close();
            if (dead_.load()) shutdownSink_->disconnectFromDeadServer();
            shutdownSink_->Release();
        }
        shutdownSink_ = nullptr;
    }
    drop(shutdownPoint_);
    drop(publicGroups_);
    drop(browse_);
    drop(itemProperties_);
    drop(common_);
    drop(server_);
    connected_.store(false);
    ObjectStates::setState(owner_, kStateDisconnected);
}

HRESULT ServerConnection::check(HRESULT hr) {
    lastReturn_.store(GetTickCount());
    if (isDisconnectionResult(hr)) markDead(hr);
    return hr;
}

void ServerConnection::markDead(HRESULT hr) {
    long none = S_OK;
    lostResult_.compare_exchange_strong(none, hr);
    lastError_.store(hr);
    const bool wasDead = dead_.exchange(true);
    ObjectStates::setState(owner_, kStateDisconnected);
    // A call made on the caller's own thread may be the one that found the
    // server gone: the worker is woken to drop the connection and tell the
    // items, as it does after a request of its own.
    if (!wasDead) worker_.wake();
}

WORD ServerConnection::version() const { return ownerFields().supportedVersion; }

IOPCServerPublicGroups* ServerConnection::publicGroups() {
    if (!publicGroups_ && server_) {
        if (FAILED(publicGroups_.queryFrom(server_.get(), IID_IOPCServerPublicGroups))) publicGroups_.reset();
    }
    return publicGroups_.get();
}

void ServerConnection::onShutdownRequest() {
    // No call into the server from its own callback: mark it gone now (later
    // requests fail at once) and let the worker drop the interfaces.
    markDead(RPC_E_DISCONNECTED);
    worker_.post([] {}, nullptr);
}

DWORD ServerConnection::idle() {
    if (dead_.load() && connected_.load()) disconnectServer(false);
    DWORD wait = INFINITE;
    const DWORD now = GetTickCount();
    for (OpcGroup* group : groups_) {
        const DWORD next = fieldsOf(*group).connection->cyclicTick(now);
        if (next < wait) wait = next;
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
    // failed read would); any other answer shows the server is there.
    OPCSERVERSTATUS* status = nullptr;
    check(server_->GetStatus(&status));
    if (status) {
        CoTaskMemFree(status->szVendorInfo);
        CoTaskMemFree(status);
    }
    return kLivenessIntervalMs;
}

}  // namespace toolkit
