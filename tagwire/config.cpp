// The configuration loader. The whole file is read into a ToolkitArchive in
// one read; every field is then taken from the archive, whose reads raise
// "Serialization error" when the data ends early, so nothing past the data is
// ever read and a short file abandons the load at that field.
#include "tagwire/config.h"

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "tagwire/change_queue.h"
#include "tagwire/osf_format.h"
#include "toolkit/archive.h"
#include "toolkit/held.h"
#include "toolkit/toolkit.h"
#include "toolkit/tree_walk.h"

namespace {

using toolkit::Held;
using toolkit::ToolkitArchive;
using toolkit::ToolkitError;

constexpr const char* kNotFound = "OPC-Konfigurationsdatei nicht gefunden";
constexpr const char* kFaulty = "OPC-Konfigurationsdatei fehlerhaft";

// Server flags of the own format.
constexpr std::uint32_t kServerClientName = 0x100;
constexpr std::uint32_t kServerLocale = 0x8;
// Group flags of the own format.
constexpr std::uint32_t kGroupUpdateRate = 0x1;
constexpr std::uint32_t kGroupTimeBias = 0x2;
constexpr std::uint32_t kGroupDeadband = 0x4;
constexpr std::uint32_t kGroupLocale = 0x8;

constexpr DWORD kDefaultUpdateRate = 1000;

void warn(const char* text) { MessageBoxA(nullptr, text, "OPC-DLL", MB_OK | MB_ICONWARNING); }

// The toolkit raises "Out of memory" itself when it cannot make an object; a
// null result is taken the same way rather than followed.
template <class T>
T& made(const Held<T>& held) {
    if (!held.get()) throw ToolkitError::outOfMemory();
    return *held.get();
}

// A length byte (0 to 255) and that many bytes of narrow text.
std::string readString(ToolkitArchive& archive) {
    const std::uint8_t length = archive.readByte();
    if (length > archive.remaining()) throw ToolkitError::serialization();
    std::string text(length, '\0');
    archive.read(&text[0], length);
    return text;
}

void readItem(toolkit::OpcItem& item, ToolkitArchive& archive) {
    archive.readWord();  // record version, not interpreted
    item.setItemId(readString(archive).c_str());
    item.setAccessPath(readString(archive).c_str());
    item.setRequestedType(archive.readWord());
}

void readGroup(toolkit::OpcGroup& group, ToolkitArchive& archive) {
    group.setUpdateRate(kDefaultUpdateRate);
    archive.readWord();  // record version, not interpreted
    const std::uint32_t flags = archive.readDword();
    // An empty name, or one another group of the server has, is refused; the
    // group then keeps the name addGroup generated.
    group.setName(readString(archive).c_str());
    const std::uint32_t updateRate = archive.readDword();
    if (flags & kGroupUpdateRate) group.setUpdateRate(updateRate);
    const std::uint32_t timeBias = archive.readDword();
    if (flags & kGroupTimeBias) group.setTimeBias(static_cast<LONG>(timeBias));
    const float deadband = archive.readFloat();
    if (flags & kGroupDeadband) group.setDeadband(deadband);  // refused outside 0 to 100
    const std::uint32_t locale = archive.readDword();
    if (flags & kGroupLocale) group.setLocaleId(locale);
    group.setGroupKind(static_cast<BYTE>(archive.readDword()));
    group.setRetrievalMode(static_cast<BYTE>(archive.readDword()));

    const std::uint32_t itemCount = archive.readDword();
    for (std::uint32_t i = 0; i < itemCount; ++i) {
        // The item joins its group before its record is read, under a
        // stand-in ID that the record then replaces. An item whose record
        // ends early keeps it, but goes with its server, which never joins
        // the root, so no loaded tree holds the stand-in.
        Held<toolkit::OpcItem> item(group.addItem("Vorlo", VT_EMPTY, ""));
        readItem(made(item), archive);
    }
}

void readServer(toolkit::OpcServer& server, ToolkitArchive& archive) {
    const std::int16_t version = static_cast<std::int16_t>(archive.readWord());
    server.setServerName(readString(archive).c_str());
    server.setNodeName(readString(archive).c_str());
    server.setClassId(archive.readGuid());
    // Records below version 2 carry no class context; such servers get the
    // toolkit's default (in-process, local and remote), since with 0 none
    // could be created.
    server.setClassContext(version >= 2 ? archive.readDword() : toolkit::kDefaultClassContext);
    if (version >= 3) {
        const std::uint32_t flags = archive.readDword();
        const std::string clientName = readString(archive);
        if (flags & kServerClientName) server.setClientName(clientName.c_str());
        const std::uint32_t locale = archive.readDword();
        if (flags & kServerLocale) server.setLocaleId(locale);
    }
    const std::uint32_t groupCount = archive.readDword();
    for (std::uint32_t i = 0; i < groupCount; ++i) {
        Held<toolkit::OpcGroup> group(server.addGroup(nullptr, 0, nullptr, nullptr, nullptr));
        readGroup(made(group), archive);
    }
}

// The own format after its magic number. A server joins the root only once
// its whole record has been read; one abandoned half-way is released with
// what was attached to it.
bool loadTree(toolkit::OpcRoot& root, ToolkitArchive& archive) {
    Held<toolkit::ObjectCreator> creator(root.getCreator());
    if (!creator.get()) return false;
    root.disconnectAll();
    root.removeAllItems(true);
    root.removeAllChildren();
    const std::uint32_t serverCount = archive.readDword();
    for (std::uint32_t i = 0; i < serverCount; ++i) {
        Held<toolkit::OpcServer> server(creator->createServer(&root));
        readServer(made(server), archive);
        root.addServer(server.get());
    }
    return true;
}

bool isOwnFormatPath(const char* path) {
    const std::size_t n = std::strlen(path);
    return n >= 3 && std::strcmp(path + n - 3, "osf") == 0;
}

// Opens and reads the whole file; null (after the "nicht gefunden" box) when
// it cannot be opened or its size found.
std::unique_ptr<ToolkitArchive> readFile(const char* path) {
    std::FILE* file = path ? std::fopen(path, "rb") : nullptr;
    if (!file) return nullptr;
    long size = -1;
    if (std::fseek(file, 0, SEEK_END) == 0) size = std::ftell(file);
    if (size < 0 || std::fseek(file, 0, SEEK_SET) != 0) {
        std::fclose(file);
        return nullptr;
    }
    std::unique_ptr<ToolkitArchive> archive;
    try {
        archive.reset(new ToolkitArchive(static_cast<std::size_t>(size)));
    } catch (...) {
        std::fclose(file);
        throw;
    }
    // A file that gives fewer bytes than its size is read as far as it goes.
    archive->shrink(std::fread(archive->data(), 1, static_cast<std::size_t>(size), file));
    std::fclose(file);
    return archive;
}

enum class Outcome { loaded, notFound, faulty };

Outcome load(const char* path, toolkit::OpcRoot& root, ChangeQueue& queue) {
    std::unique_ptr<ToolkitArchive> archive = readFile(path);
    if (!archive) return Outcome::notFound;
    const bool ownFormat = isOwnFormatPath(path);
    const std::uint32_t first = archive->readDword();
    if (ownFormat) {
        if (first != tagwire::kOwnFormatMagic || !loadTree(root, *archive)) return Outcome::faulty;
    } else {
        const std::uint32_t major = first >> 16;
        if (major < 3 || major > 5) return Outcome::faulty;
        archive->setLoading(true);
        if (root.restoreArchive(*archive) == 0) return Outcome::faulty;
    }
    const std::size_t items = toolkit::countItems(root);
    if (items > 0) queue.resize(static_cast<int>(items));
    return Outcome::loaded;
}

}  // namespace

bool loadConfiguration(const char* path, toolkit::OpcRoot& root, ChangeQueue& queue) {
    Outcome outcome;
    try {
        outcome = load(path, root, queue);
    } catch (...) {
        // Data that ends early or memory running out: the load is abandoned
        // where it stood and the file reported as faulty.
        outcome = Outcome::faulty;
    }
    if (outcome == Outcome::notFound) warn(kNotFound);
    if (outcome == Outcome::faulty) warn(kFaulty);
    return outcome == Outcome::loaded;
}
