// Binding through the main program: this program exports the probe symbol named by
// TB_PROBE ("gLVRTVersion" or "AZNewHandle") and its own NumericArrayResize, which
// counts calls and forwards to the stand-in run-time. The library must bind the main
// program's function even though lvrt.dll is loaded as well.
#include "tallybox/tallybox.h"
#include "tallybox/tallybox_labview.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <string>

namespace {
std::atomic<int> hostCalls{0};

using ResizeFn = int32_t(__cdecl*)(int32_t, int32_t, void*, int32_t);

ResizeFn standinResize() {
    HMODULE m = GetModuleHandleA("lvstandin.dll");
    if (!m) m = LoadLibraryA("lvstandin.dll");
    return m ? reinterpret_cast<ResizeFn>(reinterpret_cast<void*>(GetProcAddress(m, "NumericArrayResize")))
             : nullptr;
}

int callsOf(const char* module) {
    HMODULE m = GetModuleHandleA(module);
    if (!m) return -1;
    auto fn = reinterpret_cast<int32_t(__cdecl*)()>(reinterpret_cast<void*>(GetProcAddress(m, "standin_resizeCalls")));
    return fn ? fn() : -1;
}
}  // namespace

#if defined(TB_PROBE_GLVRTVERSION)
extern "C" {
__declspec(dllexport) int32_t gLVRTVersion = 0x01000000;
}
#elif defined(TB_PROBE_AZNEWHANDLE)
// Only its presence in the export table matters; the library never calls it.
extern "C" __declspec(dllexport) void* __cdecl AZNewHandle(int32_t) { return nullptr; }
#else
#error "define TB_PROBE_GLVRTVERSION or TB_PROBE_AZNEWHANDLE"
#endif

extern "C" __declspec(dllexport) int32_t __cdecl NumericArrayResize(int32_t type, int32_t dims, void* handle,
                                                                    int32_t elements) {
    ++hostCalls;
    ResizeFn forward = standinResize();
    return forward ? forward(type, dims, handle, elements) : 2;
}

TEST(HostProbe, MainProgramExportingTheProbeIsBoundBeforeLoadedRunTimes) {
    ASSERT_NE(nullptr, LoadLibraryA("lvstandin.dll"));
    ASSERT_NE(nullptr, LoadLibraryA("lvrt.dll"));
    ASSERT_NE(nullptr, LoadLibraryA("lvffrt.dll"));
    ASSERT_EQ(0, storeNewData("probe", 5, "probe"));
    LvStringHandle h = nullptr;
    ASSERT_EQ(0, lv_getDataByIndex("probe", 0, &h));
    ASSERT_NE(nullptr, h);
    EXPECT_EQ("probe", std::string(reinterpret_cast<char*>((*h)->bytes), static_cast<size_t>((*h)->count)));
    EXPECT_EQ(1, hostCalls.load());
    EXPECT_EQ(1, callsOf("lvstandin.dll"));
    EXPECT_EQ(0, callsOf("lvrt.dll"));
    EXPECT_EQ(0, callsOf("lvffrt.dll"));

    // A later SetLVRTModule does not move the binding.
    SetLVRTModule(GetModuleHandleA("lvrt.dll"));
    ASSERT_EQ(0, lv_getDataByIndex("probe", 0, &h));
    EXPECT_EQ(2, hostCalls.load());
    EXPECT_EQ(0, callsOf("lvrt.dll"));
}
