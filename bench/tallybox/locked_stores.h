// locked_stores.h - the tallybox benchmark's baseline: the data structure tallybox keeps
// (a map of stores by name, each store a vector of heap blocks and a map of keys to
// indexes, both maps looked up with the caller's text as it is), made thread-safe the
// plain way: one SRW lock, taken shared by every read and exclusive by every write.
// That lock pair is what any thread-safe store pays; the benchmark never contends it.
// Its functions live in their own source file, so that calling one costs a call, as
// calling an export does.
#ifndef BENCH_TALLYBOX_LOCKED_STORES_H
#define BENCH_TALLYBOX_LOCKED_STORES_H

#include "tallybox/tallybox.h"
#include "tallybox/tallybox_labview.h"

#include <windows.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

class LockedStores {
public:
    LockedStores() = default;
    ~LockedStores() { clear(); }
    LockedStores(const LockedStores&) = delete;
    LockedStores& operator=(const LockedStores&) = delete;

    // Writes, under the lock held exclusive (the new block is made before it is taken).
    int32_t append(const char* name, int32_t size, const char* bytes);
    int32_t storeByKey(const char* name, const char* key, int32_t size, const char* bytes);
    int32_t reset(const char* name, uint32_t count);  // `count` empty blocks, no keys
    void clear();                                      // every store gone

    // Reads, under the lock held shared. The blocks handed out are borrowed.
    DataBlock* byIndex(const char* name, uint32_t index);
    DataBlock* byKey(const char* name, const char* key);
    int32_t allElements(const char* name, std::vector<DataBlock*>& out);

    // LabVIEW reads: the block's bytes copied into a string handle, or every block into an
    // array of string handles, through NumericArrayResize, with the lock held shared.
    int32_t fillByIndex(const char* name, uint32_t index, LvStringHandle* out);
    int32_t fillByKey(const char* name, const char* key, LvStringHandle* out);
    int32_t fillAll(const char* name, LvStringArrayHandle* out);

private:
    struct Store {
        std::vector<DataBlock*> blocks;
        std::map<std::string, int32_t, std::less<>> keys;
    };
    Store& open(const char* name);  // with the lock held exclusive
    Store* find(const char* name);  // with the lock held either way
    static DataBlock* blockAt(const Store& store, uint32_t index);
    static DataBlock* blockOf(const Store& store, const char* key);

    SRWLOCK lock_ = SRWLOCK_INIT;
    std::map<std::string, Store*, std::less<>> stores_;
};

#endif
