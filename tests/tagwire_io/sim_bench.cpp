/*
 * Connects the tests with the library, the simulation server and the configuration builder. Record
 * lines of the server are parsed into Request values, description texts are written to the
 * temporary folder and built into configuration files, and the library's change queue is polled
 * for entries. The queue functions go through tw(), so tagwireApi must have succeeded before them.
 * They all take entries through drainQueue, which removes them for good: what one wait passes
 * over, a later wait cannot see. The value readers ask the simulation server directly, which gives
 * a test a second view beside the library's.
 */
#include "tests/tagwire_io/sim_bench.h"

#include <cstdio>
#include <cstring>
#include <sstream>

#include "commands.h"
#include "tagwire/tagwire.h"
#include "tests/support/sim_exe_link.h"
#include "tests/support/sim_server_loader.h"

namespace {

// Keeps empty parts: "a||b" gives "a", "" and "b", and an empty text gives one empty part, so the
// result always has at least one element.
std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::string::size_type start = 0;
    for (;;) {
        const std::string::size_type end = text.find(separator, start);
        parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) return parts;
        start = end + 1;
    }
}

std::string escaped(const std::string& text) {
    std::string out = "\"";
    char hex[8];
    // The unsigned type matters: a negative char would be widened by the format, and 0xBA would
    // not come out as the two digits of \xBA.
    for (unsigned char c : text) {
        if (c == '"' || c == '\\' || c < 0x20 || c >= 0x7F) {
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

std::string temporaryFolder() {
    char folder[MAX_PATH + 1] = {};
    const DWORD n = GetTempPathA(sizeof folder, folder);
    // Zero means failure, and a number above MAX_PATH is the size that would have been needed;
    // both fall back to the current folder. Either result ends in a backslash, so callers append
    // the file name directly.
    if (n == 0 || n > MAX_PATH) return ".\\";
    return folder;
}

}  // namespace

const TagwireApi* tagwireApi(std::string* problem) {
    static TagwireApi api;
    static std::string failure;
    // The initialiser runs on the first call only. A failed load is not tried again, but its
    // reason stays in failure, so later callers are told it as well.
    static bool ready = loadTagwire("tagwire.dll", api, failure);
    if (!ready && problem) *problem = failure;
    return ready ? &api : nullptr;
}

const TagwireApi& tw() { return *tagwireApi(nullptr); }

// Matches the beginning of the method name, so longer names that start with Read count too.
bool Request::isRead() const { return call.find("::Read") != std::string::npos; }
bool Request::isWrite() const { return call.find("::Write") != std::string::npos; }

// A source field decides alone; the ages count only without one. Every age must be the maximum,
// here in its decimal, hexadecimal or signed spelling. A mixed list such as "0|4294967295" is
// neither from cache nor from device.
bool Request::fromCache() const {
    if (!source.empty()) return source == "cache";
    if (maxAge.empty()) return false;
    for (const std::string& age : split(maxAge, '|')) {
        if (age != "4294967295" && age != "0xFFFFFFFF" && age != "-1") return false;
    }
    return true;
}

bool Request::fromDevice() const {
    if (!source.empty()) return source == "device";
    if (maxAge.empty()) return false;
    for (const std::string& age : split(maxAge, '|')) {
        if (age != "0") return false;
    }
    return true;
}

// A record line is a row of key=value fields separated by tabs. Fields without '=' and unknown
// keys are passed over, but remain visible in line.
std::vector<Request> recordedRequests(const SimControls& sim) {
    std::vector<Request> requests;
    const int count = sim.recordCount();
    std::vector<char> buffer(1 << 20);
    for (int i = 0; i < count; ++i) {
        if (sim.recordGet(i, buffer.data(), static_cast<int>(buffer.size())) < 0) continue;
        Request r;
        r.line = buffer.data();
        for (const std::string& field : split(r.line, '\t')) {
            // Only the first '=' separates, so "items=a=b|c" gives the items "a=b" and "c".
            const std::string::size_type eq = field.find('=');
            if (eq == std::string::npos) continue;
            const std::string key = field.substr(0, eq);
            const std::string value = field.substr(eq + 1);
            if (key == "server") r.server = value;
            else if (key == "call") r.call = value;
            else if (key == "group") r.group = value;
            else if (key == "source") r.source = value;
            else if (key == "maxage") r.maxAge = value;
            else if (key == "items") r.items = split(value, '|');
            else if (key == "result") r.result = value;
        }
        requests.push_back(r);
    }
    return requests;
}

std::vector<Request> recordedReads(const SimControls& sim) {
    std::vector<Request> reads;
    for (const Request& r : recordedRequests(sim)) {
        if (r.isRead()) reads.push_back(r);
    }
    return reads;
}

std::vector<Request> recordedWrites(const SimControls& sim) {
    std::vector<Request> writes;
    for (const Request& r : recordedRequests(sim)) {
        if (r.isWrite()) writes.push_back(r);
    }
    return writes;
}

std::string buildConfiguration(const std::string& name, const std::string& description, std::string* problem,
                               const std::vector<std::string>& options) {
    const std::string folder = temporaryFolder();
    // Both file names depend on name alone, so a second build with the same name overwrites the
    // files of the first.
    const std::string source = folder + "tagwire_io_" + name + ".txt";
    const std::string target = folder + "tagwire_io_" + name + ".osf";
    // Binary mode keeps the description byte for byte, without line end conversion.
    std::FILE* file = std::fopen(source.c_str(), "wb");
    if (!file) {
        if (problem) *problem = "cannot write " + source;
        return std::string();
    }
    std::fwrite(description.data(), 1, description.size(), file);
    std::fclose(file);
    // May be null; the tool's messages then go to stderr and the problem text carries only the
    // general sentence.
    std::FILE* errors = std::tmpfile();
    std::vector<std::string> args = {"build", source, "-o", target};
    args.insert(args.end(), options.begin(), options.end());
    const int code = osftool::runCommandLine(args, stdout, errors ? errors : stderr);
    if (code != 0) {
        std::string message = "osftool build failed for " + name;
        if (errors) {
            // The tool left the position at the end of what it wrote, so reading has to start over
            // from the beginning.
            std::rewind(errors);
            char line[512];
            while (std::fgets(line, sizeof line, errors)) message += std::string(": ") + line;
        }
        if (problem) *problem = message;
        if (errors) std::fclose(errors);
        return std::string();
    }
    if (errors) std::fclose(errors);
    return target;
}

std::string serverRecord(const std::string& name, const char* classId) {
    return "[server]\nname = " + escaped(name) + "\nclass id = " + simlink::classIdText(classId) + "\n";
}

std::string groupRecord(const std::string& name, int retrieval, int updateRate) {
    std::ostringstream out;
    out << "[group]\nname = " << escaped(name) << "\nupdate rate = " << updateRate << "\nretrieval = " << retrieval
        << "\n";
    return out.str();
}

std::string itemRecord(const std::string& itemId) { return "[item]\nid = " + escaped(itemId) + "\n"; }

std::vector<QueueEntry> drainQueue() {
    std::vector<QueueEntry> entries;
    // Bounded: a queue that reports entries but gives none must not hold the
    // test up for ever (the test's own checks then show what is missing).
    for (int idle = 0; idle < 100 && tw().checkQueue() > 0;) {
        const QueueEntry entry = readEntry(tw());
        // Such a read counts as idle. After 100 in a row, each followed by a short sleep, the loop
        // gives up; one real entry starts the count again.
        if (entry.result < 0 || entry.path.empty()) {
            ++idle;
            Sleep(1);
            continue;
        }
        idle = 0;
        entries.push_back(entry);
    }
    return entries;
}

bool waitForValue(const std::string& path, const std::string& valuePrefix, int timeoutMs, QueueEntry* found) {
    const DWORD start = GetTickCount();
    for (;;) {
        // The whole queue is taken before the search, so entries behind the match are dropped
        // along with those before it.
        for (const QueueEntry& entry : drainQueue()) {
            // An empty prefix matches any value, which is how waitForEntry uses this function.
            if (entry.path == path && entry.value.compare(0, valuePrefix.size(), valuePrefix) == 0) {
                if (found) *found = entry;
                return true;
            }
        }
        // The unsigned difference stays right when the tick count wraps. The check follows the
        // search, so a timeout of 0 still looks once.
        if (static_cast<int>(GetTickCount() - start) > timeoutMs) return false;
        Sleep(10);
    }
}

bool waitForEntry(const std::string& path, int timeoutMs, QueueEntry* found) {
    return waitForValue(path, std::string(), timeoutMs, found);
}

void settleQueue(const SimControls& sim) {
    sim.forceCycle();
    drainQueue();
}

std::wstring wide(const std::string& text) { return std::wstring(text.begin(), text.end()); }

namespace {

// A scalar's text under 0x0409, or "<error>".
std::string scalarText(VARIANT* value) {
    VARIANT text;
    VariantInit(&text);
    std::string result = "<error>";
    if (SUCCEEDED(VariantChangeTypeEx(&text, value, 0x0409, 0, VT_BSTR))) {
        result.clear();
        // A null BSTR is a valid empty string, so p is tested before it is read.
        for (const wchar_t* p = text.bstrVal; p && *p; ++p) result += static_cast<char>(*p);
    }
    VariantClear(&text);
    return result;
}

// "[lower,upper] (e1, e2, ...)" of a one-dimensional array, each element as scalarText gives it.
std::string arrayText(const VARIANT& value) {
    SAFEARRAY* array = value.parray;
    LONG lower = 0, upper = 0;
    if (!array || SafeArrayGetDim(array) != 1 || FAILED(SafeArrayGetLBound(array, 1, &lower)) ||
        FAILED(SafeArrayGetUBound(array, 1, &upper)))
        return "<error>";
    const VARTYPE type = value.vt & VT_TYPEMASK;
    std::string result = "[" + std::to_string(lower) + "," + std::to_string(upper) + "] (";
    // An empty array has its upper bound one below the lower; the loop is then skipped and the
    // text is, for example, "[0,-1] ()".
    for (LONG index = lower; index <= upper; ++index) {
        VARIANT element;
        VariantInit(&element);
        if (type == VT_VARIANT) {
            if (FAILED(SafeArrayGetElement(array, &index, &element))) return "<error>";
        } else {
            // The plain element is copied into the VARIANT's union, whose members share one
            // address, and the type is set afterwards. VariantClear then frees what the copy owns,
            // such as a string.
            if (FAILED(SafeArrayGetElement(array, &index, &element.llVal))) return "<error>";
            element.vt = type;
        }
        result += scalarText(&element);
        VariantClear(&element);
        if (index < upper) result += ", ";
    }
    return result + ")";
}

}  // namespace

std::string simValueText(const SimControls& sim, const std::string& itemId) {
    VARIANT value;
    VariantInit(&value);
    if (sim.getItem(wide(itemId).c_str(), &value, nullptr, nullptr) != 0) return "<error>";
    // The text is made before VariantClear, which frees the array or string it is read from.
    const std::string result = (value.vt & VT_ARRAY) ? arrayText(value) : scalarText(&value);
    VariantClear(&value);
    return result;
}

VARTYPE simValueType(const SimControls& sim, const std::string& itemId) {
    VARIANT value;
    VariantInit(&value);
    if (sim.getItem(wide(itemId).c_str(), &value, nullptr, nullptr) != 0) return VT_ILLEGAL;
    const VARTYPE vt = value.vt;
    // Needed although only the type is returned, since the value may own a string or an array.
    VariantClear(&value);
    return vt;
}
