/*
 * Writes and removes the keys under HKEY_CLASSES_ROOT by which COM and OPC clients find a server
 * class. Registration builds the paths from the ProgID and the CLSID text and passes each to one
 * helper, which creates the key and reports success. The results are chained, so the first refusal
 * stops further writes, while keys already written stay. Removal takes away the two trees of the
 * class and reports nothing.
 */
#include "tools/simserver/sim_class_registry.h"

#include "opc/opc_com.h"

#include <vector>

namespace sim {

std::wstring guidText(const GUID& guid) {
    wchar_t buffer[64] = {};
    StringFromGUID2(guid, buffer, 64);
    return buffer;
}

namespace {

// A null name means the key's default value. An existing key is opened and its value overwritten,
// so registering twice is possible.
bool setKey(const std::wstring& path, const wchar_t* name, const std::wstring& value) {
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) !=
        ERROR_SUCCESS)
        return false;
    LONG rc = ERROR_SUCCESS;
    // With a null name and an empty value only the key is created, as for the OPC subkey, whose
    // presence is what counts.
    if (name != nullptr || !value.empty()) {
        // REG_SZ sizes are in bytes and include the terminator: "Both" takes (4 + 1) * 2 = 10.
        rc = RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                            static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    }
    RegCloseKey(key);
    return rc == ERROR_SUCCESS;
}

struct Category {
    CATID id;
    const wchar_t* description;
};

// A 3.0 server also serves 2.0 clients, so it is found by both categories.
std::vector<Category> categoriesOf(ServerClass cls) {
    switch (cls) {
    case ServerClass::DA30:
        return {{CATID_OPCDAServer30, OPC_CATEGORY_DESCRIPTION_DA30}, {CATID_OPCDAServer20, OPC_CATEGORY_DESCRIPTION_DA20}};
    case ServerClass::DA20:
        return {{CATID_OPCDAServer20, OPC_CATEGORY_DESCRIPTION_DA20}};
    default:
        return {{CATID_OPCDAServer10, OPC_CATEGORY_DESCRIPTION_DA10}};
    }
}

}  // namespace

bool registerClass(const ClassInfo& c, const wchar_t* serverKey, const std::wstring& serverPath) {
    std::wstring clsid = guidText(c.clsid);
    std::wstring classKey = L"CLSID\\" + clsid;
    bool ok = setKey(c.progId, nullptr, c.description) && setKey(std::wstring(c.progId) + L"\\CLSID", nullptr, clsid) &&
              setKey(std::wstring(c.progId) + L"\\OPC", nullptr, L"") &&
              setKey(std::wstring(c.progId) + L"\\OPC\\Vendor", nullptr, L"Tagwire") &&
              setKey(classKey, nullptr, c.description) && setKey(classKey + L"\\ProgID", nullptr, c.progId) &&
              setKey(classKey + L"\\" + serverKey, nullptr, serverPath);
    // COM reads ThreadingModel for in-process servers only.
    if (lstrcmpiW(serverKey, L"InprocServer32") == 0) {
        ok = ok && setKey(classKey + L"\\" + serverKey, L"ThreadingModel", L"Both");
    }
    for (const Category& cat : categoriesOf(c.serverClass)) {
        std::wstring catid = guidText(cat.id);
        ok = ok && setKey(classKey + L"\\Implemented Categories\\" + catid, nullptr, L"") &&
             setKey(L"Component Categories\\" + catid, L"409", cat.description);
    }
    return ok;
}

void unregisterClass(const ClassInfo& c) {
    RegDeleteTreeW(HKEY_CLASSES_ROOT, c.progId);
    RegDeleteKeyW(HKEY_CLASSES_ROOT, c.progId);
    std::wstring classKey = L"CLSID\\" + guidText(c.clsid);
    RegDeleteTreeW(HKEY_CLASSES_ROOT, classKey.c_str());
    RegDeleteKeyW(HKEY_CLASSES_ROOT, classKey.c_str());
}

}  // namespace sim
