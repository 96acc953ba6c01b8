// OpcRoot: the tree's top, its creator, and the transitions of all servers.
#include <new>

#include "toolkit/connections.h"
#include "toolkit/teardown.h"

namespace toolkit {

namespace {

// The tree's servers, one reference each, taken while the list is walked.
std::vector<OpcServer*> snapshotServers(const ChildList<OpcServer>& list) {
    std::vector<OpcServer*> servers;
    ChildList<OpcServer>::Walk walk(list);
    servers.reserve(walk.size());
    for (OpcServer* server : walk) {
        server->addRef();
        servers.push_back(server);
    }
    return servers;
}

void releaseAll(std::vector<OpcServer*>& servers) {
    for (OpcServer* server : servers) server->release();
    servers.clear();
}

// What a server's worker needs for a transition: its groups and their items
// as they are now, so that the worker never walks a list.
TransitionPlan makePlan(OpcServer* server, int target, bool deep) {
    TransitionPlan plan;
    plan.target = target;
    plan.deep = deep;
    ObjectStates::setTarget(server, target);
    if (!deep) return plan;
    ChildList<OpcGroup>::Walk groups(server->groupList());
    plan.groups.reserve(groups.size());
    for (OpcGroup* group : groups) {
        plan.groups.emplace_back();
        GroupPlan& entry = plan.groups.back();
        group->addRef();
        entry.group = group;
        ObjectStates::setTarget(group, target);
        ChildList<OpcItem>::Walk items(group->itemList());
        entry.items.reserve(items.size());
        for (OpcItem* item : items) {
            item->addRef();
            entry.items.push_back(item);
            ObjectStates::setTarget(item, target);
        }
    }
    return plan;
}

}  // namespace

OpcRoot::OpcRoot() = default;

OpcRoot::~OpcRoot() {
    forgetRoot(this);
    removeAllChildren();
    setCreator(nullptr);
}

HRESULT OpcRoot::initializeRoot(DWORD coinitFlags) {
    const HRESULT hr = CoInitializeEx(nullptr, coinitFlags);
    if (SUCCEEDED(hr)) uninitializeCom_ = true;
    return hr;
}

void OpcRoot::terminateRoot() {
    disconnectAll();
    removeAllChildren();
    if (uninitializeCom_) {
        uninitializeCom_ = false;
        // Never inside the loader's notification: leaving COM there can make
        // COM ask in-process servers whether they unload, and a server that
        // waits for a thread of its own then deadlocks the host's FreeLibrary.
        if (currentTeardownMode() == kTeardownNormal) CoUninitialize();
    }
    setCreator(nullptr);
}

void OpcRoot::setCreator(ObjectCreator* creator) {
    if (creator) creator->addRef();
    ObjectCreator* old = nullptr;
    {
        LockGuard guard(creatorLock_);
        old = creator_;
        creator_ = creator;
    }
    if (old) old->release();
}

ObjectCreator* OpcRoot::getCreator() const {
    LockGuard guard(creatorLock_);
    if (creator_) creator_->addRef();
    return creator_;
}

bool OpcRoot::startAll(bool deep, int wait) { return transitionAll(kStateStarted, deep, wait); }

bool OpcRoot::connectAll(bool deep, int wait) { return transitionAll(kStateConnected, deep, wait); }

namespace {

struct Handed {
    ServerConnection* connection;
    SharedSlot slot;
};

// Waits for every handed transition as long as its server answers; a server
// whose call goes unanswered for the answer time is abandoned and left.
// Window messages are dispatched meanwhile, but not inside the loader's
// notification.
void awaitTransitions(const std::vector<Handed>& handed) {
    const bool dispatch = currentTeardownMode() == kTeardownNormal;
    for (const Handed& h : handed) h.connection->worker().await(h.slot, dispatch);
}

SharedSlot newSlot() {
    try {
        return std::make_shared<RequestSlot>();
    } catch (...) {
        return nullptr;
    }
}

}  // namespace

bool OpcRoot::transitionAll(int target, bool deep, int wait) {
    bool ok = true;
    std::vector<OpcServer*> servers;
    std::vector<Handed> handed;
    try {
        servers = snapshotServers(servers_);
        ObjectStates::setTarget(this, target);
        ObjectStates::setState(this, target);
        handed.reserve(servers.size());
        for (OpcServer* server : servers) {
            // A server abandoned earlier starts over with new connection objects.
            renewIfAbandoned(*server);
            ServerConnection& connection = connectionOf(*server);
            SharedSlot slot = newSlot();
            if (!slot || !connection.hand(makePlan(server, target, deep), slot)) {
                ok = false;
                continue;
            }
            if (wait == -1) handed.push_back(Handed{&connection, std::move(slot)});
        }
    } catch (...) {
        ok = false;
    }
    awaitTransitions(handed);
    releaseAll(servers);
    return ok;
}

bool OpcRoot::disconnectAll() {
    // Disconnecting always waits, as long as each server answers: a worker
    // must not outlive its server's connection, nor the library that unloads
    // after this call.
    bool ok = true;
    std::vector<OpcServer*> servers;
    std::vector<Handed> handed;
    try {
        servers = snapshotServers(servers_);
        ObjectStates::setTarget(this, kStateDisconnected);
        const bool canHand = currentTeardownMode() != kTeardownProcessExit;
        for (OpcServer* server : servers) {
            ObjectStates::setTarget(server, kStateDisconnected);
            ServerConnection& connection = connectionOf(*server);
            if (!canHand || !connection.worker().running() || connection.abandoned()) continue;
            SharedSlot slot = newSlot();
            TransitionPlan plan;
            plan.target = kStateDisconnected;
            plan.deep = true;
            if (slot && connection.hand(std::move(plan), slot)) handed.push_back(Handed{&connection, std::move(slot)});
        }
    } catch (...) {
        ok = false;
    }
    awaitTransitions(handed);
    for (OpcServer* server : servers) connectionOf(*server).shutDown();
    ObjectStates::setState(this, kStateDisconnected);
    releaseAll(servers);
    return ok;
}

void OpcRoot::removeAllItems(bool deep) {
    if (!deep) return;
    std::vector<OpcServer*> servers = snapshotServers(servers_);
    for (OpcServer* server : servers) {
        std::vector<OpcGroup*> groups;
        {
            ChildList<OpcGroup>::Walk walk(server->groupList());
            for (OpcGroup* group : walk) {
                group->addRef();
                groups.push_back(group);
            }
        }
        for (OpcGroup* group : groups) {
            for (OpcItem* item : group->itemList().takeAll()) {
                fieldsOf(*item).parent = nullptr;
                item->release();
            }
            group->release();
        }
    }
    releaseAll(servers);
}

void OpcRoot::removeAllChildren() {
    // A server takes its groups and their items with it.
    for (OpcServer* server : servers_.takeAll()) {
        fieldsOf(*server).parent = nullptr;
        server->release();
    }
}

void OpcRoot::addServer(OpcServer* server) {
    if (!server) return;
    fieldsOf(*server).parent = this;
    servers_.append(server);
}

}  // namespace toolkit
