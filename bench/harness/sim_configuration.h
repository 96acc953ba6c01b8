// Generated configuration files for benchmarks against the simulation server:
// one server (by default its DA 3.0 class, in-process), groups of a given size, item IDs
// from a function of the item's number.
#pragma once

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "binary_format.h"
#include "config_model.h"
#include "tools/simserver/simserver_control.h"

// Which server the configuration names, and how its groups get values.
struct SimTarget {
    GUID classId;
    std::uint32_t classContext;
    std::uint32_t retrieval;  // 1 callbacks; 3 none (only the host's reads, synchronous)
};
inline SimTarget inProcessSimulation() { return {SIMSERVER_CLSID_DA30, CLSCTX_INPROC_SERVER, 1}; }

// Writes the file and returns its path, or an empty text when it cannot be written.
template <class ItemId>
std::string writeSimConfiguration(const std::string& path, int itemCount, int itemsPerGroup,
                                  std::uint32_t updateRateMs, ItemId itemId,
                                  const SimTarget& target = inProcessSimulation()) {
    const GUID simClass = target.classId;
    osftool::ConfigFile model;
    osftool::ServerRecord server;
    server.name = osftool::StoredText::narrowText("Sim");
    server.classId.data1 = simClass.Data1;
    server.classId.data2 = simClass.Data2;
    server.classId.data3 = simClass.Data3;
    for (int i = 0; i < 8; ++i) server.classId.data4[i] = simClass.Data4[i];
    server.classContext = target.classContext;
    for (int first = 0; first < itemCount; first += itemsPerGroup) {
        osftool::GroupRecord group;
        group.name = osftool::StoredText::narrowText("G" + std::to_string(first / itemsPerGroup));
        group.flags = 0x1;
        group.updateRate = updateRateMs;
        group.retrieval = target.retrieval;
        for (int n = first; n < first + itemsPerGroup && n < itemCount; ++n) {
            osftool::ItemRecord item;
            item.itemId = osftool::StoredText::narrowText(itemId(n));
            group.items.push_back(item);
        }
        server.groups.push_back(std::move(group));
    }
    model.servers.push_back(std::move(server));
    const std::string bytes = osftool::writeBinary(model);
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return std::string();
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    return path;
}
