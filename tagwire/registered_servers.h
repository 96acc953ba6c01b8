// The registry walk behind the server list: every key of HKEY_CLASSES_ROOT
// with an "OPC" subkey whose class is registered with a "LocalServer32".
// Header only, so that a host program (the monitor) finds the same servers,
// with their ProgIDs and class IDs, without linking the library.
#pragma once

#include <windows.h>

#include <string>

namespace tagwire {

// Registry texts are read into buffers of this size; a longer value counts as
// unreadable.
constexpr LONG kRegistryTextSize = 261;

// The default value of key\subKey (subKey null: the key's own) into a 261-byte
// buffer; false when it cannot be read or does not fit.
inline bool readDefaultValue(HKEY key, const char* subKey, char (&text)[kRegistryTextSize]) {
    LONG size = kRegistryTextSize;
    text[0] = '\0';
    if (RegQueryValueA(key, subKey, text, &size) != ERROR_SUCCESS) {
        text[0] = '\0';
        return false;
    }
    text[kRegistryTextSize - 1] = '\0';  // a value stored without its NUL stays bounded
    return true;
}

// Calls onServer(progId, classId, description, executable) for every such key,
// in the registry's order. A key whose "CLSID" cannot be read is left out; a
// description that cannot be read shows as the empty text.
template <class OnServer>
void walkRegisteredServers(OnServer onServer) {
    char keyName[kRegistryTextSize];
    for (DWORD index = 0; RegEnumKeyA(HKEY_CLASSES_ROOT, index, keyName, kRegistryTextSize) == ERROR_SUCCESS;
         ++index) {
        HKEY key = nullptr;
        if (RegOpenKeyA(HKEY_CLASSES_ROOT, keyName, &key) != ERROR_SUCCESS) continue;
        char text[kRegistryTextSize];
        if (readDefaultValue(key, "OPC", text)) {
            char description[kRegistryTextSize];
            char classId[kRegistryTextSize];
            readDefaultValue(key, nullptr, description);
            if (readDefaultValue(key, "CLSID", classId) && classId[0] != '\0') {
                const std::string classKeyPath = std::string("Software\\CLASSES\\CLSID\\") + classId;
                HKEY classKey = nullptr;
                if (RegOpenKeyA(HKEY_LOCAL_MACHINE, classKeyPath.c_str(), &classKey) == ERROR_SUCCESS) {
                    char executable[kRegistryTextSize];
                    if (readDefaultValue(classKey, "LocalServer32", executable))
                        onServer(static_cast<const char*>(keyName), static_cast<const char*>(classId),
                                 static_cast<const char*>(description), static_cast<const char*>(executable));
                    RegCloseKey(classKey);
                }
            }
        }
        RegCloseKey(key);
    }
}

}  // namespace tagwire
