// Creating an OPC server object by class ID, on this computer or on a named
// node, the same way for the toolkit's connections and for tools that talk
// to a server without a toolkit tree.
#pragma once

#include <string>

#include "opc/opc_com.h"

namespace toolkit {

// CoCreateInstanceEx for one interface. An empty node means this computer; a
// named node is reached with packet-integrity authentication. On success
// *object holds the reference; on failure it is null and the result says why
// (E_NOINTERFACE for a factory that answers success without an object).
HRESULT createObjectOn(const CLSID& classId, DWORD classContext, const std::wstring& node, REFIID iid,
                       IUnknown** object);

// The same for a server's IOPCServer.
HRESULT createServerObject(const CLSID& classId, DWORD classContext, const std::wstring& node, IOPCServer** server);

}  // namespace toolkit
