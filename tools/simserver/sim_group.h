// The group object of the simulation server: its items, state, synchronous
// and asynchronous I/O, and the data changes the server thread sends.
#pragma once

#include "opc/opc_com.h"
#include "tools/simserver/sim_com.h"
#include "tools/simserver/sim_connection.h"

#include <map>
#include <string>
#include <vector>

namespace sim {

class SimServer;

struct GroupItem {
    OPCHANDLE hServer = 0;
    OPCHANDLE hClient = 0;
    ItemPtr item;
    std::wstring accessPath;
    bool active = true;
    VARTYPE requestedVt = VT_EMPTY;
    bool hasDeadband = false;
    float deadband = 0.0f;
    bool sent = false;  // false: the next cycle sends this item
    Variant lastValue;
    WORD lastQuality = 0;
};

// One callback to make on the server thread, built under the lock and
// called without it.
struct Delivery {
    enum Kind { DataChange, ReadComplete, WriteComplete, CancelComplete } kind = DataChange;
    IOPCDataCallback* sink = nullptr;  // AddRef'ed
    DWORD transid = 0;
    OPCHANDLE hGroup = 0;
    std::vector<OPCHANDLE> handles;
    std::vector<Variant> values;
    std::vector<WORD> qualities;
    std::vector<FILETIME> times;
    std::vector<HRESULT> errors;
    // A value of the data change is a held callback's (sim_callback_hold.h):
    // armed while the sink runs. +0, alive while `values` holds it.
    IUnknown* heldValue = nullptr;
    // Calls and releases the sink; false when the callback was dropped
    // instead (callbacks silenced).
    bool call();
};

// An asynchronous transaction waiting for the server thread.
struct AsyncJob {
    enum Kind { Read, Write, Refresh, ReadMaxAge, WriteVQT, RefreshMaxAge, Cancelled } kind = Read;
    SimGroup* group = nullptr;  // held while queued
    DWORD cancelId = 0;
    DWORD transid = 0;
    OPCDATASOURCE source = OPC_DS_DEVICE;
    DWORD maxAge = 0;
    std::vector<OPCHANDLE> handles;
    std::vector<Variant> values;
    std::vector<OPCITEMVQT> vqts;  // vDataValue unused; see values
    std::vector<DWORD> maxAges;
    unsigned long long due = 0;  // engine milliseconds
};

class SimGroup : public ComObject,
                 public IOPCItemMgt,
                 public IOPCGroupStateMgt2,
                 public IOPCPublicGroupStateMgt,
                 public IOPCSyncIO2,
                 public IOPCAsyncIO3,
                 public IOPCItemDeadbandMgt,
                 public IConnectionPointContainer {
public:
    SimGroup(SimServer* server, const std::wstring& name, bool active, DWORD rate, OPCHANDLE hClient, LONG bias,
             float deadband, LCID lcid, bool isPublic);
    // The fastest update rate and keep-alive time (ms).
    static constexpr DWORD kFastestRate = 10;
    ~SimGroup() override;

    SIM_IUNKNOWN_METHODS

    // IOPCItemMgt
    HRESULT STDMETHODCALLTYPE AddItems(DWORD dwCount, OPCITEMDEF* pItemArray, OPCITEMRESULT** ppAddResults,
                                       HRESULT** ppErrors) override;
    HRESULT STDMETHODCALLTYPE ValidateItems(DWORD dwCount, OPCITEMDEF* pItemArray, BOOL bBlobUpdate,
                                            OPCITEMRESULT** ppValidationResults, HRESULT** ppErrors) override;
    HRESULT STDMETHODCALLTYPE RemoveItems(DWORD dwCount, OPCHANDLE* phServer, HRESULT** ppErrors) override;
    HRESULT STDMETHODCALLTYPE SetActiveState(DWORD dwCount, OPCHANDLE* phServer, BOOL bActive,
                                             HRESULT** ppErrors) override;
    HRESULT STDMETHODCALLTYPE SetClientHandles(DWORD dwCount, OPCHANDLE* phServer, OPCHANDLE* phClient,
                                               HRESULT** ppErrors) override;
    HRESULT STDMETHODCALLTYPE SetDatatypes(DWORD dwCount, OPCHANDLE* phServer, VARTYPE* pRequestedDatatypes,
                                           HRESULT** ppErrors) override;
    HRESULT STDMETHODCALLTYPE CreateEnumerator(REFIID riid, LPUNKNOWN* ppUnk) override;

    // IOPCGroupStateMgt / IOPCGroupStateMgt2
    HRESULT STDMETHODCALLTYPE GetState(DWORD* pUpdateRate, BOOL* pActive, LPWSTR* ppName, LONG* pTimeBias,
                                       FLOAT* pPercentDeadband, DWORD* pLCID, OPCHANDLE* phClientGroup,
                                       OPCHANDLE* phServerGroup) override;
    HRESULT STDMETHODCALLTYPE SetState(DWORD* pRequestedUpdateRate, DWORD* pRevisedUpdateRate, BOOL* pActive,
                                       LONG* pTimeBias, FLOAT* pPercentDeadband, DWORD* pLCID,
                                       OPCHANDLE* phClientGroup) override;
    HRESULT STDMETHODCALLTYPE SetName(LPCWSTR szName) override;
    HRESULT STDMETHODCALLTYPE CloneGroup(LPCWSTR szName, REFIID riid, LPUNKNOWN* ppUnk) override;
    HRESULT STDMETHODCALLTYPE SetKeepAlive(DWORD dwKeepAliveTime, DWORD* pdwRevisedKeepAliveTime) override;
    HRESULT STDMETHODCALLTYPE GetKeepAlive(DWORD* pdwKeepAliveTime) override;

    // IOPCPublicGroupStateMgt
    HRESULT STDMETHODCALLTYPE GetState(BOOL* pPublic) override;
    HRESULT STDMETHODCALLTYPE MoveToPublic() override;

    // IOPCSyncIO / IOPCSyncIO2
    HRESULT STDMETHODCALLTYPE Read(OPCDATASOURCE dwSource, DWORD dwCount, OPCHANDLE* phServer,
                                   OPCITEMSTATE** ppItemValues, HRESULT** ppErrors) override;
    HRESULT STDMETHODCALLTYPE Write(DWORD dwCount, OPCHANDLE* phServer, VARIANT* pItemValues,
                                    HRESULT** ppErrors) override;
    HRESULT STDMETHODCALLTYPE ReadMaxAge(DWORD dwCount, OPCHANDLE* phServer, DWORD* pdwMaxAge, VARIANT** ppvValues,
                                         WORD** ppwQualities, FILETIME** ppftTimeStamps, HRESULT** ppErrors) override;
    HRESULT STDMETHODCALLTYPE WriteVQT(DWORD dwCount, OPCHANDLE* phServer, OPCITEMVQT* pItemVQT,
                                       HRESULT** ppErrors) override;

    // IOPCAsyncIO2 / IOPCAsyncIO3
    HRESULT STDMETHODCALLTYPE Read(DWORD dwCount, OPCHANDLE* phServer, DWORD dwTransactionID, DWORD* pdwCancelID,
                                   HRESULT** ppErrors) override;
    HRESULT STDMETHODCALLTYPE Write(DWORD dwCount, OPCHANDLE* phServer, VARIANT* pItemValues, DWORD dwTransactionID,
                                    DWORD* pdwCancelID, HRESULT** ppErrors) override;
    HRESULT STDMETHODCALLTYPE Refresh2(OPCDATASOURCE dwSource, DWORD dwTransactionID, DWORD* pdwCancelID) override;
    HRESULT STDMETHODCALLTYPE Cancel2(DWORD dwCancelID) override;
    HRESULT STDMETHODCALLTYPE SetEnable(BOOL bEnable) override;
    HRESULT STDMETHODCALLTYPE GetEnable(BOOL* pbEnable) override;
    HRESULT STDMETHODCALLTYPE ReadMaxAge(DWORD dwCount, OPCHANDLE* phServer, DWORD* pdwMaxAge, DWORD dwTransactionID,
                                         DWORD* pdwCancelID, HRESULT** ppErrors) override;
    HRESULT STDMETHODCALLTYPE WriteVQT(DWORD dwCount, OPCHANDLE* phServer, OPCITEMVQT* pItemVQT,
                                       DWORD dwTransactionID, DWORD* pdwCancelID, HRESULT** ppErrors) override;
    HRESULT STDMETHODCALLTYPE RefreshMaxAge(DWORD dwMaxAge, DWORD dwTransactionID, DWORD* pdwCancelID) override;

    // IOPCItemDeadbandMgt
    HRESULT STDMETHODCALLTYPE SetItemDeadband(DWORD dwCount, OPCHANDLE* phServer, FLOAT* pPercentDeadband,
                                              HRESULT** ppErrors) override;
    HRESULT STDMETHODCALLTYPE GetItemDeadband(DWORD dwCount, OPCHANDLE* phServer, FLOAT** ppPercentDeadband,
                                              HRESULT** ppErrors) override;
    HRESULT STDMETHODCALLTYPE ClearItemDeadband(DWORD dwCount, OPCHANDLE* phServer, HRESULT** ppErrors) override;

    // IConnectionPointContainer (IOPCDataCallback)
    HRESULT STDMETHODCALLTYPE EnumConnectionPoints(IEnumConnectionPoints** ppEnum) override;
    HRESULT STDMETHODCALLTYPE FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP) override;

    // --- used by the server object and the server thread (lock held) ---
    SimServer* server() const { return server_; }
    int serverSerial() const { return serverSerial_; }
    const char* serverClass() const { return serverClass_; }
    const std::wstring& name() const { return name_; }
    OPCHANDLE serverHandle() const { return hServerGroup_; }
    DWORD updateRate() const { return updateRate_; }
    bool isPublic() const { return public_; }
    bool removed() const { return removed_; }
    // The server dropped the group (RemoveGroup or server gone).
    void markRemoved();
    // The server shut down: every later call is refused.
    void markDead() { dead_ = true; }
    void disconnectSink() { dataPoint_.disconnect(); }
    bool dead() const { return dead_; }
    // Adds items by ID (public groups); lock held.
    void addItemsById(const std::vector<std::wstring>& ids);
    // The next cycle sends the address-space item again, changed or not
    // (if the group holds it); lock held.
    void resendItem(const Item* item);
    // Builds the data change due at `nowMs` (or now if forced); false if none.
    bool collectDataChange(unsigned long long nowMs, bool force, Delivery& out);
    // Runs a queued transaction; false if no callback is to be made.
    bool runJob(AsyncJob& job, Delivery& out);
    void onAdvise();

private:
    GroupItem* findItem(OPCHANDLE h);
    // Notes the item IDs of `handles` in the call's record ("" for a handle
    // that names no item); takes the lock.
    void recordItemIds(CallScope& call, DWORD count, const OPCHANDLE* handles);
    HRESULT validate(const OPCITEMDEF& def, OPCITEMRESULT& result, ItemPtr* item) const;
    // Reads one item (device or cache) into value/quality/time; returns the
    // per-item error. `asCallback` rules out injected read failures? No: all reads.
    HRESULT readItem(GroupItem& gi, bool device, VARIANT& value, WORD& quality, FILETIME& time);
    // CONNECT_E_NOCONNECTION without an advised callback.
    HRESULT checkAsync(DWORD* pdwCancelID);
    HRESULT validateHandles(DWORD count, const OPCHANDLE* handles, HRESULT* errors, std::vector<OPCHANDLE>& valid,
                            std::vector<DWORD>& indexes);
    void fillRefresh(Delivery& out, bool device);
    bool valueChanged(const GroupItem& gi, const VARIANT& value) const;
    static DWORD reviseRate(DWORD requested);
    int level() const { return level_; }

    SimServer* server_;
    int serverSerial_;
    const char* serverClass_;
    int level_;  // 10, 20 or 30
    bool dead_ = false;
    std::wstring name_;
    OPCHANDLE hServerGroup_;
    OPCHANDLE hClientGroup_;
    bool active_;
    DWORD updateRate_;
    LONG timeBias_;
    float deadband_;
    LCID lcid_;
    DWORD keepAlive_ = 0;
    bool enabled_ = true;
    bool public_;
    bool removed_ = false;
    std::map<OPCHANDLE, GroupItem> items_;
    ConnectionPoint dataPoint_;
    unsigned long long nextUpdateMs_ = 0;
    unsigned long long lastCallbackMs_ = 0;
};

}  // namespace sim
