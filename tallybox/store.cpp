// store.cpp - the store table, stores and blocks.
#include "tallybox/store.h"

#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

// C callers read DataBlock directly: a data pointer, then a 32-bit length.
static_assert(offsetof(DataBlock, data) == 0, "DataBlock layout");
static_assert(offsetof(DataBlock, length) == sizeof(char*), "DataBlock layout");
static_assert(sizeof(DataBlock::length) == 4, "DataBlock layout");

namespace tallybox {
namespace {

// The table of stores. Stores are heap records so that pointers handed out stay valid
// while other stores are inserted.
struct StoreTable {
    SRWLOCK guard = SRWLOCK_INIT;
    std::map<std::string, DataStore*, std::less<>> stores;
};

StoreTable& table() {
    static StoreTable instance;
    return instance;
}

class SharedGuard {
public:
    explicit SharedGuard(SRWLOCK& l) : lock_(l) { AcquireSRWLockShared(&lock_); }
    ~SharedGuard() { ReleaseSRWLockShared(&lock_); }
    SharedGuard(const SharedGuard&) = delete;
    SharedGuard& operator=(const SharedGuard&) = delete;
private:
    SRWLOCK& lock_;
};

class ExclusiveGuard {
public:
    explicit ExclusiveGuard(SRWLOCK& l) : lock_(l) { AcquireSRWLockExclusive(&lock_); }
    ~ExclusiveGuard() { ReleaseSRWLockExclusive(&lock_); }
    ExclusiveGuard(const ExclusiveGuard&) = delete;
    ExclusiveGuard& operator=(const ExclusiveGuard&) = delete;
private:
    SRWLOCK& lock_;
};

// Holds a store's mutex for one change of its block list. An abandoned mutex is owned
// by the waiting thread all the same, so it is released and the wait counts as failed.
class StoreLock {
public:
    explicit StoreLock(HANDLE mutex) : mutex_(mutex) {
        const DWORD r = WaitForSingleObject(mutex_, INFINITE);
        if (r == WAIT_OBJECT_0) {
            held_ = true;
        } else if (r == WAIT_ABANDONED) {
            ReleaseMutex(mutex_);
        }
    }
    ~StoreLock() {
        if (held_) ReleaseMutex(mutex_);
    }
    bool held() const { return held_; }
    StoreLock(const StoreLock&) = delete;
    StoreLock& operator=(const StoreLock&) = delete;
private:
    HANDLE mutex_;
    bool held_ = false;
};

void freeBlock(DataBlock* block) {
    if (!block) return;
    std::free(block->data);
    delete block;
}

// A new block holding a copy of `size` bytes, or null when memory could not be had.
// An empty block still gets its own (zero-size) allocation.
DataBlock* makeBlock(int32_t size, const char* bytes) {
    if (size < 0 || (size > 0 && !bytes)) return nullptr;
    DataBlock* block = new (std::nothrow) DataBlock;
    if (!block) return nullptr;
    block->data = static_cast<char*>(std::malloc(static_cast<size_t>(size)));
    if (!block->data && size == 0) block->data = static_cast<char*>(std::malloc(1));
    if (!block->data) {
        delete block;
        return nullptr;
    }
    if (size > 0) std::memcpy(block->data, bytes, static_cast<size_t>(size));
    block->length = size;
    return block;
}

bool validSize(int32_t size, const char* bytes) {
    return size >= 0 && (size == 0 || bytes != nullptr);
}

void destroyStore(DataStore* store) {
    clearStore(*store);
    if (store->lock) CloseHandle(store->lock);
    delete store;
}

}  // namespace

DataStore* openStore(const char* name) {
    if (!name) return nullptr;
    const std::string_view wanted(name);
    StoreTable& t = table();
    {
        SharedGuard g(t.guard);
        auto it = t.stores.find(wanted);
        if (it != t.stores.end()) return it->second;
    }
    ExclusiveGuard g(t.guard);
    auto it = t.stores.lower_bound(wanted);
    if (it != t.stores.end() && it->first == wanted) return it->second;  // made meanwhile
    std::unique_ptr<DataStore> store(new (std::nothrow) DataStore);
    if (!store) return nullptr;
    store->lock = CreateMutexA(nullptr, FALSE, nullptr);
    if (!store->lock) return nullptr;
    try {
        t.stores.emplace_hint(it, std::string(wanted), store.get());
    } catch (...) {
        CloseHandle(store->lock);
        return nullptr;
    }
    return store.release();
}

DataStore* findStore(const char* name) {
    if (!name) return nullptr;
    StoreTable& t = table();
    SharedGuard g(t.guard);
    auto it = t.stores.find(std::string_view(name));
    return it == t.stores.end() ? nullptr : it->second;
}

int32_t appendBlock(DataStore& store, int32_t size, const char* bytes) {
    if (!validSize(size, bytes)) return -1;
    StoreLock lock(store.lock);
    if (!lock.held()) return -1;
    DataBlock* block = makeBlock(size, bytes);
    if (!block) return -1;
    try {
        store.blocks.push_back(block);
    } catch (...) {
        freeBlock(block);
        return -1;
    }
    return static_cast<int32_t>(store.blocks.size()) - 1;
}

int32_t replaceBlock(DataStore& store, int32_t index, int32_t size, const char* bytes) {
    if (!validSize(size, bytes)) return -1;
    StoreLock lock(store.lock);
    if (!lock.held()) return -1;
    const uint32_t slot = static_cast<uint32_t>(index);
    if (slot >= store.blocks.size()) return -1;
    // The new block is made first, so that a failure leaves the old one in place.
    DataBlock* block = makeBlock(size, bytes);
    if (!block) return -1;
    freeBlock(store.blocks[slot]);
    store.blocks[slot] = block;
    return index;
}

int32_t storeBlockByKey(DataStore& store, const char* key, int32_t size, const char* bytes) {
    if (!key || !*key) return -1;
    auto it = store.keys.find(std::string_view(key));
    if (it != store.keys.end()) return replaceBlock(store, it->second, size, bytes);

    // The key's map node is made before the block is appended, so that once the block
    // is in the store the binding cannot fail for want of memory.
    KeyMap staging;
    staging.emplace(key, -1);
    auto node = staging.extract(staging.begin());
    const int32_t index = appendBlock(store, size, bytes);
    if (index < 0) return -1;
    node.mapped() = index;
    store.keys.insert(std::move(node));
    return index;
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

int32_t bindKey(DataStore& store, const char* key, int32_t index) {
    if (!key) return -1;
    store.keys[key] = index;
    return index;
}

int32_t indexOfKey(const DataStore& store, const char* key) {
    if (!key) return -1;
    auto it = store.keys.find(std::string_view(key));
    return it == store.keys.end() ? -1 : it->second;
}

void clearStore(DataStore& store) {
    store.keys.clear();
    for (DataBlock* block : store.blocks) freeBlock(block);
    store.blocks.clear();
}

int32_t resetStore(DataStore& store, uint32_t count) {
    // Every empty block costs at least its slot, its record and its own allocation:
    // a count whose blocks cannot fit the address space (or whose number the result
    // cannot carry) is refused before anything is touched.
    constexpr uint64_t kLeastBytesPerBlock = sizeof(DataBlock*) + sizeof(DataBlock) + 1;
    if (count > static_cast<uint32_t>(INT32_MAX) ||
        static_cast<uint64_t>(count) * kLeastBytesPerBlock > static_cast<uint64_t>(PTRDIFF_MAX)) {
        return -1;
    }
    StoreLock lock(store.lock);
    if (!lock.held()) return -1;
    // The new list is made in full first, so that running out of memory leaves the
    // store as it was.
    std::vector<DataBlock*> fresh;
    try {
        fresh.reserve(count);
    } catch (...) {
        return -1;
    }
    for (uint32_t i = 0; i < count; ++i) {
        DataBlock* block = makeBlock(0, nullptr);
        if (!block) {
            for (DataBlock* made : fresh) freeBlock(made);
            return -1;
        }
        fresh.push_back(block);  // room was reserved: cannot throw
    }
    clearStore(store);
    store.blocks.swap(fresh);
    return static_cast<int32_t>(store.blocks.size());
}

int32_t listKeys(const DataStore& store, std::vector<std::string>& out) {
    for (const auto& entry : store.keys) out.push_back(entry.first);
    return static_cast<int32_t>(store.keys.size());
}

std::vector<std::string> storeNames() {
    StoreTable& t = table();
    SharedGuard g(t.guard);
    std::vector<std::string> names;
    names.reserve(t.stores.size());
    for (const auto& entry : t.stores) names.push_back(entry.first);
    return names;
}

void forEachStoreName(NameVisitor visit, void* context) {
    StoreTable& t = table();
    SharedGuard g(t.guard);
    for (const auto& entry : t.stores) {
        if (!visit(entry.first, context)) return;
    }
}

void clearTable() {
    StoreTable& t = table();
    ExclusiveGuard g(t.guard);
    for (auto& entry : t.stores) destroyStore(entry.second);
    t.stores.clear();
}

}  // namespace tallybox
