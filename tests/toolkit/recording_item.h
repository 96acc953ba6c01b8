// A test item that records every setter call the toolkit makes, in order,
// and a creator that makes such items.
#pragma once

#include <windows.h>

#include <mutex>
#include <string>
#include <vector>

#include "toolkit/toolkit.h"

struct SetterCall {
    enum Kind { kReadResult, kQuality, kTimeStamp, kValue, kWriteResult } kind;
    explicit SetterCall(Kind k) : kind(k) {}
    HRESULT result = S_OK;
    WORD quality = 0;
    unsigned long long timestamp = 0;
    VARTYPE vt = VT_EMPTY;
    std::string valueText;  // VariantChangeType to BSTR, narrowed
    DWORD threadId = 0;
};

class RecordingItem : public toolkit::OpcItem {
public:
    explicit RecordingItem(toolkit::OpcGroup* group) : OpcItem(group) {}

    int setReadResult(HRESULT result) override;
    int setQuality(WORD quality) override;
    int setTimeStamp(const FILETIME* timestamp) override;
    int setValue(const VARIANT* value) override;
    int setWriteResult(HRESULT result) override;

    std::vector<SetterCall> calls() const;
    size_t callCount() const;
    void clearCalls();
    // The last value stored, as text.
    std::string valueText() const;

private:
    void record(SetterCall call);
    mutable std::mutex mutex_;
    std::vector<SetterCall> calls_;
};

class RecordingCreator : public toolkit::ObjectCreator {
public:
    toolkit::OpcItem* createItem(toolkit::OpcGroup* group) override { return new RecordingItem(group); }
};

std::string variantText(const VARIANT* value);
