// Runs a program of the build's bin folder and collects its output and exit code.
#pragma once

#include <string>
#include <vector>

struct ProcessResult {
    bool started = false;  // false: CreateProcess failed (err says so)
    int exitCode = -1;
    bool timedOut = false;  // killed: it ran past timeoutMs, or was silent for silenceMs
    std::string out;
    std::string err;
};

// Runs `program` (a file of the working directory) with `args`, each quoted;
// kills it after `timeoutMs`, or once it has written nothing for `silenceMs`
// (0 = no such limit): a program that reports each step of a long run is so
// given a deadline per step.
ProcessResult runProgram(const std::string& program, const std::vector<std::string>& args, int timeoutMs = 60000,
                         int silenceMs = 0);

// The same for a command line the caller put together (quoting is its own).
ProcessResult runCommandLine(const std::string& commandLine, int timeoutMs = 60000, int silenceMs = 0);
// The same started with CreateProcessW, for arguments outside the ANSI code page.
ProcessResult runWideCommandLine(const std::wstring& commandLine, int timeoutMs = 60000, int silenceMs = 0);

// The same with arguments given as UTF-16 (CreateProcessW), as a console
// passes what the user typed, whatever the ANSI code page can hold.
// `program` is plain ASCII.
ProcessResult runProgramWide(const std::string& program, const std::vector<std::wstring>& args,
                             int timeoutMs = 60000);

// Lines of a text, carriage returns removed.
std::vector<std::string> linesOf(const std::string& text);
