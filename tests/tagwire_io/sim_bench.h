// The test bench of the item-access tests: the simulation server loaded into
// this process (so its control functions and the request record are at hand;
// with --sim-exe the local server simserver.exe instead, its control carried
// to its process),
// configuration files built from text descriptions, and the change queue read
// back as entries.
#pragma once

#include <windows.h>
#include <oleauto.h>

#include <string>
#include <vector>

#include "tagwire/tagwire.h"
#include "tests/support/queue_entry.h"
#include "tests/support/sim_server_loader.h"
#include "tools/host_support/tagwire_binding.h"
#include "tools/simserver/simserver_control.h"

// Loads tagwire.dll once per process; null when it cannot be loaded or bound.
const TagwireApi* tagwireApi(std::string* problem);
// The bound exports; only after tagwireApi succeeded (the fixtures check it).
const TagwireApi& tw();

// One request the simulation server received, from its record.
struct Request {
    std::string server;  // serial number of the server object
    std::string call;    // "IOPCSyncIO::Read", ...
    std::string group;
    std::string source;  // "cache", "device" or ""
    std::string maxAge;  // "a|b|..." or ""
    std::vector<std::string> items;
    std::string result;
    std::string line;  // the whole record line, for messages

    bool isRead() const;   // any read of item values (sync, async, max age)
    bool isWrite() const;  // any write of item values
    bool fromCache() const;   // source=cache or every max age 0xFFFFFFFF
    bool fromDevice() const;  // source=device or every max age 0
};

// Every request recorded since the last clear, oldest first.
std::vector<Request> recordedRequests(const SimControls& sim);
// Only the reads, or only the writes, of item values.
std::vector<Request> recordedReads(const SimControls& sim);
std::vector<Request> recordedWrites(const SimControls& sim);

// Builds a configuration file (own format) from a description and returns its
// path; an empty text when the description does not build (problem says why).
// options go to osftool build after the file names.
std::string buildConfiguration(const std::string& name, const std::string& description, std::string* problem,
                               const std::vector<std::string>& options = {});

// The description of one server record of the simulation server.
//   classId: one of SIMSERVER_CLSID_*_TEXT (with --sim-exe the EXE's class of
//   that version is written); name: the server name.
std::string serverRecord(const std::string& name, const char* classId);
// Retrieval modes of a group record. Reads and writes are asynchronous in a
// callback group and synchronous otherwise; a group without updates makes no
// requests of its own, so the server's record holds only the test's requests.
constexpr int kCallbacks = 1;
constexpr int kNoUpdates = 3;
std::string groupRecord(const std::string& name, int retrieval, int updateRate = 3600000);
// An item record (raw 8-bit ID, escaped for the description).
std::string itemRecord(const std::string& itemId);

// Takes every waiting entry.
std::vector<QueueEntry> drainQueue();
// Takes entries until one for path arrives (true) or timeoutMs passes (false);
// the entry found is stored in *found.
bool waitForEntry(const std::string& path, int timeoutMs, QueueEntry* found);
// The same, for an entry of path whose value text starts with valuePrefix
// (earlier entries of the path, such as first data changes, are passed over).
bool waitForValue(const std::string& path, const std::string& valuePrefix, int timeoutMs, QueueEntry* found);
// Takes the first data changes after a connect: a forced cycle of the server
// delivers what the new subscriptions still owe, then every entry is taken.
void settleQueue(const SimControls& sim);

// Wide text of an 8-bit ASCII text.
std::wstring wide(const std::string& text);
// The value of a simulation item as text in the "C" form VariantChangeType
// gives with locale 0x0409 (numbers), or "<error>"; a one-dimensional array
// as "[lower,upper] (e1, e2, ...)" of such element texts.
std::string simValueText(const SimControls& sim, const std::string& itemId);
// The VARTYPE of a simulation item's current value (VT_ILLEGAL when unknown).
VARTYPE simValueType(const SimControls& sim, const std::string& itemId);
