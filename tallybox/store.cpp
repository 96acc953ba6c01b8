// store.cpp - the store table, stores and blocks, under the table's one lock.
#include "tallybox/store.h"

#include <windows.h>

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

// C callers read DataBlock directly: a data pointer, then a 32-bit length.
static_assert(offsetof(DataBlock, data) == 0, "DataBlock layout");
static_assert(offsetof(DataBlock, length) == sizeof(char*), "DataBlock layout");
static_assert(sizeof(DataBlock::length) == 4, "DataBlock layout");

namespace tallybox {
namespace {

using StoreMap = std::map<std::string, DataStore*, std::less<>>;

// The table of stores. Stores are heap records so that pointers to them stay valid while
// other stores are inserted.
struct StoreTable {
    SRWLOCK lock = SRWLOCK_INIT;
    StoreMap stores;
};

StoreTable& table() {
    static StoreTable instance;
    return instance;
}

class TableWrite {
public:
    TableWrite() { AcquireSRWLockExclusive(&table().lock); }
    ~TableWrite() { ReleaseSRWLockExclusive(&table().lock); }
    TableWrite(const TableWrite&) = delete;
    TableWrite& operator=(const TableWrite&) = delete;
};

void freeBlock(DataBlock* block) {
    if (!block) return;
    std::free(block->data);
    delete block;
}

void freeBlocks(const std::vector<DataBlock*>& blocks) {
    for (DataBlock* block : blocks) freeBlock(block);
}

// Owns a block until it is handed to a store: a refused change frees it on the way out,
// after the lock has been let go.
using BlockHolder = std::unique_ptr<DataBlock, void (*)(DataBlock*)>;

bool validSize(int32_t size, const char* bytes) {
    return size >= 0 && (size == 0 || bytes != nullptr);
}

// A new block holding a copy of `size` bytes; empty when memory could not be had or the
// size is refused. An empty block still gets its own (zero-size) allocation.
BlockHolder makeBlock(int32_t size, const char* bytes) {
    BlockHolder held(nullptr, freeBlock);
    if (!validSize(size, bytes)) return held;
    DataBlock* block = new (std::nothrow) DataBlock;
    if (!block) return held;
    block->data = static_cast<char*>(std::malloc(static_cast<size_t>(size)));
    if (!block->data && size == 0) block->data = static_cast<char*>(std::malloc(1));
    if (!block->data) {
        delete block;
        return held;
    }
    if (size > 0) std::memcpy(block->data, bytes, static_cast<size_t>(size));
    block->length = size;
    held.reset(block);
    return held;
}

DataStore* lookUp(const char* name) {
    StoreMap& stores = table().stores;
    auto it = stores.find(std::string_view(name));
    return it == stores.end() ? nullptr : it->second;
}

// With the lock held exclusive: the store `name`, made when missing; null when memory
// ran out. Throws nothing.
DataStore* openLocked(const char* name) {
    StoreMap& stores = table().stores;
    const std::string_view wanted(name);
    auto it = stores.lower_bound(wanted);
    if (it != stores.end() && it->first == wanted) return it->second;
    std::unique_ptr<DataStore> store(new (std::nothrow) DataStore);
    if (!store) return nullptr;
    try {
        stores.emplace_hint(it, std::string(wanted), store.get());
    } catch (...) {
        return nullptr;
    }
    return store.release();
}

}  // namespace

TableRead::TableRead() { AcquireSRWLockShared(&table().lock); }
TableRead::~TableRead() { ReleaseSRWLockShared(&table().lock); }

const DataStore* findStore(const TableRead&, const char* name) {
    return name ? lookUp(name) : nullptr;
}

DataBlock* blockAt(const DataStore& store, uint32_t index) {
    return index < store.blocks.size() ? store.blocks[index] : nullptr;
}

DataBlock* blockByKey(const DataStore& store, const char* key) {
    if (!key) return nullptr;
    auto it = store.keys.find(std::string_view(key));
    if (it == store.keys.end()) return nullptr;
    return blockAt(store, static_cast<uint32_t>(it->second));
}

int32_t indexOfKey(const DataStore& store, const char* key) {
    if (!key) return -1;
    auto it = store.keys.find(std::string_view(key));
    return it == store.keys.end() ? -1 : it->second;
}

int32_t listKeys(const DataStore& store, std::vector<std::string>& out) {
    for (const auto& entry : store.keys) out.push_back(entry.first);
    return static_cast<int32_t>(store.keys.size());
}

std::vector<std::string> storeNames() {
    const TableRead read;
    std::vector<std::string> names;
    names.reserve(table().stores.size());
    for (const auto& entry : table().stores) names.push_back(entry.first);
    return names;
}

void forEachStoreName(NameVisitor visit, void* context) {
    const TableRead read;
    for (const auto& entry : table().stores) {
        if (!visit(entry.first, context)) return;
    }
}

bool openStore(const char* name) {
    if (!name) return false;
    {
        const TableRead read;
        if (lookUp(name)) return true;
    }
    const TableWrite write;
    return openLocked(name) != nullptr;
}

int32_t appendBlock(const char* name, int32_t size, const char* bytes) {
    if (!name) return -1;
    BlockHolder block = makeBlock(size, bytes);
    const TableWrite write;
    DataStore* store = openLocked(name);
    if (!store || !block) return -1;
    // The slot first: the block is handed over only once the store has room for it.
    try {
        store->blocks.push_back(nullptr);
    } catch (...) {
        return -1;
    }
    store->blocks.back() = block.release();
    return static_cast<int32_t>(store->blocks.size()) - 1;
}

int32_t replaceBlock(const char* name, int32_t index, int32_t size, const char* bytes) {
    if (!name) return -1;
    BlockHolder block = makeBlock(size, bytes);
    {
        const TableWrite write;
        DataStore* store = openLocked(name);
        const uint32_t slot = static_cast<uint32_t>(index);
        if (!store || !block || slot >= store->blocks.size()) return -1;
        // The holder takes the old block and frees it once the lock is let go.
        DataBlock* old = store->blocks[slot];
        store->blocks[slot] = block.release();
        block.reset(old);
    }
    return index;
}

int32_t storeBlockByKey(const char* name, const char* key, int32_t size, const char* bytes) {
    if (!name) return -1;
    if (!key || !*key) {
        openStore(name);
        return -1;
    }
    BlockHolder block = makeBlock(size, bytes);
    // A new key's map node is made outside the lock as well, and before its block goes into
    // the store, so that the binding cannot then fail for want of memory. A bound key (the
    // usual case: a replacement) needs none, so the node is made only once the key was
    // found unbound, and the store is looked at again.
    KeyMap staging;
    for (;;) {
        {
            const TableWrite write;
            DataStore* store = openLocked(name);
            if (!store || !block) return -1;
            auto it = store->keys.find(std::string_view(key));
            if (it != store->keys.end()) {
                const uint32_t slot = static_cast<uint32_t>(it->second);
                if (slot >= store->blocks.size()) return -1;
                DataBlock* old = store->blocks[slot];
                store->blocks[slot] = block.release();
                block.reset(old);  // freed once the lock is let go
                return it->second;
            }
            if (!staging.empty()) {
                try {
                    store->blocks.push_back(nullptr);
                } catch (...) {
                    return -1;
                }
                store->blocks.back() = block.release();
                auto node = staging.extract(staging.begin());
                node.mapped() = static_cast<int32_t>(store->blocks.size()) - 1;
                return store->keys.insert(std::move(node)).position->second;
            }
        }
        staging.emplace(key, -1);
    }
}

int32_t bindKey(const char* name, const char* key, int32_t index) {
    if (!name || !key) return -1;
    KeyMap staging;
    staging.emplace(key, index);
    auto node = staging.extract(staging.begin());
    const TableWrite write;
    DataStore* store = lookUp(name);
    if (!store) return -2;
    auto it = store->keys.find(std::string_view(key));
    if (it != store->keys.end()) {
        it->second = index;
    } else {
        store->keys.insert(std::move(node));
    }
    return index;
}

int32_t resetStore(const char* name, uint32_t count) {
    if (!name) return -1;
    // Every empty block costs at least its slot, its record and its own allocation:
    // a count whose blocks cannot fit the address space (or whose number the result
    // cannot carry) is refused before anything is touched.
    constexpr uint64_t kLeastBytesPerBlock = sizeof(DataBlock*) + sizeof(DataBlock) + 1;
    if (count > static_cast<uint32_t>(INT32_MAX) ||
        static_cast<uint64_t>(count) * kLeastBytesPerBlock > static_cast<uint64_t>(PTRDIFF_MAX)) {
        openStore(name);
        return -1;
    }
    // The new list is made in full first, outside the lock, so that running out of
    // memory leaves the store as it was.
    std::vector<DataBlock*> fresh;
    try {
        fresh.reserve(count);
    } catch (...) {
        openStore(name);
        return -1;
    }
    for (uint32_t i = 0; i < count; ++i) {
        BlockHolder block = makeBlock(0, nullptr);
        if (!block) {
            freeBlocks(fresh);
            openStore(name);
            return -1;
        }
        fresh.push_back(block.release());  // room was reserved: cannot throw
    }
    KeyMap oldKeys;
    bool opened = false;
    {
        const TableWrite write;
        if (DataStore* store = openLocked(name)) {
            store->blocks.swap(fresh);
            oldKeys.swap(store->keys);
            opened = true;
        }
    }
    freeBlocks(fresh);  // the old blocks, or the new ones when the store could not be made
    return opened ? static_cast<int32_t>(count) : -1;
}

void clearStore(const char* name) {
    if (!name) return;
    std::vector<DataBlock*> oldBlocks;
    KeyMap oldKeys;
    {
        const TableWrite write;
        DataStore* store = lookUp(name);
        if (!store) return;
        oldKeys.swap(store->keys);
        oldBlocks.swap(store->blocks);
    }
    freeBlocks(oldBlocks);
}

void clearTable() {
    StoreMap gone;
    {
        const TableWrite write;
        gone.swap(table().stores);
    }
    for (auto& entry : gone) {
        freeBlocks(entry.second->blocks);
        delete entry.second;
    }
}

}  // namespace tallybox
