/*
 * Fills a table of function pointers from a DLL at run time. loadTagwire loads the module and
 * hands each export name with its slot to bind, which sets the slot or adds the name to a shared
 * list of missing ones. The caller's table changes only when that list stays empty; otherwise the
 * module is released and the error names what is absent.
 */
#include "tools/monitor/tagwire_api.h"

#include <windows.h>

namespace monitor {

namespace {

// F is deduced from the slot, so each address takes the signature and calling convention declared
// for that member of TagwireApi.
template <typename F>
bool bind(HMODULE module, const char* name, F& slot, std::string& missing) {
    FARPROC proc = GetProcAddress(module, name);
    if (!proc) {
        if (!missing.empty()) missing += ", ";
        missing += name;
        return false;
    }
    slot = reinterpret_cast<F>(reinterpret_cast<void*>(proc));
    return true;
}

}  // namespace

bool loadTagwire(const std::string& dllPath, TagwireApi& api, std::string& error) {
    HMODULE module = LoadLibraryA(dllPath.c_str());
    if (!module) {
        error = "cannot load " + dllPath + " (Windows error " + std::to_string(GetLastError()) +
                "); it belongs beside monitor.exe or on the PATH";
        return false;
    }
    TagwireApi bound;
    std::string missing;
    // The results of bind are ignored, so that one message can name every missing export,
    // separated by commas.
    bind(module, "OPCconnect", bound.connect, missing);
    bind(module, "OPCdisconnect", bound.disconnect, missing);
    bind(module, "OPCreconnect", bound.reconnect, missing);
    bind(module, "OPCsetNSdelimiter", bound.setNSdelimiter, missing);
    bind(module, "OPCsetFilterMode", bound.setFilterMode, missing);
    bind(module, "OPCcheckQueue", bound.checkQueue, missing);
    bind(module, "OPCreadQueue", bound.readQueue, missing);
    bind(module, "OPCreadValue", bound.readValue, missing);
    bind(module, "OPCwriteValue", bound.writeValue, missing);
    bind(module, "OPCreadMultiple", bound.readMultiple, missing);
    bind(module, "OPCwriteMultiple", bound.writeMultiple, missing);
    bind(module, "OPCgetServerlistSize", bound.getServerlistSize, missing);
    bind(module, "OPCgenerateServerlist", bound.generateServerlist, missing);
    bind(module, "OPCgetItemlistSize", bound.getItemlistSize, missing);
    bind(module, "OPCgenerateItemlist", bound.generateItemlist, missing);
    if (!missing.empty()) {
        error = dllPath + " lacks the export(s) " + missing;
        FreeLibrary(module);
        return false;
    }
    // The module handle is dropped without FreeLibrary, because the copied pointers are valid only
    // while the DLL stays loaded.
    api = bound;
    return true;
}

}  // namespace monitor
