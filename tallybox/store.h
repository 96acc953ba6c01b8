// store.h - the process-wide table of named stores and the operations on stores.
//
// The exports (c_exports.cpp, lv_exports.cpp, list_exports.cpp) are thin wrappers over
// these functions. One reader-writer lock guards the table and every store in it:
// - every change (creating a store, appending, replacing, binding a key, clearing) takes
//   it exclusive, by itself, for as short as it can: blocks are made and freed outside;
// - every read holds a TableRead (the lock shared) while it looks at the table, a store,
//   its keys or its blocks, and for as long as it copies a block's bytes.
// So a reader never meets a store, a key map or a block list halfway through a change,
// nor a block that is being freed; the pointers it takes away stay borrowed.
#ifndef TALLYBOX_STORE_H
#define TALLYBOX_STORE_H

#include "tallybox/tallybox.h"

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
    std::vector<DataBlock*> blocks;  // index = position; every slot holds a block
    KeyMap keys;                     // key -> bound index (may lie outside blocks)
};

// A shared hold of the table's lock. While one lives nothing changes: the stores, keys
// and blocks found through it stay as they are. Not to be taken twice on one thread.
class TableRead {
public:
    TableRead();
    ~TableRead();
    TableRead(const TableRead&) = delete;
    TableRead& operator=(const TableRead&) = delete;
};

// ---- Reads: valid while the TableRead passed lives ------------------------------------

// The store `name`, or null when it does not exist.
const DataStore* findStore(const TableRead&, const char* name);

// The block at `index` (unsigned), or null.
DataBlock* blockAt(const DataStore& store, uint32_t index);

// The block bound to `key`, or null when unbound or bound outside the store.
DataBlock* blockByKey(const DataStore& store, const char* key);

// The index bound to `key`, or -1.
int32_t indexOfKey(const DataStore& store, const char* key);

// Appends every key in ascending order to `out`; returns the number of keys.
// Throws std::bad_alloc when memory runs out (callers are exports that catch it).
int32_t listKeys(const DataStore& store, std::vector<std::string>& out);

// ---- Reads that take the lock themselves ------------------------------------------------

// Every store name in ascending order. Throws std::bad_alloc when memory runs out.
std::vector<std::string> storeNames();

// Calls visit(name, context) for every store name in ascending order, with the lock held
// shared (visit must not call into the table), until visit returns false.
using NameVisitor = bool (*)(std::string_view name, void* context);
void forEachStoreName(NameVisitor visit, void* context);

// ---- Changes: each takes the lock exclusive itself ----------------------------------------
// "Opens" means: creates the store, empty, when it does not exist, also when the change
// is then refused. Every change returns -1 (or false) when memory runs out, and then
// leaves the store as it was.

// Opens the store `name`. False for a null name or no memory.
bool openStore(const char* name);

// Opens the store and appends a copy of `size` bytes. New index, or -1.
int32_t appendBlock(const char* name, int32_t size, const char* bytes);

// Opens the store and replaces the block at `index` (unsigned) with a copy. `index`, or -1.
int32_t replaceBlock(const char* name, int32_t index, int32_t size, const char* bytes);

// Opens the store; replaces the block bound to `key`, or appends one and binds `key` to
// it. Index, or -1 (also for a null or empty key, or a key bound outside the store).
int32_t storeBlockByKey(const char* name, const char* key, int32_t size, const char* bytes);

// Binds `key` to `index` (creating or overwriting). `index`; -2 when the store does not
// exist (nothing is created); -1 when memory ran out.
int32_t bindKey(const char* name, const char* key, int32_t index);

// Opens the store and replaces every block with `count` empty blocks, dropping every key.
// Returns `count`; -1, with the store unchanged, when `count` empty blocks cannot fit the
// address space or memory runs out.
int32_t resetStore(const char* name, uint32_t count);

// Empties keys and frees every block of store `name` when it exists; the store remains.
void clearStore(const char* name);

// Destroys every store and empties the table.
void clearTable();

}  // namespace tallybox

#endif
