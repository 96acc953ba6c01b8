// Item paths and the name lookups behind them.
//
// The lookups give exactly what a walk of the lists in order gives (the first
// server of a name, the first group of a name within it, the first item of an
// ID within that), but through an index built lazily from those walks: hash
// maps from a name to the first object of that name, one map for the servers,
// one per server for its groups, one per group for its items. The index holds
// a reference to every object it maps and to every object it keys a map by,
// so an entry never points at freed memory and a freed address is never
// mistaken for a new object. invalidateItemIndex drops it when the tree is
// replaced or emptied. As a second guard each map remembers the length of the
// list it was built from and is rebuilt when that length has changed.
#include "tagwire/paths.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "tagwire/library_state.h"
#include "toolkit/toolkit_error.h"

using toolkit::ChildList;
using toolkit::OpcGroup;
using toolkit::OpcItem;
using toolkit::OpcRoot;
using toolkit::OpcServer;

namespace {

// Name -> first object of that name, over the children of one owner.
template <class Owner, class T>
class NameMap {
public:
    explicit NameMap(Owner* owner) : owner_(owner) { owner_->addRef(); }
    ~NameMap() {
        releaseChildren();
        owner_->release();
    }
    NameMap(const NameMap&) = delete;
    NameMap& operator=(const NameMap&) = delete;

    // Makes sure the map reflects the list (built once; rebuilt when the list's
    // length changed), then looks the name up. No reference is added.
    template <class NameOf>
    T* find(const ChildList<T>& list, const std::string& name, NameOf nameOf) {
        if (!built_ || length_ != list.count()) rebuild(list, nameOf);
        auto it = first_.find(name);
        return it == first_.end() ? nullptr : it->second;
    }

private:
    template <class NameOf>
    void rebuild(const ChildList<T>& list, NameOf nameOf) {
        releaseChildren();
        typename ChildList<T>::Walk walk(list);
        held_.reserve(walk.size());
        first_.reserve(walk.size());
        for (T* child : walk) {
            child->addRef();
            held_.push_back(child);
            const char* name = nameOf(child);
            first_.emplace(name ? name : "", child);  // an earlier child of the name stays
        }
        length_ = walk.size();
        built_ = true;
    }

    void releaseChildren() {
        first_.clear();
        for (T* child : held_) child->release();
        held_.clear();
        built_ = false;
    }

    Owner* owner_;
    std::unordered_map<std::string, T*> first_;
    std::vector<T*> held_;
    std::size_t length_ = 0;
    bool built_ = false;
};

struct ItemIndex {
    std::unique_ptr<NameMap<OpcRoot, OpcServer>> servers;
    std::unordered_map<OpcServer*, std::unique_ptr<NameMap<OpcServer, OpcGroup>>> groups;
    std::unordered_map<OpcGroup*, std::unique_ptr<NameMap<OpcGroup, OpcItem>>> items;
    // The keys of the lookup under way: assigned, not made anew, so a lookup
    // needs the heap only for a name longer than any before it.
    std::string serverKey, groupKey, itemKey;
};

std::mutex indexMutex;
// Guarded by indexMutex. A plain pointer on purpose: static destruction must
// not release toolkit objects after the toolkit has stopped.
ItemIndex* theIndex = nullptr;

ItemIndex& indexLocked() {
    if (!theIndex) theIndex = new ItemIndex();
    return *theIndex;
}

const char* serverNameOf(OpcServer* s) { return s->getServerName(); }
const char* groupNameOf(OpcGroup* g) { return g->getGroupName(); }
const char* itemIdOf(OpcItem* i) { return i->getItemId(); }

OpcServer* findServerLocked(const std::string& name) {
    OpcRoot* root = rootReference();
    if (!root) return nullptr;
    ItemIndex& index = indexLocked();
    if (!index.servers) {
        index.servers.reset(new NameMap<OpcRoot, OpcServer>(root));
    }
    return index.servers->find(root->serverList(), name, serverNameOf);
}

OpcGroup* findGroupLocked(OpcServer* server, const std::string& name) {
    std::unique_ptr<NameMap<OpcServer, OpcGroup>>& map = indexLocked().groups[server];
    if (!map) map.reset(new NameMap<OpcServer, OpcGroup>(server));
    return map->find(server->groupList(), name, groupNameOf);
}

OpcItem* findItemLocked(OpcGroup* group, const std::string& itemId) {
    std::unique_ptr<NameMap<OpcGroup, OpcItem>>& map = indexLocked().items[group];
    if (!map) map.reset(new NameMap<OpcGroup, OpcItem>(group));
    return map->find(group->itemList(), itemId, itemIdOf);
}

template <class T>
T* withReference(T* object) {
    if (object) object->addRef();
    return object;
}

}  // namespace

void makeItemPath(toolkit::ToolkitText& out, OpcItem* item) {
    if (!item) {
        out.clear();
        return;
    }
    const char delimiter = NamespaceDelimiter.load();
    OpcGroup* group = item->getParent();
    OpcServer* server = group ? group->getParent() : nullptr;
    try {
        const char* const serverName = server ? server->getServerName() : nullptr;
        const char* const groupName = group ? group->getGroupName() : nullptr;
        const char* const itemId = item->getItemId();
        const std::size_t serverLength = serverName ? std::strlen(serverName) : 0;
        const std::size_t groupLength = groupName ? std::strlen(groupName) : 0;
        const std::size_t itemLength = itemId ? std::strlen(itemId) : 0;
        const std::size_t length = serverLength + groupLength + itemLength + 2;
        // The path is put together in one buffer and assigned in one step, so
        // the text's storage is reused; only long names need the heap.
        char stackBuffer[256];
        std::unique_ptr<char[]> heapBuffer;
        char* composed = stackBuffer;
        if (length > sizeof stackBuffer) {
            heapBuffer.reset(new (std::nothrow) char[length]);
            if (!heapBuffer) throw toolkit::ToolkitError::outOfMemory();
            composed = heapBuffer.get();
        }
        // (No terminating NUL: the text is assigned with its length.)
        char* at = std::copy_n(serverName, serverLength, composed);
        *at++ = delimiter;
        at = std::copy_n(groupName, groupLength, at);
        *at++ = delimiter;
        std::copy_n(itemId, itemLength, at);
        out.assign(composed, length);
    } catch (...) {
        if (server) server->release();
        if (group) group->release();
        throw;
    }
    if (server) server->release();
    if (group) group->release();
}

OpcItem* findItemByPath(const char* itemPath) {
    if (!itemPath) return nullptr;
    const char delimiter = NamespaceDelimiter.load();
    if (delimiter == '\0') return nullptr;  // no NUL-terminated text can hold it

    // The server part ends at the first delimiter, the group part at the next
    // one; everything after that (further delimiters too) is the item ID.
    const char* const first = std::strchr(itemPath, delimiter);
    if (!first) return nullptr;
    const char* const second = std::strchr(first + 1, delimiter);

    std::lock_guard<std::mutex> guard(indexMutex);
    ItemIndex& index = indexLocked();
    index.serverKey.assign(itemPath, first);
    if (second) {
        index.groupKey.assign(first + 1, second);
        index.itemKey.assign(second + 1);
    } else {
        index.groupKey.assign(first + 1);
        index.itemKey.clear();
    }
    OpcServer* server = findServerLocked(index.serverKey);
    if (!server) return nullptr;
    OpcGroup* group = findGroupLocked(server, index.groupKey);
    if (!group) return nullptr;
    return withReference(findItemLocked(group, index.itemKey));
}

OpcServer* findServer(const char* name) {
    if (!name) return nullptr;
    std::lock_guard<std::mutex> guard(indexMutex);
    ItemIndex& index = indexLocked();
    index.serverKey.assign(name);
    return withReference(findServerLocked(index.serverKey));
}

OpcGroup* findGroup(OpcServer* server, const char* name) {
    if (!server || !name) return nullptr;
    std::lock_guard<std::mutex> guard(indexMutex);
    ItemIndex& index = indexLocked();
    index.groupKey.assign(name);
    return withReference(findGroupLocked(server, index.groupKey));
}

OpcItem* findItem(OpcGroup* group, const char* itemId) {
    if (!group || !itemId) return nullptr;
    std::lock_guard<std::mutex> guard(indexMutex);
    ItemIndex& index = indexLocked();
    index.itemKey.assign(itemId);
    return withReference(findItemLocked(group, index.itemKey));
}

void invalidateItemIndex() {
    // The references are dropped outside the lock: a last release may tear an
    // object down, and that should not happen while lookups are held up.
    std::unique_ptr<ItemIndex> dropped;
    {
        std::lock_guard<std::mutex> guard(indexMutex);
        dropped.reset(theIndex);
        theIndex = nullptr;
    }
    if (dropped) {
        // Items first, then groups, then servers: children before their owners.
        dropped->items.clear();
        dropped->groups.clear();
        dropped->servers.reset();
    }
}
