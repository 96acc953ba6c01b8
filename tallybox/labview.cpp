// labview.cpp - LabVIEW handle filling and the binding of LabVIEW's memory manager.
#include "tallybox/labview.h"

#include <windows.h>

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <cstring>

// The layouts LabVIEW gives its handles: a 32-bit count, then the elements. A slot of a
// string array is one handle: in 32-bit LabVIEW 4 + 4 * i bytes in, in 64-bit LabVIEW
// 8 + 8 * i bytes in (8-byte elements are aligned to 8).
static_assert(offsetof(LvString, bytes) == 4, "LabVIEW string layout");
static_assert(sizeof(LvStringHandle) == sizeof(void*), "a slot holds one handle");
static_assert(offsetof(LvStringArray, slots) == (sizeof(void*) == 8 ? 8 : 4), "LabVIEW string-array layout");

namespace tallybox {
namespace {

std::atomic<HMODULE> labviewModule{nullptr};
// The module the first binding chose: every function of the memory manager is taken
// from it, so that handles made by one module's functions are never given to another's.
std::atomic<HMODULE> boundModule{nullptr};
std::atomic<NumericArrayResizeFn> resizeSlot{nullptr};
std::atomic<DisposeHandleFn> disposeSlot{nullptr};

[[noreturn]] void fatal(const char* text) {
    MessageBoxA(nullptr, text, "Fatal Error", MB_TASKMODAL | MB_ICONERROR | MB_OK);
    ExitProcess(1);
}

// The module LabVIEW's memory manager lives in; only modules already loaded are found.
HMODULE chooseModule() {
    if (HMODULE set = labviewModule.load()) return set;
    HMODULE main = GetModuleHandleA(nullptr);
    if (main && (GetProcAddress(main, "gLVRTVersion") || GetProcAddress(main, "AZNewHandle"))) return main;
    if (HMODULE rt = GetModuleHandleA("lvrt.dll")) return rt;
    if (HMODULE rt = GetModuleHandleA("lvffrt.dll")) return rt;
    return nullptr;
}

HMODULE bindingModule() {
    if (HMODULE bound = boundModule.load()) return bound;
    HMODULE chosen = chooseModule();
    if (!chosen) fatal("LABVIEW.LIB was not called from a LabVIEW process.");
    // Two racing first bindings find the same module; the first one stored stays.
    HMODULE earlier = nullptr;
    return boundModule.compare_exchange_strong(earlier, chosen) ? chosen : earlier;
}

template <typename Fn>
Fn bindFunction(const char* name, std::atomic<Fn>& slot) {
    auto fn = reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(bindingModule(), name)));
    if (!fn) {
        char text[300];
        std::snprintf(text, sizeof text, "LABVIEW.LIB could not locate \"%s\".", name);
        fatal(text);
    }
    // Two racing first calls find the same address; either store is right.
    slot.store(fn);
    return fn;
}

}  // namespace

void setLabviewModule(HMODULE module) { labviewModule.store(module); }

int32_t numericArrayResize(int32_t typeCode, int32_t dims, void* handle, int32_t elements) {
    NumericArrayResizeFn fn = resizeSlot.load();
    if (!fn) fn = bindFunction("NumericArrayResize", resizeSlot);
    return fn(typeCode, dims, handle, elements);
}

void disposeHandle(LvStringHandle handle) {
    if (!handle) return;
    DisposeHandleFn fn = disposeSlot.load();
    if (!fn) fn = bindFunction("DSDisposeHandle", disposeSlot);
    fn(handle);  // nothing is left to undo when LabVIEW reports an error
}

std::vector<LvStringHandle> slotsBeyond(LvStringArrayHandle array, int32_t count) {
    std::vector<LvStringHandle> handles;
    if (!array || !*array) return handles;
    const LvStringArrayPtr block = *array;
    for (int32_t i = count; i < block->count; ++i) {
        if (block->slots[i]) handles.push_back(block->slots[i]);
    }
    return handles;
}

bool fillString(LvStringHandle* handle, const char* bytes, int32_t length) {
    if (!handle || length < 0) return false;
    if (numericArrayResize(kTypeUInt8, 1, handle, length) != 0) return false;
    if (!*handle || !**handle) return false;
    (**handle)->count = length;
    if (length > 0) std::memcpy((**handle)->bytes, bytes, static_cast<size_t>(length));
    return true;
}

bool fillTextArray(LvStringArrayHandle* handle, const std::vector<std::string>& texts) {
    CutOffHandles cutOff;
    return fillArray(handle, static_cast<int32_t>(texts.size()), cutOff, [&](int32_t i, LvStringHandle* slot) {
        const std::string& text = texts[static_cast<size_t>(i)];
        return fillString(slot, text.data(), static_cast<int32_t>(text.size()));
    });
}

}  // namespace tallybox
