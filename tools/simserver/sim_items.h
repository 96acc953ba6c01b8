// The address space of the simulation server: items with value, quality,
// timestamp, properties, simulated behaviour and injected failures.
// Every function here expects the caller to hold sim::lock().
#pragma once

#include "tools/simserver/sim_variant.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace sim {

enum class Behaviour { None, Ramp, Sine, Random, Counter, Toggle, Text, ArrayRamp, Flaky, Clamp };

// A failure to inject into the next reads or writes of an item. A success
// code is no failure: the read or write is done and answered with that code.
struct InjectedFailure {
    int remaining = 0;  // -1 = until cleared
    HRESULT hr = S_OK;
    // Consumes one failure; returns its HRESULT or S_OK.
    HRESULT take();
};

struct Item {
    std::wstring id;
    VARTYPE vt = VT_EMPTY;
    DWORD rights = 0;
    std::wstring description;
    Variant value;
    WORD quality = 0xC0;
    FILETIME timestamp{};
    Behaviour behaviour = Behaviour::None;
    bool analog = false;
    double euLow = 0.0;
    double euHigh = 0.0;
    bool removed = false;  // taken out of the address space; groups may still hold it
    InjectedFailure readFailure;
    InjectedFailure writeFailure;
};

using ItemPtr = std::shared_ptr<Item>;

FILETIME now();
unsigned long long toUInt64(const FILETIME& ft);
FILETIME fromUInt64(unsigned long long value);

class AddressSpace {
public:
    // Replaces everything with the default items.
    void reset();
    ItemPtr find(const std::wstring& id) const;
    // Adds or replaces (in place, so groups keep seeing it) an item.
    ItemPtr put(const std::wstring& id, VARTYPE vt, DWORD rights, const std::wstring& description,
                const VARIANT* value, HRESULT* error);
    bool remove(const std::wstring& id);
    // Item IDs in sorted order.
    std::vector<std::wstring> ids() const;
    const std::map<std::wstring, ItemPtr>& items() const { return items_; }
    // One simulation step of every item with a behaviour.
    void step();
    // Stores a new value coerced to the item's type; quality kept unless the
    // value is NaN (then BAD). Returns S_OK, OPC_E_BADTYPE or OPC_E_RANGE.
    static HRESULT store(Item& item, const VARIANT& value, LCID lcid);
    // A client read of the item: removed, rights and injected failures
    // checked; on S_OK value holds a copy of the current value.
    static HRESULT clientRead(Item& item, VARIANT& value);
    // A client write of value (VT_EMPTY = none), quality and timestamp
    // (NULL = not written; timestamp then = now); all or nothing.
    static HRESULT clientWrite(Item& item, const VARIANT& value, const WORD* quality, const FILETIME* timestamp,
                               LCID lcid);

private:
    void addDefaults();
    std::map<std::wstring, ItemPtr> items_;
    unsigned long stepCount_ = 0;
    unsigned long random_ = 12345;
};

}  // namespace sim
