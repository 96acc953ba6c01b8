// The caller's side of the control calls that cross to simserver.exe: one
// holder per parameter shape of the control list
// (tools/simserver/sim_control_shapes.h, SIM_SEND_...), made from the C
// function's arguments, and carry(), which makes one ISimControl call of them.
//
// A holder says whether its argument can be sent (ready: no NULL where the
// wire needs a string or a value), gives what goes on the wire (wire(): a
// tuple, one element per ISimControl parameter) and, once the call is back,
// hands the results to the caller (after(): may change the control's result).
#pragma once

#include <windows.h>
#include <oleauto.h>

#include <cstring>
#include <string>
#include <tuple>

#include "sim_control.h"

namespace simlink {

// What a control gives when its call did not reach the server.
template <class R>
constexpr R notReached() {
    return static_cast<R>(-1);
}
template <>
constexpr DWORD notReached<DWORD>() {
    return 0;
}

// Holders whose argument is always ready and whose result is the call's.
struct SendHolder {
    bool ready() const { return true; }
    template <class R>
    R after(R result) {
        return result;
    }
};

template <class T>
class SendValue : public SendHolder {
public:
    explicit SendValue(T value) : value_(value) {}
    std::tuple<T> wire() const { return {value_}; }

private:
    T value_;
};

// A string the control needs (NULL: -1 without a call).
template <class Char>
class SendText : public SendHolder {
public:
    explicit SendText(const Char* text) : text_(text) {}
    bool ready() const { return text_ != nullptr; }
    std::tuple<const Char*> wire() const { return {text_}; }

private:
    const Char* text_;
};

// A string whose NULL the control reads as L"".
class SendTextOrEmpty : public SendHolder {
public:
    explicit SendTextOrEmpty(const wchar_t* text) : text_(text ? text : L"") {}
    std::tuple<LPCWSTR> wire() const { return {text_}; }

private:
    const wchar_t* text_;
};

// A string whose NULL means something of its own: sent with a flag.
class SendTextOrNull : public SendHolder {
public:
    explicit SendTextOrNull(const wchar_t* text) : text_(text) {}
    std::tuple<BOOL, LPCWSTR> wire() const { return {text_ != nullptr, text_ ? text_ : L""}; }

private:
    const wchar_t* text_;
};

// A value the control needs. The proxy only reads the VARIANT passed by value.
class SendVariant : public SendHolder {
public:
    explicit SendVariant(const VARIANT* value) : value_(value) {}
    bool ready() const { return value_ != nullptr; }
    std::tuple<VARIANT> wire() const { return {*value_}; }

private:
    const VARIANT* value_;
};

// A value whose NULL counts: sent with a flag.
class SendVariantOrNull : public SendHolder {
public:
    explicit SendVariantOrNull(const VARIANT* value) : value_(value) {}
    std::tuple<BOOL, VARIANT> wire() const {
        VARIANT empty;
        VariantInit(&empty);
        return {value_ != nullptr, value_ ? *value_ : empty};
    }

private:
    const VARIANT* value_;
};

// Texts and their count, as one VT_ARRAY | VT_BSTR (VT_EMPTY for none).
class SendTextList : public SendHolder {
public:
    SendTextList(const wchar_t* const* texts, int count) {
        VariantInit(&list_);
        ready_ = count >= 0 && (count == 0 || texts != nullptr);
        if (!ready_ || count == 0) return;
        SAFEARRAY* array = SafeArrayCreateVector(VT_BSTR, 0, static_cast<ULONG>(count));
        ready_ = array != nullptr;
        if (!ready_) return;
        for (LONG i = 0; i < count; ++i) {
            BSTR text = SysAllocString(texts[i] ? texts[i] : L"");
            SafeArrayPutElement(array, &i, text);
            SysFreeString(text);
        }
        V_VT(&list_) = VT_ARRAY | VT_BSTR;
        V_ARRAY(&list_) = array;
    }
    ~SendTextList() { VariantClear(&list_); }
    SendTextList(const SendTextList&) = delete;
    SendTextList& operator=(const SendTextList&) = delete;
    bool ready() const { return ready_; }
    std::tuple<VARIANT> wire() const { return {list_}; }

private:
    VARIANT list_;
    bool ready_ = false;
};

// An output the caller may not want (NULL): received into the holder and
// handed over once the call is back.
template <class T>
class SendOut : public SendHolder {
public:
    explicit SendOut(T* out) : out_(out) {}
    std::tuple<T*> wire() { return {&value_}; }
    template <class R>
    R after(R result) {
        if (out_ != nullptr) *out_ = value_;
        return result;
    }

private:
    T* out_;
    T value_{};
};

template <>
class SendOut<VARIANT> : public SendHolder {
public:
    explicit SendOut(VARIANT* out) : out_(out) { VariantInit(&value_); }
    ~SendOut() { VariantClear(&value_); }
    SendOut(const SendOut&) = delete;
    SendOut& operator=(const SendOut&) = delete;
    std::tuple<VARIANT*> wire() { return {&value_}; }
    template <class R>
    R after(R result) {
        if (out_ != nullptr) {
            *out_ = value_;  // the caller clears it
            VariantInit(&value_);
        }
        return result;
    }

private:
    VARIANT* out_;
    VARIANT value_;
};

// A UTF-8 text buffer: the text comes back as a BSTR and is copied in; the
// result is its length, or -1 (the buffer then holds "") when the control
// failed or the buffer is too small.
class SendTextOut : public SendHolder {
public:
    SendTextOut(char* buffer, int size) : buffer_(buffer), size_(size) {}
    ~SendTextOut() { SysFreeString(text_); }
    SendTextOut(const SendTextOut&) = delete;
    SendTextOut& operator=(const SendTextOut&) = delete;
    std::tuple<BSTR*> wire() { return {&text_}; }
    int after(int result) {
        const int copied = result >= 0 ? copy() : -1;
        if (copied < 0 && buffer_ != nullptr && size_ > 0) buffer_[0] = 0;
        return copied;
    }

private:
    int copy() const {
        std::string utf8;
        const int length = text_ != nullptr ? static_cast<int>(SysStringLen(text_)) : 0;
        if (length > 0) {
            const int n = WideCharToMultiByte(CP_UTF8, 0, text_, length, nullptr, 0, nullptr, nullptr);
            utf8.resize(static_cast<size_t>(n));
            WideCharToMultiByte(CP_UTF8, 0, text_, length, &utf8[0], n, nullptr, nullptr);
        }
        if (buffer_ == nullptr || size_ <= static_cast<int>(utf8.size())) return -1;
        std::memcpy(buffer_, utf8.c_str(), utf8.size() + 1);
        return static_cast<int>(utf8.size());
    }

    char* buffer_;
    int size_;
    BSTR text_ = nullptr;
};

// Makes the ISimControl call `method` of `control` with the holders' wire
// parameters and the result last; the control's result, or notReached<R>()
// when an argument cannot be sent or the call failed on its way.
template <class R, class Method, class... Holders>
R carry(ISimControl* control, Method method, Holders&&... holders) {
    R rc = notReached<R>();
    if (control != nullptr && (holders.ready() && ...)) {
        R result = notReached<R>();
        auto wire = std::tuple_cat(holders.wire()...);
        const HRESULT hr =
            std::apply([&](auto&... parameters) { return (control->*method)(parameters..., &result); }, wire);
        if (SUCCEEDED(hr)) rc = result;
    }
    ((rc = holders.after(rc)), ...);
    return rc;
}

}  // namespace simlink
