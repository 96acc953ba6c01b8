/* tagwire_opcproxy.dll: proxy/stub of the OPC DA interfaces (Data Access 1.0
 * to 3.0, OPC Common, the server list, OPC Security) for clients and servers
 * in different processes. Generated from the IDL files in opc/.
 *
 * Exports (COM's own entry points, through opcproxy.def):
 *   DllGetClassObject, DllCanUnloadNow   the proxy/stub factory
 *   DllRegisterServer                    registers the class and each interface
 *                                        that no other proxy serves (below)
 *   DllUnregisterServer                  removes only what still points at it
 *
 * Registration (HKEY_CLASSES_ROOT):
 *   CLSID\{OPCPROXY_CLSID}\InprocServer32        = path of this DLL, ThreadingModel Both
 *   Interface\{iid}\ProxyStubClsid32             = {OPCPROXY_CLSID}
 *   Interface\{iid}, Interface\{iid}\NumMethods  = name, method count incl. IUnknown's
 * An interface whose ProxyStubClsid32 names another class (the OPC proxy a
 * server's installer brings) is left as it is. Unregistering removes an
 * interface's ProxyStubClsid32 and NumMethods only where they name this class,
 * and does nothing at all when the class is registered for another copy of
 * the DLL. Both return S_OK, or SELFREG_E_CLASS when the registry refuses.
 */
#ifndef TAGWIRE_OPCPROXY_H
#define TAGWIRE_OPCPROXY_H

#define OPCPROXY_DLL_NAME "tagwire_opcproxy.dll"

/* {17FA7E5F-45EF-483B-ADE6-7E89DBB6C8DB} */
#define OPCPROXY_CLSID_TEXT "{17FA7E5F-45EF-483B-ADE6-7E89DBB6C8DB}"
#define OPCPROXY_CLSID_INIT {0x17fa7e5f,0x45ef,0x483b,{0xad,0xe6,0x7e,0x89,0xdb,0xb6,0xc8,0xdb}}

#endif
