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
//
// With descriptions the size call asks the servers for them and keeps them
// for the generating call (tagwire/item_descriptions.h), which asks again
// only when something changed in between.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "opc/opc_com.h"
#include "tagwire/item_descriptions.h"
#include "tagwire/library_state.h"
#include "tagwire/paths.h"
#include "tagwire/registered_servers.h"
#include "tagwire/tagwire.h"
#include "tagwire/tree_gate.h"
#include "tagwire/type_code.h"
#include "toolkit/toolkit.h"
#include "toolkit/tree_walk.h"

namespace {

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
// Item list

// Every configured item with its server, in list order, each holding one
// reference. The lists are locked only while they are copied: describing the
// items calls their servers, and no list lock is held across such a call.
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

    const std::vector<ListedItem>& entries() const { return entries_; }

private:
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
        for (const ListedItem& e : entries_) {
            e.item->release();
            e.server->release();
        }
        entries_.clear();
    }

    std::vector<ListedItem> entries_;
};

char accessCode(DWORD rights) {
    char code = 'u';
    if (rights & OPC_READABLE) code = 'r';
    if (rights & OPC_WRITEABLE) code = code == 'r' ? 'b' : 'w';
    return code;
}

// The item's four lines: path, type code, access code, description.
void formatItemEntry(toolkit::ToolkitText& entry, toolkit::OpcItem* item, const std::string& description) {
    makeItemPath(entry, item);
    entry.append('\n');
    entry.append(typeCode(item->getCanonicalDataType()));
    entry.append('\n');
    entry.append(accessCode(item->getAccessRights()));
    entry.append('\n');
    entry.append(description.c_str(), description.length());
    entry.append('\n');
}

const std::string& descriptionOf(const ItemDescriptions* descriptions, std::size_t index) {
    static const std::string kNone;
    return descriptions ? descriptions->of(index) : kNone;
}

}  // namespace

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
        keepItemDescriptions(nullptr);  // kept only from the last size call, if it was with descriptions
        std::size_t size = 1;
        toolkit::ToolkitText entry;
        const ItemSnapshot snapshot;
        const std::vector<ListedItem>& items = snapshot.entries();
        std::unique_ptr<ItemDescriptions> descriptions;
        if (described) descriptions = ItemDescriptions::fetch(items);
        for (std::size_t i = 0; i < items.size(); ++i) {
            formatItemEntry(entry, items[i].item, descriptionOf(descriptions.get(), i));
            size += entry.length();
        }
        const int result = clampSize(size);
        lastItemListSize.store(result);
        if (described) keepItemDescriptions(std::move(descriptions));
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
        const ItemSnapshot snapshot;
        const std::vector<ListedItem>& items = snapshot.entries();
        std::unique_ptr<ItemDescriptions> descriptions;
        if (described) {
            descriptions = takeItemDescriptions();
            if (!descriptions || !descriptions->stillHoldFor(items)) descriptions = ItemDescriptions::fetch(items);
        }
        for (std::size_t i = 0; i < items.size(); ++i) {
            formatItemEntry(entry, items[i].item, descriptionOf(descriptions.get(), i));
            if (!writer.append(entry.c_str(), entry.length())) break;
        }
    } catch (...) {
        // What was written stands; the text still ends after a whole entry.
    }
    return writer.finish();
}
