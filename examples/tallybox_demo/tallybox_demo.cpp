// tallybox_demo - a small host program that uses tallybox.dll the way a host does:
// it loads the library at run time, finds the exports by name, stores and reads back
// blocks through the C interface, then through the LabVIEW interface with a LabVIEW
// run-time module handed to SetLVRTModule (here the stand-in run-time lvstandin.dll).
//
// Exit code 0 when every step gave what it should, 1 otherwise.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Declared by hand because the program includes no tallybox header. Field order and types must
// match what the DLL returns, or data and length are read from the wrong offsets.
struct Block {  // the library's DataBlock record
    char* data;
    int32_t length;
};
using Handle = void**;  // a LabVIEW handle: pointer to a master pointer to the block

// Shared by check and find, so a missing export counts like a failed step. main tests it after
// each group of lookups and turns it into the exit code.
int failures = 0;

void check(bool ok, const char* step) {
    std::printf("  %-58s %s\n", step, ok ? "ok" : "FAILED");
    if (!ok) ++failures;
}

// Fn is not checked against the export, so the signature and calling convention written at each
// call must match the DLL's. A missing name gives null and raises failures instead of stopping, so
// one run reports every missing export of a group.
template <typename Fn>
Fn find(HMODULE module, const char* name) {
    // The step through void* keeps compilers from warning about a cast between unrelated function
    // types.
    auto fn = reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name)));
    if (!fn) {
        std::printf("  export %s not found\n", name);
        ++failures;
    }
    return fn;
}

// Copies a LabVIEW string out of its handle: a 32-bit count, then that many bytes with no
// terminator needed. For "frame" the count is 5 and the text is bytes 4 to 8. A null handle or
// null master pointer gives "<null>", so a failed call can still be printed and compared.
std::string handleText(Handle h) {
    if (!h || !*h) return "<null>";
    const int32_t count = *static_cast<int32_t*>(*h);
    return std::string(static_cast<char*>(*h) + 4, static_cast<size_t>(count));
}

}  // namespace

int main() {
    HMODULE lib = LoadLibraryA("tallybox.dll");
    if (!lib) {
        std::printf("cannot load tallybox.dll (error %lu)\n", GetLastError());
        return 1;
    }
    auto storeNewData = find<int32_t(__cdecl*)(const char*, int32_t, const char*)>(lib, "storeNewData");
    auto storeDataByKey = find<int32_t(__cdecl*)(const char*, const char*, int32_t, const char*)>(lib, "storeDataByKey");
    auto getDataByIndex = find<Block*(__cdecl*)(const char*, uint32_t)>(lib, "getDataByIndex");
    auto getDataByKey = find<Block*(__cdecl*)(const char*, const char*)>(lib, "getDataByKey");
    auto getVectorItemCount = find<int32_t(__cdecl*)(const char*)>(lib, "getVectorItemCount");
    auto getIndexByKey = find<int32_t(__cdecl*)(const char*, const char*)>(lib, "getIndexByKey");
    auto clearDataStore = find<void(__cdecl*)(const char*)>(lib, "clearDataStore");
    auto setLVRTModule = find<void(__cdecl*)(HMODULE)>(lib, "SetLVRTModule");
    auto lvStoreDataByKey = find<int32_t(__cdecl*)(const char*, const char*, Handle*)>(lib, "lv_storeDataByKey");
    auto lvGetDataByKey = find<int32_t(__cdecl*)(const char*, const char*, Handle*)>(lib, "lv_getDataByKey");
    auto lvGetAllElements = find<int32_t(__cdecl*)(const char*, Handle*)>(lib, "lv_getAllElements");
    // Nothing but find has run so far, so a nonzero count means a null function pointer. Leaving
    // here keeps it from being called.
    if (failures) return 1;

    std::printf("C interface, store \"bench-readings\":\n");
    const char* readings[] = {"12.5 V", "12.4 V", "12.6 V"};
    for (int i = 0; i < 3; ++i) {
        // The length is passed without the terminator: 6 for "12.5 V".
        const int32_t index = storeNewData("bench-readings", static_cast<int32_t>(std::strlen(readings[i])), readings[i]);
        std::printf("  storeNewData(\"%s\") -> index %d\n", readings[i], index);
        check(index == i, "index counts up from 0");
    }
    // The three readings took indexes 0 to 2, so the new key lands at 3.
    const int32_t keyed = storeDataByKey("bench-readings", "limit", 6, "13.0 V");
    std::printf("  storeDataByKey(\"limit\") -> index %d\n", keyed);
    check(keyed == 3, "a new key appends");
    check(storeDataByKey("bench-readings", "limit", 6, "13.2 V") == 3, "the same key replaces in place");
    check(getVectorItemCount("bench-readings") == 4, "four blocks in the store");
    const Block* second = getDataByIndex("bench-readings", 1);
    check(second && std::string(second->data, second->length) == "12.4 V", "getDataByIndex(1) reads \"12.4 V\"");
    const Block* limit = getDataByKey("bench-readings", "limit");
    check(limit && std::string(limit->data, limit->length) == "13.2 V", "getDataByKey(\"limit\") reads \"13.2 V\"");
    check(getIndexByKey("bench-readings", "limit") == 3, "getIndexByKey(\"limit\") is 3");
    check(getDataByIndex("bench-readings", 4) == nullptr, "no block beyond the end");

    std::printf("LabVIEW interface, store \"lv-frames\":\n");
    HMODULE runtime = LoadLibraryA("lvstandin.dll");
    check(runtime != nullptr, "LabVIEW run-time module loaded");
    if (!runtime) return 1;
    auto newHandle = find<Handle(__cdecl*)(int32_t, int32_t, const void*)>(runtime, "standin_newHandle");
    auto freeHandle = find<void(__cdecl*)(Handle)>(runtime, "standin_freeHandle");
    auto freeArray = find<void(__cdecl*)(Handle)>(runtime, "standin_freeStringArray");
    // The count also includes failed steps of the C part, so the LabVIEW part runs only if
    // everything before it succeeded.
    if (failures) return 1;
    // Done before the first lv_ call; the handles made and freed below come from this same module.
    setLVRTModule(runtime);

    Handle frame = newHandle(5, 1, "frame");
    check(lvStoreDataByKey("lv-frames", "first", &frame) == 0, "lv_storeDataByKey(\"first\") -> 0");
    Handle out = nullptr;
    const int32_t got = lvGetDataByKey("lv-frames", "first", &out);
    std::printf("  lv_getDataByKey(\"first\") -> %d, string \"%s\"\n", got, handleText(out).c_str());
    check(got == 0 && handleText(out) == "frame", "the string handle holds \"frame\"");
    check(lvGetDataByKey("lv-frames", "second", &out) == -1, "an unbound key gives -1");
    check(lvGetDataByKey("no-such-store", "first", &out) == -2, "a missing store gives -2");

    Handle all = nullptr;
    const int32_t n = lvGetAllElements("bench-readings", &all);
    std::printf("  lv_getAllElements(\"bench-readings\") -> %d strings:", n);
    if (n > 0 && all && *all) {
        // The slots follow the 32-bit count: at byte 4 in 32-bit LabVIEW; 64-bit LabVIEW
        // aligns its 8-byte handles to byte 8.
        const size_t slotOffset = sizeof(Handle) == 8 ? 8 : 4;
        // With four strings the slots start at bytes 8, 16, 24 and 32 in a 64-bit build, and at 4,
        // 8, 12 and 16 in a 32-bit one.
        Handle* slots = reinterpret_cast<Handle*>(static_cast<char*>(*all) + slotOffset);
        for (int32_t i = 0; i < n; ++i) std::printf(" \"%s\"", handleText(slots[i]).c_str());
    }
    std::printf("\n");
    check(n == 4, "four strings in the array");

    clearDataStore("bench-readings");
    // The expected count is 0, not the -2 of a missing store: clearing keeps the store itself.
    check(getVectorItemCount("bench-readings") == 0, "clearDataStore leaves an empty store");
    freeHandle(frame);
    freeHandle(out);
    freeArray(all);
    FreeLibrary(lib);

    // When failures is 0 the chosen format has no conversion, and printf ignores the extra
    // argument.
    std::printf(failures ? "%d step(s) FAILED\n" : "all steps succeeded\n", failures);
    return failures ? 1 : 0;
}
