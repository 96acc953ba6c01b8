// c_exports.cpp - the plain C exports of tallybox.dll. Each one catches everything, so
// that no exception reaches the host; a failure for want of memory gives -1 or null.
#include "tallybox/store.h"
#include "tallybox/tallybox.h"

#include <iterator>
#include <utility>

using namespace tallybox;

TALLYBOX_API int32_t TALLYBOX_CALL storeNewData(const char* name, int32_t size, const char* bytes) {
    try {
        DataStore* store = openStore(name);
        // When openStore gives null, the result is -1 and size and bytes are never looked at;
        // otherwise appendBlock's own result goes back unchanged.
        return store ? appendBlock(*store, size, bytes) : -1;
    } catch (...) {
        return -1;
    }
}

TALLYBOX_API int32_t TALLYBOX_CALL storeDataByKey(const char* name, const char* key, int32_t size,
                                                  const char* bytes) {
    try {
        DataStore* store = openStore(name);
        // The key is not tested here, so a null one reaches storeBlockByKey as it is.
        return store ? storeBlockByKey(*store, key, size, bytes) : -1;
    } catch (...) {
        return -1;
    }
}

TALLYBOX_API int32_t TALLYBOX_CALL storeDataByIndex(const char* name, int32_t index, int32_t size,
                                                    const char* bytes) {
    try {
        DataStore* store = openStore(name);
        return store ? replaceBlock(*store, index, size, bytes) : -1;
    } catch (...) {
        return -1;
    }
}

TALLYBOX_API DataBlock* TALLYBOX_CALL getDataByIndex(const char* name, uint32_t index) {
    try {
        DataStore* store = openStore(name);
        // The host gets the very pointer blockAt returns; no copy is made here, unlike in
        // getDataByKeyDotNET.
        return store ? blockAt(*store, index) : nullptr;
    } catch (...) {
        return nullptr;
    }
}

TALLYBOX_API DataBlock* TALLYBOX_CALL getDataByKey(const char* name, const char* key) {
    try {
        DataStore* store = openStore(name);
        return store ? blockByKey(*store, key) : nullptr;
    } catch (...) {
        return nullptr;
    }
}

TALLYBOX_API void TALLYBOX_CALL getDataByKeyDotNET(const char* name, const char* key, TallyByteVector* out) {
    try {
        DataStore* store = openStore(name);
        // The export returns nothing, so a missing store, a null vector and a missing key all look
        // alike to the host: the vector keeps its size, just as it does for a block of length 0.
        if (!store || !out) return;
        const DataBlock* block = blockByKey(*store, key);
        if (!block) return;
        const size_t length = static_cast<size_t>(block->length);
        // Bytes are appended, not replaced: a vector of 3 bytes and a block of 5 end as 8. This
        // reserve spares an empty vector a second growth; one that already holds bytes may still
        // grow in the insert.
        if (out->capacity() < length) out->reserve(length);
        // A range insert at the end either appends all bytes or, when memory runs out,
        // leaves the vector as it was.
        out->insert(out->end(), block->data, block->data + length);
    } catch (...) {
    }
}

TALLYBOX_API int32_t TALLYBOX_CALL setKeyForIndex(const char* name, const char* key, int32_t index) {
    try {
        // Null arguments are sorted out before the lookup, so that -2 below can only mean that no
        // store was found for a non-null name.
        if (!name || !key) return -1;
        DataStore* store = findStore(name);
        return store ? bindKey(*store, key, index) : -2;
    } catch (...) {
        return -1;
    }
}

TALLYBOX_API int32_t TALLYBOX_CALL getIndexByKey(const char* name, const char* key) {
    try {
        DataStore* store = findStore(name);
        // Unlike setKeyForIndex, a missing store gives -1 here, not -2.
        return store ? indexOfKey(*store, key) : -1;
    } catch (...) {
        return -1;
    }
}

TALLYBOX_API int32_t TALLYBOX_CALL setInitSize(const char* name, uint32_t count) {
    try {
        DataStore* store = openStore(name);
        return store ? resetStore(*store, count) : -1;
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
        // The strings are moved out of the local vector that storeNames filled, so only that
        // vector is emptied.
        out->insert(out->end(), std::make_move_iterator(names.begin()), std::make_move_iterator(names.end()));
        // This is the size of the whole vector, not the number of names added: 2 entries already
        // there and 3 stores give 5.
        return static_cast<int32_t>(out->size());
    } catch (...) {
        return -1;
    }
}

TALLYBOX_API int32_t TALLYBOX_CALL getVectorItemCount(const char* name) {
    try {
        if (!name) return -1;
        DataStore* store = findStore(name);
        // Only the length of the block list is read, so an existing store without blocks gives 0,
        // distinct from -2 for no store.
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
        // A name without a store is passed over silently, since the host gets no result to test.
        DataStore* store = findStore(name);
        if (store) clearStore(*store);
    } catch (...) {
    }
}

TALLYBOX_API int32_t TALLYBOX_CALL getAllElements(const char* name, TallyBlockVector* out) {
    try {
        if (!name || !out) return -1;
        DataStore* store = findStore(name);
        if (!store) return -2;
        // The copy is made before the caller's vector is touched, so a failed allocation leaves
        // that vector as it was. The swap then replaces its old contents, where getDataStoreList
        // appends. Only pointers are copied: the entries point to the store's own blocks.
        std::vector<DataBlock*> copy(store->blocks);
        out->swap(copy);
        return static_cast<int32_t>(out->size());
    } catch (...) {
        return -1;
    }
}
