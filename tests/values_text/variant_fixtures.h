// Small builders for the VARIANTs the value and text tests feed in. Each
// Variant owns its content and clears it at the end of the test.
#pragma once

#include <windows.h>
#include <oleauto.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace fixtures {

class Variant {
public:
    Variant() { VariantInit(&v_); }
    ~Variant() { VariantClear(&v_); }
    Variant(const Variant&) = delete;
    Variant& operator=(const Variant&) = delete;
    VARIANT* get() { return &v_; }
    VARIANT* operator->() { return &v_; }

private:
    VARIANT v_;
};

inline void setBstr(VARIANT* v, const std::wstring& text) {
    v->vt = VT_BSTR;
    v->bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
}

// A one-dimensional array of element type vt with the given lower bound and
// element count; the content is left zeroed.
inline SAFEARRAY* makeVector(VARTYPE vt, LONG lower, ULONG count) {
    return SafeArrayCreateVector(vt, lower, count);
}

template <typename T>
void setArray(VARIANT* v, VARTYPE elementType, LONG lower, const std::vector<T>& items) {
    SAFEARRAY* array = makeVector(elementType, lower, static_cast<ULONG>(items.size()));
    for (size_t i = 0; i < items.size(); ++i) {
        LONG index = lower + static_cast<LONG>(i);
        T item = items[i];
        SafeArrayPutElement(array, &index, &item);
    }
    v->vt = VT_ARRAY | elementType;
    v->parray = array;
}

inline void setBstrArray(VARIANT* v, LONG lower, const std::vector<std::wstring>& items) {
    SAFEARRAY* array = makeVector(VT_BSTR, lower, static_cast<ULONG>(items.size()));
    for (size_t i = 0; i < items.size(); ++i) {
        LONG index = lower + static_cast<LONG>(i);
        BSTR item = SysAllocStringLen(items[i].data(), static_cast<UINT>(items[i].size()));
        SafeArrayPutElement(array, &index, item);  // copies the string
        SysFreeString(item);
    }
    v->vt = VT_ARRAY | VT_BSTR;
    v->parray = array;
}

// Time of day as an OLE DATE on 2024-03-15.
inline DATE dateAt(WORD hour, WORD minute, WORD second) {
    SYSTEMTIME st = {};
    st.wYear = 2024;
    st.wMonth = 3;
    st.wDay = 15;
    st.wHour = hour;
    st.wMinute = minute;
    st.wSecond = second;
    DATE date = 0;
    SystemTimeToVariantTime(&st, &date);
    return date;
}

inline FILETIME fileTimeOf(uint64_t ticks) {
    FILETIME ft;
    ft.dwLowDateTime = static_cast<DWORD>(ticks & 0xFFFFFFFFu);
    ft.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
    return ft;
}

}  // namespace fixtures
