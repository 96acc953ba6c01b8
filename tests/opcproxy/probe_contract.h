// What the probe server (a LocalServer32 of these tests) answers, shared by
// the server and the test that calls it through the proxy, so that every
// value that crosses the process boundary is compared with what was sent.
#pragma once

#include "opc/opc_com.h"

#include <cstdio>
#include <string>
#include <vector>

namespace probe {

// {CC45DBB6-C62F-45FD-87FF-194D42FCCC43}
inline constexpr CLSID CLSID_ProbeServer = {0xcc45dbb6, 0xc62f, 0x45fd, {0x87, 0xff, 0x19, 0x4d, 0x42, 0xfc, 0xcc, 0x43}};
inline constexpr const char* kServerExe = "opc_probe_server.exe";

inline std::wstring serverErrorText(HRESULT hr, LCID locale) {
    wchar_t text[64];
    std::swprintf(text, 64, L"server error 0x%08lX in locale %lu", static_cast<unsigned long>(hr),
                  static_cast<unsigned long>(locale));
    return text;
}
inline std::wstring commonErrorText(HRESULT hr) {
    wchar_t text[64];
    std::swprintf(text, 64, L"common error 0x%08lX", static_cast<unsigned long>(hr));
    return text;
}
inline std::wstring itemIdOf(const std::wstring& name) { return L"Area/" + name; }

// Group state: what AddGroup was given comes back from GetState, the rest is fixed.
inline constexpr LONG kGroupTimeBias = -60;
inline constexpr FLOAT kGroupDeadband = 2.5f;
inline constexpr OPCHANDLE kServerGroupHandle = 0x5150;

// IOPCBrowse::Browse answers in two pages; the continuation point links them.
inline constexpr const wchar_t* kSecondPage = L"page 2 of 2";
struct BrowseElement {
    const wchar_t* name;
    bool withProperties;  // false: a hint whose properties failed
};
inline const std::vector<BrowseElement>& browsePage(int page) {
    static const std::vector<BrowseElement> first{{L"Alpha", true}, {L"Beta", true}};
    static const std::vector<BrowseElement> second{{L"Gamma", false}};
    return page == 1 ? first : second;
}
inline std::wstring descriptionOf(const std::wstring& name) { return name + L" described"; }
inline constexpr double kHighEu = 100.5;

// IOPCServerList(2)::GetClassDetails.
inline constexpr const wchar_t* kProgId = L"Probe.Server.1";
inline constexpr const wchar_t* kUserType = L"Probe server";
inline constexpr const wchar_t* kVersionIndependentProgId = L"Probe.Server";

// IOPCItemProperties::GetItemProperties: a BSTR, two SAFEARRAYs, one failure.
inline constexpr const wchar_t* kBstrValue = L"a BSTR value";
inline const std::vector<double>& doubleArray() {
    static const std::vector<double> values{1.5, -2.25, 1e300};
    return values;
}
inline const std::vector<std::wstring>& textArray() {
    static const std::vector<std::wstring> values{L"first", L"second", L""};
    return values;
}
inline constexpr DWORD kPropertyCount = 4;  // the fourth fails

// Reads of the group: per handle h a value, a quality, a timestamp whose
// words have their top bits set, and a result code.
inline LONG valueOf(OPCHANDLE h) { return static_cast<LONG>(h) * 10 - 7; }
inline WORD qualityOf(OPCHANDLE h) { return h % 2 ? OPC_QUALITY_GOOD : OPC_QUALITY_LAST_KNOWN; }
inline FILETIME timestampOf(OPCHANDLE h) { return FILETIME{0x89ABCDEFu + h, 0x81D9ABCDu}; }
inline HRESULT errorOf(OPCHANDLE h) { return h % 2 ? S_OK : OPC_E_UNKNOWNITEMID; }

}  // namespace probe
