// What the stub-memory control's sender calls (IValueProbeSender::Send's
// shape), and the classes of the control.
#pragma once

#include <windows.h>

namespace valueprobe {

enum Shape : DWORD {
    kWidlValues = 0,     // IValueProbe::TakeValues: widl -Oif as generated
    kByRefValues = 1,    // IValueProbeByRef::TakeValues: -Oif, the array described through its reference pointer
    kInlineValues = 2,   // IValueProbeInline::TakeValues: widl -Os
    kWidlHandles = 3,    // IValueProbe::TakeHandles: a DWORD array, the baseline
    kDispatchByRef = 4,  // IDispatch::Invoke (Wine's own proxy) with `count` by-reference arguments
    kPropertyBag = 5,    // IPropertyBag::Write (Wine's own proxy): `calls` calls of one VARIANT each
    kAutomation = 6,     // IValueProbeAutomation::TakeValue (Wine's type library marshaler): `calls` calls
    kShapeCount = 7
};

// {3D6F1A52-8B1E-4E0B-9C55-0B7A1F4E2C10}
inline constexpr CLSID CLSID_ValueProbeSender = {
    0x3d6f1a52, 0x8b1e, 0x4e0b, {0x9c, 0x55, 0x0b, 0x7a, 0x1f, 0x4e, 0x2c, 0x10}};
inline constexpr const char* kSenderExe = "value_probe_sender.exe";
inline constexpr const char* kProxyDll = "value_probe_ps.dll";
inline constexpr const wchar_t* kTypeLibrary = L"value_probe_automation.tlb";

}  // namespace valueprobe
