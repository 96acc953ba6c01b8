/*
 * Asks COM for the class ID of a ProgID and copies it field by field into a Guid. On failure, and
 * on systems other than Windows, it returns false with classId untouched.
 */
#include "progid_lookup.h"

#ifdef _WIN32
#include <objbase.h>
#include <windows.h>

#include <vector>
#endif

namespace osftool {

bool lookupProgId(const std::string& progId, Guid& classId) {
#ifdef _WIN32
    // The length -1 includes the terminating null in the count, so the buffer ends as
    // CLSIDFromProgID needs.
    int n = MultiByteToWideChar(CP_ACP, 0, progId.c_str(), -1, nullptr, 0);
    if (n <= 0) return false;
    std::vector<wchar_t> wide(n);
    MultiByteToWideChar(CP_ACP, 0, progId.c_str(), -1, wide.data(), n);
    HRESULT init = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    CLSID clsid;
    HRESULT hr = CLSIDFromProgID(wide.data(), &clsid);
    // Only a successful initialization is balanced. It fails when the thread already uses another
    // COM mode, yet the lookup still works then.
    if (SUCCEEDED(init)) CoUninitialize();
    if (FAILED(hr)) return false;
    classId.data1 = clsid.Data1;
    classId.data2 = clsid.Data2;
    classId.data3 = clsid.Data3;
    for (int i = 0; i < 8; ++i) classId.data4[i] = clsid.Data4[i];
    return true;
#else
    (void)progId;
    (void)classId;
    return false;
#endif
}

}  // namespace osftool
