/* Walks the proxy file table of dlldata.c. */
#include "proxy_interfaces.h"

#include <rpcproxy.h>

void RPC_ENTRY GetProxyDllInfo(const ProxyFileInfo*** pInfo, const CLSID** pId);

const CLSID* opcproxy_class_id(void) {
    const ProxyFileInfo** files = NULL;
    const CLSID* clsid = NULL;
    GetProxyDllInfo(&files, &clsid);
    return clsid;
}

BOOL opcproxy_interface_at(unsigned index, IID* iid, const char** name, unsigned long* methodCount) {
    const ProxyFileInfo** files = NULL;
    const CLSID* clsid = NULL;
    GetProxyDllInfo(&files, &clsid);
    /* The file list ends with a null pointer, which is what ends the walk for an index past the
       last interface. */
    for (; files != NULL && *files != NULL; ++files) {
        const ProxyFileInfo* file = *files;
        if (index < file->TableSize) {
            const CInterfaceStubHeader* stub = &file->pStubVtblList[index]->header;
            *iid = *stub->piid;
            *name = file->pNamesArray[index];
            *methodCount = stub->DispatchTableCount;
            return TRUE;
        }
        /* Makes the index relative to the next file. With tables of 3 and 2 interfaces, index 4
           becomes 1, the second entry of the second file. */
        index -= file->TableSize;
    }
    return FALSE;
}
