/*
 * Hands the arguments after the program name to runCommandLine and returns its result as the exit
 * status.
 */
#include <cstdio>
#include <string>
#include <vector>

#include "commands.h"

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    return osftool::runCommandLine(args, stdout, stderr);
}
