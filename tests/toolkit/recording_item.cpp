/*
 * Each setter override notes its arguments and the calling thread in a list and then passes the
 * call on to OpcItem, so the item behaves as usual while tests can check what was set and in which
 * order. Setters may run on the toolkit's or the server's threads while a test reads the list, so
 * one mutex guards every access to it. The record is made before the base class stores the value,
 * so a thread that sees a call in the list may be slightly ahead of the item's getters.
 */
#include "tests/toolkit/recording_item.h"

#include <oleauto.h>

// The fixed locale 0x0409 keeps number and date texts the same on every machine. Characters are
// cut to one byte, so only plain ASCII text survives unchanged. VT_EMPTY converts to an empty
// string, unlike a null pointer or a failed conversion, which give marker texts.
std::string variantText(const VARIANT* value) {
    if (!value) return "<null>";
    VARIANT text;
    VariantInit(&text);
    if (FAILED(VariantChangeTypeEx(&text, const_cast<VARIANT*>(value), 0x0409, 0, VT_BSTR))) return "<no text>";
    std::string out;
    for (const wchar_t* p = text.bstrVal; p && *p; ++p) out.push_back(static_cast<char>(*p));
    VariantClear(&text);
    return out;
}

void RecordingItem::record(SetterCall call) {
    call.threadId = GetCurrentThreadId();
    std::lock_guard<std::mutex> guard(mutex_);
    calls_.push_back(std::move(call));
}

int RecordingItem::setReadResult(HRESULT result) {
    SetterCall call{SetterCall::kReadResult};
    call.result = result;
    record(call);
    return OpcItem::setReadResult(result);
}

int RecordingItem::setQuality(WORD quality) {
    SetterCall call{SetterCall::kQuality};
    call.quality = quality;
    record(call);
    return OpcItem::setQuality(quality);
}

int RecordingItem::setTimeStamp(const FILETIME* timestamp) {
    SetterCall call{SetterCall::kTimeStamp};
    // The two halves form one 64-bit number that can be compared directly: high 1 and low 2 give
    // 4294967298.
    call.timestamp = (static_cast<unsigned long long>(timestamp->dwHighDateTime) << 32) | timestamp->dwLowDateTime;
    record(call);
    return OpcItem::setTimeStamp(timestamp);
}

int RecordingItem::setValue(const VARIANT* value) {
    SetterCall call{SetterCall::kValue};
    call.vt = value->vt;
    call.valueText = variantText(value);
    record(call);
    return OpcItem::setValue(value);
}

int RecordingItem::setWriteResult(HRESULT result) {
    SetterCall call{SetterCall::kWriteResult};
    call.result = result;
    record(call);
    return OpcItem::setWriteResult(result);
}

std::vector<SetterCall> RecordingItem::calls() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return calls_;
}

size_t RecordingItem::callCount() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return calls_.size();
}

void RecordingItem::clearCalls() {
    std::lock_guard<std::mutex> guard(mutex_);
    calls_.clear();
}

// This asks the item, not the recorded calls, so clearCalls does not change the answer.
std::string RecordingItem::valueText() const {
    VARIANT v;
    VariantInit(&v);
    getValue(&v);
    std::string text = variantText(&v);
    VariantClear(&v);
    return text;
}
