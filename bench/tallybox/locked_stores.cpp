// locked_stores.cpp - the benchmark's baseline store (see locked_stores.h).
#include "locked_stores.h"

#include "lvrt_standin.h"

#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

// A size of 0 still allocates one byte, since malloc(0) may return null, and skips the copy, so
// bytes may be null, as it is when reset calls.
DataBlock* makeBlock(int32_t size, const char* bytes) {
    DataBlock* block = new DataBlock;
    block->data = static_cast<char*>(std::malloc(size > 0 ? static_cast<size_t>(size) : 1));
    if (size > 0) std::memcpy(block->data, bytes, static_cast<size_t>(size));
    block->length = size;
    return block;
}

// The buffer came from malloc and the block from new, so each goes back through its own
// counterpart.
void freeBlock(DataBlock* block) {
    std::free(block->data);
    delete block;
}

// A slot of a string array holds one handle: type code 7 (4 bytes) in 32-bit LabVIEW,
// 8 in 64-bit LabVIEW.
constexpr int32_t kHandleSlotType = sizeof(void*) == 8 ? 8 : 7;

// The resize comes first because it may allocate or move the memory behind out; the handle is
// dereferenced only once that has succeeded.
bool fillString(LvStringHandle* out, const DataBlock& block) {
    if (NumericArrayResize(5, 1, out, block.length) != 0) return false;
    (**out)->count = block.length;
    std::memcpy((**out)->bytes, block.data, static_cast<size_t>(block.length));
    return true;
}

// Holds the lock shared for the length of a scope. Copying is deleted because a second destructor
// would release the lock twice.
class Shared {
public:
    explicit Shared(SRWLOCK& l) : lock_(l) { AcquireSRWLockShared(&lock_); }
    ~Shared() { ReleaseSRWLockShared(&lock_); }
    Shared(const Shared&) = delete;
    Shared& operator=(const Shared&) = delete;

private:
    SRWLOCK& lock_;
};

// The exclusive counterpart of Shared. SRW locks are not recursive, so a method holding either
// guard must not call one that locks; open, find, blockAt and blockOf therefore take no lock
// themselves.
class Exclusive {
public:
    explicit Exclusive(SRWLOCK& l) : lock_(l) { AcquireSRWLockExclusive(&lock_); }
    ~Exclusive() { ReleaseSRWLockExclusive(&lock_); }
    Exclusive(const Exclusive&) = delete;
    Exclusive& operator=(const Exclusive&) = delete;

private:
    SRWLOCK& lock_;
};

}  // namespace

LockedStores::Store& LockedStores::open(const char* name) {
    auto it = stores_.find(std::string_view(name));
    // The maps compare with std::less<>, so the lookup builds no std::string; one is built only
    // when a new store is inserted.
    if (it == stores_.end()) it = stores_.emplace(name, new Store).first;
    return *it->second;
}

LockedStores::Store* LockedStores::find(const char* name) {
    auto it = stores_.find(std::string_view(name));
    return it == stores_.end() ? nullptr : it->second;
}

DataBlock* LockedStores::blockAt(const Store& store, uint32_t index) {
    return index < store.blocks.size() ? store.blocks[index] : nullptr;
}

DataBlock* LockedStores::blockOf(const Store& store, const char* key) {
    auto it = store.keys.find(std::string_view(key));
    // A key holds an index, not a block, so the lookup ends in the same range check as a read by
    // index.
    return it == store.keys.end() ? nullptr : blockAt(store, static_cast<uint32_t>(it->second));
}

int32_t LockedStores::append(const char* name, int32_t size, const char* bytes) {
    DataBlock* block = makeBlock(size, bytes);
    Exclusive g(lock_);
    Store& store = open(name);
    store.blocks.push_back(block);
    // The index is the block's position: the first append to an empty store returns 0, the next 1.
    return static_cast<int32_t>(store.blocks.size()) - 1;
}

int32_t LockedStores::storeByKey(const char* name, const char* key, int32_t size, const char* bytes) {
    DataBlock* block = makeBlock(size, bytes);
    // Collects the block to free once the lock is released: the one replaced, or the new one if it
    // found no place.
    DataBlock* old = nullptr;
    int32_t index = -1;
    {
        Exclusive g(lock_);
        Store& store = open(name);
        auto it = store.keys.find(std::string_view(key));
        if (it == store.keys.end()) {
            store.blocks.push_back(block);
            index = static_cast<int32_t>(store.blocks.size()) - 1;
            store.keys.emplace(key, index);
        } else if (static_cast<uint32_t>(it->second) < store.blocks.size()) {
            // A known key keeps its index and only the pointer changes, so reads by index see the
            // new block too.
            index = it->second;
            old = store.blocks[static_cast<size_t>(index)];
            store.blocks[static_cast<size_t>(index)] = block;
        } else {
            old = block;
        }
    }
    // The exclusive lock waited for running readers, so no fill method is still copying from the
    // old block. Pointers to it handed out earlier end here.
    if (old) freeBlock(old);
    return index;
}

int32_t LockedStores::reset(const char* name, uint32_t count) {
    std::vector<DataBlock*> fresh;
    fresh.reserve(count);
    for (uint32_t i = 0; i < count; ++i) fresh.push_back(makeBlock(0, nullptr));
    {
        Exclusive g(lock_);
        Store& store = open(name);
        // Keys hold positions in the old vector, so they must go together with its blocks.
        store.keys.clear();
        // After the swap fresh holds the old blocks, which are freed outside the lock.
        store.blocks.swap(fresh);
    }
    for (DataBlock* block : fresh) freeBlock(block);
    return static_cast<int32_t>(count);
}

void LockedStores::clear() {
    std::map<std::string, Store*, std::less<>> gone;
    {
        Exclusive g(lock_);
        // Swapping the whole map out keeps the exclusive section short however many blocks there
        // are to free.
        gone.swap(stores_);
    }
    for (auto& entry : gone) {
        for (DataBlock* block : entry.second->blocks) freeBlock(block);
        delete entry.second;
    }
}

DataBlock* LockedStores::byIndex(const char* name, uint32_t index) {
    Shared g(lock_);
    const Store* store = find(name);
    return store ? blockAt(*store, index) : nullptr;
}

DataBlock* LockedStores::byKey(const char* name, const char* key) {
    Shared g(lock_);
    const Store* store = find(name);
    return store ? blockOf(*store, key) : nullptr;
}

int32_t LockedStores::allElements(const char* name, std::vector<DataBlock*>& out) {
    std::vector<DataBlock*> copy;
    {
        Shared g(lock_);
        const Store* store = find(name);
        if (!store) return -2;
        // Only the pointers are copied, not the blocks. An unknown store returns -2 before out is
        // touched.
        copy = store->blocks;
    }
    out.swap(copy);
    return static_cast<int32_t>(out.size());
}

// Returns 0 when copied, -1 for no such block or a failed resize, -2 for an unknown store. The
// shared lock stays held through the copy, so a writer cannot free the block midway.
int32_t LockedStores::fillByIndex(const char* name, uint32_t index, LvStringHandle* out) {
    Shared g(lock_);
    const Store* store = find(name);
    if (!store) return -2;
    const DataBlock* block = blockAt(*store, index);
    if (!block) return -1;
    return fillString(out, *block) ? 0 : -1;
}

int32_t LockedStores::fillByKey(const char* name, const char* key, LvStringHandle* out) {
    Shared g(lock_);
    const Store* store = find(name);
    if (!store) return -2;
    const DataBlock* block = blockOf(*store, key);
    if (!block) return -1;
    return fillString(out, *block) ? 0 : -1;
}

int32_t LockedStores::fillAll(const char* name, LvStringArrayHandle* out) {
    Shared g(lock_);
    const Store* store = find(name);
    if (!store) return -2;
    const int32_t count = static_cast<int32_t>(store->blocks.size());
    if (NumericArrayResize(kHandleSlotType, 1, out, count) != 0) return -1;
    (**out)->count = count;
    for (int32_t i = 0; i < count; ++i) {
        // A string that cannot be sized ends the fill with -1; the slots before it keep their
        // strings.
        if (!fillString(&(**out)->slots[i], *store->blocks[static_cast<size_t>(i)])) return -1;
    }
    return count;
}
