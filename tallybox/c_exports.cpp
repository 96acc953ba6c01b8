// c_exports.cpp - the plain C exports of tallybox.dll. Each one catches everything, so
// that no exception reaches the host; a failure for want of memory gives -1 or null.
#include "tallybox/store.h"
#include "tallybox/tallybox.h"

#include <iterator>
#include <utility>

using namespace tallybox;

// Forwards host calls to the store functions, which work on one table of named stores guarded by a
// single lock. Storing, resetting and fetching a block make a missing store, while binding a key,
// looking up its index, counting and copying the block list leave it missing. Code that reads a
// store directly holds a TableRead meanwhile and lets it go before calling a function that takes
// the lock itself.
TALLYBOX_API int32_t TALLYBOX_CALL storeNewData(const char* name, int32_t size, const char* bytes) {
    try {
        return appendBlock(name, size, bytes);
    } catch (...) {
        return -1;
    }
}

TALLYBOX_API int32_t TALLYBOX_CALL storeDataByKey(const char* name, const char* key, int32_t size,
                                                  const char* bytes) {
    try {
        // A bound key keeps its index and has its block replaced; a new key gets a block appended.
        // A null or empty key gives -1, yet the store is still made.
        return storeBlockByKey(name, key, size, bytes);
    } catch (...) {
        return -1;
    }
}

TALLYBOX_API int32_t TALLYBOX_CALL storeDataByIndex(const char* name, int32_t index, int32_t size,
                                                    const char* bytes) {
    try {
        // The index must name an existing block: with 3 blocks, 0 to 2 work and 3 or -1 gives -1.
        return replaceBlock(name, index, size, bytes);
    } catch (...) {
        return -1;
    }
}

TALLYBOX_API DataBlock* TALLYBOX_CALL getDataByIndex(const char* name, uint32_t index) {
    try {
        {
            // The inner scope ends this lock before openStore, which takes the same non-recursive
            // lock and could otherwise wait on its own thread forever.
            const TableRead read;
            if (const DataStore* store = findStore(read, name)) return blockAt(*store, index);
        }
        openStore(name);  // a new store has no block
        return nullptr;
    } catch (...) {
        return nullptr;
    }
}

TALLYBOX_API DataBlock* TALLYBOX_CALL getDataByKey(const char* name, const char* key) {
    try {
        {
            const TableRead read;
            // A key bound to an index without a block also gives null, since binding does not
            // check the index.
            if (const DataStore* store = findStore(read, name)) return blockByKey(*store, key);
        }
        openStore(name);
        return nullptr;
    } catch (...) {
        return nullptr;
    }
}

TALLYBOX_API void TALLYBOX_CALL getDataByKeyDotNET(const char* name, const char* key, TallyByteVector* out) {
    try {
        {
            const TableRead read;
            if (const DataStore* store = findStore(read, name)) {
                const DataBlock* block = blockByKey(*store, key);
                if (!block || !out) return;
                const size_t length = static_cast<size_t>(block->length);
                // The block's bytes go after whatever the vector already holds, so this reserve
                // spares regrowth mainly for an empty one.
                if (out->capacity() < length) out->reserve(length);
                // A range insert at the end either appends all bytes or, when memory runs
                // out, leaves the vector as it was.
                out->insert(out->end(), block->data, block->data + length);
                return;
            }
        }
        openStore(name);
    } catch (...) {
    }
}

TALLYBOX_API int32_t TALLYBOX_CALL setKeyForIndex(const char* name, const char* key, int32_t index) {
    try {
        return bindKey(name, key, index);
    } catch (...) {
        return -1;
    }
}

TALLYBOX_API int32_t TALLYBOX_CALL getIndexByKey(const char* name, const char* key) {
    try {
        const TableRead read;
        const DataStore* store = findStore(read, name);
        return store ? indexOfKey(*store, key) : -1;
    } catch (...) {
        return -1;
    }
}

TALLYBOX_API int32_t TALLYBOX_CALL setInitSize(const char* name, uint32_t count) {
    try {
        // Old blocks and keys are dropped: after a count of 3, indexes 0 to 2 hold empty blocks
        // and the next storeNewData returns 3.
        return resetStore(name, count);
    } catch (...) {
        return -1;
    }
}

TALLYBOX_API int32_t TALLYBOX_CALL getDataStoreList(TallyNameVector* out) {
    try {
        if (!out) return -1;
        std::vector<std::string> names = storeNames();
        // Room first, then moves that cannot fail: the caller's vector gets all names or none.
        out->reserve(out->size() + names.size());
        out->insert(out->end(), std::make_move_iterator(names.begin()), std::make_move_iterator(names.end()));
        // Counts earlier entries too: 2 already there plus 3 stores gives 5.
        return static_cast<int32_t>(out->size());
    } catch (...) {
        return -1;
    }
}

TALLYBOX_API int32_t TALLYBOX_CALL getVectorItemCount(const char* name) {
    try {
        if (!name) return -1;
        const TableRead read;
        const DataStore* store = findStore(read, name);
        return store ? static_cast<int32_t>(store->blocks.size()) : -2;
    } catch (...) {
        return -1;
    }
}

TALLYBOX_API void TALLYBOX_CALL clearAll(void) {
    try {
        clearTable();
    } catch (...) {
    }
}

TALLYBOX_API void TALLYBOX_CALL clearDataStore(const char* name) {
    try {
        // The emptied store stays in the table, so its item count is then 0, not -2; clearAll
        // removes the stores themselves.
        clearStore(name);
    } catch (...) {
    }
}

TALLYBOX_API int32_t TALLYBOX_CALL getAllElements(const char* name, TallyBlockVector* out) {
    try {
        if (!name || !out) return -1;
        std::vector<DataBlock*> copy;
        {
            const TableRead read;
            const DataStore* store = findStore(read, name);
            if (!store) return -2;
            // Copies pointers only; the blocks still belong to the store. Copying into a local
            // first leaves the caller's vector unchanged if memory runs out.
            copy = store->blocks;
        }
        out->swap(copy);
        return static_cast<int32_t>(out->size());
    } catch (...) {
        return -1;
    }
}
