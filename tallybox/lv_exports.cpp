// lv_exports.cpp - the LabVIEW exports of tallybox.dll. Same store semantics as the C
// exports; data comes in and goes out as LabVIEW handles. No exception leaves an export.
#include "tallybox/labview.h"
#include "tallybox/store.h"
#include "tallybox/tallybox_labview.h"

using namespace tallybox;

namespace {

// The bytes of an input string handle. LabVIEW passes an empty string as a null handle
// (or a handle without a block), so those stand for count 0.
struct InputBytes {
    // These defaults are what an empty LabVIEW string becomes: size 0 with a null pointer, passed
    // on to the store functions like any other input.
    int32_t size = 0;
    const char* bytes = nullptr;
};

InputBytes readInput(const LvStringHandle* data) {
    InputBytes in;
    // The order matters: each level is tested before the next one is dereferenced, first the
    // pointer to the handle, then the handle, then the block.
    if (data && *data && **data) {
        in.size = (**data)->count;
        // This points into LabVIEW's own block and copies nothing, so it holds only while the
        // handle is neither resized nor freed. The exports below use it within the same call.
        in.bytes = reinterpret_cast<const char*>((**data)->bytes);
    }
    return in;
}

}  // namespace

TALLYBOX_API int32_t TALLYBOX_CALL lv_storeNewData(const char* name, LvStringHandle* data) {
    try {
        const InputBytes in = readInput(data);
        DataStore* store = openStore(name);
        return store ? appendBlock(*store, in.size, in.bytes) : -1;
    } catch (...) {
        return -1;
    }
}

TALLYBOX_API int32_t TALLYBOX_CALL lv_storeDataByKey(const char* name, const char* key, LvStringHandle* data) {
    try {
        const InputBytes in = readInput(data);
        DataStore* store = openStore(name);
        return store ? storeBlockByKey(*store, key, in.size, in.bytes) : -1;
    } catch (...) {
        return -1;
    }
}

TALLYBOX_API int32_t TALLYBOX_CALL lv_storeDataByIndex(const char* name, int32_t index, LvStringHandle* data) {
    try {
        const InputBytes in = readInput(data);
        DataStore* store = openStore(name);
        return store ? replaceBlock(*store, index, in.size, in.bytes) : -1;
    } catch (...) {
        return -1;
    }
}

TALLYBOX_API int32_t TALLYBOX_CALL lv_getDataByIndex(const char* name, uint32_t index, LvStringHandle* out) {
    try {
        DataStore* store = findStore(name);
        // findStore gives null in both cases, so the name tells them apart: -1 for a null name, -2
        // for a name without a store.
        if (!store) return name ? -2 : -1;
        const DataBlock* block = blockAt(*store, index);
        if (!block) return -1;
        // fillString copies the bytes into LabVIEW's block, so the host holds no pointer into the
        // store. Success is 0, not the length.
        return fillString(out, block->data, block->length) ? 0 : -1;
    } catch (...) {
        return -1;
    }
}

TALLYBOX_API int32_t TALLYBOX_CALL lv_getDataByKey(const char* name, const char* key, LvStringHandle* out) {
    try {
        DataStore* store = findStore(name);
        if (!store) return name ? -2 : -1;
        const DataBlock* block = blockByKey(*store, key);
        if (!block) return -1;
        return fillString(out, block->data, block->length) ? 0 : -1;
    } catch (...) {
        return -1;
    }
}

TALLYBOX_API int32_t TALLYBOX_CALL lv_getAllElements(const char* name, LvStringArrayHandle* out) {
    try {
        DataStore* store = findStore(name);
        if (!store) return name ? -2 : -1;
        // The list of pointers is copied, not the blocks, so the count given to fillArray and the
        // indexes used in the callback belong to the same list.
        const std::vector<DataBlock*> snapshot(store->blocks);
        const int32_t count = static_cast<int32_t>(snapshot.size());
        const bool ok = fillArray(out, count, [&](int32_t i, LvStringHandle* slot) {
            const DataBlock* block = snapshot[static_cast<size_t>(i)];
            return fillString(slot, block->data, block->length);
        });
        // fillArray goes on after a slot fails, so -1 can come with an array that is partly
        // filled. A store without blocks resizes the array to 0 slots and gives 0.
        return ok ? count : -1;
    } catch (...) {
        return -1;
    }
}

TALLYBOX_API int32_t TALLYBOX_CALL lv_getAllKeys(const char* name, LvStringArrayHandle* out) {
    try {
        DataStore* store = findStore(name);
        if (!store) return name ? -2 : -1;
        std::vector<std::string> keys;
        const int32_t count = listKeys(*store, keys);
        // With no keys the array is still resized to 0 slots, unlike in lv_getDataStoreList. The
        // count comes from listKeys and is returned only when every slot was filled.
        return fillTextArray(out, keys) ? count : -1;
    } catch (...) {
        return -1;
    }
}

TALLYBOX_API int32_t TALLYBOX_CALL lv_getDataStoreList(LvStringArrayHandle* out) {
    try {
        const std::vector<std::string> names = storeNames();
        if (names.empty()) return 0;  // the caller's array is left exactly as it was
        return fillTextArray(out, names) ? static_cast<int32_t>(names.size()) : -1;
    } catch (...) {
        return -1;
    }
}

TALLYBOX_API void TALLYBOX_CALL SetLVRTModule(HMODULE module) {
    // The module is only stored here and is looked at when NumericArrayResize is first bound. Call
    // this before any export that fills a handle: once the function is bound, a new module changes
    // nothing. A null module brings back the search among the loaded modules.
    setLabviewModule(module);
}
