/*
 * Starts a child process with its standard output and error redirected into two pipes, and returns
 * what it wrote together with its exit code. The public functions differ only in how the command
 * line is built and in whether the ANSI or the wide CreateProcess is used; all of them end in
 * runStarted(), which polls the pipes and the process in turn on the calling thread. The call
 * blocks until the child has ended or a limit has been reached.
 */
#include "process_runner.h"

#include <windows.h>

namespace {

// Wraps the argument in double quotes and puts a backslash before each quote inside it, so that
// blanks do not split it: say "hi" becomes "say \"hi\"".
std::string quote(const std::string& arg) {
    std::string out = "\"";
    for (char c : arg) {
        if (c == '"') out += '\\';
        out += c;
    }
    return out + "\"";
}

// Moves what waits in the pipe into `into`, without blocking.
void drainAvailable(HANDLE pipe, std::string& into) {
    char buffer[4096];
    DWORD available = 0;
    // A plain ReadFile would block on an empty pipe for as long as anyone holds its write end.
    // Peeking first avoids that, and the loop also ends when the peek fails because the pipe is
    // broken.
    while (PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr) && available > 0) {
        DWORD got = 0;
        // Asks for no more than was reported as waiting, capped by the buffer: 10000 waiting bytes
        // are taken as 4096, 4096 and 1808.
        if (!ReadFile(pipe, buffer, available < sizeof buffer ? available : sizeof buffer, &got, nullptr) || got == 0)
            break;
        into.append(buffer, got);
    }
}

}  // namespace

ProcessResult runProgram(const std::string& program, const std::vector<std::string>& args, int timeoutMs,
                         int silenceMs) {
    std::string commandLine = quote(program);
    for (const std::string& arg : args) commandLine += " " + quote(arg);
    return runCommandLine(commandLine, timeoutMs, silenceMs);
}

namespace {

// Starts the program with CreateProcessA or CreateProcessW (whichever
// `start` calls, with the startup information's handles filled in) and
// collects its output and exit code.
template <class StartupInfo, class Start>
ProcessResult runStarted(const std::string& shownCommandLine, int timeoutMs, int silenceMs, Start start) {
    ProcessResult result;
    // Makes the pipe handles inheritable, which the child needs in order to use the write ends as
    // its standard handles.
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE outRead, outWrite, errRead, errWrite;
    CreatePipe(&outRead, &outWrite, &inherit, 1 << 16);
    CreatePipe(&errRead, &errWrite, &inherit, 1 << 16);
    // The read ends stay private to this process; only the write ends are meant for the child.
    SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);

    StartupInfo startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = outWrite;
    startup.hStdError = errWrite;
    PROCESS_INFORMATION process{};
    BOOL started = start(startup, process);
    // Saved at once, because the CloseHandle calls below may change the last error.
    const DWORD startError = started ? 0 : GetLastError();
    // The child holds inherited copies of the write ends, and this process only reads. They are
    // closed on the failure path as well, before the early return.
    CloseHandle(outWrite);
    CloseHandle(errWrite);
    if (!started) {
        result.err = "CreateProcess failed (error " + std::to_string(startError) + ") for " + shownCommandLine;
        CloseHandle(outRead);
        CloseHandle(errRead);
        return result;
    }
    result.started = true;
    // The pipes are drained while the program runs and once more after it
    // ended; their end of file is not waited for, since a process the program
    // starts (Wine starts its desktop process from the first program that
    // needs one) may inherit them and keep them open.
    const DWORD startTime = GetTickCount();
    // The silence limit counts from the start, so a program that never writes anything is caught
    // too.
    DWORD lastOutput = startTime;
    bool ended = false;
    // The unsigned difference stays right when the tick counter wraps: a start of 0xFFFFFFF0 and a
    // present value of 0x10 give 32 ms.
    while (!ended && GetTickCount() - startTime < static_cast<DWORD>(timeoutMs)) {
        const size_t before = result.out.size() + result.err.size();
        drainAvailable(outRead, result.out);
        drainAvailable(errRead, result.err);
        if (result.out.size() + result.err.size() != before) lastOutput = GetTickCount();
        // Leaves the loop with ended still false, so a silent program takes the same path as one
        // that ran past timeoutMs.
        if (silenceMs > 0 && GetTickCount() - lastOutput >= static_cast<DWORD>(silenceMs)) break;
        // Serves as the polling interval as well: up to 20 ms pass between drains, but the wait
        // returns early when the process ends.
        ended = WaitForSingleObject(process.hProcess, 20) == WAIT_OBJECT_0;
    }
    if (!ended) {
        result.timedOut = true;
        // TerminateProcess only starts the ending, hence the bounded wait after it. A program
        // killed here reports 99 as its exit code.
        TerminateProcess(process.hProcess, 99);
        WaitForSingleObject(process.hProcess, 5000);
    }
    // Collects what was written after the loop's last drain; without this the final lines of a
    // program could be lost.
    drainAvailable(outRead, result.out);
    drainAvailable(errRead, result.err);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    result.exitCode = static_cast<int>(code);
    // Console text mode ends lines in CR LF.
    for (std::string* text : {&result.out, &result.err}) {
        std::string plain;
        for (size_t i = 0; i < text->size(); ++i) {
            // Drops a carriage return only directly before a line feed, so "a\r\nb\rc" becomes
            // "a\nb\rc".
            if ((*text)[i] == '\r' && i + 1 < text->size() && (*text)[i + 1] == '\n') continue;
            plain += (*text)[i];
        }
        *text = plain;
    }
    CloseHandle(outRead);
    CloseHandle(errRead);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    return result;
}

std::wstring quoteWide(const std::wstring& arg) {
    std::wstring out = L"\"";
    for (wchar_t c : arg) {
        if (c == L'"') out += L'\\';
        out += c;
    }
    return out + L"\"";
}

}  // namespace

ProcessResult runCommandLine(const std::string& commandLine, int timeoutMs, int silenceMs) {
    // CreateProcess takes a writable command line, and the wide form may modify it, so the
    // caller's string is copied.
    std::string mutableLine = commandLine;
    return runStarted<STARTUPINFOA>(commandLine, timeoutMs, silenceMs,
                                    [&](STARTUPINFOA& startup, PROCESS_INFORMATION& process) {
                                        // With no application name given, the program is taken
                                        // from the first token of the command line. The TRUE turns
                                        // on handle inheritance, without which the redirected
                                        // handles would not reach the child.
                                        return CreateProcessA(nullptr, &mutableLine[0], nullptr, nullptr, TRUE, 0,
                                                              nullptr, nullptr, &startup, &process);
                                    });
}

ProcessResult runProgramWide(const std::string& program, const std::vector<std::wstring>& args, int timeoutMs) {
    // Widens the name one char at a time, which is correct only for ASCII.
    std::wstring commandLine = quoteWide(std::wstring(program.begin(), program.end()));
    for (const std::wstring& arg : args) commandLine += L" " + quoteWide(arg);
    return runStarted<STARTUPINFOW>(program + " (wide arguments)", timeoutMs, 0,
                                    [&](STARTUPINFOW& startup, PROCESS_INFORMATION& process) {
                                        return CreateProcessW(nullptr, &commandLine[0], nullptr, nullptr, TRUE, 0,
                                                              nullptr, nullptr, &startup, &process);
                                    });
}

ProcessResult runWideCommandLine(const std::wstring& commandLine, int timeoutMs, int silenceMs) {
    std::wstring mutableLine = commandLine;
    return runStarted<STARTUPINFOW>("a wide command line", timeoutMs, silenceMs,
                                    [&](STARTUPINFOW& startup, PROCESS_INFORMATION& process) {
                                        return CreateProcessW(nullptr, &mutableLine[0], nullptr, nullptr, TRUE, 0,
                                                              nullptr, nullptr, &startup, &process);
                                    });
}

// Empty lines in the middle are kept, but a final line feed adds no empty line: "a\r\n\nb\n" gives
// "a", "" and "b". An empty text gives no lines.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        // A last line without a line feed runs to the end of the text; start then lies past the
        // end and the loop stops.
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}
