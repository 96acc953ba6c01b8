// tagwire.dll as a host sees it: loaded with LoadLibrary and bound by the plain
// export names with GetProcAddress, never linked.
#pragma once

#include <windows.h>

#include <string>

#include "tagwire/tagwire.h"  // the exports' types and the TAGWIRE_MAX_... sizes; the DLL is not linked

struct TagwireApi {
    HMODULE module = nullptr;
    decltype(&OPCconnect) connect = nullptr;
    decltype(&OPCdisconnect) disconnect = nullptr;
    decltype(&OPCreconnect) reconnect = nullptr;
    decltype(&OPCsetNSdelimiter) setNSdelimiter = nullptr;  // returns the previous delimiter
    decltype(&OPCsetFilterMode) setFilterMode = nullptr;
    decltype(&OPCsetAnswerTime) setAnswerTime = nullptr;
    decltype(&OPCcheckQueue) checkQueue = nullptr;
    decltype(&OPCreadQueue) readQueue = nullptr;
    decltype(&OPCreadValue) readValue = nullptr;
    decltype(&OPCwriteValue) writeValue = nullptr;
    decltype(&OPCreadMultiple) readMultiple = nullptr;
    decltype(&OPCwriteMultiple) writeMultiple = nullptr;
    decltype(&OPCgetServerlistSize) getServerlistSize = nullptr;
    decltype(&OPCgenerateServerlist) generateServerlist = nullptr;
    decltype(&OPCgetItemlistSize) getItemlistSize = nullptr;
    decltype(&OPCgenerateItemlist) generateItemlist = nullptr;
    decltype(&OPCgetResultText) getResultText = nullptr;
};

// Hosts such as LabVIEW bind the plain names; C hosts linked against an import
// library use the stdcall-decorated ones (_OPCconnect@4).
enum class TagwireNames {
    plain,            // bind the plain names
    plainAndDecorated // also require each decorated name, at the same address (x64, where
                      // nothing is decorated: require that no decorated name is exported)
};

// Loads the DLL (a bare name is searched for beside the program first) and
// binds every export. On failure returns false, says why in `error` (a DLL
// that does not load: the Windows error with its text, and for a DLL of the
// other bitness which folder to take it from), leaves `api` as it was and the
// module unloaded (one load of it undone).
bool loadTagwire(const std::string& dllPath, TagwireApi& api, std::string& error,
                 TagwireNames names = TagwireNames::plain);

// Why LoadLibrary of dllPath failed with `error`, for a person: the error's
// number and Windows' text, and where the DLL belongs.
std::string loadFailureText(const std::string& dllPath, DWORD error);

// Undoes the load of a bound api and clears it.
void unloadTagwire(TagwireApi& api);
