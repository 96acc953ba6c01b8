/*
 * Writes and removes the registry entries through which COM finds and starts this executable. The
 * three server classes go through the shared sim helpers, while the control class is written here
 * directly. Both entry points turn exceptions into SELFREG_E_CLASS.
 */
#include "tools/simserver/exe/exe_registration.h"

#include "tools/simserver/simserver_control.h"

#include <olectl.h>

#include <string>

namespace simexe {

// The order matters: serve() pairs entries 0, 1 and 2 with its DA30, DA20 and DA10 factories.
const sim::ClassInfo kServerClasses[3] = {
    {SIMSERVER_EXE_CLSID_DA30, sim::ServerClass::DA30, L"" SIMSERVER_EXE_PROGID_DA30, L"" SIMSERVER_EXE_DESCRIPTION_DA30},
    {SIMSERVER_EXE_CLSID_DA20, sim::ServerClass::DA20, L"" SIMSERVER_EXE_PROGID_DA20, L"" SIMSERVER_EXE_DESCRIPTION_DA20},
    {SIMSERVER_EXE_CLSID_DA10, sim::ServerClass::DA10, L"" SIMSERVER_EXE_PROGID_DA10, L"" SIMSERVER_EXE_DESCRIPTION_DA10},
};
const CLSID kControlClass = SIMSERVER_EXE_CONTROL_CLSID;

namespace {

const wchar_t kControlDescription[] = L"Tagwire Simulation Server control (local server)";

std::wstring executablePath() {
    wchar_t buffer[MAX_PATH * 2] = {};
    // Returns 0 on failure, which leaves the path empty, and registerServer then stops before it
    // writes anything.
    const DWORD n = GetModuleFileNameW(nullptr, buffer, MAX_PATH * 2);
    std::wstring path(buffer, n);
    // COM splits an unquoted command line at its first space.
    if (path.find(L' ') != std::wstring::npos) path = L"\"" + path + L"\"";
    return path;
}

// Writes the unnamed value of a key under HKEY_CLASSES_ROOT, creating the key if needed.
bool setDefault(const std::wstring& path, const std::wstring& value) {
    return RegSetValueW(HKEY_CLASSES_ROOT, path.c_str(), REG_SZ, value.c_str(),
                        static_cast<DWORD>(value.size() * sizeof(wchar_t))) == ERROR_SUCCESS;
}

std::wstring controlKey() { return L"CLSID\\" + sim::guidText(kControlClass); }

}  // namespace

HRESULT registerServer() {
    try {
        const std::wstring path = executablePath();
        if (path.empty()) return SELFREG_E_CLASS;
        for (const sim::ClassInfo& c : kServerClasses) {
            if (!sim::registerClass(c, L"LocalServer32", path)) return SELFREG_E_CLASS;
        }
        // The control class gets no ProgID, so clients must name it by its CLSID.
        if (!setDefault(controlKey(), kControlDescription) || !setDefault(controlKey() + L"\\LocalServer32", path))
            return SELFREG_E_CLASS;
        return S_OK;
    } catch (...) {
        return SELFREG_E_CLASS;
    }
}

HRESULT unregisterServer() {
    try {
        // Results are not checked, so removing a registration that is not there also gives S_OK.
        for (const sim::ClassInfo& c : kServerClasses) sim::unregisterClass(c);
        RegDeleteTreeW(HKEY_CLASSES_ROOT, controlKey().c_str());
        RegDeleteKeyW(HKEY_CLASSES_ROOT, controlKey().c_str());
        return S_OK;
    } catch (...) {
        return SELFREG_E_CLASS;
    }
}

}  // namespace simexe
