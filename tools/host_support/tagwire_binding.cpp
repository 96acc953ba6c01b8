#include "tools/host_support/tagwire_binding.h"

namespace {

// Binds `plain` (and checks `decorated` names the same code when asked);
// adds the name to `missing` when it cannot.
template <typename F>
void bind(HMODULE module, const char* plain, const char* decorated, TagwireNames names, F& slot,
          std::string& missing) {
    FARPROC proc = GetProcAddress(module, plain);
#ifdef _WIN64
    // One calling convention on x64: the plain name only, and no decorated twin.
    const bool decoratedOk = names == TagwireNames::plain || GetProcAddress(module, decorated) == nullptr;
    const std::string wrongDecorated = std::string(decorated) + " (exported on x64)";
#else
    // In stdcall names the number after @ is the argument size in bytes, so finding
    // _OPCreadQueue@24 at the plain name's address also confirms how much the callee pops off the
    // stack.
    const bool decoratedOk = names == TagwireNames::plain || (proc && GetProcAddress(module, decorated) == proc);
    const std::string wrongDecorated = std::string(decorated) + " (as " + plain + ")";
#endif
    if (!proc || !decoratedOk) {
        if (!missing.empty()) missing += ", ";
        // A missing plain name is reported alone, whatever the decorated one gave. Two failures
        // can read "OPCconnect, _OPCdisconnect@0 (as OPCdisconnect)".
        missing += proc ? wrongDecorated : std::string(plain);
        return;
    }
    slot = reinterpret_cast<F>(reinterpret_cast<void*>(proc));
}

// The file name of the running program, for telling where the DLL belongs.
std::string programName() {
    char path[MAX_PATH] = {};
    const DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
    // 0 means the call failed; a path too long for the buffer returns the buffer size, so n ==
    // MAX_PATH is a cut-off path whose last part can't be trusted.
    if (n == 0 || n >= MAX_PATH) return "the program";
    const char* name = path;
    for (const char* p = path; *p; ++p) {
        // Ends behind the last separator: C:\host\run.exe gives run.exe.
        if (*p == '\\' || *p == '/') name = p + 1;
    }
    return name;
}

// Windows' text of a Win32 error, without its line end; empty when none.
std::string windowsText(DWORD error) {
    char* text = nullptr;
    const DWORD length = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                            FORMAT_MESSAGE_IGNORE_INSERTS,
                                        nullptr, error, 0, reinterpret_cast<char*>(&text), 0, nullptr);
    std::string out;
    if (length > 0 && text) out.assign(text, length);
    if (text) LocalFree(text);
    while (!out.empty() && (out.back() == '\r' || out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
}

}  // namespace

std::string loadFailureText(const std::string& dllPath, DWORD error) {
    std::string text = "cannot load " + dllPath + ": Windows error " + std::to_string(error);
    const std::string meaning = windowsText(error);
    if (!meaning.empty()) text += " (" + meaning + ")";
    if (error == ERROR_BAD_EXE_FORMAT) {
#ifdef _WIN64
        const char* bits = "64";
        const char* folder = "bin\\x64";
        const char* other = "bin\\x86 holds the 32-bit build";
#else
        const char* bits = "32";
        const char* folder = "bin\\x86";
        const char* other = "bin\\x64 holds the 64-bit build";
#endif
        text += std::string("; the file is not a DLL of this program's bitness: ") + programName() + " is a " + bits +
                "-bit program, take the DLL from the package's " + folder + " folder (" + other + ")";
    } else {
        text += "; it belongs beside " + programName() + " or on the PATH";
    }
    return text;
}

bool loadTagwire(const std::string& dllPath, TagwireApi& api, std::string& error, TagwireNames names) {
    HMODULE module = LoadLibraryA(dllPath.c_str());
    if (!module) {
        // Taken at once: making the text may change the thread's last error.
        const DWORD loadError = GetLastError();
        error = loadFailureText(dllPath, loadError);
        return false;
    }
    TagwireApi bound;
    bound.module = module;
    std::string missing;
    bind(module, "OPCconnect", "_OPCconnect@4", names, bound.connect, missing);
    bind(module, "OPCdisconnect", "_OPCdisconnect@0", names, bound.disconnect, missing);
    bind(module, "OPCreconnect", "_OPCreconnect@0", names, bound.reconnect, missing);
    bind(module, "OPCsetNSdelimiter", "_OPCsetNSdelimiter@4", names, bound.setNSdelimiter, missing);
    bind(module, "OPCsetFilterMode", "_OPCsetFilterMode@4", names, bound.setFilterMode, missing);
    bind(module, "OPCsetAnswerTime", "_OPCsetAnswerTime@4", names, bound.setAnswerTime, missing);
    bind(module, "OPCcheckQueue", "_OPCcheckQueue@0", names, bound.checkQueue, missing);
    bind(module, "OPCreadQueue", "_OPCreadQueue@24", names, bound.readQueue, missing);
    bind(module, "OPCreadValue", "_OPCreadValue@8", names, bound.readValue, missing);
    bind(module, "OPCwriteValue", "_OPCwriteValue@8", names, bound.writeValue, missing);
    bind(module, "OPCreadMultiple", "_OPCreadMultiple@8", names, bound.readMultiple, missing);
    bind(module, "OPCwriteMultiple", "_OPCwriteMultiple@8", names, bound.writeMultiple, missing);
    bind(module, "OPCgetServerlistSize", "_OPCgetServerlistSize@0", names, bound.getServerlistSize, missing);
    bind(module, "OPCgenerateServerlist", "_OPCgenerateServerlist@4", names, bound.generateServerlist, missing);
    bind(module, "OPCgetItemlistSize", "_OPCgetItemlistSize@4", names, bound.getItemlistSize, missing);
    bind(module, "OPCgenerateItemlist", "_OPCgenerateItemlist@8", names, bound.generateItemlist, missing);
    bind(module, "OPCgetResultText", "_OPCgetResultText@8", names, bound.getResultText, missing);
    if (!missing.empty()) {
        error = dllPath + " lacks the export(s) " + missing;
        FreeLibrary(module);
        return false;
    }
    api = bound;
    return true;
}

void unloadTagwire(TagwireApi& api) {
    if (api.module) FreeLibrary(api.module);
    api = TagwireApi();
}
