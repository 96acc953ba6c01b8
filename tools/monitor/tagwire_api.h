// tagwire.dll as a host sees it: loaded with LoadLibrary and bound by the plain
// export names with GetProcAddress, never linked.
#pragma once

#include <string>

#include "tagwire/tagwire.h"  // only for the TAGWIRE_MAX_... sizes; the DLL is not linked

namespace monitor {

// Output buffer sizes of OPCreadQueue (bytes, terminating NUL included): the
// library cuts every text to these maxima.
constexpr int kPathBufferSize = TAGWIRE_MAX_PATH_TEXT;
constexpr int kValueBufferSize = TAGWIRE_MAX_VALUE_TEXT;
constexpr int kTimeBufferSize = TAGWIRE_MAX_TIME_TEXT;
constexpr int kQualityBufferSize = TAGWIRE_MAX_QUALITY_TEXT;

struct TagwireApi {
    int(__stdcall* connect)(const char* path) = nullptr;
    int(__stdcall* disconnect)() = nullptr;
    int(__stdcall* reconnect)() = nullptr;
    int(__stdcall* setNSdelimiter)(int delimiter) = nullptr;  // returns the previous one in the low byte
    int(__stdcall* setFilterMode)(int mode) = nullptr;
    int(__stdcall* checkQueue)() = nullptr;
    int(__stdcall* readQueue)(char* path, int* readError, char* value, char* time, char* quality,
                              int* writeError) = nullptr;
    int(__stdcall* readValue)(const char* path, int fromCache) = nullptr;
    int(__stdcall* writeValue)(const char* path, const char* value) = nullptr;
    int(__stdcall* readMultiple)(const char* paths, int fromCache) = nullptr;
    int(__stdcall* writeMultiple)(const char* paths, const char* values) = nullptr;
    int(__stdcall* getServerlistSize)() = nullptr;
    int(__stdcall* generateServerlist)(char* text) = nullptr;
    int(__stdcall* getItemlistSize)(int withDescription) = nullptr;
    int(__stdcall* generateItemlist)(char* text, int withDescription) = nullptr;
};

// Loads the DLL (a bare name is searched for beside the program first) and
// binds every export. On failure returns false and says why in `error`; the
// module stays loaded only on success.
bool loadTagwire(const std::string& dllPath, TagwireApi& api, std::string& error);

}  // namespace monitor
