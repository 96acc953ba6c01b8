#include "tools/monitor/ansi_arguments.h"

#include <shellapi.h>

namespace monitor {

std::vector<std::wstring> wideArguments() {
    std::vector<std::wstring> arguments;
    int count = 0;
    LPWSTR* list = CommandLineToArgvW(GetCommandLineW(), &count);
    if (!list) return arguments;
    for (int i = 0; i < count; ++i) arguments.emplace_back(list[i]);
    LocalFree(list);
    return arguments;
}

bool convertsExactly(const std::wstring& text, UINT codePage) {
    if (text.empty()) return true;
    const int length = static_cast<int>(text.size());
    BOOL usedDefault = FALSE;
    // No best fit: a look-alike ('O' for an omega) is no exact form.
    const int size =
        WideCharToMultiByte(codePage, WC_NO_BEST_FIT_CHARS, text.data(), length, nullptr, 0, nullptr, &usedDefault);
    if (size <= 0 || usedDefault) return false;
    std::string narrow(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(codePage, WC_NO_BEST_FIT_CHARS, text.data(), length, &narrow[0], size, nullptr, &usedDefault);
    if (usedDefault) return false;
    const int back = MultiByteToWideChar(codePage, 0, narrow.data(), size, nullptr, 0);
    std::wstring wide(static_cast<size_t>(back > 0 ? back : 0), L'\0');
    if (back > 0) MultiByteToWideChar(codePage, 0, narrow.data(), size, &wide[0], back);
    return wide == text;
}

std::string lossyArgumentWarning(const std::string& what, const std::wstring& typed, const std::string& narrow,
                                 UINT codePage) {
    if (convertsExactly(typed, codePage)) return std::string();
    CPINFOEXA info{};
    const unsigned number = GetCPInfoExA(codePage, 0, &info) ? info.CodePage : codePage;
    return "monitor: " + what + " holds characters that code page " + std::to_string(number) +
           " (the system's ANSI code page, in which tagwire takes every text) has no form for: tagwire gets \"" +
           narrow + "\" instead of what was typed\n";
}

}  // namespace monitor
