/*
 * Moves whole files between disk and a string, reporting failure as false with a reason. Both
 * public functions open through openFile, which on Windows first turns the UTF-8 name into a wide
 * one. Writing has a fixed order: fill a temporary file, close it, then move it over the target,
 * removing it if a step after opening fails.
 */
#include "file_io.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#ifdef _WIN32
#include <windows.h>

#include "text_encoding.h"
#include "value_error.h"
#else
#include <unistd.h>
#endif

namespace osftool {
namespace {

#ifdef _WIN32
// False when the name is not UTF-8.
bool widePath(const std::string& path, std::wstring& wide, std::string& reason) {
    // The converter throws, while callers here expect false and a reason, so the exception ends at
    // this point.
    try {
        const std::u16string units = utf8ToUtf16(path);
        wide.assign(units.begin(), units.end());
        return true;
    } catch (const ValueError&) {
        reason = "the name is not valid UTF-8";
        return false;
    }
}
#endif

// Binary mode keeps the bytes exact; text mode on Windows would translate line ends.
std::FILE* openFile(const std::string& path, bool forWriting, std::string& reason) {
#ifdef _WIN32
    std::wstring wide;
    if (!widePath(path, wide, reason)) return nullptr;
    std::FILE* f = _wfopen(wide.c_str(), forWriting ? L"wb" : L"rb");
#else
    std::FILE* f = std::fopen(path.c_str(), forWriting ? "wb" : "rb");
#endif
    if (!f) reason = std::strerror(errno);
    return f;
}

// Failure to remove is ignored, and the conversion's reason goes to a string of its own, so the
// caller's first error survives.
void removeFile(const std::string& path) {
#ifdef _WIN32
    std::wstring wide;
    std::string ignored;
    if (widePath(path, wide, ignored)) DeleteFileW(wide.c_str());
#else
    std::remove(path.c_str());
#endif
}

}  // namespace

bool readWholeFile(const std::string& path, std::string& bytes, std::string& reason) {
    std::FILE* f = openFile(path, false, reason);
    if (!f) return false;
    // Cleared only after a successful open: a failed open leaves the caller's string as it was, a
    // read error leaves the part read so far.
    bytes.clear();
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.append(buf, n);
    // fread returns 0 both at the end and on an error; ferror tells them apart and must be asked
    // before fclose.
    bool ok = !std::ferror(f);
    if (!ok) reason = "read error";
    std::fclose(f);
    return ok;
}

bool writeFileAtomically(const std::string& path, const std::string& bytes, std::string& reason) {
#ifdef _WIN32
    const unsigned long id = GetCurrentProcessId();
#else
    const unsigned long id = static_cast<unsigned long>(getpid());
#endif
    // The process ID keeps two processes writing one target apart: a.osf in process 1234 gives
    // a.osf.osftool-1234.tmp.
    const std::string temp = path + ".osftool-" + std::to_string(id) + ".tmp";
    std::FILE* f = openFile(temp, true, reason);
    if (!f) return false;
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // Closing flushes buffered data, so a full disk may show only here. fclose stands first so
    // that it runs even after a short write.
    ok = (std::fclose(f) == 0) && ok;
    if (!ok) {
        reason = "write error";
        removeFile(temp);
        return false;
    }
#ifdef _WIN32
    // Neither conversion fails here: temp was already converted to open it, and path is temp
    // without its ASCII ending.
    std::wstring wideTemp, wideTarget;
    widePath(temp, wideTemp, reason);
    widePath(path, wideTarget, reason);
    if (!MoveFileExW(wideTemp.c_str(), wideTarget.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        // The error code is read before removeFile, whose own calls could change it.
        reason = "cannot replace the file (error " + std::to_string(GetLastError()) + ")";
        removeFile(temp);
        return false;
    }
#else
    if (std::rename(temp.c_str(), path.c_str()) != 0) {
        reason = std::strerror(errno);
        removeFile(temp);
        return false;
    }
#endif
    return true;
}

}  // namespace osftool
