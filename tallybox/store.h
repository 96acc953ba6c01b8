// store.h - the process-wide table of named stores and the operations on stores.
//
// The exports (c_exports.cpp, lv_exports.cpp) are thin wrappers over these functions.
// The table is guarded by a reader-writer lock; each store's block list is changed
// only under the store's own mutex; keys and reads are not guarded (see tallybox.h).
#ifndef TALLYBOX_STORE_H
#define TALLYBOX_STORE_H

#include "tallybox/tallybox.h"

#include <windows.h>

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace tallybox {

// Ordered by unsigned bytes (std::string's order); std::less<> lets lookups take a
// string_view of the caller's text without copying it into a std::string first.
using KeyMap = std::map<std::string, int32_t, std::less<>>;

struct DataStore {
    std::vector<DataBlock*> blocks;          // index = position; every slot holds a block
    KeyMap keys;                             // key -> bound index (may lie outside blocks)
    HANDLE lock = nullptr;                   // the store's own mutex, made once at creation
};

// Finds the store `name`, creating an empty one when it is missing. Null when a new
// store could not be made (memory or mutex).
DataStore* openStore(const char* name);

// Finds the store `name` without creating it; null when missing.
DataStore* findStore(const char* name);

// Under the store's lock, appends a copy of `size` bytes. New index, or -1.
int32_t appendBlock(DataStore& store, int32_t size, const char* bytes);

// Under the store's lock, replaces the block at `index` (unsigned) with a copy. `index` or -1.
int32_t replaceBlock(DataStore& store, int32_t index, int32_t size, const char* bytes);

// Replaces the block bound to `key`, or appends one and binds `key`. Index, or -1.
int32_t storeBlockByKey(DataStore& store, const char* key, int32_t size, const char* bytes);

// The block at `index` (unsigned), or null.
DataBlock* blockAt(const DataStore& store, uint32_t index);

// The block bound to `key`, or null when unbound or bound outside the store.
DataBlock* blockByKey(const DataStore& store, const char* key);

// Binds `key` to `index` (creating or overwriting). `index`, or -1 when memory ran out.
int32_t bindKey(DataStore& store, const char* key, int32_t index);

// The index bound to `key`, or -1.
int32_t indexOfKey(const DataStore& store, const char* key);

// Empties keys and frees every block. The store and its lock remain.
void clearStore(DataStore& store);

// Replaces every block with `count` empty blocks and drops every key, under one
// acquisition of the store's lock. Returns `count`; -1, with the store unchanged, when
// `count` empty blocks cannot fit the address space, memory runs out or the lock
// cannot be taken.
int32_t resetStore(DataStore& store, uint32_t count);

// Appends every key in ascending order to `out`; returns the number of keys.
// Throws std::bad_alloc when memory runs out (callers are exports that catch it).
int32_t listKeys(const DataStore& store, std::vector<std::string>& out);

// Every store name in ascending order. Throws std::bad_alloc when memory runs out.
std::vector<std::string> storeNames();

// Calls visit(name, context) for every store name in ascending order, while the table's
// lock is held (visit must not call into the table), until visit returns false.
using NameVisitor = bool (*)(std::string_view name, void* context);
void forEachStoreName(NameVisitor visit, void* context);

// Destroys every store and empties the table.
void clearTable();

}  // namespace tallybox

#endif
