// A copy of registry keys (values and subkeys) under HKEY_CLASSES_ROOT that a
// test takes before it changes them and puts back after.
#pragma once

#include "opc/proxy/classes_registry.h"

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

namespace opcproxytest {

class RegistrySnapshot {
public:
    // Copies each key (a missing key is remembered as missing).
    explicit RegistrySnapshot(const std::vector<std::wstring>& paths);
    ~RegistrySnapshot();
    RegistrySnapshot(const RegistrySnapshot&) = delete;
    RegistrySnapshot& operator=(const RegistrySnapshot&) = delete;

    // Makes every key as it was when copied (deleting it if it was missing).
    void restore() const;

    struct Key;  // a key's values and subkeys

private:
    std::vector<std::pair<std::wstring, std::unique_ptr<Key>>> keys_;
};

// HKCR helpers for tests: the proxy's own readers and writers, and a check.
using opcproxy::deleteClassesKey;
using opcproxy::readClassesValue;
using opcproxy::writeClassesValue;
bool classesKeyExists(const std::wstring& path);

}  // namespace opcproxytest
