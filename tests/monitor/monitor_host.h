// What the tests that run the monitor's pieces in their own process share:
// the lines the monitor printed, and configurations built with osftool.
#pragma once

#include <mutex>
#include <string>
#include <vector>

// Every message the monitor printed, in order: "O " for stdout, "E " for stderr.
class Printed {
public:
    void add(bool warning, const std::string& text);
    std::vector<std::string> lines() const;
    // Index of the first line at or after `from` that matches, or -1.
    int find(const std::string& pattern, int from = 0) const;
    // Waits (test deadline) until a line matches.
    bool waitFor(const std::string& pattern, int from = 0) const;
    std::string all() const;
    void clear();

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

// Builds a configuration file from an osftool description in the temporary
// folder; its path, or "" with osftool's complaint in *error.
std::string buildMonitorConfig(const std::string& name, const std::string& description, std::string* error);
