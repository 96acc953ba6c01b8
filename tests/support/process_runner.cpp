#include "process_runner.h"

#include <windows.h>

#include <thread>

namespace {

std::string quote(const std::string& arg) {
    std::string out = "\"";
    for (char c : arg) {
        if (c == '"') out += '\\';
        out += c;
    }
    return out + "\"";
}

void drain(HANDLE pipe, std::string& into) {
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) && got > 0) into.append(buffer, got);
}

}  // namespace

ProcessResult runProgram(const std::string& program, const std::vector<std::string>& args, int timeoutMs) {
    std::string commandLine = quote(program);
    for (const std::string& arg : args) commandLine += " " + quote(arg);
    return runCommandLine(commandLine, timeoutMs);
}

ProcessResult runCommandLine(const std::string& commandLine, int timeoutMs) {
    ProcessResult result;
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE outRead, outWrite, errRead, errWrite;
    CreatePipe(&outRead, &outWrite, &inherit, 0);
    CreatePipe(&errRead, &errWrite, &inherit, 0);
    SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
    SetHandleInformation(errRead, HANDLE_FLAG_INHERIT, 0);

    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = outWrite;
    startup.hStdError = errWrite;
    PROCESS_INFORMATION process{};
    std::string mutableLine = commandLine;
    BOOL started = CreateProcessA(nullptr, &mutableLine[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                                  &process);
    CloseHandle(outWrite);
    CloseHandle(errWrite);
    if (!started) {
        result.err = "CreateProcess failed for " + commandLine;
        CloseHandle(outRead);
        CloseHandle(errRead);
        return result;
    }
    result.started = true;
    std::thread outThread(drain, outRead, std::ref(result.out));
    std::thread errThread(drain, errRead, std::ref(result.err));
    if (WaitForSingleObject(process.hProcess, timeoutMs) == WAIT_TIMEOUT) {
        result.timedOut = true;
        TerminateProcess(process.hProcess, 99);
        WaitForSingleObject(process.hProcess, INFINITE);
    }
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    result.exitCode = static_cast<int>(code);
    outThread.join();
    errThread.join();
    // Console text mode ends lines in CR LF.
    for (std::string* text : {&result.out, &result.err}) {
        std::string plain;
        for (size_t i = 0; i < text->size(); ++i) {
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

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}
