// labview.cpp - LabVIEW handle filling and the binding of NumericArrayResize.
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
std::atomic<NumericArrayResizeFn> resizeSlot{nullptr};

const char kFunctionName[] = "NumericArrayResize";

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

NumericArrayResizeFn bind() {
    HMODULE module = chooseModule();
    if (!module) fatal("LABVIEW.LIB was not called from a LabVIEW process.");
    auto fn = reinterpret_cast<NumericArrayResizeFn>(
        reinterpret_cast<void*>(GetProcAddress(module, kFunctionName)));
    if (!fn) {
        char text[300];
        std::snprintf(text, sizeof text, "LABVIEW.LIB could not locate \"%s\".", kFunctionName);
        fatal(text);
    }
    // Two racing first calls find the same module and address; either store is right.
    resizeSlot.store(fn);
    return fn;
}

}  // namespace

void setLabviewModule(HMODULE module) { labviewModule.store(module); }

int32_t numericArrayResize(int32_t typeCode, int32_t dims, void* handle, int32_t elements) {
    NumericArrayResizeFn fn = resizeSlot.load();
    if (!fn) fn = bind();
    return fn(typeCode, dims, handle, elements);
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
    return fillArray(handle, static_cast<int32_t>(texts.size()), [&](int32_t i, LvStringHandle* slot) {
        const std::string& text = texts[static_cast<size_t>(i)];
        return fillString(slot, text.data(), static_cast<int32_t>(text.size()));
    });
}

}  // namespace tallybox
