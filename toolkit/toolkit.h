// The OPC DA client toolkit: a tree of reference-counted objects (one root,
// its servers, their groups, their items) that connects to OPC DA 1.0, 2.05a
// and 3.0 servers over the standard COM interfaces and keeps each item's
// latest value, quality, timestamp and read/write results in its ItemCache.
//
// Conventions
// - Every object is reference counted. A function that returns an object
//   pointer documented "+1" hands the caller one reference to release.
// - Target states: 0 disconnected, 1 connected (groups inactive), 3 started
//   (connected, groups and items active).
// - Failures that cannot travel in a result (memory exhaustion, malformed
//   archive data) raise toolkit::ToolkitError; nothing else is thrown.
// - Threads: every COM call into a server runs on that server's own worker
//   thread in the multithreaded apartment, whatever thread asks for it (a
//   caller's apartment does not matter, and none is entered or left on a
//   caller's thread). A worker keeps the library that contains the toolkit
//   loaded while it runs (see setTeardownMode). Synchronous reads and writes
//   are delivered to the items' setters on the worker before the request
//   returns; data changes and asynchronous completions reach the setters on
//   the toolkit's and COM's threads.
// - Waiting: no call of the toolkit waits for a server longer than the answer
//   time (setAnswerTime). A call into a server left unanswered that long makes
//   the server silent: see setAnswerTime.
// - Locks: a child list is locked while a ChildList::Walk of it lives. The
//   data path (callbacks reaching the setters) never takes a child-list lock,
//   and the toolkit holds none of its locks across a COM call into a server,
//   so a caller may walk lists and make requests at the same time, and a
//   worker left waiting in a silent server holds nothing anybody needs.
#pragma once

#include <windows.h>
#include <ole2.h>
#include <oleauto.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "toolkit/codepage.h"
#include "toolkit/format.h"
#include "toolkit/small_vector.h"
#include "toolkit/toolkit_error.h"
#include "toolkit/toolkit_text.h"
#include "toolkit/values.h"

namespace toolkit {

class OpcRoot;
class OpcServer;
class OpcGroup;
class OpcItem;
class ObjectCreator;
class ToolkitArchive;  // toolkit/archive.h

// Target and current states of servers, groups and items.
enum ObjectState : int {
    kStateDisconnected = 0,
    kStateConnected = 1,
    kStateStarted = 3,
};

// In-process, local and remote server: the class context a new server has.
constexpr DWORD kDefaultClassContext = CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER;

// Max age values for reads.
constexpr DWORD kMaxAgeCache = 0xFFFFFFFF;   // any cached value will do
constexpr DWORD kMaxAgeDevice = 0;           // read from the device

// ---------------------------------------------------------------------------
// Locks

// A recursive lock. lock() waits at most timeoutMs milliseconds; INFINITE
// (-1) waits without limit. Returns true when the lock is held.
class RecursiveLock {
public:
    RecursiveLock() noexcept;
    // A lock that two threads hand back and forth often, each holding it
    // briefly: a waiter tries spinCount times on a multiprocessor before it
    // blocks (a blocked wait costs a kernel wake-up, tens of microseconds
    // under Wine).
    explicit RecursiveLock(DWORD spinCount) noexcept;
    ~RecursiveLock();
    RecursiveLock(const RecursiveLock&) = delete;
    RecursiveLock& operator=(const RecursiveLock&) = delete;

    bool lock(DWORD timeoutMs = INFINITE);
    void unlock();
    // True when the calling thread holds the lock (false while another
    // thread holds it or nobody does).
    bool heldByCurrentThread() const;
    // Called by a thread that has just let the lock go and will take it
    // again soon (a delivery between two chunks): while another thread waits
    // in lock(), spins briefly (at most some tens of microseconds) so that the
    // waiter gets the lock first instead of finding it taken again.
    void giveWay() const;

private:
    CRITICAL_SECTION section_;
    std::atomic<long> waiters_{0};  // threads inside lock() that did not get it at once
};

class LockGuard {
public:
    explicit LockGuard(RecursiveLock& lock) : lock_(lock) { lock_.lock(INFINITE); }
    ~LockGuard() { lock_.unlock(); }
    LockGuard(const LockGuard&) = delete;
    LockGuard& operator=(const LockGuard&) = delete;

private:
    RecursiveLock& lock_;
};

// ---------------------------------------------------------------------------
// Reference counting

class OpcObject {
public:
    long addRef();
    long release();  // deletes the object when the last reference goes

    // The state the object is in now (0, 1 or 3).
    int getObjectState() const { return state_.load(std::memory_order_acquire); }
    // The state the last transition asked for.
    int getTargetState() const { return targetState_.load(std::memory_order_acquire); }

protected:
    OpcObject();
    virtual ~OpcObject();
    OpcObject(const OpcObject&) = delete;
    OpcObject& operator=(const OpcObject&) = delete;

    std::atomic<long> refs_;
    std::atomic<int> state_;
    std::atomic<int> targetState_;
    friend class ObjectStates;  // the toolkit's transitions set the states
};

// A parent's list of children. The parent holds one reference to each child.
// Walk locks the list for as long as it lives; walks nest (the lock is
// recursive) and end in reverse order.
template <class T>
class ChildList {
public:
    class Walk {
    public:
        explicit Walk(const ChildList& list) : list_(list) { list_.lock_.lock(INFINITE); }
        ~Walk() { list_.lock_.unlock(); }
        Walk(const Walk&) = delete;
        Walk& operator=(const Walk&) = delete;

        T* const* begin() const { return list_.items_.data(); }
        T* const* end() const { return list_.items_.data() + list_.items_.size(); }
        std::size_t size() const { return list_.items_.size(); }
        T* operator[](std::size_t i) const { return list_.items_[i]; }

    private:
        const ChildList& list_;
    };

    ChildList() = default;
    ChildList(const ChildList&) = delete;
    ChildList& operator=(const ChildList&) = delete;

    std::size_t count() const {
        LockGuard guard(lock_);
        return items_.size();
    }

    // Toolkit-internal changes of the list.
    void append(T* child) {
        child->addRef();
        LockGuard guard(lock_);
        try {
            items_.push_back(child);
        } catch (...) {
            child->release();
            throw ToolkitError::outOfMemory();
        }
    }
    // Empties the list and hands its references to the caller.
    std::vector<T*> takeAll() {
        LockGuard guard(lock_);
        std::vector<T*> taken;
        taken.swap(items_);
        return taken;
    }
    // Removes one child and hands its reference to the caller; false if absent.
    bool remove(T* child) {
        LockGuard guard(lock_);
        for (auto it = items_.begin(); it != items_.end(); ++it) {
            if (*it == child) {
                items_.erase(it);
                return true;
            }
        }
        return false;
    }

private:
    mutable RecursiveLock lock_;
    std::vector<T*> items_;
};

// A list of items handed to OpcGroup::readItems and writeItems. It holds one
// reference to each item it carries; an entry of a write may carry its own
// value, which that write sends instead of the item's write value, so that
// callers writing the same item at once each send exactly their own.
class ObjectList {
public:
    ObjectList() = default;
    ~ObjectList();
    ObjectList(const ObjectList&) = delete;
    ObjectList& operator=(const ObjectList&) = delete;

    void clear();
    void add(OpcItem* item);  // throws ToolkitError::outOfMemory
    // An entry with its own write value (copied); throws outOfMemory.
    void add(OpcItem* item, const VARIANT& value);
    std::size_t size() const { return entries_.size(); }
    bool empty() const { return entries_.empty(); }
    OpcItem* operator[](std::size_t i) const { return entries_[i].item; }
    // The entry's own write value; null when it has none.
    const VARIANT* value(std::size_t i) const { return entries_[i].hasValue ? &entries_[i].value : nullptr; }
    // Exchanges the entries (and the references and values they hold).
    void swap(ObjectList& other);

private:
    struct Entry {
        OpcItem* item;
        VARIANT value;
        bool hasValue;
    };
    // A single item's request (the common case) allocates nothing.
    SmallVector<Entry, 2> entries_;
};

// ---------------------------------------------------------------------------
// The item cache

// What the toolkit knows of an item: the latest value, quality, timestamp,
// read result and write result, plus the value the next write sends. The five
// setters are virtual so that a derived item can watch every change; the
// toolkit calls them only through updateCache and completeWrite.
class ItemCache {
public:
    ItemCache();
    virtual ~ItemCache();
    ItemCache(const ItemCache&) = delete;
    ItemCache& operator=(const ItemCache&) = delete;

    HRESULT getReadResult() const { return readResult_.load(std::memory_order_acquire); }
    WORD getQuality() const { return quality_.load(std::memory_order_acquire); }
    FILETIME getTimeStamp() const;
    // Copies the value into *out (cleared first) under objectLock.
    HRESULT getValue(VARIANT* out) const;
    HRESULT getWriteResult() const { return writeResult_.load(std::memory_order_acquire); }

    // Stores a copy of the value the next write without values of its own sends.
    HRESULT setWriteValue(const VARIANT* value);
    HRESULT getWriteValue(VARIANT* out) const;

    // Each returns 1. The base versions store the field (the value under
    // objectLock).
    virtual int setReadResult(HRESULT result);
    virtual int setQuality(WORD quality);
    virtual int setTimeStamp(const FILETIME* timestamp);
    virtual int setValue(const VARIANT* value);
    virtual int setWriteResult(HRESULT result);

    // Every read and data change for the item: applyUpdate, which in the base
    // runs beginUpdate, setReadResult; then, only when the read result is not
    // a failure, setQuality, setTimeStamp (when a timestamp was delivered)
    // and setValue; endUpdate.
    void updateCache(HRESULT readResult, const VARIANT* value, WORD quality, const FILETIME* timestamp);
    // Every write completion: setWriteResult.
    void completeWrite(HRESULT writeResult);
    // A failure of the item's subscription or of its whole server rather than
    // of one read, as one update: beginUpdate, setReadResult(failure); when
    // the connection to the server was lost also setQuality (BAD, comm
    // failure), setTimeStamp (now) and setValue (VT_EMPTY: no value is known
    // any more); endUpdate.
    void updateFailure(HRESULT failure, bool connectionLost);
    // An item that gets no value at all, as one update: setReadResult(failure),
    // setQuality(quality), setTimeStamp(now), setValue(VT_EMPTY). For a
    // server that could not be reached or fell silent, and an item its
    // server refused.
    void updateUnavailable(HRESULT failure, WORD quality);

    // The lock that guards the value fields.
    RecursiveLock& objectLock() const { return objectLock_; }

protected:
    // The whole of one updateCache. A derived item that watches changes may
    // do in one pass what the setters do one field at a time; it stores the
    // same fields by the same rules, and throws nothing.
    virtual void applyUpdate(HRESULT readResult, const VARIANT* value, WORD quality, const FILETIME* timestamp);

    // Around the setters of one update, so that a derived item can make
    // the whole update a single step for those who read it (the setters
    // neither throw nor return early between them). The base does nothing.
    virtual void beginUpdate() {}
    virtual void endUpdate() {}

    // Plain stores for setters that decide themselves when to store.
    void storeReadResult(HRESULT result) { readResult_.store(result, std::memory_order_release); }
    void storeQuality(WORD quality) { quality_.store(quality, std::memory_order_release); }
    void storeTimeStamp(const FILETIME* timestamp);
    // Copies the value in while holding objectLock.
    HRESULT storeValue(const VARIANT* value);
    // Both under one hold of objectLock; a null argument leaves its field.
    // For a derived item whose stores are all made under a lock of its own
    // that its readers take too: when the stored value and the new one both
    // fit in their VARIANT (variantIsFlat), objectLock is not taken, so a
    // reader under objectLock alone may see a mix of the old and the new
    // value and timestamp (never memory being freed).
    HRESULT storeTimeStampAndValue(const FILETIME* timestamp, const VARIANT* value);
    void storeWriteResult(HRESULT result) { writeResult_.store(result, std::memory_order_release); }

    // Read by derived change tests and snapshots; written only through the
    // stores above. Without objectLock only where every store of them is
    // made under a lock the reader holds.
    const VARIANT& cachedValue() const { return value_; }
    const FILETIME& cachedTimeStamp() const { return timestamp_; }

private:
    mutable RecursiveLock objectLock_;
    VARIANT value_;
    VARIANT writeValue_;
    FILETIME timestamp_;
    // Read without objectLock by whoever polls the item, on any thread.
    std::atomic<HRESULT> readResult_;
    std::atomic<HRESULT> writeResult_;
    std::atomic<WORD> quality_;
};

// ---------------------------------------------------------------------------
// Items

class OpcItem : public OpcObject, public ItemCache {
public:
    void setItemId(const char* itemId);
    void setAccessPath(const char* accessPath);
    void setRequestedType(VARTYPE type);
    // Refused (false) outside 0.0 to 100.0.
    bool setItemDeadband(float percent);

    const char* getItemId() const;
    const char* getAccessPath() const;
    VARTYPE getRequestedType() const;
    // What the server reported at AddItems; VT_EMPTY and 0 until then, and for
    // an item the server refused.
    VARTYPE getCanonicalDataType() const;
    DWORD getAccessRights() const;

    // +1; null when the item belongs to no group.
    OpcGroup* getParent() const;

    // Reads or writes this one item through its group: asynchronously when the
    // group's retrieval mode is 1, else synchronously. E_FAIL without a group;
    // otherwise the group's result, S_FALSE replaced by the item's own. An
    // asynchronous request returns when the server has accepted it; its
    // outcome (also a per-item failure) reaches the setters later. A
    // disconnected server gives the result that disconnected it (for example
    // RPC_E_DISCONNECTED, or why it could not be created), else E_FAIL.
    HRESULT readItem(DWORD maxAge);
    // Sends the item's write value (value only).
    HRESULT writeItem();
    // Sends this value (value only); the item's write value is left alone.
    HRESULT writeItem(const VARIANT& value);

protected:
    // Items are made by an ObjectCreator for a group; the group adds them.
    explicit OpcItem(OpcGroup* parent);
    ~OpcItem() override;
    friend class ObjectCreator;
    friend class OpcGroup;

private:
    // The item's settings, its group and the connection's bookkeeping, kept
    // by the toolkit (toolkit/toolkit_internal.h).
    struct Fields;
    std::unique_ptr<Fields> fields_;
    friend Fields& fieldsOf(const OpcItem& item);
};

// ---------------------------------------------------------------------------
// Groups

class OpcGroup : public OpcObject {
public:
    // Refused (false) when empty or when another group of the same server has
    // the name already.
    bool setName(const char* name);
    const char* getGroupName() const;

    void setUpdateRate(DWORD ms);
    DWORD getUpdateRate() const;
    void setTimeBias(LONG minutes);
    // Refused (false) outside 0.0 to 100.0; the group then keeps no dead band.
    bool setDeadband(float percent);
    void setLocaleId(LCID locale);
    void setKeepAlive(DWORD ms);
    void setFlags(DWORD flags);
    DWORD flags() const;

    // 1 private (IOPCServer::AddGroup), 2 public (GetPublicGroupByName);
    // any other kind makes the group's connection fail.
    void setGroupKind(BYTE kind);
    BYTE groupKind() const;
    // 1 callbacks, 2 cyclic reads at the update rate, other: no updates.
    void setRetrievalMode(BYTE mode);
    BYTE retrievalMode() const;

    // Makes an item through the root's ObjectCreator and adds it. +1. An item
    // added to a connected group reaches the server at the next startAll or
    // connectAll; so do changed group and item settings after a reconnect.
    OpcItem* addItem(const char* itemId, VARTYPE requestedType, const char* accessPath);
    ChildList<OpcItem>& itemList();
    const ChildList<OpcItem>& itemList() const;

    // +1; null when the group belongs to no server.
    OpcServer* getParent() const;

    // One request for the listed items (all of this group, else E_INVALIDARG):
    // asynchronous when the retrieval mode is 1 and the server has
    // IOPCAsyncIO2, else synchronous. An empty list gives S_OK and makes no
    // request. Items the server refused at AddItems are not sent; they get
    // their AddItems error and the request gives S_FALSE. A synchronous read
    // uses IOPCSyncIO2::ReadMaxAge on a 3.0 server, else IOPCSyncIO::Read from
    // the cache for max age 0xFFFFFFFF and from the device otherwise; an
    // asynchronous one IOPCAsyncIO3::ReadMaxAge or IOPCAsyncIO2::Read (device).
    HRESULT readItems(ObjectList& items, DWORD maxAge);
    HRESULT writeItems(ObjectList& items);

protected:
    explicit OpcGroup(OpcServer* parent);
    ~OpcGroup() override;
    friend class ObjectCreator;
    friend class OpcServer;

private:
    // The group's settings, its server, its items and its connection, kept by
    // the toolkit (toolkit/toolkit_internal.h).
    struct Fields;
    std::unique_ptr<Fields> fields_;
    friend Fields& fieldsOf(const OpcGroup& group);
};

// ---------------------------------------------------------------------------
// Servers

// One property of an item, as queryAvailableProperties and readProperties
// give it.
struct ItemProperty {
    DWORD id = 0;
    VARTYPE dataType = VT_EMPTY;
    std::string description;
    VARIANT value;      // VT_EMPTY until read
    HRESULT error = S_OK;

    ItemProperty();
    ~ItemProperty();
    ItemProperty(const ItemProperty& other);
    ItemProperty& operator=(const ItemProperty& other);
};

// Tells one connection of a server from the next. A server's worker starts a
// new run whenever the server is connected anew (after a disconnect, or once
// it was given up as silent), and whatever it answers within one run carries
// the same ConnectionRun. Empty: no connection answered.
class ConnectionRun {
public:
    ConnectionRun() = default;
    explicit ConnectionRun(std::weak_ptr<void> run) : run_(std::move(run)) {}
    bool empty() const { return sameAs(ConnectionRun()); }
    // The same run, or both empty. (A run that has ended stays itself: it
    // is never taken for a later one.)
    bool sameAs(const ConnectionRun& other) const {
        return !run_.owner_before(other.run_) && !other.run_.owner_before(run_);
    }

private:
    std::weak_ptr<void> run_;
};

class OpcServer : public OpcObject {
public:
    // The name by which item paths and lists address this server.
    void setServerName(const char* name);
    const char* getServerName() const;
    // The computer that runs the server; empty = this computer.
    void setNodeName(const char* node);
    const char* getNodeName() const;
    void setClassId(const CLSID& classId);
    const CLSID& getClassId() const;
    void setClassContext(DWORD context);
    DWORD getClassContext() const;
    // Sent with IOPCCommon::SetClientName / SetLocaleID when connecting.
    void setClientName(const char* name);
    void setLocaleId(LCID locale);
    // When the user is not empty, the server is logged on with
    // IOPCSecurityPrivate::Logon while it connects. The password is kept only
    // as long as needed and never logged.
    void setLogonUser(const char* user);
    void setLogonPassword(const char* password);
    void setFlags(DWORD flags);
    DWORD flags() const;

    // Makes a private group through the root's ObjectCreator and adds it.
    // A null or empty name, or one taken, gives a generated unique name.
    // Null pointers leave time bias, dead band and locale unset. +1.
    OpcGroup* addGroup(const char* name, DWORD updateRate, const LONG* timeBias, const float* deadband,
                       const LCID* locale);
    ChildList<OpcGroup>& groupList();
    const ChildList<OpcGroup>& groupList() const;

    // +1; null when the server belongs to no root.
    OpcRoot* getParent() const;

    // 0x0100, 0x0200 or 0x0300 once connected (the newest interfaces the
    // server answers); 0 before.
    WORD supportedVersion() const;

    // Property ids (no values) of one item: IOPCBrowse::GetProperties on a
    // 3.0 server, IOPCItemProperties::QueryAvailableProperties on 2.0.
    HRESULT queryAvailableProperties(const char* itemId, std::vector<ItemProperty>& properties);
    // Reads the value and error of each listed property.
    HRESULT readProperties(const char* itemId, std::vector<ItemProperty>& properties);
    // The connection that answers now: asked of the server's worker, which
    // does not call the server for it. Empty when the server is not connected
    // or its worker is silent; waits only while the worker answers.
    ConnectionRun connectionRun();

protected:
    explicit OpcServer(OpcRoot* parent);
    ~OpcServer() override;
    friend class ObjectCreator;
    friend class OpcRoot;

private:
    // The server's settings, its root, its groups and its connection, kept by
    // the toolkit (toolkit/toolkit_internal.h).
    struct Fields;
    std::unique_ptr<Fields> fields_;
    friend Fields& fieldsOf(const OpcServer& server);
};

// One property of many items of one server, for readPropertyOfItems.
struct ItemsPropertyRequest {
    OpcServer* server = nullptr;  // the caller's reference
    DWORD propertyId = 0;
    std::vector<std::string> itemIds;
    // Out, one per item ID: the property's value and its error (a failure
    // when the value was not read; the value is then VT_EMPTY).
    std::vector<ItemProperty> results;
    // Out: the connection that answered; empty when none did.
    ConnectionRun answeredBy;
};

// The most item IDs one request of readPropertyOfItems names: one call of a
// server that is slow to look its items up stays well within the answer
// time, and its answer stays small for a proxy; across processes larger
// chunks gain little (bench/item_list).
constexpr std::size_t kItemsPerPropertyRequest = 1000;

// Reads the property of every request's items, the servers all at the same
// time: a DA 3.0 server is asked with IOPCBrowse::GetProperties for up to
// kItemsPerPropertyRequest items at once, a DA 2.0 server with
// IOPCItemProperties::GetItemProperties item by item; a DA 1.0 server, one
// that is not connected and a request without a server are not asked. Every
// call runs on the server's worker; the caller waits for each server only
// while it answers (a silent server's items get RPC_E_TIMEOUT). Never throws.
void readPropertyOfItems(std::vector<ItemsPropertyRequest>& requests);

// ---------------------------------------------------------------------------
// The object factory

// Makes the tree's objects. A library derives from it to make its own item
// class; the root holds the creator set with setCreator.
class ObjectCreator : public OpcObject {
public:
    ObjectCreator();
    // Each returns a new object with one reference for the caller, not yet in
    // any list; memory exhaustion raises ToolkitError::outOfMemory.
    virtual OpcServer* createServer(OpcRoot* root);
    virtual OpcGroup* createGroup(OpcServer* server);
    virtual OpcItem* createItem(OpcGroup* group);

protected:
    ~ObjectCreator() override;
};

// ---------------------------------------------------------------------------
// The root

class OpcRoot : public OpcObject {
public:
    // CoInitializeEx on the calling thread (flags 0 = COINIT_MULTITHREADED);
    // when it succeeds, terminateRoot uninitialises COM again, except in a
    // teardown inside the loader's notification.
    HRESULT initializeRoot(DWORD coinitFlags);
    // Disconnects, removes every server with its groups and items, uninitialises
    // COM if initializeRoot did, and drops the creator.
    void terminateRoot();

    void setCreator(ObjectCreator* creator);  // the root keeps its own reference
    ObjectCreator* getCreator() const;        // +1

    // Runs the root's transition on the calling thread and hands each server's
    // (deep: with its groups and items) to that server's worker; with wait -1
    // waits for all of them, dispatching window messages meanwhile. Fails only
    // when a server's transition cannot be handed to its worker or memory runs
    // out; a server that cannot be reached does not fail it.
    bool startAll(bool deep, int wait);
    // The same to state 1: servers connected, groups and items added but
    // inactive (no data changes). startAll afterwards activates them.
    bool connectAll(bool deep, int wait);
    // The whole tree to state 0: unadvises, removes items and groups, releases
    // every interface and ends each server's worker. Always waits, since no
    // worker may outlive the connection it serves, but for a server only as
    // long as it answers (see setAnswerTime).
    bool disconnectAll();

    // Removes the items of every group (deep) and then every server.
    void removeAllItems(bool deep);
    // Removes every server, with its groups and their items.
    void removeAllChildren();

    void addServer(OpcServer* server);  // the root keeps its own reference
    ChildList<OpcServer>& serverList() { return servers_; }
    const ChildList<OpcServer>& serverList() const { return servers_; }

    // Replaces the tree with the servers, groups and items of a toolkit
    // archive (loading mode). 1 on success; 0 when a server or group record
    // fails, reading stopping there. Short data raises "Serialization error".
    int restoreArchive(ToolkitArchive& archive);

protected:
    OpcRoot();
    ~OpcRoot() override;
    friend OpcRoot* getRoot();

private:
    bool transitionAll(int target, bool deep, int wait);

    ChildList<OpcServer> servers_;
    ObjectCreator* creator_ = nullptr;
    bool uninitializeCom_ = false;
    mutable RecursiveLock creatorLock_;
};

// ---------------------------------------------------------------------------
// Process-wide services

// Starts the toolkit's services. Nothing of the toolkit uses Windows Sockets
// (COM's remote calls bring their own), so none are started.
void startToolkit();
// Ends them.
void stopToolkit();
// The one root; +1.
OpcRoot* getRoot();

// How a teardown that runs inside the loader's detach notification must
// behave: kTeardownLoaderLock waits for nothing that needs the loader lock
// (no thread exits are awaited, COM is not left);
// kTeardownProcessExit waits for nothing at all and makes no COM calls (the
// other threads are gone already).
//
// A library that links the toolkit is never unloaded while the toolkit works
// in it: each server's worker thread holds a reference to the library from
// its start until it ends, and a worker ends only after a disconnect and
// after its server has released the callback objects it was given (a server
// that keeps them keeps the library loaded until the process ends). A host's
// FreeLibrary while servers are connected therefore leaves the library
// loaded and working; its detach runs once every worker has finished, so a
// detach on FreeLibrary meets no worker and no server call is made in it.
enum TeardownMode : int {
    kTeardownNormal = 0,
    kTeardownLoaderLock = 1,
    kTeardownProcessExit = 2,
};
void setTeardownMode(TeardownMode mode);

// The answer time: how long the toolkit waits for one call into a server
// to return. A call that takes longer makes the server silent: its worker is
// abandoned (left to finish its call alone), every item of the server gets
// read result RPC_E_TIMEOUT with quality BAD comm failure (one update, as
// for a lost server), the call's caller and every later request get
// RPC_E_TIMEOUT at once, and nothing the server answers afterwards reaches
// an item. The server is treated as lost from then on: the next transition
// (startAll, connectAll) connects it again with new connection objects. No
// call of the toolkit waits for a server longer than this: requests,
// transitions, disconnects and a server's release all wait only while the
// server answers. Values below the shortest are raised to it, above the
// longest cut to it; returns the previous answer time. Any thread.
constexpr DWORD kDefaultAnswerTimeMs = 10000;
constexpr DWORD kShortestAnswerTimeMs = 100;
constexpr DWORD kLongestAnswerTimeMs = 3600000;
DWORD setAnswerTime(DWORD ms);
DWORD answerTime();

// A lock the toolkit holds while it delivers a server's callback to the
// items: a data change or read completion of a group, a cyclic read of a
// group, and a group's failure, in chunks of 64 items (kDeliveryChunk in
// toolkit/delivery_lock.h), around the items' updateCache and updateFailure
// calls, and across the delivery of a request's results and of a server's
// failures (an abandonment, a loss). Null (the start, and after stopToolkit)
// for none: the toolkit then uses a lock of its own, which orders every
// delivery against an abandonment. A library whose
// setters all take one lock gives it here: a callback of n items then takes
// it n/64 times, not n times, and whoever reads the items under that lock
// sees each chunk as one step (not the whole callback: between two chunks a
// reader may run, and sees the first items of the callback stored and the
// later ones not yet). A setter can tell that it runs inside a delivery by
// RecursiveLock::heldByCurrentThread. The lock comes before every lock the
// setters take. Between two chunks the delivery lets the lock go and gives
// way to a thread waiting for it (RecursiveLock::giveWay), so whoever else
// takes it waits at most for one chunk: 64 item updates (tens of
// nanoseconds each for numbers in the simulation server's process under
// Wine, more for long strings and arrays, which are copied).
void setDeliveryLock(RecursiveLock* lock);

// Live toolkit objects and worker threads, for checking that a teardown left
// nothing behind.
struct ToolkitCounters {
    long objects;
    long workerThreads;
};
ToolkitCounters toolkitCounters();

}  // namespace toolkit
