/*
 * Copies registry trees into memory and writes them back later. The constructor has readKey walk
 * each path recursively into nested Key objects, with a null pointer standing for a key that could
 * not be opened. restore first deletes the live key and then has writeKey rebuild it, so values
 * and subkeys added in between disappear. Nothing is put back on destruction: the owner has to
 * call restore.
 */
#include "tests/opcproxy/registry_snapshot.h"

namespace opcproxytest {

struct RegistrySnapshot::Key {
    struct Value {
        std::wstring name;
        DWORD type;
        std::vector<BYTE> data;
    };
    std::vector<Value> values;
    std::vector<std::pair<std::wstring, std::unique_ptr<Key>>> subkeys;
};

static std::unique_ptr<RegistrySnapshot::Key> readKey(HKEY parent, const std::wstring& path) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(parent, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return nullptr;
    auto copy = std::make_unique<RegistrySnapshot::Key>();
    for (DWORD i = 0;; ++i) {
        wchar_t name[16384];
        DWORD nameLength = 16384;
        DWORD type = 0;
        DWORD size = 0;
        // The first call, without a data buffer, only asks for the size. It also overwrites
        // nameLength with the name's length, so that is reset before the second call fetches the
        // data.
        if (RegEnumValueW(key, i, name, &nameLength, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) break;
        std::vector<BYTE> data(size);
        nameLength = 16384;
        RegEnumValueW(key, i, name, &nameLength, nullptr, &type, data.data(), &size);
        copy->values.push_back({std::wstring(name, nameLength), type, data});
    }
    for (DWORD i = 0;; ++i) {
        wchar_t name[256];
        DWORD nameLength = 256;
        if (RegEnumKeyExW(key, i, name, &nameLength, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        std::wstring subkey(name, nameLength);
        copy->subkeys.emplace_back(subkey, readKey(key, subkey));
    }
    RegCloseKey(key);
    return copy;
}

static void writeKey(HKEY parent, const std::wstring& path, const RegistrySnapshot::Key& copy) {
    HKEY key = nullptr;
    if (RegCreateKeyExW(parent, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &key, nullptr) != ERROR_SUCCESS)
        return;
    for (const auto& value : copy.values) {
        // The unnamed default value is enumerated with an empty name and written back through a
        // null one.
        RegSetValueExW(key, value.name.empty() ? nullptr : value.name.c_str(), 0, value.type, value.data.data(),
                       static_cast<DWORD>(value.data.size()));
    }
    for (const auto& subkey : copy.subkeys) {
        if (subkey.second) writeKey(key, subkey.first, *subkey.second);
    }
    RegCloseKey(key);
}

RegistrySnapshot::RegistrySnapshot(const std::vector<std::wstring>& paths) {
    for (const std::wstring& path : paths) keys_.emplace_back(path, readKey(HKEY_CLASSES_ROOT, path));
}

// Defined here because unique_ptr needs the complete Key, which the header only declares.
RegistrySnapshot::~RegistrySnapshot() = default;

void RegistrySnapshot::restore() const {
    for (const auto& key : keys_) {
        deleteClassesKey(key.first);
        if (key.second) writeKey(HKEY_CLASSES_ROOT, key.first, *key.second);
    }
}

bool classesKeyExists(const std::wstring& path) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
}

}  // namespace opcproxytest
