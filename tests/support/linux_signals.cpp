/*
 * Passes signal requests to a script on the Linux side through files, since the two sides share no
 * other channel here. send() puts the request in the file named by the environment, polls for a
 * second file with the suffix ".answer" and takes its text as success or as the reason for
 * failure. Both names are fixed, so only one request can be under way at a time. Nothing is kept
 * in memory between calls.
 */
#include "tests/support/linux_signals.h"

#include <windows.h>

#include <cstdlib>

#include "tests/support/deadline.h"

namespace linuxsignals {
namespace {

// The request file in Windows form ("Z:" and the Linux path), empty when the
// script did not start this program.
std::string requestFile() {
    // Unset and set but empty both give an empty string, which available() and send() read as "not
    // run by the script". A path such as /tmp/req becomes Z:/tmp/req.
    const char* path = std::getenv("TW_LINUX_SIGNAL_REQUEST");
    return path != nullptr && *path != 0 ? std::string("Z:") + path : std::string();
}

bool writeFile(const std::string& file, const std::string& text) {
    HANDLE out = CreateFileA(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (out == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    // A short write counts as a failure too, so send() never renames an incomplete request into
    // place.
    const bool ok = WriteFile(out, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
                    written == text.size();
    CloseHandle(out);
    return ok;
}

// The file's text, or false while it does not exist.
bool readFile(const std::string& file, std::string* text) {
    HANDLE in = CreateFileA(file.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (in == INVALID_HANDLE_VALUE) return false;
    // waitUntil() may call this repeatedly with the same string, so each successful open starts
    // from an empty text.
    text->clear();
    char buffer[512];
    DWORD got = 0;
    while (ReadFile(in, buffer, sizeof buffer, &got, nullptr) && got > 0) text->append(buffer, got);
    CloseHandle(in);
    while (!text->empty() && (text->back() == '\n' || text->back() == '\r')) text->pop_back();
    return true;
}

const char* signalName(Signal signal) {
    switch (signal) {
        case Signal::Kill: return "KILL";
        case Signal::Stop: return "STOP";
        case Signal::Cont: return "CONT";
    }
    return "";
}

}  // namespace

bool available() { return !requestFile().empty(); }

bool send(Signal signal, const char* program, std::string* problem) {
    const std::string request = requestFile();
    if (request.empty()) {
        *problem = "no signal from Linux: this program was not started by tests/support/linux_signals.sh "
                   "(TW_LINUX_SIGNAL_REQUEST is not set; run it through its CTest entry, see "
                   "tw_add_linux_signals_test)";
        return false;
    }
    const std::string what = std::string(signalName(signal)) + " " + (program != nullptr ? program : "");
    const std::string answerFile = request + ".answer";
    // An answer left by an earlier request, for instance one that ran out of time, would otherwise
    // be taken for this one's. It has to go before the new request appears.
    DeleteFileA(answerFile.c_str());
    // Written whole under another name first: the script never reads half a request.
    const std::string staged = request + ".tmp";
    if (!writeFile(staged, what + "\n") || !MoveFileExA(staged.c_str(), request.c_str(), MOVEFILE_REPLACE_EXISTING)) {
        *problem = "the request \"" + what + "\" cannot be written to " + request + ": " +
                   std::to_string(GetLastError());
        return false;
    }
    std::string answer;
    if (!waitUntil([&] { return readFile(answerFile, &answer); })) {
        *problem = "linux_signals.sh did not answer the request \"" + what + "\"";
        return false;
    }
    DeleteFileA(answerFile.c_str());
    // Success needs the five characters "done " with the blank: "done 2" passes, a bare "done"
    // does not. Any other text becomes the reason.
    if (answer.compare(0, 5, "done ") != 0) {
        *problem = "linux_signals.sh: " + answer;
        return false;
    }
    return true;
}

}  // namespace linuxsignals
