// HKEY_CLASSES_ROOT as the registration tests read it: values as text that
// tells a missing key from a missing value, and GUIDs in registry form.
#pragma once

#include <windows.h>
#include <objbase.h>

#include <cwctype>
#include <string>

// The value `name` (the default value for nullptr) of HKCR\path, or
// "<missing>" without the key, "<no value>" without the value.
inline std::wstring registryText(const std::wstring& path, const wchar_t* name = nullptr) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return L"<missing>";
    wchar_t buffer[1024] = {};
    DWORD size = sizeof buffer - sizeof(wchar_t);
    const LONG rc = RegQueryValueExW(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(buffer), &size);
    RegCloseKey(key);
    return rc == ERROR_SUCCESS ? buffer : L"<no value>";
}

inline bool registryKeyExists(const std::wstring& path) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
}

// "{XXXXXXXX-...}", as the registry's keys name classes and categories.
inline std::wstring guidString(const GUID& g) {
    wchar_t buffer[64];
    StringFromGUID2(g, buffer, 64);
    return buffer;
}

// Registry names compare without regard to case.
inline std::wstring lowerCase(std::wstring s) {
    for (wchar_t& c : s) c = static_cast<wchar_t>(std::towlower(c));
    return s;
}
