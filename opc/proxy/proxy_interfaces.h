/* The interfaces of the widl-generated proxy files, in a form C++ can use
 * (rpcproxy.h, which describes them, is a C-only header). */
#pragma once

#include <windows.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The class of the proxy/stub factory. */
const CLSID* opcproxy_class_id(void);

/* Interface number `index` of the generated files: FALSE past the last one.
 * methodCount includes IUnknown's three methods. */
BOOL opcproxy_interface_at(unsigned index, IID* iid, const char** name, unsigned long* methodCount);

#ifdef __cplusplus
}
#endif
