// The baseline: the least a client can do with a data change, subscribed to
// groups of the simulation server directly over COM. Each value (VariantCopy),
// quality and timestamp goes into a flat array indexed by client handle (the
// item's position in the list given to connect), and the item's version is
// published (one plain release store), which is what a thread that polls the
// array needs to see the change.
#pragma once

#include <windows.h>

#include <atomic>
#include <string>
#include <vector>

#include "opc/opc_com.h"

struct BareEntry {
    VARIANT value;
    WORD quality;
    FILETIME timestamp;
};

// Called by the sink on the server's callback thread once per data change,
// after all its items were stored: how many, and the time-stamp counter
// (bench::ticks) read before the first and after the last. The only
// bookkeeping on the server's thread: two counter readings a callback.
using BareObserver = void (*)(void* context, DWORD count, unsigned long long startTicks,
                              unsigned long long endTicks);

class BareClient {
public:
    // Connects to the class, adds active groups of at most itemsPerGroup items
    // each (0: one group for all) at the update rate, and advises the sink on
    // every group, as a client that subscribes does. False with a reason when
    // any step fails. classContext: CLSCTX_LOCAL_SERVER for simserver.exe.
    bool connect(const CLSID& classId, const std::vector<std::wstring>& itemIds, const char** problem,
                 size_t itemsPerGroup = 0, DWORD updateRateMs = 3600000,
                 DWORD classContext = CLSCTX_INPROC_SERVER);
    void setActive(bool active);
    void disconnect();
    long long delivered() const;
    const std::vector<BareEntry>& entries() const;
    // The number of the data change that last stored the item at `index`
    // (0 before the first); read with acquire, so the entry it stored is
    // visible after it.
    unsigned version(size_t index) const;
    // One synchronous read (IOPCSyncIO::Read) or write of the item at `index`
    // of the list given to connect, made on the calling thread.
    HRESULT readOne(size_t index, OPCDATASOURCE source);
    // The same through IOPCSyncIO2::ReadMaxAge (a DA 3.0 server; E_NOINTERFACE
    // on others), as a client that reads by max age does.
    HRESULT readOneMaxAge(size_t index, DWORD maxAge);
    HRESULT writeOne(size_t index, const VARIANT& value);
    // Null for none; may be changed while connected.
    void setObserver(BareObserver observer, void* context);

private:
    struct Group {
        IOPCItemMgt* items = nullptr;
        IConnectionPoint* point = nullptr;
        DWORD cookie = 0;
        OPCHANDLE serverGroup = 0;
        std::vector<OPCHANDLE> handles;
        size_t first = 0;
        IOPCSyncIO* io = nullptr;
        IOPCSyncIO2* io2 = nullptr;  // null below DA 3.0
    };
    Group* groupOf(size_t index, OPCHANDLE* handle);
    bool addGroup(const std::vector<std::wstring>& itemIds, size_t first, size_t count, DWORD updateRateMs,
                  const char** problem);

    IOPCServer* server_ = nullptr;
    std::vector<Group> groups_;
    class BareSink* sink_ = nullptr;
    BareObserver observer_ = nullptr;
    void* observerContext_ = nullptr;
};
