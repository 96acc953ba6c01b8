/*
 * Browses the items of an OPC server and writes them as a description, to a file or to the given
 * output stream. The arguments become a BrowseCommandLine, the server's text is resolved to a
 * class ID, and the address space is walked over a connection to it. Messages go to the error
 * stream, which keeps them out of the description. The result is 2 for a bad command line, 1 for a
 * later failure and 0 for success.
 */
#include "browse_command.h"

#include <windows.h>
#include <objbase.h>

#include "browse_description.h"
#include "browse_walk.h"
#include "file_io.h"
#include "number_values.h"
#include "progid_lookup.h"
#include "text_encoding.h"
#include "toolkit/com_ptr.h"
#include "toolkit/server_activation.h"
#include "value_error.h"

namespace osftool {
namespace {

constexpr DWORD kAnyServerContext = CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER;

// Texts as given are UTF-8; name, group and storedNode are in the ANSI code
// page the file stores them in.
struct BrowseCommandLine {
    std::string server;
    std::string node;
    std::string output;
    std::string name;
    std::string group = "Browsed";
    std::string storedNode;
    std::wstring wideServer;
    std::wstring wideNode;
    BrowseLimits limits;
};

// The command line is UTF-8; COM takes UTF-16. Throws ValueError.
std::wstring wideOf(const std::string& utf8) {
    const std::u16string units = utf8ToUtf16(utf8);
    // A wchar_t has 16 bits on Windows, so the units carry over one to one, surrogate pairs
    // included.
    return std::wstring(units.begin(), units.end());
}

// A name the description stores, in the ANSI code page. Throws ValueError.
std::string storedName(const std::string& utf8) {
    try {
        return utf8ToAnsi(utf8);
    } catch (const ValueError&) {
        throw ValueError("\"" + utf8 + "\" has a character that the ANSI code page lacks, which the file stores it in");
    }
}

// Returns false with the reason in problem; cl may then be partly filled. When an option is
// repeated, its last value counts.
bool parseBrowseArgs(const std::vector<std::string>& args, BrowseCommandLine& cl, std::string& problem) {
    std::vector<std::string> positional;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        // An empty argument counts as positional, while a lone "-" is treated as an option and
        // refused as unknown.
        if (a.empty() || a[0] != '-') {
            positional.push_back(a);
            continue;
        }
        // This list and the assignments below must agree: an option named only here would take its
        // value and silently drop it.
        const bool known = a == "-o" || a == "--filter" || a == "--max-depth" || a == "--max-count" ||
                           a == "--page-size" || a == "--name" || a == "--group";
        if (!known) {
            problem = "browse: unknown option " + a;
            return false;
        }
        if (i + 1 >= args.size()) {
            problem = "browse: " + a + " needs a value";
            return false;
        }
        // The next argument is the value whatever it looks like: in "--name -o" the name becomes
        // "-o".
        const std::string& value = args[++i];
        try {
            if (a == "-o") cl.output = value;
            if (a == "--filter") cl.limits.pattern = wideOf(value);
            // The bound is the largest int, so the cast cannot change the value.
            if (a == "--max-depth") cl.limits.maxDepth = static_cast<int>(parseUnsigned(value, 0x7FFFFFFF));
            if (a == "--max-count") cl.limits.maxCount = parseUnsigned(value, 0xFFFFFFFF);
            if (a == "--page-size") cl.limits.pageSize = parseUnsigned(value, 0xFFFFFFFF);
            if (a == "--name") cl.name = storedName(value);
            if (a == "--group") cl.group = storedName(value);
        } catch (const ValueError& e) {
            problem = "browse: " + a + ": " + e.what();
            return false;
        }
    }
    if (positional.empty() || positional.size() > 2) {
        problem = positional.empty() ? "browse: no server (a ProgID or {class ID})" : "browse: more than a server and a node";
        return false;
    }
    if (cl.limits.pageSize == 0) {
        problem = "browse: --page-size must be at least 1";
        return false;
    }
    if (cl.group.empty()) {
        problem = "browse: --group needs a name";
        return false;
    }
    cl.server = positional[0];
    if (positional.size() == 2) cl.node = positional[1];
    try {
        // An empty --name also falls back to the server's text. Without a name, a server text that
        // the ANSI code page lacks therefore ends the command here; with one, it can still be
        // looked up on the node.
        if (cl.name.empty()) cl.name = storedName(cl.server);
        cl.storedNode = storedName(cl.node);
        cl.wideServer = wideOf(cl.server);
        cl.wideNode = wideOf(cl.node);
    } catch (const ValueError& e) {
        problem = std::string("browse: ") + e.what();
        return false;
    }
    return true;
}

// A ProgID not registered here may still be known to the node's OPC server list.
bool lookupProgIdOnNode(const std::wstring& node, const std::wstring& progId, Guid& classId) {
    // In-process activation is left out of the contexts. Any failure, whether in reaching the list
    // or in finding the ProgID, just means not found.
    toolkit::ComPtr<IUnknown> object;
    if (FAILED(toolkit::createObjectOn(CLSID_OpcServerList, CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER, node,
                                       IID_IOPCServerList, object.put())))
        return false;
    CLSID clsid;
    if (FAILED(static_cast<IOPCServerList*>(object.get())->CLSIDFromProgID(progId.c_str(), &clsid))) return false;
    classId.data1 = clsid.Data1;
    classId.data2 = clsid.Data2;
    classId.data3 = clsid.Data3;
    for (int i = 0; i < 8; ++i) classId.data4[i] = clsid.Data4[i];
    return true;
}

// A leading brace decides for a class ID; if it does not parse, it is not tried as a ProgID. A
// ProgID is looked up on this computer first, and that entry wins over the node's.
bool resolveServer(const BrowseCommandLine& cl, Guid& classId, std::string& problem) {
    if (!cl.server.empty() && cl.server[0] == '{') {
        try {
            classId = parseGuid(cl.server);
            return true;
        } catch (const ValueError& e) {
            problem = "not a class ID: " + std::string(e.what());
            return false;
        }
    }
    std::string ansiProgId;
    try {
        ansiProgId = utf8ToAnsi(cl.server);
    } catch (const ValueError&) {
        ansiProgId.clear();  // not registered here, then: no ProgID of this computer can hold it
    }
    if (!ansiProgId.empty() && lookupProgId(ansiProgId, classId)) return true;
    if (!cl.node.empty() && lookupProgIdOnNode(cl.wideNode, cl.wideServer, classId)) return true;
    problem = "the ProgID is not registered" + std::string(cl.node.empty() ? "" : " here or on " + cl.node);
    return false;
}

CLSID clsidOf(const Guid& g) {
    CLSID c;
    c.Data1 = g.data1;
    c.Data2 = g.data2;
    c.Data3 = g.data3;
    for (int i = 0; i < 8; ++i) c.Data4[i] = g.data4[i];
    return c;
}

// HRESULT is signed; the cast keeps its 32 bits, so that -2147467259 is shown with the digits
// 80004005.
std::string hex(HRESULT hr) { return formatHex(static_cast<uint32_t>(hr), 8); }

// COM for this thread for the length of a browse.
class ComScope {
public:
    ComScope() : result_(CoInitializeEx(nullptr, COINIT_MULTITHREADED)) {}
    ~ComScope() {
        // Only a successful initialization may be balanced, and S_FALSE, for a thread already
        // initialized, is one. If the thread has another threading model the call fails, and
        // uninitializing would undo someone else's.
        if (SUCCEEDED(result_)) CoUninitialize();
    }
    // A copy would call CoUninitialize a second time for one initialization.
    ComScope(const ComScope&) = delete;
    ComScope& operator=(const ComScope&) = delete;

private:
    HRESULT result_;
};

}  // namespace

int runBrowse(const std::vector<std::string>& args, std::FILE* out, std::FILE* err) {
    BrowseCommandLine cl;
    std::string problem;
    if (!parseBrowseArgs(args, cl, problem)) {
        std::fprintf(err, "osftool: %s\n", problem.c_str());
        return 2;
    }
    // Comes before resolveServer, which may already use COM to ask the node, and outlives every
    // COM pointer below.
    ComScope com;
    BrowsedServer target;
    target.argument = cl.server;
    // The node is kept twice: in the ANSI code page for storing, and as typed for showing.
    target.node = cl.storedNode;
    target.nodeShown = cl.node;
    target.name = cl.name;
    target.groupName = cl.group;
    if (!resolveServer(cl, target.classId, problem)) {
        std::fprintf(err, "osftool: browse: %s: %s\n", cl.server.c_str(), problem.c_str());
        return 1;
    }
    std::string description;
    {
        // The block releases the server before the output is written and before COM is shut down;
        // just the finished text leaves it.
        toolkit::ComPtr<IOPCServer> server;
        const HRESULT hr = toolkit::createServerObject(clsidOf(target.classId), kAnyServerContext, cl.wideNode,
                                                       server.put());
        if (FAILED(hr)) {
            std::fprintf(err, "osftool: browse: %s: cannot connect: %s\n", cl.server.c_str(), hex(hr).c_str());
            return 1;
        }
        BrowseOutcome outcome = browseAddressSpace(server.get(), cl.limits, err);
        // A failed walk writes no description, even if items were found. Reaching the count limit
        // is not a failure: those items are written, with a note.
        if (FAILED(outcome.error)) {
            std::fprintf(err, "osftool: browse: %s: %s failed with %s after %lu items\n", cl.server.c_str(),
                         outcome.failedCall.c_str(), hex(outcome.error).c_str(),
                         static_cast<unsigned long>(outcome.items.size()));
            return 1;
        }
        BrowseDescription described = describeBrowse(target, outcome);
        for (const std::string& s : described.skipped) std::fprintf(err, "osftool: browse: left out %s\n", s.c_str());
        if (described.refused > 0)
            std::fprintf(err, "osftool: browse: %lu items written as comments: the server refused their properties\n",
                         static_cast<unsigned long>(described.refused));
        std::fprintf(err, "osftool: browse: %lu items through %s%s\n", static_cast<unsigned long>(described.written),
                     outcome.method.c_str(), outcome.countLimited ? " (stopped at --max-count)" : "");
        description = std::move(described.text);
    }
    if (cl.output.empty()) {
        std::fwrite(description.data(), 1, description.size(), out);
        return std::fflush(out) == 0 ? 0 : 1;
    }
    // Reached only after a complete run, so a failed lookup, connection or walk leaves an existing
    // output file untouched.
    if (!writeFileAtomically(cl.output, description, problem)) {
        std::fprintf(err, "osftool: %s: cannot write: %s\n", cl.output.c_str(), problem.c_str());
        return 1;
    }
    return 0;
}

}  // namespace osftool
