/*
 * Parses the command line and runs build and dump, while browse goes to runBrowse with its own
 * arguments. Both commands work on whole files in memory, reading, converting and then writing, so
 * a failed conversion leaves the output untouched. Their return values are the exit codes, and
 * exceptions they do not catch end in runCommandLine, which reports them and returns 1.
 */
#include "commands.h"

#include <exception>

#include "binary_format.h"
#include "browse_command.h"
#include "description_reader.h"
#include "description_writer.h"
#include "file_io.h"
#include "progid_lookup.h"

namespace osftool {
namespace {

struct CommandLine {
    std::string command;
    std::string input;
    std::string output;
    std::string format;  // "", "osf" or "archive"
};

// Takes the options and the input file in any order after the command; a repeated option overrides
// the earlier one, a second input is an error. The command's name is not checked here, so an
// unknown command without an input is reported as lacking its input file.
bool parseArgs(const std::vector<std::string>& args, CommandLine& cl, std::string& problem) {
    if (args.empty()) {
        problem = "no command (try osftool --help)";
        return false;
    }
    cl.command = args[0];
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "-o" || a == "--format") {
            // The next argument is taken whatever it looks like: in "-o --format" the output name
            // is "--format".
            if (i + 1 >= args.size()) {
                problem = a + " needs a value";
                return false;
            }
            (a == "-o" ? cl.output : cl.format) = args[++i];
        } else if (!a.empty() && a[0] == '-') {
            problem = "unknown option " + a;
            return false;
        } else if (cl.input.empty()) {
            cl.input = a;
        } else {
            problem = "more than one input file";
            return false;
        }
    }
    if (!cl.format.empty() && cl.format != "osf" && cl.format != "archive") {
        problem = "--format must be osf or archive";
        return false;
    }
    if (cl.input.empty()) {
        problem = cl.command + ": no input file";
        return false;
    }
    // Only build insists on -o, since dump without it writes to out.
    if (cl.command == "build" && cl.output.empty()) {
        problem = "build: no output file (-o OUT)";
        return false;
    }
    return true;
}

// An explicit --format wins over the name. Callers pass the name of the binary file, which is the
// output for build and the input for dump. The name test is exact, so "plant.osf" gives the own
// format and "plant.OSF" the archive.
FileFormat chooseFormat(const CommandLine& cl, const std::string& fileName) {
    if (cl.format == "osf") return FileFormat::own;
    if (cl.format == "archive") return FileFormat::archive;
    return formatForName(fileName);
}

int build(const CommandLine& cl, std::FILE* err) {
    std::string text, reason;
    if (!readWholeFile(cl.input, text, reason)) {
        std::fprintf(err, "osftool: %s: cannot read: %s\n", cl.input.c_str(), reason.c_str());
        return 1;
    }
    DescriptionOptions options;
    options.format = chooseFormat(cl, cl.output);
    options.sourceName = cl.input;
    // The reader calls this for a prog id key; without a resolver it refuses such a key.
    options.resolveProgId = lookupProgId;
    std::string bytes;
    try {
        bytes = writeBinary(readDescription(text, options));
    } catch (const DescriptionError& e) {
        // The reader has already put source name and line number into this message, so it gets no
        // prefix, unlike the FormatError below.
        std::fprintf(err, "%s\n", e.what());
        return 1;
    } catch (const FormatError& e) {
        std::fprintf(err, "osftool: %s: %s\n", cl.input.c_str(), e.what());
        return 1;
    }
    if (!writeFileAtomically(cl.output, bytes, reason)) {
        std::fprintf(err, "osftool: %s: cannot write: %s\n", cl.output.c_str(), reason.c_str());
        return 1;
    }
    return 0;
}

int dump(const CommandLine& cl, std::FILE* out, std::FILE* err) {
    std::string bytes, reason;
    if (!readWholeFile(cl.input, bytes, reason)) {
        std::fprintf(err, "osftool: %s: cannot read: %s\n", cl.input.c_str(), reason.c_str());
        return 1;
    }
    std::string text;
    try {
        text = writeDescription(readBinary(bytes, chooseFormat(cl, cl.input)), cl.input);
    } catch (const FormatError& e) {
        std::fprintf(err, "osftool: %s: %s\n", cl.input.c_str(), e.what());
        return 1;
    }
    if (cl.output.empty()) {
        std::fwrite(text.data(), 1, text.size(), out);
        // Flushing here lets a write error that only appears when the buffer is emptied reach the
        // exit code.
        return std::fflush(out) == 0 ? 0 : 1;
    }
    if (!writeFileAtomically(cl.output, text, reason)) {
        std::fprintf(err, "osftool: %s: cannot write: %s\n", cl.output.c_str(), reason.c_str());
        return 1;
    }
    return 0;
}

}  // namespace

int runCommandLine(const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
    try {
        if (!args.empty() && (args[0] == "--help" || args[0] == "-h" || args[0] == "help")) {
            std::fputs(kHelpText, out);
            return 0;
        }
        // Handled before parseArgs, whose rule of a single input file would refuse a server
        // followed by several nodes.
        if (!args.empty() && args[0] == "browse") return runBrowse({args.begin() + 1, args.end()}, out, err);
        CommandLine cl;
        std::string problem;
        if (!parseArgs(args, cl, problem)) {
            std::fprintf(err, "osftool: %s\n", problem.c_str());
            return 2;
        }
        if (cl.command == "build") return build(cl, err);
        if (cl.command == "dump") return dump(cl, out, err);
        std::fprintf(err, "osftool: unknown command \"%s\" (try osftool --help)\n", cl.command.c_str());
        return 2;
    } catch (const std::exception& e) {
        std::fprintf(err, "osftool: %s\n", e.what());
        return 1;
    }
}

}  // namespace osftool
