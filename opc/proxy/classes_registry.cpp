/*
 * Turns Win32 registry calls under HKEY_CLASSES_ROOT into string and bool results, keeping no
 * handle or state between calls, so a failed read looks the same as an empty value.
 */
#include "opc/proxy/classes_registry.h"

#include <cstddef>

namespace opcproxy {

std::wstring readClassesValue(const std::wstring& path, const wchar_t* name) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return L"";
    wchar_t buffer[1024] = {};
    // Holds back one wchar_t of the zeroed buffer, so data stored without a terminating NUL still
    // ends in one; over 1023 characters the query fails and the result is empty.
    DWORD size = sizeof buffer - sizeof(wchar_t);
    DWORD type = 0;
    LONG rc = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return L"";
    return buffer;
}

bool writeClassesValue(const std::wstring& path, const wchar_t* name, const std::wstring& value) {
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) !=
        ERROR_SUCCESS)
        return false;
    const std::size_t bytes = (value.size() + 1) * sizeof(wchar_t);  // with the terminating NUL
    LONG rc = RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                             static_cast<DWORD>(bytes));
    RegCloseKey(key);
    return rc == ERROR_SUCCESS;
}

bool deleteClassesKey(const std::wstring& path) {
    LONG rc = RegDeleteTreeW(HKEY_CLASSES_ROOT, path.c_str());
    if (rc == ERROR_SUCCESS) rc = RegDeleteKeyW(HKEY_CLASSES_ROOT, path.c_str());
    // A key already gone, at either call, counts as deleted.
    return rc == ERROR_SUCCESS || rc == ERROR_FILE_NOT_FOUND;
}

}  // namespace opcproxy
