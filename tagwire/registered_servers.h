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

// An open registry key, closed when it goes: also when the walk's callback
// throws on the way.
class OpenRegistryKey {
public:
    OpenRegistryKey(HKEY parent, const char* path) {
        if (RegOpenKeyA(parent, path, &key_) != ERROR_SUCCESS) key_ = nullptr;
    }
    ~OpenRegistryKey() {
        if (key_) RegCloseKey(key_);
    }
    OpenRegistryKey(const OpenRegistryKey&) = delete;
    OpenRegistryKey& operator=(const OpenRegistryKey&) = delete;

    bool isOpen() const { return key_ != nullptr; }
    HKEY get() const { return key_; }

private:
    HKEY key_ = nullptr;
};

// Calls onServer(progId, classId, description, executable) for every such key,
// in the registry's order. A key whose "CLSID" cannot be read is left out; a
// description that cannot be read shows as the empty text. What onServer
// throws goes on to the caller, with every key of the walk closed.
template <class OnServer>
void walkRegisteredServers(OnServer onServer) {
    char keyName[kRegistryTextSize];
    for (DWORD index = 0; RegEnumKeyA(HKEY_CLASSES_ROOT, index, keyName, kRegistryTextSize) == ERROR_SUCCESS;
         ++index) {
        const OpenRegistryKey key(HKEY_CLASSES_ROOT, keyName);
        if (!key.isOpen()) continue;
        char text[kRegistryTextSize];
        if (!readDefaultValue(key.get(), "OPC", text)) continue;
        char description[kRegistryTextSize];
        char classId[kRegistryTextSize];
        readDefaultValue(key.get(), nullptr, description);
        if (!readDefaultValue(key.get(), "CLSID", classId) || classId[0] == '\0') continue;
        const OpenRegistryKey classKey(HKEY_LOCAL_MACHINE,
                                       (std::string("Software\\CLASSES\\CLSID\\") + classId).c_str());
        if (!classKey.isOpen()) continue;
        char executable[kRegistryTextSize];
        if (readDefaultValue(classKey.get(), "LocalServer32", executable))
            onServer(static_cast<const char*>(keyName), static_cast<const char*>(classId),
                     static_cast<const char*>(description), static_cast<const char*>(executable));
    }
}

}  // namespace tagwire
