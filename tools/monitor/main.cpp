// monitor: a console host of tagwire.dll. It loads the DLL as any host would,
// connects a configuration and prints every change, or reads, writes and lists.
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tools/host_support/tagwire_binding.h"
#include "tools/monitor/ansi_arguments.h"
#include "tools/monitor/commands.h"
#include "tools/monitor/console.h"
#include "tools/monitor/exit_codes.h"
#include "tools/monitor/options.h"
#include "tools/monitor/result_text.h"
#include "tools/monitor/session.h"
#include "tools/monitor/stop_request.h"

using namespace monitor;

namespace {

int run(const Options& options) {
    TagwireApi api;
    std::string error;
    if (!loadTagwire("tagwire.dll", api, error)) {
        std::fprintf(stderr, "monitor: %s\n", error.c_str());
        return kExitLibrary;
    }
    useResultTexts(api);
    installStopHandler();
    api.setNSdelimiter(options.delimiter);
    api.setFilterMode(options.filterMode);
    if (options.action == Action::ListServers) return listServers(api);

    Session session(api, options);
    std::string config = options.config.empty() ? defaultConfigPath() : options.config;
    int code = session.connect(config);
    if (code != kExitOk) return code;
    const bool anyAdded = session.checkServers();
    if (options.action == Action::ListItems) {
        const int code = listItems(api, session, options);
        return code == kExitOk && !session.allServersAnswered() ? kExitServer : code;
    }
    if (!anyAdded && !session.items().empty()) return kExitServer;
    switch (options.action) {
        case Action::Read: return readOne(api, session, options);
        case Action::Write: return writeOne(api, session, options);
        case Action::ReadMultiple: return readMany(api, session, options);
        case Action::WriteMultiple: return writeMany(api, session, options);
        default: return watch(session, options);
    }
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    Options options;
    std::string error;
    if (!parseOptions(args, options, error)) {
        std::fprintf(stderr, "monitor: %s\n", error.c_str());
        return kExitUsage;
    }
    if (options.action == Action::Help) {
        std::fputs(helpText().c_str(), stdout);
        return kExitOk;
    }
    if (options.action == Action::Write) {
        // argv[0] is the program: argument k of args is wide argument k + 1.
        // (Only where both splits of the command line agree on --write.)
        const std::vector<std::wstring> typed = wideArguments();
        if (options.valueArgument + 1 < typed.size() && options.valueArgument >= 2 &&
            typed[options.valueArgument - 1] == L"--write") {
            const std::string warning = lossyArgumentWarning("the value to write", typed[options.valueArgument + 1],
                                                             options.value, CP_THREAD_ACP);
            if (!warning.empty()) warn("%s", warning.c_str());
        }
    }
    // CSV records end in CR LF of their own: no translation of line feeds.
    if (options.format == OutputFormat::Csv) _setmode(_fileno(stdout), _O_BINARY);
    try {
        return run(options);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "monitor: %s\n", e.what());
        return kExitRequestFailed;
    }
}
