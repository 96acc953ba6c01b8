// The server object of the simulation server. Which interfaces it answers
// depends on its class (DA 1.0, 2.0 or 3.0).
#pragma once

#include "opc/opc_com.h"
#include "tools/simserver/sim_com.h"
#include "tools/simserver/sim_connection.h"

#include <string>
#include <vector>

namespace sim {

enum class ServerClass { DA10 = 10, DA20 = 20, DA30 = 30 };

class SimServer : public ComObject,
                  public IOPCServer,
                  public IOPCCommon,
                  public IOPCServerPublicGroups,
                  public IOPCBrowseServerAddressSpace,
                  public IOPCItemProperties,
                  public IOPCBrowse,
                  public IOPCItemIO,
                  public IOPCSecurityPrivate,
                  public IConnectionPointContainer {
public:
    explicit SimServer(ServerClass cls);
    ~SimServer() override;

    SIM_IUNKNOWN_METHODS

    // IOPCServer
    HRESULT STDMETHODCALLTYPE AddGroup(LPCWSTR szName, BOOL bActive, DWORD dwRequestedUpdateRate,
                                       OPCHANDLE hClientGroup, LONG* pTimeBias, FLOAT* pPercentDeadband,
                                       DWORD dwLCID, OPCHANDLE* phServerGroup, DWORD* pRevisedUpdateRate,
                                       REFIID riid, LPUNKNOWN* ppUnk) override;
    HRESULT STDMETHODCALLTYPE GetErrorString(HRESULT dwError, LCID dwLocale, LPWSTR* ppString) override;
    HRESULT STDMETHODCALLTYPE GetGroupByName(LPCWSTR szName, REFIID riid, LPUNKNOWN* ppUnk) override;
    HRESULT STDMETHODCALLTYPE GetStatus(OPCSERVERSTATUS** ppServerStatus) override;
    HRESULT STDMETHODCALLTYPE RemoveGroup(OPCHANDLE hServerGroup, BOOL bForce) override;
    HRESULT STDMETHODCALLTYPE CreateGroupEnumerator(OPCENUMSCOPE dwScope, REFIID riid, LPUNKNOWN* ppUnk) override;

    // IOPCCommon
    HRESULT STDMETHODCALLTYPE SetLocaleID(LCID dwLcid) override;
    HRESULT STDMETHODCALLTYPE GetLocaleID(LCID* pdwLcid) override;
    HRESULT STDMETHODCALLTYPE QueryAvailableLocaleIDs(DWORD* pdwCount, LCID** pdwLcid) override;
    HRESULT STDMETHODCALLTYPE GetErrorString(HRESULT dwError, LPWSTR* ppString) override;
    HRESULT STDMETHODCALLTYPE SetClientName(LPCWSTR szName) override;

    // IOPCServerPublicGroups
    HRESULT STDMETHODCALLTYPE GetPublicGroupByName(LPCWSTR szName, REFIID riid, LPUNKNOWN* ppUnk) override;
    HRESULT STDMETHODCALLTYPE RemovePublicGroup(OPCHANDLE hServerGroup, BOOL bForce) override;

    // IOPCBrowseServerAddressSpace (flat, or hierarchical by '.' when
    // sim_set_hierarchical_browse is on)
    HRESULT STDMETHODCALLTYPE QueryOrganization(OPCNAMESPACETYPE* pNameSpaceType) override;
    HRESULT STDMETHODCALLTYPE ChangeBrowsePosition(OPCBROWSEDIRECTION dwBrowseDirection, LPCWSTR szString) override;
    HRESULT STDMETHODCALLTYPE BrowseOPCItemIDs(OPCBROWSETYPE dwBrowseFilterType, LPCWSTR szFilterCriteria,
                                               VARTYPE vtDataTypeFilter, DWORD dwAccessRightsFilter,
                                               LPENUMSTRING* ppIEnumString) override;
    HRESULT STDMETHODCALLTYPE GetItemID(LPWSTR szItemDataID, LPWSTR* szItemID) override;
    HRESULT STDMETHODCALLTYPE BrowseAccessPaths(LPCWSTR szItemID, LPENUMSTRING* ppIEnumString) override;

    // IOPCItemProperties
    HRESULT STDMETHODCALLTYPE QueryAvailableProperties(LPWSTR szItemID, DWORD* pdwCount, DWORD** ppPropertyIDs,
                                                       LPWSTR** ppDescriptions, VARTYPE** ppvtDataTypes) override;
    HRESULT STDMETHODCALLTYPE GetItemProperties(LPWSTR szItemID, DWORD dwCount, DWORD* pdwPropertyIDs,
                                                VARIANT** ppvData, HRESULT** ppErrors) override;
    HRESULT STDMETHODCALLTYPE LookupItemIDs(LPWSTR szItemID, DWORD dwCount, DWORD* pdwPropertyIDs,
                                            LPWSTR** ppszNewItemIDs, HRESULT** ppErrors) override;

    // IOPCBrowse (hierarchical by '.')
    HRESULT STDMETHODCALLTYPE GetProperties(DWORD dwItemCount, LPWSTR* pszItemIDs, BOOL bReturnPropertyValues,
                                            DWORD dwPropertyCount, DWORD* pdwPropertyIDs,
                                            OPCITEMPROPERTIES** ppItemProperties) override;
    HRESULT STDMETHODCALLTYPE Browse(LPWSTR szItemID, LPWSTR* pszContinuationPoint, DWORD dwMaxElementsReturned,
                                     OPCBROWSEFILTER dwBrowseFilter, LPWSTR szElementNameFilter,
                                     LPWSTR szVendorFilter, BOOL bReturnAllProperties, BOOL bReturnPropertyValues,
                                     DWORD dwPropertyCount, DWORD* pdwPropertyIDs, BOOL* pbMoreElements,
                                     DWORD* pdwCount, OPCBROWSEELEMENT** ppBrowseElements) override;

    // IOPCItemIO
    HRESULT STDMETHODCALLTYPE Read(DWORD dwCount, LPCWSTR* pszItemIDs, DWORD* pdwMaxAge, VARIANT** ppvValues,
                                   WORD** ppwQualities, FILETIME** ppftTimeStamps, HRESULT** ppErrors) override;
    HRESULT STDMETHODCALLTYPE WriteVQT(DWORD dwCount, LPCWSTR* pszItemIDs, OPCITEMVQT* pItemVQT,
                                       HRESULT** ppErrors) override;

    // IOPCSecurityPrivate
    HRESULT STDMETHODCALLTYPE IsAvailablePriv(BOOL* pbAvailable) override;
    HRESULT STDMETHODCALLTYPE Logon(LPCWSTR szUserID, LPCWSTR szPassword) override;
    HRESULT STDMETHODCALLTYPE Logoff() override;

    // IConnectionPointContainer (IOPCShutdown)
    HRESULT STDMETHODCALLTYPE EnumConnectionPoints(IEnumConnectionPoints** ppEnum) override;
    HRESULT STDMETHODCALLTYPE FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP) override;

    // --- used by the rest of the server (lock held unless stated) ---
    int serial() const { return serial_; }
    ServerClass serverClass() const { return class_; }
    const char* className() const;
    bool atLeast(ServerClass c) const { return static_cast<int>(class_) >= static_cast<int>(c); }
    bool dead() const { return dead_; }
    void noteDataSent() { lastUpdate_ = now(); }
    // Calls the shutdown sink (without the lock), then marks the server and
    // its groups dead and drops every sink.
    void shutdown(const std::wstring& reason);
    // Alive again after a reset (groups stay dead).
    void revive() { dead_ = false; }
    // The group leaves this server's list (RemoveGroup, server release).
    void forgetGroup(SimGroup* group);
    bool nameTaken(const std::wstring& name, const SimGroup* except) const;
    // Creates a group owned (held) by this server.
    HRESULT createGroup(const std::wstring& name, bool active, DWORD rate, OPCHANDLE hClient, LONG bias,
                        float deadband, LCID lcid, bool isPublic, SimGroup** out);
    // A group name not used yet ("Group<n>").
    std::wstring inventName() const;

private:
    HRESULT removeGroup(OPCHANDLE hServerGroup, BOOL bForce, bool publicOnly, CallScope& call);
    SimGroup* findGroup(OPCHANDLE handle) const;
    // The last group named `name` among the public or the private groups; lock held.
    SimGroup* findGroupByName(LPCWSTR name, bool publicGroup) const;
    // The GetGroupByName answer: `found` (held by the caller, released here) as riid.
    static HRESULT handOutGroup(SimGroup* found, REFIID riid, LPUNKNOWN* ppUnk);

    int serial_;
    ServerClass class_;
    bool dead_ = false;
    LCID lcid_ = LOCALE_SYSTEM_DEFAULT;
    std::wstring clientName_;
    std::wstring user_;
    std::wstring browsePosition_;  // IOPCBrowseServerAddressSpace, hierarchical: the branch ID, L"" = root
    FILETIME startTime_;
    FILETIME lastUpdate_{};
    std::vector<SimGroup*> groups_;  // held
    ConnectionPoint shutdownPoint_;
};

// Text of a result code; empty if unknown.
std::wstring errorText(HRESULT code);

// The properties of an item: IDs, descriptions and types, in ID order.
struct PropertyInfo {
    DWORD id;
    const wchar_t* description;
    VARTYPE vt;
};
std::vector<PropertyInfo> itemProperties(const Item& item, bool withDa3);
// The value of one property of an item (lock held).
HRESULT propertyValue(const Item& item, DWORD id, bool withDa3, VARIANT& out);

}  // namespace sim
