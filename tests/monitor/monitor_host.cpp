/*
 * Records what the monitor prints inside a test process and turns osftool descriptions into
 * configuration files. Messages are split into marked lines under a mutex, so one thread may print
 * while another searches. Searches work on a copy from lines(), which keeps the lock short, and
 * waitFor repeats such a search until it matches or the deadline passes. An index from find holds
 * until clear().
 */
#include "tests/monitor/monitor_host.h"

#include <windows.h>

#include <fstream>
#include <regex>

#include "tests/support/deadline.h"
#include "tests/support/process_runner.h"

void Printed::add(bool warning, const std::string& text) {
    std::lock_guard<std::mutex> guard(mutex_);
    for (const std::string& line : linesOf(text)) lines_.push_back((warning ? "E " : "O ") + line);
}

std::vector<std::string> Printed::lines() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return lines_;
}

int Printed::find(const std::string& pattern, int from) const {
    const std::regex re(pattern);
    const std::vector<std::string> all = lines();
    for (int i = from; i < static_cast<int>(all.size()); ++i) {
        if (std::regex_search(all[i], re)) return i;
    }
    return -1;
}

bool Printed::waitFor(const std::string& pattern, int from) const {
    return waitUntil([&] { return find(pattern, from) >= 0; });
}

std::string Printed::all() const {
    std::string text;
    for (const std::string& line : lines()) text += line + "\n";
    return text;
}

void Printed::clear() {
    std::lock_guard<std::mutex> guard(mutex_);
    lines_.clear();
}

std::string buildMonitorConfig(const std::string& name, const std::string& description, std::string* error) {
    char temp[MAX_PATH];
    GetTempPathA(MAX_PATH, temp);
    const std::string base = std::string(temp) + name + "_" + std::to_string(GetCurrentProcessId());
    // The temporary stream is closed at the end of this statement, so osftool reads a complete
    // file.
    std::ofstream(base + ".txt", std::ios::binary) << description;
    const std::string osf = base + ".osf";
    ProcessResult built = runProgram("osftool.exe", {"build", base + ".txt", "-o", osf});
    if (built.exitCode != 0) {
        if (error) *error = "osftool: " + built.err;
        return "";
    }
    return osf;
}
