// list_exports.cpp - the text-line lists of tallybox.dll for plain C hosts: the store
// names and a store's keys, each list sized by one export and written by another.
// No exception leaves an export.
#include "tallybox/line_list.h"
#include "tallybox/store.h"
#include "tallybox/tallybox.h"

#include <string_view>

using namespace tallybox;

namespace {

// Calls visit(name) for every store name in ascending order until it returns false.
template <typename Visit>
void visitStoreNames(Visit& visit) {
    forEachStoreName([](std::string_view name, void* context) { return (*static_cast<Visit*>(context))(name); },
                     &visit);
}

}  // namespace

TALLYBOX_API int32_t TALLYBOX_CALL getDataStoreListSize(void) {
    try {
        LineListSize size;
        auto add = [&](std::string_view name) {
            size.add(name);
            return true;
        };
        visitStoreNames(add);
        return size.bytes();
    } catch (...) {
        return -1;
    }
}

TALLYBOX_API int32_t TALLYBOX_CALL generateDataStoreList(char* text, int32_t size) {
    try {
        if (!text || size < 1) return -1;
        LineListWriter writer(text, size);
        auto add = [&](std::string_view name) { return writer.add(name); };
        visitStoreNames(add);
        return writer.lines();
    } catch (...) {
        return -1;
    }
}

TALLYBOX_API int32_t TALLYBOX_CALL getKeyListSize(const char* name) {
    try {
        if (!name) return -1;
        const TableRead read;
        const DataStore* store = findStore(read, name);
        if (!store) return -2;
        LineListSize size;
        for (const auto& entry : store->keys) size.add(entry.first);
        return size.bytes();
    } catch (...) {
        return -1;
    }
}

TALLYBOX_API int32_t TALLYBOX_CALL generateKeyList(const char* name, char* text, int32_t size) {
    try {
        if (!name || !text || size < 1) return -1;
        const TableRead read;
        const DataStore* store = findStore(read, name);
        if (!store) return -2;
        LineListWriter writer(text, size);
        for (const auto& entry : store->keys) {
            if (!writer.add(entry.first)) break;
        }
        return writer.lines();
    } catch (...) {
        return -1;
    }
}
