/*
 * Reads and replaces files as raw bytes, in binary mode so that line ends and zero bytes pass
 * unchanged. Both functions return false and fill in a reason on failure; on success the reason is
 * left alone.
 */
#include "file_io.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace osftool {

bool readWholeFile(const std::string& path, std::string& bytes, std::string& reason) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        reason = std::strerror(errno);
        return false;
    }
    // Cleared only once the file is open, so a failed open leaves the caller's bytes as they were;
    // a read error leaves the part read so far.
    bytes.clear();
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.append(buf, n);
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
    // The same directory keeps the rename within one file system, and the process id keeps
    // parallel runs apart.
    const std::string temp = path + ".osftool-" + std::to_string(id) + ".tmp";
    std::FILE* f = std::fopen(temp.c_str(), "wb");
    if (!f) {
        reason = std::strerror(errno);
        return false;
    }
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // Closing flushes buffered data and can fail itself, so its result counts too; it comes first
    // in the expression so that the file is closed even after a short write.
    ok = (std::fclose(f) == 0) && ok;
    if (!ok) {
        reason = "write error";
        std::remove(temp.c_str());
        return false;
    }
#ifdef _WIN32
    if (!MoveFileExA(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        reason = "cannot replace the file (error " + std::to_string(GetLastError()) + ")";
        DeleteFileA(temp.c_str());
        return false;
    }
#else
    if (std::rename(temp.c_str(), path.c_str()) != 0) {
        // Taken before the cleanup below, which may change errno.
        reason = std::strerror(errno);
        std::remove(temp.c_str());
        return false;
    }
#endif
    return true;
}

}  // namespace osftool
