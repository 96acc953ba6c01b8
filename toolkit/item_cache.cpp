// ItemCache: the latest value, quality, timestamp and results of an item.
#include "toolkit/toolkit.h"

#include "opc/opc_com_types.h"
#include "toolkit/values.h"

namespace toolkit {

ItemCache::ItemCache() : timestamp_{}, readResult_(S_OK), writeResult_(S_OK), quality_(0) {
    // Both VARIANTs must be valid before anything else touches them, because VariantCopy and
    // VariantClear first free whatever the target claims to hold.
    VariantInit(&value_);
    VariantInit(&writeValue_);
    CoFileTimeNow(&timestamp_);
}

ItemCache::~ItemCache() {
    VariantClear(&value_);
    VariantClear(&writeValue_);
}

FILETIME ItemCache::getTimeStamp() const {
    LockGuard guard(objectLock_);
    return timestamp_;
}

// The out parameter must be an initialised VARIANT, since its old content is freed here. On
// success the caller owns an independent copy and has to clear it.
HRESULT ItemCache::getValue(VARIANT* out) const {
    if (!out) return E_POINTER;
    LockGuard guard(objectLock_);
    VariantClear(out);
    return VariantCopy(out, const_cast<VARIANT*>(&value_));
}

// The value to write is kept apart from the cached one, so setting it does not change what
// getValue returns. VariantCopy frees the previous write value.
HRESULT ItemCache::setWriteValue(const VARIANT* value) {
    if (!value) return E_POINTER;
    LockGuard guard(objectLock_);
    return VariantCopy(&writeValue_, const_cast<VARIANT*>(value));
}

HRESULT ItemCache::getWriteValue(VARIANT* out) const {
    if (!out) return E_POINTER;
    LockGuard guard(objectLock_);
    VariantClear(out);
    return VariantCopy(out, const_cast<VARIANT*>(&writeValue_));
}

int ItemCache::setReadResult(HRESULT result) {
    storeReadResult(result);
    return 1;
}

int ItemCache::setQuality(WORD quality) {
    storeQuality(quality);
    return 1;
}

int ItemCache::setTimeStamp(const FILETIME* timestamp) {
    storeTimeStamp(timestamp);
    return 1;
}

int ItemCache::setValue(const VARIANT* value) {
    storeValue(value);
    return 1;
}

int ItemCache::setWriteResult(HRESULT result) {
    storeWriteResult(result);
    return 1;
}

void ItemCache::updateCache(HRESULT readResult, const VARIANT* value, WORD quality, const FILETIME* timestamp) {
    applyUpdate(readResult, value, quality, timestamp);
}

// A failed read records its result and keeps the last value, quality and timestamp: E_FAIL after a
// good 42 still leaves 42 to read. S_FALSE counts as success. A null timestamp or value leaves
// that field unchanged.
void ItemCache::applyUpdate(HRESULT readResult, const VARIANT* value, WORD quality, const FILETIME* timestamp) {
    beginUpdate();
    setReadResult(readResult);
    if (SUCCEEDED(readResult)) {
        setQuality(quality);
        if (timestamp) setTimeStamp(timestamp);
        if (value) setValue(value);
    }
    endUpdate();
}

void ItemCache::completeWrite(HRESULT writeResult) { setWriteResult(writeResult); }

void ItemCache::updateFailure(HRESULT failure, bool connectionLost) {
    // Only a lost connection wipes the value and marks the quality bad; any other failure changes
    // the read result alone, so the last value remains readable.
    if (connectionLost) {
        updateUnavailable(failure, OPC_QUALITY_BAD | OPC_QUALITY_COMM_FAILURE);
        return;
    }
    beginUpdate();
    setReadResult(failure);
    endUpdate();
}

// Unlike a failed applyUpdate, this replaces every read field: the value becomes VT_EMPTY, stamped
// with the current time. The local empty VARIANT owns nothing and needs no clearing.
void ItemCache::updateUnavailable(HRESULT failure, WORD quality) {
    FILETIME now{};
    CoFileTimeNow(&now);
    VARIANT empty;
    VariantInit(&empty);
    beginUpdate();
    setReadResult(failure);
    setQuality(quality);
    setTimeStamp(&now);
    setValue(&empty);
    endUpdate();
}

void ItemCache::storeTimeStamp(const FILETIME* timestamp) {
    if (!timestamp) return;
    LockGuard guard(objectLock_);
    timestamp_ = *timestamp;
}

namespace {

// Copies src into dest; a value whose VARIANT holds all of it replaces one
// that does the same by a plain copy (what VariantCopy would do, without its
// two calls).
HRESULT copyValue(VARIANT* dest, const VARIANT* src) {
    // Both sides must be flat. A plain assignment over a string would leak it, and one from a
    // string would leave two VARIANTs freeing the same memory. So a VT_I4 over a VT_R8 is
    // assigned, while a BSTR over a VT_I4 goes through VariantCopy.
    if (variantIsFlat(dest) && variantIsFlat(src)) {
        *dest = *src;
        return S_OK;
    }
    return VariantCopy(dest, const_cast<VARIANT*>(src));
}

}  // namespace

HRESULT ItemCache::storeValue(const VARIANT* value) {
    if (!value) return E_POINTER;
    LockGuard guard(objectLock_);
    return copyValue(&value_, value);
}

HRESULT ItemCache::storeTimeStampAndValue(const FILETIME* timestamp, const VARIANT* value) {
    // Numbers replacing numbers free nothing a reader could still be looking
    // at: those need no lock (see the header).
    if (variantIsFlat(&value_) && (!value || variantIsFlat(value))) {
        if (timestamp) timestamp_ = *timestamp;
        if (value) value_ = *value;
        return S_OK;
    }
    // Here the old value or the new one owns memory, so the lock keeps getValue from copying a
    // string while it is being freed. Timestamp and value change under the same hold.
    LockGuard guard(objectLock_);
    if (timestamp) timestamp_ = *timestamp;
    return value ? copyValue(&value_, value) : S_OK;
}

}  // namespace toolkit
