#include <cstdio>
#include <string>
#include <vector>

#include "commands.h"

#ifdef _WIN32
#include "text_encoding.h"

// The wide command line, so that names outside the ANSI code page arrive
// whole; osftool works on them as UTF-8.
int wmain(int argc, wchar_t** argv) {
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        const std::wstring arg = argv[i];
        args.push_back(osftool::utf16ToUtf8(std::u16string(arg.begin(), arg.end())));
    }
    return osftool::runCommandLine(args, stdout, stderr);
}
#else
int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    return osftool::runCommandLine(args, stdout, stderr);
}
#endif
