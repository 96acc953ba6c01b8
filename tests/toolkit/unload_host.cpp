// A library that uses the toolkit as tagwire does: started at load, its
// servers disconnected by an export, whatever is left torn down inside the
// detach notification. The unload test loads and unloads it many times.
#include <windows.h>

#include "toolkit/toolkit.h"
#include "tools/simserver/simserver_control.h"

using namespace toolkit;

namespace {
OpcRoot* hostRoot = nullptr;
}

// Connects one server of the simulation with a callback group and a cyclic
// group; returns the number of the toolkit's worker threads.
extern "C" __declspec(dllexport) int host_connect() {
    const CLSID classId = SIMSERVER_CLSID_DA30;
    ObjectCreator* creator = hostRoot->getCreator();
    OpcServer* server = creator->createServer(hostRoot);
    creator->release();
    server->setServerName("unload");
    server->setClassId(classId);
    server->setClassContext(CLSCTX_INPROC_SERVER);
    hostRoot->addServer(server);
    OpcGroup* callbacks = server->addGroup("callbacks", 10, nullptr, nullptr, nullptr);
    callbacks->setRetrievalMode(1);
    callbacks->addItem("Sim.Ramp", VT_EMPTY, "")->release();
    OpcGroup* cyclic = server->addGroup("cyclic", 10, nullptr, nullptr, nullptr);
    cyclic->setRetrievalMode(2);
    cyclic->addItem("Sim.Counter", VT_EMPTY, "")->release();
    callbacks->release();
    cyclic->release();
    server->release();
    if (!hostRoot->startAll(true, -1)) return -1;
    return toolkitCounters().workerThreads;
}

// Disconnects and empties the tree, as a host's disconnect does.
extern "C" __declspec(dllexport) void host_disconnect() {
    hostRoot->disconnectAll();
    hostRoot->removeAllItems(true);
    hostRoot->removeAllChildren();
}

// The number of items that have received data (through a data change or a
// cyclic read): 2 once both groups deliver.
extern "C" __declspec(dllexport) int host_items_with_data() {
    int count = 0;
    ChildList<OpcServer>::Walk servers(hostRoot->serverList());
    for (OpcServer* server : servers) {
        ChildList<OpcGroup>::Walk groups(server->groupList());
        for (OpcGroup* group : groups) {
            ChildList<OpcItem>::Walk items(group->itemList());
            for (OpcItem* item : items) {
                const FILETIME stamp = item->getTimeStamp();
                if (stamp.dwLowDateTime != 0 || stamp.dwHighDateTime != 0) ++count;
            }
        }
    }
    return count;
}

BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID reserved) {
    if (reason == DLL_PROCESS_ATTACH) {
        startToolkit();
        hostRoot = getRoot();
        hostRoot->initializeRoot(0);
        ObjectCreator* creator = new ObjectCreator();
        hostRoot->setCreator(creator);
        creator->release();
    } else if (reason == DLL_PROCESS_DETACH) {
        setTeardownMode(reserved ? kTeardownProcessExit : kTeardownLoaderLock);
        hostRoot->disconnectAll();
        hostRoot->terminateRoot();
        hostRoot->release();
        hostRoot = nullptr;
        stopToolkit();
    }
    return TRUE;
}
