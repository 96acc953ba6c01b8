// The objects of the probe server: a server object with the interfaces whose
// marshaling is easy to get wrong, and the group AddGroup hands out.
#pragma once

#include "opc/opc_com.h"

#include <atomic>

namespace probe {

// Counts the objects alive in the server process; the process ends when the
// count falls back to zero.
void objectCreated();
// The drop to zero sets the manual-reset event that main waits on. As it is not reset, an object
// created afterwards does not call off the shutdown.
void objectDestroyed();

// Reference count and lifetime shared by the probe's COM objects. It does not derive from IUnknown
// itself; PROBE_IUNKNOWN connects the interface methods to addRef and release.
class ComObject {
public:
    // Counted in the base class, so each derived object enters the process-wide count without code
    // of its own.
    ComObject() { objectCreated(); }
    // Virtual because release deletes through a ComObject pointer, and the derived members, such
    // as the group's name, must be destroyed too. The base destructor runs last, so the process
    // count falls after those members are gone.
    virtual ~ComObject() { objectDestroyed(); }
    ULONG addRef() { return ++refs_; }
    // The new count is kept in a local because refs_ no longer exists after the delete. The atomic
    // decrement lets one thread alone see zero, which matters in a multithreaded apartment.
    ULONG release() {
        ULONG left = --refs_;
        if (left == 0) delete this;
        return left;
    }

private:
    // Starts at 1: whoever calls new owns a reference and must release it. AddGroup, for example,
    // goes from 1 to 2 through QueryInterface and back to 1 through Release, which leaves the
    // client's reference.
    std::atomic<ULONG> refs_{1};
};

// Each interface base brings its own IUnknown methods; one set of overrides in the final class
// serves them all, so every interface pointer of an object shares one count. QueryInterface is
// just declared here, and each class using the macro has to define it with its own list of
// interfaces.
#define PROBE_IUNKNOWN                                                                   \
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;          \
    ULONG STDMETHODCALLTYPE AddRef() override { return addRef(); }                       \
    ULONG STDMETHODCALLTYPE Release() override { return release(); }

// IOPCSyncIO is not listed as a base because IOPCSyncIO2 extends it; a second copy would make the
// conversion ambiguous.
class ProbeGroup : public ComObject, public IOPCGroupStateMgt, public IOPCSyncIO2 {
public:
    ProbeGroup(const wchar_t* name, BOOL active, DWORD updateRate, OPCHANDLE clientHandle, DWORD locale);
    PROBE_IUNKNOWN

    // IOPCGroupStateMgt
    HRESULT STDMETHODCALLTYPE GetState(DWORD* pUpdateRate, BOOL* pActive, LPWSTR* ppName, LONG* pTimeBias,
                                       FLOAT* pPercentDeadband, DWORD* pLCID, OPCHANDLE* phClientGroup,
                                       OPCHANDLE* phServerGroup) override;
    // The E_NOTIMPL methods are there because the interfaces declare them pure virtual: without an
    // override the class would be abstract and could not be created.
    HRESULT STDMETHODCALLTYPE SetState(DWORD*, DWORD*, BOOL*, LONG*, FLOAT*, DWORD*, OPCHANDLE*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE SetName(LPCWSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE CloneGroup(LPCWSTR, REFIID, LPUNKNOWN*) override { return E_NOTIMPL; }

    // IOPCSyncIO, IOPCSyncIO2
    HRESULT STDMETHODCALLTYPE Read(OPCDATASOURCE dwSource, DWORD dwCount, OPCHANDLE* phServer,
                                   OPCITEMSTATE** ppItemValues, HRESULT** ppErrors) override;
    HRESULT STDMETHODCALLTYPE Write(DWORD, OPCHANDLE*, VARIANT*, HRESULT**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE ReadMaxAge(DWORD dwCount, OPCHANDLE* phServer, DWORD* pdwMaxAge, VARIANT** ppvValues,
                                         WORD** ppwQualities, FILETIME** ppftTimeStamps, HRESULT** ppErrors) override;
    HRESULT STDMETHODCALLTYPE WriteVQT(DWORD, OPCHANDLE*, OPCITEMVQT*, HRESULT**) override { return E_NOTIMPL; }

private:
    std::wstring name_;
    BOOL active_;
    // The requested rate as it came in; AddGroup reports the same number as the revised rate.
    DWORD updateRate_;
    // Chosen by the client and returned by GetState. The reads do not use it: their hClient comes
    // from the item handle.
    OPCHANDLE clientHandle_;
    DWORD locale_;
};

// Every interface is a separate base with its own vtable pointer, so a pointer to one cannot stand
// in for another. An interface added here also needs a branch in QueryInterface, or clients cannot
// reach it.
class ProbeServer : public ComObject,
                    public IOPCServer,
                    public IOPCCommon,
                    public IOPCBrowseServerAddressSpace,
                    public IOPCBrowse,
                    public IOPCItemProperties,
                    public IOPCServerList,
                    public IOPCServerList2 {
public:
    PROBE_IUNKNOWN

    // IOPCServer
    HRESULT STDMETHODCALLTYPE AddGroup(LPCWSTR szName, BOOL bActive, DWORD dwRequestedUpdateRate,
                                       OPCHANDLE hClientGroup, LONG* pTimeBias, FLOAT* pPercentDeadband,
                                       DWORD dwLCID, OPCHANDLE* phServerGroup, DWORD* pRevisedUpdateRate,
                                       REFIID riid, LPUNKNOWN* ppUnk) override;
    // IOPCServer's version, which takes a locale. IOPCCommon has a method of the same name without
    // one, and the parameter list decides which interface's slot each override fills.
    HRESULT STDMETHODCALLTYPE GetErrorString(HRESULT dwError, LCID dwLocale, LPWSTR* ppString) override;
    HRESULT STDMETHODCALLTYPE GetGroupByName(LPCWSTR, REFIID, LPUNKNOWN*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetStatus(OPCSERVERSTATUS**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE RemoveGroup(OPCHANDLE, BOOL) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE CreateGroupEnumerator(OPCENUMSCOPE, REFIID, LPUNKNOWN*) override { return E_NOTIMPL; }

    // IOPCCommon
    HRESULT STDMETHODCALLTYPE SetLocaleID(LCID) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetLocaleID(LCID*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE QueryAvailableLocaleIDs(DWORD*, LCID**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetErrorString(HRESULT dwError, LPWSTR* ppString) override;
    HRESULT STDMETHODCALLTYPE SetClientName(LPCWSTR) override { return E_NOTIMPL; }

    // IOPCBrowseServerAddressSpace
    HRESULT STDMETHODCALLTYPE QueryOrganization(OPCNAMESPACETYPE*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE ChangeBrowsePosition(OPCBROWSEDIRECTION, LPCWSTR) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE BrowseOPCItemIDs(OPCBROWSETYPE, LPCWSTR, VARTYPE, DWORD, LPENUMSTRING*) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetItemID(LPWSTR szItemDataID, LPWSTR* szItemID) override;
    HRESULT STDMETHODCALLTYPE BrowseAccessPaths(LPCWSTR, LPENUMSTRING*) override { return E_NOTIMPL; }

    // IOPCBrowse
    HRESULT STDMETHODCALLTYPE GetProperties(DWORD, LPWSTR*, BOOL, DWORD, DWORD*, OPCITEMPROPERTIES**) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE Browse(LPWSTR szItemID, LPWSTR* pszContinuationPoint, DWORD dwMaxElementsReturned,
                                     OPCBROWSEFILTER dwBrowseFilter, LPWSTR szElementNameFilter,
                                     LPWSTR szVendorFilter, BOOL bReturnAllProperties, BOOL bReturnPropertyValues,
                                     DWORD dwPropertyCount, DWORD* pdwPropertyIDs, BOOL* pbMoreElements,
                                     DWORD* pdwCount, OPCBROWSEELEMENT** ppBrowseElements) override;

    // IOPCItemProperties
    HRESULT STDMETHODCALLTYPE QueryAvailableProperties(LPWSTR, DWORD*, DWORD**, LPWSTR**, VARTYPE**) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetItemProperties(LPWSTR szItemID, DWORD dwCount, DWORD* pdwPropertyIDs,
                                                VARIANT** ppvData, HRESULT** ppErrors) override;
    HRESULT STDMETHODCALLTYPE LookupItemIDs(LPWSTR, DWORD, DWORD*, LPWSTR**, HRESULT**) override { return E_NOTIMPL; }

    // IOPCServerList, IOPCServerList2
    HRESULT STDMETHODCALLTYPE EnumClassesOfCategories(ULONG, CATID*, ULONG, CATID*, IEnumGUID**) override {
        return E_NOTIMPL;
    }
    // Differs from the overload above in the enumerator type alone, and that type ties it to
    // IOPCServerList2 rather than IOPCServerList.
    HRESULT STDMETHODCALLTYPE EnumClassesOfCategories(ULONG, CATID*, ULONG, CATID*, IOPCEnumGUID**) override {
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE GetClassDetails(REFCLSID clsid, LPOLESTR* ppszProgID, LPOLESTR* ppszUserType) override;
    // The IOPCServerList2 form, with one more output than the IOPCServerList form above.
    HRESULT STDMETHODCALLTYPE GetClassDetails(REFCLSID clsid, LPOLESTR* ppszProgID, LPOLESTR* ppszUserType,
                                              LPOLESTR* ppszVerIndProgID) override;
    HRESULT STDMETHODCALLTYPE CLSIDFromProgID(LPCOLESTR, LPCLSID) override { return E_NOTIMPL; }
};

// A CoTaskMemAlloc'ed copy (NULL when out of memory).
LPWSTR coTaskString(const std::wstring& text);

}  // namespace probe
