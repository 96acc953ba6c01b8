// The server's side of the control calls that arrive at simserver.exe: one
// holder per parameter shape of the control list
// (tools/simserver/sim_control_shapes.h, SIM_SERVE_...), made from the
// ISimControl method's parameters, and serve(), which runs the control
// function with them.
//
// A holder says whether the call can be served (ready: its out pointer is
// there), gives the control function's arguments (c(): a tuple, one element
// per C parameter) and, once the function returned, fills in what goes back
// (after()).
#pragma once

#include <windows.h>
#include <oleauto.h>

#include <tuple>
#include <vector>

namespace simexe {

struct ServeHolder {
    bool ready() const { return true; }
    template <class R>
    void after(R) {}
};

template <class T>
class ServeValue : public ServeHolder {
public:
    explicit ServeValue(T value) : value_(value) {}
    std::tuple<T> c() const { return {value_}; }

private:
    T value_;
};

// A string or value sent with a flag that says whether it counts.
template <class T>
class ServeOrNull : public ServeHolder {
public:
    ServeOrNull(BOOL counts, T value) : value_(counts ? value : nullptr) {}
    std::tuple<T> c() const { return {value_}; }

private:
    T value_;
};

// Texts as one VT_ARRAY | VT_BSTR (VT_EMPTY for none), given to the control
// as a pointer array and its count; anything else gives the count -1, which
// the control refuses. (Holders do their work in c(), inside serve()'s
// guard: their constructors allocate nothing.)
class ServeTextList : public ServeHolder {
public:
    explicit ServeTextList(const VARIANT& list) : list_(list) {}
    std::tuple<const wchar_t* const*, int> c() {
        if (V_VT(&list_) == VT_EMPTY) return {nullptr, 0};
        if (V_VT(&list_) != (VT_ARRAY | VT_BSTR) || V_ARRAY(&list_) == nullptr) return {nullptr, -1};
        SAFEARRAY* array = V_ARRAY(&list_);
        LONG low = 0, high = -1;
        BSTR* data = nullptr;
        if (FAILED(SafeArrayGetLBound(array, 1, &low)) || FAILED(SafeArrayGetUBound(array, 1, &high)) ||
            FAILED(SafeArrayAccessData(array, reinterpret_cast<void**>(&data)))) {
            return {nullptr, -1};
        }
        for (LONG i = 0; i <= high - low; ++i) texts_.push_back(data[i] ? data[i] : L"");
        SafeArrayUnaccessData(array);  // the texts stay: the array lives until the call returns
        return {texts_.data(), static_cast<int>(texts_.size())};
    }

private:
    const VARIANT& list_;
    std::vector<const wchar_t*> texts_;
};

// An output: set to its empty value first, then written by the control.
template <class T>
class ServeOut : public ServeHolder {
public:
    explicit ServeOut(T* out) : out_(out) {
        if (out_ != nullptr) *out_ = T{};
    }
    bool ready() const { return out_ != nullptr; }
    std::tuple<T*> c() const { return {out_}; }

private:
    T* out_;
};

template <>
class ServeOut<VARIANT> : public ServeHolder {
public:
    explicit ServeOut(VARIANT* out) : out_(out) {
        if (out_ != nullptr) VariantInit(out_);
    }
    bool ready() const { return out_ != nullptr; }
    std::tuple<VARIANT*> c() const { return {out_}; }

private:
    VARIANT* out_;
};

// A UTF-8 text buffer of the control, sent back as a BSTR (L"" when the
// control failed).
class ServeTextOut : public ServeHolder {
public:
    explicit ServeTextOut(BSTR* out) : out_(out) {
        if (out_ != nullptr) *out_ = nullptr;
    }
    bool ready() const { return out_ != nullptr; }
    std::tuple<char*, int> c() {
        buffer_.resize(1 << 20);
        return {buffer_.data(), static_cast<int>(buffer_.size())};
    }
    void after(int result) {
        const char* text = result >= 0 ? buffer_.data() : "";
        const int n = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
        *out_ = n > 0 ? SysAllocStringLen(nullptr, static_cast<UINT>(n - 1)) : SysAllocString(L"");
        if (*out_ != nullptr && n > 0) MultiByteToWideChar(CP_UTF8, 0, text, -1, *out_, n);
    }

private:
    BSTR* out_;
    std::vector<char> buffer_;
};

// Runs the control function with the holders' arguments and puts its result
// into *result; E_POINTER without a place for an output, E_FAIL (and the
// result -1) when the call could not be served. No exception leaves it.
template <class R, class Function, class... Holders>
HRESULT serve(R* result, Function function, Holders&&... holders) {
    if (result == nullptr || !(holders.ready() && ...)) return E_POINTER;
    try {
        const R rc = std::apply(function, std::tuple_cat(holders.c()...));
        (holders.after(rc), ...);
        *result = rc;
        return S_OK;
    } catch (...) {
        *result = static_cast<R>(-1);
        return E_FAIL;
    }
}

}  // namespace simexe
