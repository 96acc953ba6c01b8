// Binding of NumericArrayResize, each order in its own child process (binding happens
// once per process): the test program re-launches itself with --child=<mode>.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

namespace {

struct ChildResult {
    DWORD exitCode = 0xFFFFFFFF;
    std::string output;
};

ChildResult runSelf(const std::string& mode) {
    ChildResult result;
    char exe[MAX_PATH] = {0};
    GetModuleFileNameA(nullptr, exe, MAX_PATH);
    SECURITY_ATTRIBUTES sa = {sizeof sa, nullptr, TRUE};
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &sa, 0)) return result;
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);

    STARTUPINFOA si = {};
    si.cb = sizeof si;
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = writeEnd;
    si.hStdError = writeEnd;
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    PROCESS_INFORMATION pi = {};
    std::string cmd = std::string("\"") + exe + "\" --child=" + mode;
    if (!CreateProcessA(exe, &cmd[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi)) {
        CloseHandle(readEnd);
        CloseHandle(writeEnd);
        return result;
    }
    CloseHandle(writeEnd);
    // The pipe is drained while the child runs and once more after it ended. Its end of
    // file is not waited for: a process the child starts (Wine starts its desktop
    // process from the first program that needs one) may inherit the pipe and keep it
    // open. A child that hangs is ended after 30 s, and the test then fails.
    auto drain = [&] {
        DWORD available = 0;
        char buffer[4096];
        while (PeekNamedPipe(readEnd, nullptr, 0, nullptr, &available, nullptr) && available > 0) {
            DWORD got = 0;
            if (!ReadFile(readEnd, buffer, sizeof buffer < available ? sizeof buffer : available, &got, nullptr) ||
                got == 0)
                break;
            result.output.append(buffer, got);
        }
    };
    bool hung = true;
    for (int waited = 0; waited < 30000; waited += 20) {
        drain();
        if (WaitForSingleObject(pi.hProcess, 20) == WAIT_OBJECT_0) {
            hung = false;
            break;
        }
    }
    if (hung) {
        TerminateProcess(pi.hProcess, 0xDEAD);
        WaitForSingleObject(pi.hProcess, 5000);
    }
    drain();
    CloseHandle(readEnd);
    if (hung) result.output += "<child ended after 30 s>\n";
    GetExitCodeProcess(pi.hProcess, &result.exitCode);
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    return result;
}

bool has(const std::string& output, const std::string& line) {
    return output.find(line + "\n") != std::string::npos || output.find(line + "\r\n") != std::string::npos;
}

TEST(Binding, EachOrderBindsTheExpectedModule) {
    struct Case {
        const char* mode;
        const char* fills;   // the fill lines expected
        const char* counts;  // which stand-in copy served the resizes
    };
    const Case cases[] = {
        {"set-module", "fill=0 text=ok", "calls standin=1 lvrt=0 lvffrt=0"},
        {"lvrt", "fill=0 text=ok", "calls standin=0 lvrt=1 lvffrt=0"},
        {"lvffrt", "fill=0 text=ok", "calls standin=0 lvrt=-1 lvffrt=1"},
        {"later-set", "fill=0 text=ok", "calls standin=2 lvrt=0 lvffrt=-1"},
        {"bound-then-set", "fill=0 text=ok", "calls standin=0 lvrt=2 lvffrt=-1"},
    };
    for (const Case& c : cases) {
        const ChildResult r = runSelf(c.mode);
        EXPECT_EQ(0u, r.exitCode) << c.mode << "\n" << r.output;
        EXPECT_TRUE(has(r.output, c.fills)) << c.mode << "\n" << r.output;
        EXPECT_TRUE(has(r.output, c.counts)) << c.mode << "\n" << r.output;
    }
}

TEST(Binding, MissingRunTimeOrFunctionEndsTheProcessWithAMessage) {
    struct Case {
        const char* mode;
        const char* text;
    };
    const Case cases[] = {
        {"no-runtime", "text=LABVIEW.LIB was not called from a LabVIEW process."},
        {"no-function", "text=LABVIEW.LIB could not locate \"NumericArrayResize\"."},
    };
    for (const Case& c : cases) {
        const ChildResult r = runSelf(c.mode);
        EXPECT_EQ(1u, r.exitCode) << c.mode << "\n" << r.output;
        EXPECT_TRUE(has(r.output, "pre store=0 missing=-2 outside=-1")) << c.mode << "\n" << r.output;
        EXPECT_TRUE(has(r.output, "caption=Fatal Error")) << c.mode << "\n" << r.output;
        EXPECT_TRUE(has(r.output, c.text)) << c.mode << "\n" << r.output;
        EXPECT_TRUE(has(r.output, "owner=none")) << c.mode << "\n" << r.output;
        EXPECT_TRUE(has(r.output, "icon=error")) << c.mode << "\n" << r.output;
        EXPECT_TRUE(has(r.output, "buttons ok=1 cancel=0")) << c.mode << "\n" << r.output;
        EXPECT_EQ(std::string::npos, r.output.find("after fill")) << c.mode << "\n" << r.output;
        EXPECT_EQ(std::string::npos, r.output.find("fill=")) << c.mode << "\n" << r.output;
    }
}

}  // namespace
