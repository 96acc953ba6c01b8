// The server list (OPC DA servers registered as local servers) and the item
// list (every configured item with its type, rights and description).
//
// Each list comes in two calls: a size and the text. The generating calls are
// given no buffer size, so they keep to the size that a size call of that list
// last returned (when one was asked for since the library was loaded), with or
// without descriptions, whichever came last: the host sized its buffer by it.
// A list that grew in between, or that is generated with descriptions after a
// size without them, is cut after the last whole entry that fits, with its
// final NUL, and the count says how many entries were written.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "opc/opc_com.h"
#include "tagwire/library_state.h"
#include "tagwire/paths.h"
#include "tagwire/registered_servers.h"
#include "tagwire/tagwire.h"
#include "tagwire/tree_gate.h"
#include "tagwire/type_code.h"
#include "toolkit/toolkit.h"
#include "toolkit/tree_walk.h"

// The item's description (property 101) as its server reports it, or the
// empty text: for a server that is not connected, a DA 1.0 server, an item
// without property 101, or a property that cannot be read.
void describeItem(toolkit::OpcServer* server, toolkit::OpcItem* item, toolkit::ToolkitText& text);

namespace {

constexpr DWORD kDescriptionProperty = 101;
constexpr LCID kTextLocale = 2048;

// The last size each list's size exports returned; -1 until one was asked for.
std::atomic<int> lastServerListSize{-1};
std::atomic<int> lastItemListSize{-1};

int clampSize(std::size_t size) { return size > static_cast<std::size_t>(INT_MAX) ? INT_MAX : static_cast<int>(size); }

// Writes entries into a host buffer of unknown size, keeping to a bound when
// one is known (room for the final NUL included).
class BoundedWriter {
public:
    BoundedWriter(char* buffer, int bound) : buffer_(buffer), bound_(bound) {}

    // Appends the whole entry, or nothing once an entry did not fit.
    bool append(const char* entry, std::size_t length) {
        if (full_) return false;
        if (bound_ >= 0 && written_ + length + 1 > static_cast<std::size_t>(bound_)) {
            full_ = true;
            return false;
        }
        std::memcpy(buffer_ + written_, entry, length);
        written_ += length;
        ++count_;
        return true;
    }
    bool full() const { return full_; }
    int finish() {
        buffer_[written_] = '\0';
        return count_;
    }

private:
    char* buffer_;
    int bound_;
    std::size_t written_ = 0;
    int count_ = 0;
    bool full_ = false;
};

// ---------------------------------------------------------------------------
// Server list

// ---------------------------------------------------------------------------
// Item list

// Every configured item with its server, in list order, each holding one
// reference. The lists are locked only while they are copied: describing an
// item calls its server, and no list lock is held across such a call.
class ItemSnapshot {
public:
    ItemSnapshot() {
        try {
            take();
        } catch (...) {
            releaseAll();  // the destructor does not run for a constructor that throws
            throw;
        }
    }
    ~ItemSnapshot() { releaseAll(); }
    ItemSnapshot(const ItemSnapshot&) = delete;
    ItemSnapshot& operator=(const ItemSnapshot&) = delete;

    // Calls onItem(server, item) in list order until it returns false.
    template <class OnItem>
    void forEach(OnItem onItem) const {
        for (const Entry& e : entries_) {
            if (!onItem(e.server, e.item)) return;
        }
    }

private:
    struct Entry {
        toolkit::OpcServer* server;
        toolkit::OpcItem* item;
    };

    void take() {
        toolkit::OpcRoot* root = rootReference();
        if (!root) return;
        toolkit::forEachGroup(*root, [this](toolkit::OpcServer* server, toolkit::OpcGroup* group) {
            toolkit::ChildList<toolkit::OpcItem>::Walk items(group->itemList());
            const std::size_t needed = entries_.size() + items.size();
            if (needed > entries_.capacity()) entries_.reserve(std::max(needed, 2 * entries_.capacity()));
            for (toolkit::OpcItem* item : items) {
                server->addRef();
                item->addRef();
                entries_.push_back({server, item});  // room was reserved: cannot throw
            }
        });
    }
    void releaseAll() {
        for (const Entry& e : entries_) {
            e.item->release();
            e.server->release();
        }
        entries_.clear();
    }

    std::vector<Entry> entries_;
};

char accessCode(DWORD rights) {
    char code = 'u';
    if (rights & OPC_READABLE) code = 'r';
    if (rights & OPC_WRITEABLE) code = code == 'r' ? 'b' : 'w';
    return code;
}

// The item's four lines: path, type code, access code, description.
void formatItemEntry(toolkit::ToolkitText& entry, toolkit::ToolkitText& description, toolkit::OpcServer* server,
                     toolkit::OpcItem* item, bool withDescription) {
    description.clear();
    if (withDescription) describeItem(server, item, description);
    makeItemPath(entry, item);
    entry.append('\n');
    entry.append(typeCode(item->getCanonicalDataType()));
    entry.append('\n');
    entry.append(accessCode(item->getAccessRights()));
    entry.append('\n');
    entry.append(description.c_str(), description.length());
    entry.append('\n');
}

}  // namespace

void describeItem(toolkit::OpcServer* server, toolkit::OpcItem* item, toolkit::ToolkitText& text) {
    text.clear();
    if (!server || !item) return;
    if (!(server->getObjectState() & 1)) return;   // neither connected nor started
    if (server->supportedVersion() < 0x0200) return;  // DA 1.0 has no item properties
    std::vector<toolkit::ItemProperty> properties;
    if (FAILED(server->queryAvailableProperties(item->getItemId(), properties))) return;
    std::vector<toolkit::ItemProperty> wanted;
    for (const toolkit::ItemProperty& property : properties) {
        if (property.id == kDescriptionProperty) wanted.push_back(property);
    }
    if (wanted.empty()) return;
    server->readProperties(item->getItemId(), wanted);  // a failed read leaves the value empty
    if (wanted.empty() || wanted.front().error < 0) return;
    toolkit::formatVariant(text, &wanted.front().value, kTextLocale);
}

extern "C" int __stdcall OPCgetServerlistSize(void) {
    try {
        std::size_t size = 1;
        tagwire::walkRegisteredServers([&](const char*, const char*, const char* description, const char* executable) {
            size += std::strlen(description) + std::strlen(executable) + 2;
        });
        const int result = clampSize(size);
        lastServerListSize.store(result);
        return result;
    } catch (...) {
        lastServerListSize.store(1);  // the host then gets the NUL alone, never more
        return 1;
    }
}

extern "C" int __stdcall OPCgenerateServerlist(char* serverText) {
    if (!serverText) return 0;
    BoundedWriter writer(serverText, lastServerListSize.load());
    try {
        std::string entry;
        tagwire::walkRegisteredServers([&](const char*, const char*, const char* description, const char* executable) {
            entry.assign(description);
            entry.push_back('\n');
            entry.append(executable);
            entry.push_back('\n');
            writer.append(entry.data(), entry.size());
        });
    } catch (...) {
        // What was written stands; the text still ends after a whole entry.
    }
    return writer.finish();
}

extern "C" int __stdcall OPCgetItemlistSize(int withDescription) {
    const TreeUse use;
    const bool described = (withDescription & 0xFF) != 0;
    try {
        std::size_t size = 1;
        toolkit::ToolkitText entry;
        toolkit::ToolkitText description;
        const ItemSnapshot snapshot;
        snapshot.forEach([&](toolkit::OpcServer* server, toolkit::OpcItem* item) {
            formatItemEntry(entry, description, server, item, described);
            size += entry.length();
            return true;
        });
        const int result = clampSize(size);
        lastItemListSize.store(result);
        return result;
    } catch (...) {
        lastItemListSize.store(1);  // the host then gets the NUL alone, never more
        return 1;
    }
}

extern "C" int __stdcall OPCgenerateItemlist(char* itemText, int withDescription) {
    const TreeUse use;
    if (!itemText) return 0;
    const bool described = (withDescription & 0xFF) != 0;
    BoundedWriter writer(itemText, lastItemListSize.load());
    try {
        toolkit::ToolkitText entry;
        toolkit::ToolkitText description;
        const ItemSnapshot snapshot;
        snapshot.forEach([&](toolkit::OpcServer* server, toolkit::OpcItem* item) {
            formatItemEntry(entry, description, server, item, described);
            return writer.append(entry.c_str(), entry.length());
        });
    } catch (...) {
        // What was written stands; the text still ends after a whole entry.
    }
    return writer.finish();
}
