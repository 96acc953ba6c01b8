/*
 * Runs the command line and turns its result into an exit code: 0 for success, 1 when the work
 * fails, 2 when the arguments cannot be used. runCommandLine answers help itself, hands browse its
 * own arguments, and has parseArgs fill a CommandLine for build and dump. build goes from
 * description text through a review to the binary file; dump goes from the binary back to text.
 * Both report problems on err.
 */
#include "commands.h"

#include <exception>
#include <new>

#include "binary_format.h"
#include "browse_command.h"
#include "config_review.h"
#include "description_reader.h"
#include "description_writer.h"
#include "file_io.h"
#include "number_values.h"
#include "progid_lookup.h"
#include "text_encoding.h"
#include "value_error.h"

namespace osftool {
namespace {

struct CommandLine {
    std::string command;
    std::string input;
    std::string output;
    std::string format;  // "", "osf" or "archive"
    unsigned char delimiter = kLibraryDelimiter;
    bool sameServerNames = false;  // build: two servers of one name are a warning only
};

// One character (UTF-8, stored in the ANSI code page) or its code, 0xBA or
// 186; as the monitor's --delimiter takes it.
bool parseDelimiter(const std::string& text, unsigned char& delimiter) {
    try {
        // Only a text longer than one character is read as a code: "7" is the character 7, while
        // the code 7 has to be written as 0x7.
        if (text.size() > 1 && text[0] >= '0' && text[0] <= '9') {
            delimiter = static_cast<unsigned char>(parseUnsigned(text, 255));
            return delimiter != 0;
        }
        const std::string ansi = utf8ToAnsi(text);
        // A character that takes two bytes in the ANSI code page is refused here, because the
        // delimiter is a single byte.
        if (ansi.size() != 1 || ansi[0] == '\0') return false;
        delimiter = static_cast<unsigned char>(ansi[0]);
        return true;
    } catch (const ValueError&) {
        return false;
    }
}

// args must hold at least the command; runCommandLine has checked that. The loop only collects,
// and what depends on several arguments is checked after it, so options and the input file may
// come in any order.
bool parseArgs(const std::vector<std::string>& args, CommandLine& cl, std::string& problem) {
    cl.command = args[0];
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        // With dump, --delimiter does not match here and ends below as an unknown option.
        if (a == "-o" || a == "--format" || (a == "--delimiter" && cl.command == "build")) {
            if (i + 1 >= args.size()) {
                problem = a + " needs a value";
                return false;
            }
            // The next argument is taken as the value whatever it looks like, even with a leading
            // '-'. When an option is repeated, the last value counts.
            const std::string& value = args[++i];
            if (a == "-o") cl.output = value;
            if (a == "--format") cl.format = value;
            if (a == "--delimiter" && !parseDelimiter(value, cl.delimiter)) {
                problem = "--delimiter needs one character or its code such as 0xBA, not \"" + value + "\"";
                return false;
            }
        } else if (a == "--allow-same-server-name" && cl.command == "build") {
            cl.sameServerNames = true;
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
    // dump may go without an output file, as it then writes to out.
    if (cl.command == "build" && cl.output.empty()) {
        problem = "build: no output file (-o OUT)";
        return false;
    }
    return true;
}

const char* formatName(FileFormat format) {
    return format == FileFormat::own ? "own format" : "toolkit archive format";
}

// An explicit --format wins over the file name. The name passed in is that of the binary file: the
// output for build, the input for dump.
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
    options.resolveProgId = lookupProgId;
    // Filled inside the try block and written only after it, so a description that fails to read
    // or to pass the review leaves an existing output file untouched.
    std::string bytes;
    try {
        const ConfigFile model = readDescription(text, options);
        const ConfigReview review = reviewConfiguration(model, cl.input, cl.delimiter, cl.sameServerNames);
        // Errors and warnings are all printed before the decision, so one run shows the full list.
        // Warnings alone do not stop the build.
        for (const std::string& e : review.errors) std::fprintf(err, "%s\n", e.c_str());
        for (const std::string& w : review.warnings) std::fprintf(err, "%s\n", w.c_str());
        if (!review.errors.empty()) return 1;
        bytes = writeBinary(model);
    } catch (const DescriptionError& e) {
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
    const FileFormat format = chooseFormat(cl, cl.input);
    // A file whose head the library refuses is still dumped when it reads to
    // its end; when it does not, it is no configuration file at all.
    const std::string headProblem = headerRefusal(bytes, format);
    // Made ready here because both handlers below may need it; it is used only when headProblem is
    // not empty.
    const std::string notAConfiguration = "osftool: " + cl.input + ": not a configuration file (" +
                                          formatName(format) + "): " + headProblem + "\n";
    std::string text;
    // A file that fails to read is reported as no configuration file if its head was refused too,
    // otherwise with the reader's own reason. Running out of memory is handled here, not in
    // runCommandLine, so that the message can name the file.
    try {
        text = writeDescription(readBinary(bytes, format), cl.input);
    } catch (const FormatError& e) {
        if (!headProblem.empty()) std::fputs(notAConfiguration.c_str(), err);
        else std::fprintf(err, "osftool: %s: %s\n", cl.input.c_str(), e.what());
        return 1;
    } catch (const std::bad_alloc&) {
        // Arbitrary bytes can read as millions of tiny records.
        if (!headProblem.empty()) std::fputs(notAConfiguration.c_str(), err);
        else std::fprintf(err, "osftool: %s: memory ran out while reading its %lu bytes\n", cl.input.c_str(),
                          static_cast<unsigned long>(bytes.size()));
        return 1;
    }
    // Goes to err so that it does not mix with a description written to out. The exit code can
    // still be 0, since the file was read to its end.
    if (!headProblem.empty())
        std::fprintf(err, "osftool: %s: warning: the library refuses this file: %s\n", cl.input.c_str(),
                     headProblem.c_str());
    if (cl.output.empty()) {
        std::fwrite(text.data(), 1, text.size(), out);
        // Text may still sit in the stream's buffer after fwrite; flushing now lets a failure such
        // as a full disk show in the exit code.
        return std::fflush(out) == 0 ? 0 : 1;
    }
    if (!writeFileAtomically(cl.output, text, reason)) {
        std::fprintf(err, "osftool: %s: cannot write: %s\n", cl.output.c_str(), reason.c_str());
        return 1;
    }
    return 0;
}

}  // namespace

// Help is recognised only as the first argument: "build --help" is an unknown option and gives 2.
// An exception derived from std::exception that the commands let through becomes one line on err
// and exit code 1.
int runCommandLine(const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
    try {
        if (!args.empty() && (args[0] == "--help" || args[0] == "-h" || args[0] == "help")) {
            std::fputs(kHelpText, out);
            return 0;
        }
        if (args.empty()) {
            std::fprintf(err, "osftool: no command (try osftool --help)\n");
            return 2;
        }
        // Passed on before parseArgs, which would refuse options it does not know; the command
        // itself is cut off.
        if (args[0] == "browse") return runBrowse({args.begin() + 1, args.end()}, out, err);
        if (args[0] != "build" && args[0] != "dump") {
            const bool option = !args[0].empty() && args[0][0] == '-';
            std::fprintf(err, "osftool: unknown %s \"%s\" (the commands are build, dump and browse; try osftool --help)\n",
                         option ? "option" : "command", args[0].c_str());
            return 2;
        }
        CommandLine cl;
        std::string problem;
        if (!parseArgs(args, cl, problem)) {
            std::fprintf(err, "osftool: %s\n", problem.c_str());
            return 2;
        }
        // Only build and dump get this far, so whatever is not build is dump.
        return cl.command == "build" ? build(cl, err) : dump(cl, out, err);
    } catch (const std::exception& e) {
        std::fprintf(err, "osftool: %s\n", e.what());
        return 1;
    }
}

}  // namespace osftool
