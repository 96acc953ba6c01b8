// The baseline: the least a client can do with a data change, subscribed to
// a group of the simulation server directly over COM. Each value (VariantCopy),
// quality and timestamp goes into a flat array indexed by client handle.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "toolkit/opc_com.h"

struct BareEntry {
    VARIANT value;
    WORD quality;
    FILETIME timestamp;
};

class BareClient {
public:
    // Connects to the class, adds one active group with the items and advises
    // the sink. False with a reason when any step fails.
    bool connect(const CLSID& classId, const std::vector<std::wstring>& itemIds, const char** problem);
    void setActive(bool active);
    void disconnect();
    long long delivered() const;
    const std::vector<BareEntry>& entries() const;

private:
    IOPCServer* server_ = nullptr;
    IOPCItemMgt* group_ = nullptr;
    IConnectionPoint* point_ = nullptr;
    DWORD cookie_ = 0;
    OPCHANDLE serverGroup_ = 0;
    class BareSink* sink_ = nullptr;
    std::vector<OPCHANDLE> handles_;
};
