// Reading and writing string values under HKEY_CLASSES_ROOT, for the proxy's
// registration and for the programs that check it.
#pragma once

#include <windows.h>

#include <string>

namespace opcproxy {

// The string value `name` (the default value for nullptr) of HKCR\path; empty
// when the key or value is missing or is not a string.
std::wstring readClassesValue(const std::wstring& path, const wchar_t* name = nullptr);

// Creates HKCR\path if needed and sets a REG_SZ value; false when it cannot.
bool writeClassesValue(const std::wstring& path, const wchar_t* name, const std::wstring& value);

// Deletes HKCR\path with its subkeys; true also when it did not exist.
bool deleteClassesKey(const std::wstring& path);

}  // namespace opcproxy
