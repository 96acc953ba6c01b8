// OpcRoot::restoreArchive: rebuilds the tree from a toolkit archive. The
// archive begins (after the loader's outer version word) with its own version
// word, whose high word must be 3, 4 or 5; the whole word selects the optional
// fields: from 0x00030014 a group keep-alive time and an item dead band, from
// 0x00040001 the server's logon user and password.
#include <windows.h>

#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "toolkit/archive.h"
#include "toolkit/held.h"
#include "toolkit/toolkit.h"

namespace toolkit {
namespace {

constexpr std::uint32_t kKeepAliveVersion = 0x00030014;
constexpr std::uint32_t kLogonVersion = 0x00040001;

constexpr std::uint32_t kServerClientName = 0x1;
constexpr std::uint32_t kServerLocale = 0x2;
constexpr std::uint32_t kGroupUpdateRate = 0x2;
constexpr std::uint32_t kGroupTimeBias = 0x4;
constexpr std::uint32_t kGroupDeadband = 0x8;
constexpr std::uint32_t kGroupLocale = 0x10;
constexpr std::uint32_t kGroupKeepAlive = 0x40;

// A toolkit string: a tag byte, a 32-bit length, then the text. 's' counts
// narrow bytes, 'w' UTF-16 units (narrowed with the system ANSI code page);
// any other tag stands for an empty text with no text bytes. A length past the
// end of the data raises "Serialization error" before anything is allocated.
std::string readText(ToolkitArchive& archive) {
    const std::uint8_t tag = archive.readByte();
    const std::uint32_t length = archive.readDword();
    if (tag == 's') {
        if (length > archive.remaining()) throw ToolkitError::serialization();
        std::string text(length, '\0');
        archive.read(&text[0], length);
        return text;
    }
    if (tag == 'w') {
        if (length > archive.remaining() / 2) throw ToolkitError::serialization();
        std::vector<wchar_t> wide(length);
        for (std::uint32_t i = 0; i < length; ++i) wide[i] = static_cast<wchar_t>(archive.readWord());
        if (length == 0) return std::string();
        const int n = static_cast<int>(length);
        int size = WideCharToMultiByte(CP_ACP, 0, wide.data(), n, nullptr, 0, nullptr, nullptr);
        if (size <= 0) return std::string();
        std::string text(static_cast<std::size_t>(size), '\0');
        WideCharToMultiByte(CP_ACP, 0, wide.data(), n, &text[0], size, nullptr, nullptr);
        return text;
    }
    return std::string();
}

bool restoreItem(OpcItem& item, ToolkitArchive& archive, std::uint32_t version) {
    item.setAccessPath(readText(archive).c_str());
    item.setItemId(readText(archive).c_str());
    item.setRequestedType(static_cast<VARTYPE>(archive.readDword() & 0xFFFF));
    if (version >= kKeepAliveVersion) item.setItemDeadband(archive.readFloat());  // refused outside 0..100
    return true;
}

bool restoreGroup(OpcGroup& group, ToolkitArchive& archive, std::uint32_t version) {
    const std::uint32_t flags = archive.readDword();
    group.setFlags(flags);
    group.setGroupKind(static_cast<BYTE>(archive.readDword()));
    group.setRetrievalMode(static_cast<BYTE>(archive.readDword()));
    // A name that is empty or taken is refused; the group keeps its generated one.
    group.setName(readText(archive).c_str());
    const std::uint32_t updateRate = archive.readDword();
    if (flags & kGroupUpdateRate) group.setUpdateRate(updateRate);
    if (version >= kKeepAliveVersion) {
        const std::uint32_t keepAlive = archive.readDword();
        if (flags & kGroupKeepAlive) group.setKeepAlive(keepAlive);
    }
    const std::uint32_t timeBias = archive.readDword();
    if (flags & kGroupTimeBias) group.setTimeBias(static_cast<LONG>(timeBias));
    const float deadband = archive.readFloat();
    if (flags & kGroupDeadband) group.setDeadband(deadband);  // refused outside 0..100
    const std::uint32_t locale = archive.readDword();
    if (flags & kGroupLocale) group.setLocaleId(locale);

    const std::uint32_t itemCount = archive.readDword();
    for (std::uint32_t i = 0; i < itemCount; ++i) {
        Held<OpcItem> item(group.addItem("", VT_EMPTY, ""));
        if (!item.get() || !restoreItem(*item.get(), archive, version)) return false;
    }
    return true;
}

// The logon password is handed on and the archive's copy wiped; it is never
// logged.
void restoreLogon(OpcServer& server, ToolkitArchive& archive) {
    server.setLogonUser(readText(archive).c_str());
    std::string password = readText(archive);
    server.setLogonPassword(password.c_str());
    if (!password.empty()) SecureZeroMemory(&password[0], password.size());
}

bool restoreServer(OpcServer& server, ToolkitArchive& archive, std::uint32_t version) {
    const std::uint32_t flags = archive.readDword();
    server.setFlags(flags);
    server.setServerName(readText(archive).c_str());
    server.setNodeName(readText(archive).c_str());
    server.setClassId(archive.readGuid());
    server.setClassContext(archive.readDword());
    const std::string clientName = readText(archive);
    if (flags & kServerClientName) server.setClientName(clientName.c_str());
    const std::uint32_t locale = archive.readDword();
    if (flags & kServerLocale) server.setLocaleId(locale);
    if (version >= kLogonVersion) restoreLogon(server, archive);

    const std::uint32_t groupCount = archive.readDword();
    for (std::uint32_t i = 0; i < groupCount; ++i) {
        // Made through the creator with a generated name, update rate 0 and
        // kind 1, and part of the server before its record is read.
        Held<OpcGroup> group(server.addGroup(nullptr, 0, nullptr, nullptr, nullptr));
        if (!group.get()) return false;
        group->setGroupKind(1);
        if (!restoreGroup(*group.get(), archive, version)) return false;
    }
    return true;
}

int restoreTree(OpcRoot& root, ToolkitArchive& archive) {
    if (!archive.isLoading()) return 0;
    root.disconnectAll();
    root.removeAllItems(true);
    root.removeAllChildren();

    const std::uint32_t version = archive.readDword();
    const std::uint32_t major = version >> 16;
    if (major < 3 || major > 5) return 0;

    Held<ObjectCreator> creator(root.getCreator());
    if (!creator.get()) return 0;
    const std::uint32_t serverCount = archive.readDword();
    for (std::uint32_t i = 0; i < serverCount; ++i) {
        Held<OpcServer> server(creator->createServer(&root));
        if (!server.get()) return 0;
        root.addServer(server.get());
        if (!restoreServer(*server.get(), archive, version)) return 0;
    }
    return 1;
}

}  // namespace

int OpcRoot::restoreArchive(ToolkitArchive& archive) {
    try {
        return restoreTree(*this, archive);
    } catch (const std::bad_alloc&) {
        throw ToolkitError::outOfMemory();
    }
}

}  // namespace toolkit
