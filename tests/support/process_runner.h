// Runs a program of the build's bin folder and collects its output and exit code.
#pragma once

#include <string>
#include <vector>

struct ProcessResult {
    bool started = false;  // false: CreateProcess failed (err says so)
    int exitCode = -1;
    bool timedOut = false;
    std::string out;
    std::string err;
};

// Runs `program` (a file of the working directory) with `args`, each quoted;
// kills it after `timeoutMs`.
ProcessResult runProgram(const std::string& program, const std::vector<std::string>& args, int timeoutMs = 60000);

// The same for a command line the caller put together (quoting is its own).
ProcessResult runCommandLine(const std::string& commandLine, int timeoutMs = 60000);

// Lines of a text, carriage returns removed.
std::vector<std::string> linesOf(const std::string& text);
