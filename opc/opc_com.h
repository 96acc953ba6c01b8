// OPC DA COM interfaces (Data Access 1.0, 2.05a and 3.0, Common, Security),
// declared by this project for C++ with mingw-w64 or a Windows compiler.
//
// Interfaces are C++ structs with pure virtual STDMETHODCALLTYPE methods in
// exact vtable order (slot 3 is each interface's first own method).
// IID_xxx / CATID_xxx are C++17 inline constants, usable from any translation
// unit without a separate definition; with mingw, __uuidof(IOPCServer) and
// IID_PPV_ARGS work as well.
//
// Memory rules every implementation and caller follows:
//  - [out] arrays, strings and nested pointers are allocated by the callee
//    with CoTaskMemAlloc and freed by the caller with CoTaskMemFree; returned
//    VARIANTs are VariantClear'ed before their array is freed.
//  - On a FAILED result every out pointer is NULL.
//  - S_FALSE from a list method means: done, some entries have errors.
//  - [in] memory stays the caller's; callback arguments stay the server's.
//  - Strings passed in are never NULL; L"" means "none" or "default".
// Data types, constants and result codes are in opc_com_types.h.
#pragma once

#include "opc_com_types.h"

// ---------------------------------------------------------------------------
// Interface and category IDs
// ---------------------------------------------------------------------------

struct IOPCServer;
struct IOPCServerPublicGroups;
struct IOPCBrowseServerAddressSpace;
struct IOPCGroupStateMgt;
struct IOPCGroupStateMgt2;
struct IOPCPublicGroupStateMgt;
struct IOPCSyncIO;
struct IOPCSyncIO2;
struct IOPCAsyncIO;
struct IOPCAsyncIO2;
struct IOPCAsyncIO3;
struct IOPCItemMgt;
struct IOPCItemDeadbandMgt;
struct IOPCItemSamplingMgt;
struct IOPCDataCallback;
struct IOPCItemProperties;
struct IOPCBrowse;
struct IOPCItemIO;
struct IEnumOPCItemAttributes;
struct IOPCCommon;
struct IOPCShutdown;
struct IOPCServerList;
struct IOPCServerList2;
struct IOPCEnumGUID;
struct IOPCSecurityNT;
struct IOPCSecurityPrivate;

// Declares IID_<itf> and, with mingw, its __uuidof.
#if defined(__MINGW32__) && defined(__CRT_UUID_DECL)
#define OPC_COM_UUIDOF(itf, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8) \
    __CRT_UUID_DECL(itf, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8)
#else
#define OPC_COM_UUIDOF(itf, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8)
#endif
#define OPC_COM_IID(itf, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8)                  \
    inline constexpr IID IID_##itf = {l, w1, w2, {b1, b2, b3, b4, b5, b6, b7, b8}}; \
    OPC_COM_UUIDOF(itf, l, w1, w2, b1, b2, b3, b4, b5, b6, b7, b8)

OPC_COM_IID(IOPCServer, 0x39C13A4D, 0x011E, 0x11D0, 0x96, 0x75, 0x00, 0x20, 0xAF, 0xD8, 0xAD, 0xB3)
OPC_COM_IID(IOPCServerPublicGroups, 0x39C13A4E, 0x011E, 0x11D0, 0x96, 0x75, 0x00, 0x20, 0xAF, 0xD8, 0xAD, 0xB3)
OPC_COM_IID(IOPCBrowseServerAddressSpace, 0x39C13A4F, 0x011E, 0x11D0, 0x96, 0x75, 0x00, 0x20, 0xAF, 0xD8, 0xAD, 0xB3)
OPC_COM_IID(IOPCGroupStateMgt, 0x39C13A50, 0x011E, 0x11D0, 0x96, 0x75, 0x00, 0x20, 0xAF, 0xD8, 0xAD, 0xB3)
OPC_COM_IID(IOPCGroupStateMgt2, 0x8E368666, 0xD72E, 0x4F78, 0x87, 0xED, 0x64, 0x76, 0x11, 0xC6, 0x1C, 0x9F)
OPC_COM_IID(IOPCPublicGroupStateMgt, 0x39C13A51, 0x011E, 0x11D0, 0x96, 0x75, 0x00, 0x20, 0xAF, 0xD8, 0xAD, 0xB3)
OPC_COM_IID(IOPCSyncIO, 0x39C13A52, 0x011E, 0x11D0, 0x96, 0x75, 0x00, 0x20, 0xAF, 0xD8, 0xAD, 0xB3)
OPC_COM_IID(IOPCSyncIO2, 0x730F5F0F, 0x55B1, 0x4C81, 0x9E, 0x18, 0xFF, 0x8A, 0x09, 0x04, 0xE1, 0xFA)
OPC_COM_IID(IOPCAsyncIO, 0x39C13A53, 0x011E, 0x11D0, 0x96, 0x75, 0x00, 0x20, 0xAF, 0xD8, 0xAD, 0xB3)
OPC_COM_IID(IOPCAsyncIO2, 0x39C13A71, 0x011E, 0x11D0, 0x96, 0x75, 0x00, 0x20, 0xAF, 0xD8, 0xAD, 0xB3)
OPC_COM_IID(IOPCAsyncIO3, 0x0967B97B, 0x36EF, 0x423E, 0xB6, 0xF8, 0x6B, 0xFF, 0x1E, 0x40, 0xD3, 0x9D)
OPC_COM_IID(IOPCItemMgt, 0x39C13A54, 0x011E, 0x11D0, 0x96, 0x75, 0x00, 0x20, 0xAF, 0xD8, 0xAD, 0xB3)
OPC_COM_IID(IOPCItemDeadbandMgt, 0x5946DA93, 0x8B39, 0x4EC8, 0xAB, 0x3D, 0xAA, 0x73, 0xDF, 0x5B, 0xC8, 0x6F)
OPC_COM_IID(IOPCItemSamplingMgt, 0x3E22D313, 0xF08B, 0x41A5, 0x86, 0xC8, 0x95, 0xE9, 0x5C, 0xB4, 0x9F, 0xFC)
OPC_COM_IID(IOPCDataCallback, 0x39C13A70, 0x011E, 0x11D0, 0x96, 0x75, 0x00, 0x20, 0xAF, 0xD8, 0xAD, 0xB3)
OPC_COM_IID(IOPCItemProperties, 0x39C13A72, 0x011E, 0x11D0, 0x96, 0x75, 0x00, 0x20, 0xAF, 0xD8, 0xAD, 0xB3)
OPC_COM_IID(IOPCBrowse, 0x39227004, 0xA18F, 0x4B57, 0x8B, 0x0A, 0x52, 0x35, 0x67, 0x0F, 0x44, 0x68)
OPC_COM_IID(IOPCItemIO, 0x85C0B427, 0x2893, 0x4CBC, 0xBD, 0x78, 0xE5, 0xFC, 0x51, 0x46, 0xF0, 0x8F)
OPC_COM_IID(IEnumOPCItemAttributes, 0x39C13A55, 0x011E, 0x11D0, 0x96, 0x75, 0x00, 0x20, 0xAF, 0xD8, 0xAD, 0xB3)
OPC_COM_IID(IOPCCommon, 0xF31DFDE2, 0x07B6, 0x11D2, 0xB2, 0xD8, 0x00, 0x60, 0x08, 0x3B, 0xA1, 0xFB)
OPC_COM_IID(IOPCShutdown, 0xF31DFDE1, 0x07B6, 0x11D2, 0xB2, 0xD8, 0x00, 0x60, 0x08, 0x3B, 0xA1, 0xFB)
OPC_COM_IID(IOPCServerList, 0x13486D50, 0x4821, 0x11D2, 0xA4, 0x94, 0x3C, 0xB3, 0x06, 0xC1, 0x00, 0x00)
OPC_COM_IID(IOPCServerList2, 0x9DD0B56C, 0xAD9E, 0x43EE, 0x83, 0x05, 0x48, 0x7F, 0x31, 0x88, 0xBF, 0x7A)
OPC_COM_IID(IOPCEnumGUID, 0x55C382C8, 0x21C7, 0x4E88, 0x96, 0xC1, 0xBE, 0xCF, 0xB1, 0xE3, 0xF4, 0x83)
OPC_COM_IID(IOPCSecurityNT, 0x7AA83A01, 0x6C77, 0x11D3, 0x84, 0xF9, 0x00, 0x00, 0x86, 0x30, 0xA3, 0x8B)
OPC_COM_IID(IOPCSecurityPrivate, 0x7AA83A02, 0x6C77, 0x11D3, 0x84, 0xF9, 0x00, 0x00, 0x86, 0x30, 0xA3, 0x8B)

// Component categories a DA server registers under
// CLSID\{clsid}\Implemented Categories.
inline constexpr CATID CATID_OPCDAServer10 = {0x63D5F430, 0xCFE4, 0x11D1, {0xB2, 0xC8, 0x00, 0x60, 0x08, 0x3B, 0xA1, 0xFB}};
inline constexpr CATID CATID_OPCDAServer20 = {0x63D5F432, 0xCFE4, 0x11D1, {0xB2, 0xC8, 0x00, 0x60, 0x08, 0x3B, 0xA1, 0xFB}};
inline constexpr CATID CATID_OPCDAServer30 = {0xCC603642, 0x66D7, 0x48F1, {0xB6, 0x9A, 0xB6, 0x25, 0xE7, 0x36, 0x52, 0xD7}};
inline constexpr CATID CATID_XMLDAServer10 = {0x3098EDA4, 0xA006, 0x48B2, {0xA2, 0x7F, 0x24, 0x74, 0x53, 0x95, 0x94, 0x08}};

// The server-list component (OpcEnum, ProgID "OPC.ServerList.1") that
// enumerates servers by category, locally or on another machine.
inline constexpr CLSID CLSID_OpcServerList = {0x13486D51, 0x4821, 0x11D2, {0xA4, 0x94, 0x3C, 0xB3, 0x06, 0xC1, 0x00, 0x00}};

// ---------------------------------------------------------------------------
// Server object
// ---------------------------------------------------------------------------

// The main server interface (all versions).
struct IOPCServer : public IUnknown {
    // Creates a private group; szName L"" lets the server invent a name.
    // NULL pTimeBias = server's zone bias, NULL pPercentDeadband = 0.
    // OPC_S_UNSUPPORTEDRATE when the rate was revised, OPC_E_DUPLICATENAME.
    virtual HRESULT STDMETHODCALLTYPE AddGroup(LPCWSTR szName, BOOL bActive, DWORD dwRequestedUpdateRate,
                                               OPCHANDLE hClientGroup, LONG* pTimeBias, FLOAT* pPercentDeadband,
                                               DWORD dwLCID, OPCHANDLE* phServerGroup, DWORD* pRevisedUpdateRate,
                                               REFIID riid, LPUNKNOWN* ppUnk) = 0;
    // Text of any result code; caller frees *ppString.
    virtual HRESULT STDMETHODCALLTYPE GetErrorString(HRESULT dwError, LCID dwLocale, LPWSTR* ppString) = 0;
    // One of this client's private groups by name.
    virtual HRESULT STDMETHODCALLTYPE GetGroupByName(LPCWSTR szName, REFIID riid, LPUNKNOWN* ppUnk) = 0;
    // Caller frees (*ppServerStatus)->szVendorInfo, then *ppServerStatus.
    virtual HRESULT STDMETHODCALLTYPE GetStatus(OPCSERVERSTATUS** ppServerStatus) = 0;
    // OPC_S_INUSE while interfaces of the group are still held (unless bForce).
    virtual HRESULT STDMETHODCALLTYPE RemoveGroup(OPCHANDLE hServerGroup, BOOL bForce) = 0;
    // riid IID_IEnumString (names) or IID_IEnumUnknown (groups); S_FALSE = empty.
    virtual HRESULT STDMETHODCALLTYPE CreateGroupEnumerator(OPCENUMSCOPE dwScope, REFIID riid, LPUNKNOWN* ppUnk) = 0;
};

// Locale, error texts and client name (2.0 and later).
struct IOPCCommon : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE SetLocaleID(LCID dwLcid) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetLocaleID(LCID* pdwLcid) = 0;
    // Caller frees *pdwLcid.
    virtual HRESULT STDMETHODCALLTYPE QueryAvailableLocaleIDs(DWORD* pdwCount, LCID** pdwLcid) = 0;
    // Uses the locale set by SetLocaleID; caller frees *ppString.
    virtual HRESULT STDMETHODCALLTYPE GetErrorString(HRESULT dwError, LPWSTR* ppString) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetClientName(LPCWSTR szName) = 0;
};

// Public groups held by the server for all clients.
struct IOPCServerPublicGroups : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetPublicGroupByName(LPCWSTR szName, REFIID riid, LPUNKNOWN* ppUnk) = 0;
    // Same lifetime rules as IOPCServer::RemoveGroup; built-in groups give E_FAIL.
    virtual HRESULT STDMETHODCALLTYPE RemovePublicGroup(OPCHANDLE hServerGroup, BOOL bForce) = 0;
};

// Address-space browsing of 1.0 and 2.0 servers. The browse position belongs
// to the server object.
struct IOPCBrowseServerAddressSpace : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE QueryOrganization(OPCNAMESPACETYPE* pNameSpaceType) = 0;
    // E_FAIL on a flat space or UP from the root; TO with L"" = root.
    virtual HRESULT STDMETHODCALLTYPE ChangeBrowsePosition(OPCBROWSEDIRECTION dwBrowseDirection,
                                                           LPCWSTR szString) = 0;
    // S_FALSE = empty enumerator; caller frees each string it fetches.
    virtual HRESULT STDMETHODCALLTYPE BrowseOPCItemIDs(OPCBROWSETYPE dwBrowseFilterType, LPCWSTR szFilterCriteria,
                                                       VARTYPE vtDataTypeFilter, DWORD dwAccessRightsFilter,
                                                       LPENUMSTRING* ppIEnumString) = 0;
    // Fully qualified ID of a name at the current position; caller frees *szItemID.
    virtual HRESULT STDMETHODCALLTYPE GetItemID(LPWSTR szItemDataID, LPWSTR* szItemID) = 0;
    // E_NOTIMPL when the server has no access paths.
    virtual HRESULT STDMETHODCALLTYPE BrowseAccessPaths(LPCWSTR szItemID, LPENUMSTRING* ppIEnumString) = 0;
};

// Item properties (2.0 style).
struct IOPCItemProperties : public IUnknown {
    // Caller frees each description, then the three arrays.
    virtual HRESULT STDMETHODCALLTYPE QueryAvailableProperties(LPWSTR szItemID, DWORD* pdwCount,
                                                               DWORD** ppPropertyIDs, LPWSTR** ppDescriptions,
                                                               VARTYPE** ppvtDataTypes) = 0;
    // Per property OPC_E_INVALID_PID; S_FALSE if any failed.
    virtual HRESULT STDMETHODCALLTYPE GetItemProperties(LPWSTR szItemID, DWORD dwCount, DWORD* pdwPropertyIDs,
                                                        VARIANT** ppvData, HRESULT** ppErrors) = 0;
    // Item IDs under which properties can be read as items; IDs 1 to 8 fail.
    virtual HRESULT STDMETHODCALLTYPE LookupItemIDs(LPWSTR szItemID, DWORD dwCount, DWORD* pdwPropertyIDs,
                                                    LPWSTR** ppszNewItemIDs, HRESULT** ppErrors) = 0;
};

// Browsing and properties of 3.0 servers. Note the vtable order:
// GetProperties comes before Browse.
struct IOPCBrowse : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetProperties(DWORD dwItemCount, LPWSTR* pszItemIDs,
                                                    BOOL bReturnPropertyValues, DWORD dwPropertyCount,
                                                    DWORD* pdwPropertyIDs, OPCITEMPROPERTIES** ppItemProperties) = 0;
    // szItemID L"" = root; continuation point L"" first, caller frees the one returned.
    virtual HRESULT STDMETHODCALLTYPE Browse(LPWSTR szItemID, LPWSTR* pszContinuationPoint,
                                             DWORD dwMaxElementsReturned, OPCBROWSEFILTER dwBrowseFilter,
                                             LPWSTR szElementNameFilter, LPWSTR szVendorFilter,
                                             BOOL bReturnAllProperties, BOOL bReturnPropertyValues,
                                             DWORD dwPropertyCount, DWORD* pdwPropertyIDs, BOOL* pbMoreElements,
                                             DWORD* pdwCount, OPCBROWSEELEMENT** ppBrowseElements) = 0;
};

// Group-less reads and writes by item ID (3.0).
struct IOPCItemIO : public IUnknown {
    // MaxAge 0 = device, 0xFFFFFFFF = cache.
    virtual HRESULT STDMETHODCALLTYPE Read(DWORD dwCount, LPCWSTR* pszItemIDs, DWORD* pdwMaxAge, VARIANT** ppvValues,
                                           WORD** ppwQualities, FILETIME** ppftTimeStamps, HRESULT** ppErrors) = 0;
    virtual HRESULT STDMETHODCALLTYPE WriteVQT(DWORD dwCount, LPCWSTR* pszItemIDs, OPCITEMVQT* pItemVQT,
                                               HRESULT** ppErrors) = 0;
};

// Shutdown notice, implemented by the client and advised on the server
// object's connection point.
struct IOPCShutdown : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE ShutdownRequest(LPCWSTR szReason) = 0;
};

// Windows (NT) security of a server.
struct IOPCSecurityNT : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE IsAvailableNT(BOOL* pbAvailable) = 0;
    virtual HRESULT STDMETHODCALLTYPE QueryMinImpersonationLevel(DWORD* pdwMinImpLevel) = 0;
    virtual HRESULT STDMETHODCALLTYPE ChangeUser() = 0;
};

// Server-private credentials.
struct IOPCSecurityPrivate : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE IsAvailablePriv(BOOL* pbAvailable) = 0;
    // OPC_E_PRIVATE_ACTIVE while a private session is active.
    virtual HRESULT STDMETHODCALLTYPE Logon(LPCWSTR szUserID, LPCWSTR szPassword) = 0;
    virtual HRESULT STDMETHODCALLTYPE Logoff() = 0;
};

// ---------------------------------------------------------------------------
// Group object
// ---------------------------------------------------------------------------

// Group state (all versions).
struct IOPCGroupStateMgt : public IUnknown {
    // All eight out pointers must be valid; caller frees *ppName.
    virtual HRESULT STDMETHODCALLTYPE GetState(DWORD* pUpdateRate, BOOL* pActive, LPWSTR* ppName, LONG* pTimeBias,
                                               FLOAT* pPercentDeadband, DWORD* pLCID, OPCHANDLE* phClientGroup,
                                               OPCHANDLE* phServerGroup) = 0;
    // NULL in-pointers leave that part unchanged; pRevisedUpdateRate is always required.
    virtual HRESULT STDMETHODCALLTYPE SetState(DWORD* pRequestedUpdateRate, DWORD* pRevisedUpdateRate, BOOL* pActive,
                                               LONG* pTimeBias, FLOAT* pPercentDeadband, DWORD* pLCID,
                                               OPCHANDLE* phClientGroup) = 0;
    // OPC_E_DUPLICATENAME.
    virtual HRESULT STDMETHODCALLTYPE SetName(LPCWSTR szName) = 0;
    // The clone starts inactive, with new handles and no connections.
    virtual HRESULT STDMETHODCALLTYPE CloneGroup(LPCWSTR szName, REFIID riid, LPUNKNOWN* ppUnk) = 0;
};

// Keep-alive callbacks (3.0).
struct IOPCGroupStateMgt2 : public IOPCGroupStateMgt {
    // 0 = no keep-alive; OPC_S_UNSUPPORTEDRATE when revised.
    virtual HRESULT STDMETHODCALLTYPE SetKeepAlive(DWORD dwKeepAliveTime, DWORD* pdwRevisedKeepAliveTime) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetKeepAlive(DWORD* pdwKeepAliveTime) = 0;
};

// Public-group state of a group.
struct IOPCPublicGroupStateMgt : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE GetState(BOOL* pPublic) = 0;
    // OPC_E_DUPLICATENAME if a public group has this name.
    virtual HRESULT STDMETHODCALLTYPE MoveToPublic() = 0;
};

// Items of a group.
struct IOPCItemMgt : public IUnknown {
    // S_FALSE = some items failed (see ppErrors); caller frees each pBlob, then both arrays.
    virtual HRESULT STDMETHODCALLTYPE AddItems(DWORD dwCount, OPCITEMDEF* pItemArray, OPCITEMRESULT** ppAddResults,
                                               HRESULT** ppErrors) = 0;
    // As AddItems without changing the group; blobs only if bBlobUpdate.
    virtual HRESULT STDMETHODCALLTYPE ValidateItems(DWORD dwCount, OPCITEMDEF* pItemArray, BOOL bBlobUpdate,
                                                    OPCITEMRESULT** ppValidationResults, HRESULT** ppErrors) = 0;
    virtual HRESULT STDMETHODCALLTYPE RemoveItems(DWORD dwCount, OPCHANDLE* phServer, HRESULT** ppErrors) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetActiveState(DWORD dwCount, OPCHANDLE* phServer, BOOL bActive,
                                                     HRESULT** ppErrors) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetClientHandles(DWORD dwCount, OPCHANDLE* phServer, OPCHANDLE* phClient,
                                                       HRESULT** ppErrors) = 0;
    // Per item OPC_E_BADTYPE / OPC_E_INVALIDHANDLE.
    virtual HRESULT STDMETHODCALLTYPE SetDatatypes(DWORD dwCount, OPCHANDLE* phServer, VARTYPE* pRequestedDatatypes,
                                                   HRESULT** ppErrors) = 0;
    // riid IID_IEnumOPCItemAttributes; S_FALSE = no items.
    virtual HRESULT STDMETHODCALLTYPE CreateEnumerator(REFIID riid, LPUNKNOWN* ppUnk) = 0;
};

// Items of a group as OPCITEMATTRIBUTES.
struct IEnumOPCItemAttributes : public IUnknown {
    // Caller frees szAccessPath, szItemID, pBlob, VariantClear(vEUInfo) per element, then the array.
    virtual HRESULT STDMETHODCALLTYPE Next(ULONG celt, OPCITEMATTRIBUTES** ppItemArray, ULONG* pceltFetched) = 0;
    virtual HRESULT STDMETHODCALLTYPE Skip(ULONG celt) = 0;
    virtual HRESULT STDMETHODCALLTYPE Reset() = 0;
    virtual HRESULT STDMETHODCALLTYPE Clone(IEnumOPCItemAttributes** ppEnumItemAttributes) = 0;
};

// Synchronous reads and writes (all versions).
struct IOPCSyncIO : public IUnknown {
    // S_FALSE if any item failed; caller VariantClears each value, frees both arrays.
    virtual HRESULT STDMETHODCALLTYPE Read(OPCDATASOURCE dwSource, DWORD dwCount, OPCHANDLE* phServer,
                                           OPCITEMSTATE** ppItemValues, HRESULT** ppErrors) = 0;
    virtual HRESULT STDMETHODCALLTYPE Write(DWORD dwCount, OPCHANDLE* phServer, VARIANT* pItemValues,
                                            HRESULT** ppErrors) = 0;
};

// Synchronous reads by age and value/quality/time writes (3.0).
struct IOPCSyncIO2 : public IOPCSyncIO {
    // MaxAge 0 = device, 0xFFFFFFFF = cache; caller frees all four arrays.
    virtual HRESULT STDMETHODCALLTYPE ReadMaxAge(DWORD dwCount, OPCHANDLE* phServer, DWORD* pdwMaxAge,
                                                 VARIANT** ppvValues, WORD** ppwQualities, FILETIME** ppftTimeStamps,
                                                 HRESULT** ppErrors) = 0;
    // Unsupported combinations fail per item with OPC_E_NOTSUPPORTED.
    virtual HRESULT STDMETHODCALLTYPE WriteVQT(DWORD dwCount, OPCHANDLE* phServer, OPCITEMVQT* pItemVQT,
                                               HRESULT** ppErrors) = 0;
};

// 1.0 asynchronous I/O through IDataObject streams (declared for completeness).
struct IOPCAsyncIO : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Read(DWORD dwConnection, OPCDATASOURCE dwSource, DWORD dwCount,
                                           OPCHANDLE* phServer, DWORD* pTransactionID, HRESULT** ppErrors) = 0;
    virtual HRESULT STDMETHODCALLTYPE Write(DWORD dwConnection, DWORD dwCount, OPCHANDLE* phServer,
                                            VARIANT* pItemValues, DWORD* pTransactionID, HRESULT** ppErrors) = 0;
    virtual HRESULT STDMETHODCALLTYPE Refresh(DWORD dwConnection, OPCDATASOURCE dwSource, DWORD* pTransactionID) = 0;
    virtual HRESULT STDMETHODCALLTYPE Cancel(DWORD dwTransactionID) = 0;
};

// Asynchronous I/O completing through IOPCDataCallback (2.0). All calls give
// CONNECT_E_NOCONNECTION when no callback is advised. Completions may arrive
// before the call returns.
struct IOPCAsyncIO2 : public IUnknown {
    // Always from the device; result in OnReadComplete.
    virtual HRESULT STDMETHODCALLTYPE Read(DWORD dwCount, OPCHANDLE* phServer, DWORD dwTransactionID,
                                           DWORD* pdwCancelID, HRESULT** ppErrors) = 0;
    // Result in OnWriteComplete.
    virtual HRESULT STDMETHODCALLTYPE Write(DWORD dwCount, OPCHANDLE* phServer, VARIANT* pItemValues,
                                            DWORD dwTransactionID, DWORD* pdwCancelID, HRESULT** ppErrors) = 0;
    // OnDataChange of all active items with this transaction ID; E_FAIL if none active.
    virtual HRESULT STDMETHODCALLTYPE Refresh2(OPCDATASOURCE dwSource, DWORD dwTransactionID, DWORD* pdwCancelID) = 0;
    // S_OK then OnCancelComplete; E_FAIL for a bad ID or too late.
    virtual HRESULT STDMETHODCALLTYPE Cancel2(DWORD dwCancelID) = 0;
    // FALSE suppresses subscription (transaction 0) callbacks only.
    virtual HRESULT STDMETHODCALLTYPE SetEnable(BOOL bEnable) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetEnable(BOOL* pbEnable) = 0;
};

// Asynchronous reads by age and value/quality/time writes (3.0).
struct IOPCAsyncIO3 : public IOPCAsyncIO2 {
    virtual HRESULT STDMETHODCALLTYPE ReadMaxAge(DWORD dwCount, OPCHANDLE* phServer, DWORD* pdwMaxAge,
                                                 DWORD dwTransactionID, DWORD* pdwCancelID, HRESULT** ppErrors) = 0;
    virtual HRESULT STDMETHODCALLTYPE WriteVQT(DWORD dwCount, OPCHANDLE* phServer, OPCITEMVQT* pItemVQT,
                                               DWORD dwTransactionID, DWORD* pdwCancelID, HRESULT** ppErrors) = 0;
    virtual HRESULT STDMETHODCALLTYPE RefreshMaxAge(DWORD dwMaxAge, DWORD dwTransactionID, DWORD* pdwCancelID) = 0;
};

// Per-item percent dead band (3.0).
struct IOPCItemDeadbandMgt : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE SetItemDeadband(DWORD dwCount, OPCHANDLE* phServer, FLOAT* pPercentDeadband,
                                                      HRESULT** ppErrors) = 0;
    // Per item OPC_E_DEADBANDNOTSET.
    virtual HRESULT STDMETHODCALLTYPE GetItemDeadband(DWORD dwCount, OPCHANDLE* phServer, FLOAT** ppPercentDeadband,
                                                      HRESULT** ppErrors) = 0;
    virtual HRESULT STDMETHODCALLTYPE ClearItemDeadband(DWORD dwCount, OPCHANDLE* phServer, HRESULT** ppErrors) = 0;
};

// Per-item sampling rate and buffering (3.0).
struct IOPCItemSamplingMgt : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE SetItemSamplingRate(DWORD dwCount, OPCHANDLE* phServer,
                                                          DWORD* pdwRequestedSamplingRate,
                                                          DWORD** ppdwRevisedSamplingRate, HRESULT** ppErrors) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetItemSamplingRate(DWORD dwCount, OPCHANDLE* phServer,
                                                          DWORD** ppdwSamplingRate, HRESULT** ppErrors) = 0;
    virtual HRESULT STDMETHODCALLTYPE ClearItemSamplingRate(DWORD dwCount, OPCHANDLE* phServer,
                                                            HRESULT** ppErrors) = 0;
    virtual HRESULT STDMETHODCALLTYPE SetItemBufferEnable(DWORD dwCount, OPCHANDLE* phServer, BOOL* pbEnable,
                                                          HRESULT** ppErrors) = 0;
    virtual HRESULT STDMETHODCALLTYPE GetItemBufferEnable(DWORD dwCount, OPCHANDLE* phServer, BOOL** ppbEnable,
                                                          HRESULT** ppErrors) = 0;
};

// Data callbacks, implemented by the client and advised on the group's
// connection point. Every argument belongs to the server: the client copies
// what it keeps, frees nothing and returns S_OK. hGroup is the client's group
// handle; dwTransid 0 is a subscription change (initial, change, keep-alive).
struct IOPCDataCallback : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE OnDataChange(DWORD dwTransid, OPCHANDLE hGroup, HRESULT hrMasterquality,
                                                   HRESULT hrMastererror, DWORD dwCount, OPCHANDLE* phClientItems,
                                                   VARIANT* pvValues, WORD* pwQualities, FILETIME* pftTimeStamps,
                                                   HRESULT* pErrors) = 0;
    virtual HRESULT STDMETHODCALLTYPE OnReadComplete(DWORD dwTransid, OPCHANDLE hGroup, HRESULT hrMasterquality,
                                                     HRESULT hrMastererror, DWORD dwCount, OPCHANDLE* phClientItems,
                                                     VARIANT* pvValues, WORD* pwQualities, FILETIME* pftTimeStamps,
                                                     HRESULT* pErrors) = 0;
    virtual HRESULT STDMETHODCALLTYPE OnWriteComplete(DWORD dwTransid, OPCHANDLE hGroup, HRESULT hrMastererr,
                                                      DWORD dwCount, OPCHANDLE* pClienthandles,
                                                      HRESULT* pErrors) = 0;
    virtual HRESULT STDMETHODCALLTYPE OnCancelComplete(DWORD dwTransid, OPCHANDLE hGroup) = 0;
};

// ---------------------------------------------------------------------------
// Server list (OpcEnum)
// ---------------------------------------------------------------------------

struct IOPCServerList : public IUnknown {
    // Pass 0 counts for "no filter"; caller releases the enumerator.
    virtual HRESULT STDMETHODCALLTYPE EnumClassesOfCategories(ULONG cImplemented, CATID* rgcatidImpl,
                                                              ULONG cRequired, CATID* rgcatidReq,
                                                              IEnumGUID** ppenumClsid) = 0;
    // Caller frees both strings.
    virtual HRESULT STDMETHODCALLTYPE GetClassDetails(REFCLSID clsid, LPOLESTR* ppszProgID,
                                                      LPOLESTR* ppszUserType) = 0;
    virtual HRESULT STDMETHODCALLTYPE CLSIDFromProgID(LPCOLESTR szProgId, LPCLSID clsid) = 0;
};

// Caller-allocated GUID enumerator of IOPCServerList2.
struct IOPCEnumGUID : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE Next(ULONG celt, GUID* rgelt, ULONG* pceltFetched) = 0;
    virtual HRESULT STDMETHODCALLTYPE Skip(ULONG celt) = 0;
    virtual HRESULT STDMETHODCALLTYPE Reset() = 0;
    virtual HRESULT STDMETHODCALLTYPE Clone(IOPCEnumGUID** ppenum) = 0;
};

// Not derived from IOPCServerList.
struct IOPCServerList2 : public IUnknown {
    virtual HRESULT STDMETHODCALLTYPE EnumClassesOfCategories(ULONG cImplemented, CATID* rgcatidImpl,
                                                              ULONG cRequired, CATID* rgcatidReq,
                                                              IOPCEnumGUID** ppenumClsid) = 0;
    // Caller frees all three strings.
    virtual HRESULT STDMETHODCALLTYPE GetClassDetails(REFCLSID clsid, LPOLESTR* ppszProgID, LPOLESTR* ppszUserType,
                                                      LPOLESTR* ppszVerIndProgID) = 0;
    virtual HRESULT STDMETHODCALLTYPE CLSIDFromProgID(LPCOLESTR szProgId, LPCLSID clsid) = 0;
};
