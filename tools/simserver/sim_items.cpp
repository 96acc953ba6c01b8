// The address space of the simulation server and its default items.
#include "tools/simserver/sim_items.h"

#include "opc/opc_com.h"

#include <cmath>
#include <cstring>

namespace sim {

// Gives the injected answer while it lasts. With remaining at 2, two calls get hr and the third
// gets S_OK. A negative count is not decremented and so never runs out. As hr may be a success
// code, callers test it with FAILED.
HRESULT InjectedFailure::take() {
    if (remaining == 0) return S_OK;
    if (remaining > 0) --remaining;
    return hr;
}

// UTC in units of 100 ns, the scale on which deviceForMaxAge works out ages.
FILETIME now() {
    FILETIME ft;
    GetSystemTimeAsFileTime(&ft);
    return ft;
}

unsigned long long toUInt64(const FILETIME& ft) {
    // The cast must come before the shift, because shifting a 32-bit DWORD by 32 bits is
    // undefined.
    return (static_cast<unsigned long long>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

FILETIME fromUInt64(unsigned long long value) {
    FILETIME ft;
    ft.dwLowDateTime = static_cast<DWORD>(value & 0xFFFFFFFFu);
    ft.dwHighDateTime = static_cast<DWORD>(value >> 32);
    return ft;
}

namespace {

constexpr DWORD kRead = OPC_READABLE;
constexpr DWORD kWrite = OPC_WRITEABLE;
constexpr DWORD kReadWrite = OPC_READABLE | OPC_WRITEABLE;

// Builds a VARIANT of type vt by way of a double, which holds the whole numbers used here exactly.
// If the conversion fails the result stays empty. The caller has to clear it.
VARIANT scalar(VARTYPE vt, double number) {
    VARIANT r8;
    VariantInit(&r8);
    V_VT(&r8) = VT_R8;
    V_R8(&r8) = number;
    VARIANT out;
    VariantInit(&out);
    VariantChangeType(&out, &r8, 0, vt);
    return out;
}

// Allocates a new BSTR that the caller must free with VariantClear.
VARIANT text(const wchar_t* s) {
    VARIANT v;
    VariantInit(&v);
    V_VT(&v) = VT_BSTR;
    V_BSTR(&v) = SysAllocString(s);
    return v;
}

// A three-element array of the element type: {1, 2, 3}, {"a","b","c"},
// {TRUE, FALSE, TRUE} or {I4 1, R8 2.5, BSTR "three"}.
VARIANT array3(VARTYPE evt) {
    VARIANT out;
    VariantInit(&out);
    SAFEARRAY* sa = makeArray(evt, 3);
    for (LONG i = 0; i < 3; ++i) {
        VARIANT element;
        if (evt == VT_BSTR) {
            const wchar_t* names[] = {L"a", L"b", L"c"};
            element = text(names[i]);
            // For strings SafeArrayPutElement expects the BSTR itself rather than its address. It
            // stores a copy, so the original is still freed at the end of the loop.
            SafeArrayPutElement(sa, &i, V_BSTR(&element));
        } else if (evt == VT_VARIANT) {
            if (i == 0) element = scalar(VT_I4, 1);
            if (i == 1) element = scalar(VT_R8, 2.5);
            if (i == 2) element = text(L"three");
            SafeArrayPutElement(sa, &i, &element);
        } else if (evt == VT_BOOL) {
            VARIANT_BOOL b = (i == 1) ? VARIANT_FALSE : VARIANT_TRUE;
            SafeArrayPutElement(sa, &i, &b);
            // No VARIANT was built for this type, so element is made empty for the VariantClear
            // that all branches share.
            VariantInit(&element);
        } else {
            element = scalar(evt, i + 1);
            if (evt == VT_DECIMAL) {
                // A DECIMAL covers the whole VARIANT instead of sitting in its value union, so it
                // needs its own address.
                SafeArrayPutElement(sa, &i, &V_DECIMAL(&element));
            } else {
                // The scalar members share one address in the union, so V_UI1 serves for each type
                // here. SafeArrayPutElement copies as many bytes as the array's element type has.
                SafeArrayPutElement(sa, &i, &V_UI1(&element));
            }
        }
        VariantClear(&element);
    }
    V_VT(&out) = VT_ARRAY | evt;
    V_ARRAY(&out) = sa;
    return out;
}

// One row of defaults, turned into Static.<name> and, with hasArray set, Static.Array.<name>. The
// value is not used for BSTR and BOOL, which addDefaults sets itself.
struct StaticType {
    const wchar_t* name;
    VARTYPE vt;
    double value;
    bool hasArray;
};

const StaticType kStaticTypes[] = {
    {L"I1", VT_I1, -8, true},          {L"UI1", VT_UI1, 200, true},
    {L"I2", VT_I2, -1234, true},       {L"UI2", VT_UI2, 54321, true},
    {L"I4", VT_I4, -123456, true},     {L"UI4", VT_UI4, 3000000000.0, true},
    {L"INT", VT_INT, -42, true},       {L"UINT", VT_UINT, 42, true},
    {L"I8", VT_I8, -9000000000.0, true}, {L"UI8", VT_UI8, 18000000000.0, true},
    {L"R4", VT_R4, 1.5, true},         {L"R8", VT_R8, 3.25, true},
    {L"CY", VT_CY, 12.3456, true},     {L"DATE", VT_DATE, 45293.5, true},
    {L"BSTR", VT_BSTR, 0, true},       {L"BOOL", VT_BOOL, 1, true},
    {L"DECIMAL", VT_DECIMAL, 12.5, true},
};

}  // namespace

void AddressSpace::reset() {
    // Default items are reset in place, so groups that hold them go on
    // seeing them; every other item leaves the address space.
    std::map<std::wstring, ItemPtr> previous;
    previous.swap(items_);
    // Marks everything first; put clears the mark on each default item it sets up again. What is
    // still marked after addDefaults was not a default and is erased.
    for (auto& entry : previous) entry.second->removed = true;
    items_ = previous;
    addDefaults();
    for (auto it = items_.begin(); it != items_.end();) {
        if (it->second->removed) {
            // erase returns the next position, so the iterator must not be advanced as well.
            it = items_.erase(it);
        } else {
            ++it;
        }
    }
    stepCount_ = 0;
    // A fixed start value makes Sim.Random repeat the same sequence after each reset.
    random_ = 12345;
}

void AddressSpace::addDefaults() {
    // The helper takes over the VARIANT passed to it and clears it once put has stored its own
    // converted copy, so the calls below can pass fresh values without cleaning up.
    auto add = [this](const wchar_t* id, VARTYPE vt, DWORD rights, const wchar_t* description, VARIANT value,
                      Behaviour behaviour, bool analog) {
        HRESULT hr = S_OK;
        ItemPtr item = put(id, vt, rights, description, &value, &hr);
        VariantClear(&value);
        if (item) {
            // Must follow put, which resets the behaviour, the analog flag and the range.
            item->behaviour = behaviour;
            item->analog = analog;
            item->euLow = 0.0;
            // Analog items get the range 0 to 100, on which both the deadband test and the
            // clamping rely.
            item->euHigh = analog ? 100.0 : 0.0;
        }
    };
    add(L"Sim.Ramp", VT_R8, kRead, L"Ramp 0 to 99, one step per 100 ms", scalar(VT_R8, 0), Behaviour::Ramp, true);
    add(L"Sim.Sine", VT_R8, kRead, L"Sine wave around 50", scalar(VT_R8, 50), Behaviour::Sine, true);
    add(L"Sim.Random", VT_R8, kRead, L"Pseudo-random value 0 to 100", scalar(VT_R8, 0), Behaviour::Random, true);
    add(L"Sim.Counter", VT_I4, kReadWrite, L"Counter, one per step", scalar(VT_I4, 0), Behaviour::Counter, false);
    add(L"Sim.Toggle", VT_BOOL, kReadWrite, L"Flips each step", scalar(VT_BOOL, 0), Behaviour::Toggle, false);
    add(L"Sim.Text", VT_BSTR, kRead, L"Text of the step number", text(L"Step 0"), Behaviour::Text, false);
    // The three elements only serve to create the item; they are replaced by five further down.
    add(L"Sim.Array.R8", VT_ARRAY | VT_R8, kRead, L"Five ramps", array3(VT_R8), Behaviour::ArrayRamp, false);
    add(L"Sim.FlakyQuality", VT_I4, kRead, L"Counter whose quality goes bad every 10th step", scalar(VT_I4, 0),
        Behaviour::Flaky, false);
    add(L"Sim.ReadOnly", VT_R8, kRead, L"Read-only constant", scalar(VT_R8, 1.5), Behaviour::None, false);
    add(L"Sim.WriteOnly", VT_I4, kWrite, L"Write-only value", scalar(VT_I4, 0), Behaviour::None, false);
    add(L"Sim.Clamped", VT_R8, kReadWrite, L"Set point kept within 0 to 100", scalar(VT_R8, 50), Behaviour::Clamp,
        true);
    for (const StaticType& t : kStaticTypes) {
        std::wstring id = std::wstring(L"Static.") + t.name;
        std::wstring description = std::wstring(L"Static ") + t.name + L" value";
        VARIANT v = t.vt == VT_BSTR ? text(L"Hello") : scalar(t.vt, t.value);
        // TRUE is set directly as VARIANT_TRUE, without converting the number in the table.
        if (t.vt == VT_BOOL) {
            VariantClear(&v);
            V_VT(&v) = VT_BOOL;
            V_BOOL(&v) = VARIANT_TRUE;
        }
        // Among the static items only Static.R8 is analog, so a deadband has no effect on the
        // others.
        add(id.c_str(), t.vt, kReadWrite, description.c_str(), v, Behaviour::None, t.vt == VT_R8);
        if (t.hasArray) {
            std::wstring arrayId = std::wstring(L"Static.Array.") + t.name;
            std::wstring arrayDescription = std::wstring(L"Static array of ") + t.name;
            add(arrayId.c_str(), VT_ARRAY | t.vt, kReadWrite, arrayDescription.c_str(), array3(t.vt),
                Behaviour::None, false);
        }
    }
    add(L"Static.Array.VARIANT", VT_ARRAY | VT_VARIANT, kReadWrite, L"Static array of VARIANT", array3(VT_VARIANT),
        Behaviour::None, false);
    // Sim.Array.R8 has five elements.
    ItemPtr ramps = find(L"Sim.Array.R8");
    if (ramps) {
        VARIANT five;
        VariantInit(&five);
        V_VT(&five) = VT_ARRAY | VT_R8;
        V_ARRAY(&five) = makeArray(VT_R8, 5);
        double* data = nullptr;
        SafeArrayAccessData(V_ARRAY(&five), reinterpret_cast<void**>(&data));
        for (int i = 0; i < 5; ++i) data[i] = i;
        SafeArrayUnaccessData(V_ARRAY(&five));
        // Replaces the value directly, without going through put, so the behaviour set above is
        // kept. The elements 0 to 4 match what ArrayRamp gives for step 0.
        ramps->value.take(five);
    }
}

// Ids are compared exactly, including case. An unknown id gives a null pointer.
ItemPtr AddressSpace::find(const std::wstring& id) const {
    auto it = items_.find(id);
    return it == items_.end() ? nullptr : it->second;
}

// Creates an item or redefines an existing one. Type and value are checked before anything is
// touched, so a failure leaves the old item unchanged. An existing Item object is reused, so
// groups that hold it see the new definition. Without a value the type's default is used.
ItemPtr AddressSpace::put(const std::wstring& id, VARTYPE vt, DWORD rights, const std::wstring& description,
                          const VARIANT* value, HRESULT* error) {
    *error = S_OK;
    if (id.empty() || !isSupportedType(vt)) {
        *error = id.empty() ? OPC_E_INVALIDITEMID : OPC_E_BADTYPE;
        return nullptr;
    }
    Variant converted;
    HRESULT hr = value ? coerce(*converted.get(), *value, vt, LOCALE_SYSTEM_DEFAULT)
                       : makeDefault(*converted.get(), vt);
    if (FAILED(hr)) {
        *error = hr;
        return nullptr;
    }
    ItemPtr item = find(id);
    if (!item) {
        item = std::make_shared<Item>();
        item->id = id;
        items_[id] = item;
    }
    item->vt = vt;
    item->rights = rights;
    item->description = description;
    item->value = converted;
    item->quality = OPC_QUALITY_GOOD;
    item->timestamp = now();
    item->behaviour = Behaviour::None;
    item->analog = false;
    item->euLow = item->euHigh = 0.0;
    item->removed = false;
    // Injected failures that are still pending end when an item is redefined.
    item->readFailure = InjectedFailure{};
    item->writeFailure = InjectedFailure{};
    return item;
}

bool AddressSpace::remove(const std::wstring& id) {
    auto it = items_.find(id);
    if (it == items_.end()) return false;
    // Groups can still hold the Item, so the flag tells them it is gone: clientRead then answers
    // OPC_E_UNKNOWNITEMID and collectDataChange reports a configuration error. Putting the same id
    // again makes a new Item and does not revive this one.
    it->second->removed = true;
    items_.erase(it);
    return true;
}

std::vector<std::wstring> AddressSpace::ids() const {
    std::vector<std::wstring> out;
    out.reserve(items_.size());
    for (const auto& entry : items_) out.push_back(entry.first);
    return out;
}

// Sets a value without looking at access rights, clamping or injected failures. On a failed
// conversion the item stays as it was. NaN turns the quality bad; other values keep the present
// quality, unlike in clientWrite.
HRESULT AddressSpace::store(Item& item, const VARIANT& value, LCID lcid) {
    Variant converted;
    HRESULT hr = coerce(*converted.get(), value, item.vt, lcid);
    if (FAILED(hr)) return hr;
    item.value = converted;
    if (isNaN(*converted.get())) item.quality = OPC_QUALITY_BAD;
    item.timestamp = now();
    return S_OK;
}

HRESULT AddressSpace::clientRead(Item& item, VARIANT& value) {
    // Frees the old content, so callers must pass an initialised VARIANT.
    VariantClear(&value);
    if (item.removed) return OPC_E_UNKNOWNITEMID;
    // Rights and removal are checked before take(), so a refused read does not use up an injected
    // failure.
    if (!(item.rights & OPC_READABLE)) return OPC_E_BADRIGHTS;
    // An injected success code is the answer of a read that is done.
    const HRESULT answer = item.readFailure.take();
    if (FAILED(answer)) return answer;
    const HRESULT hr = VariantCopy(&value, item.value.get());
    return FAILED(hr) ? hr : answer;
}

namespace {

// Keeps a written number inside the item's EU range; true when it had to.
bool clampToRange(const Item& item, Variant& value) {
    double number = 0.0;
    if (!numericValue(*value.get(), number)) return false;
    // The limits themselves are allowed. In a range of 0 to 100, 100 stays as it is, 150 becomes
    // 100 and -3 becomes 0.
    if (number >= item.euLow && number <= item.euHigh) return false;
    VARIANT limit;
    VariantInit(&limit);
    V_VT(&limit) = VT_R8;
    V_R8(&limit) = number < item.euLow ? item.euLow : item.euHigh;
    Variant clamped;
    // The limit is a double and must go back to the item's type. If that fails, the written value
    // stays as it is.
    if (FAILED(coerce(*clamped.get(), limit, item.vt, LOCALE_SYSTEM_DEFAULT))) return false;
    value = clamped;
    return true;
}

}  // namespace

// The common end of the synchronous and asynchronous writes. A null quality or timestamp means not
// specified, and an empty value means that only those two are to change. A refusal, an injected
// failure or a failed conversion returns before the item is touched.
HRESULT AddressSpace::clientWrite(Item& item, const VARIANT& value, const WORD* quality, const FILETIME* timestamp,
                                  LCID lcid) {
    if (item.removed) return OPC_E_UNKNOWNITEMID;
    if (!(item.rights & OPC_WRITEABLE)) return OPC_E_BADRIGHTS;
    // An injected success code is the answer of a write that is done.
    HRESULT answer = item.writeFailure.take();
    if (FAILED(answer)) return answer;
    bool hasValue = V_VT(&value) != VT_EMPTY;
    // With nothing to write the call succeeds and the old timestamp stays.
    if (!hasValue && quality == nullptr && timestamp == nullptr) return answer;
    Variant converted;
    if (hasValue) {
        HRESULT hr = coerce(*converted.get(), value, item.vt, lcid);
        if (FAILED(hr)) return hr;
        // Clamping comes before the test of answer, so the value is limited in any case.
        // OPC_S_CLAMP is reported only if no injected success code has to be returned instead.
        if (item.behaviour == Behaviour::Clamp && clampToRange(item, converted) && answer == S_OK) {
            answer = OPC_S_CLAMP;
        }
        item.value = converted;
        // A new value without a quality makes a bad item good again, unless the value is NaN. If
        // the client gave a quality, it is stored below as it stands.
        if (quality == nullptr) item.quality = isNaN(*converted.get()) ? OPC_QUALITY_BAD : OPC_QUALITY_GOOD;
    }
    if (quality) item.quality = *quality;
    item.timestamp = timestamp ? *timestamp : now();
    return answer;
}

void AddressSpace::step() {
    ++stepCount_;
    // Taken once, so the items changed in one step share the same timestamp.
    FILETIME stamp = now();
    for (auto& entry : items_) {
        Item& item = *entry.second;
        VARIANT* v = item.value.get();
        switch (item.behaviour) {
        case Behaviour::None:
        case Behaviour::Clamp:
            // Skips the timestamp at the end of the loop, so items that do not move keep the time
            // of their last write.
            continue;
        case Behaviour::Ramp:
            // Step 99 gives 99 and step 100 starts again at 0. Writing V_R8 directly needs the
            // item to be VT_R8, as addDefaults creates it.
            V_R8(v) = static_cast<double>(stepCount_ % 100);
            break;
        case Behaviour::Sine:
            // Swings between 0 and 100, with one full wave in about 63 steps.
            V_R8(v) = 50.0 + 50.0 * std::sin(stepCount_ / 10.0);
            break;
        case Behaviour::Random:
            random_ = random_ * 1103515245u + 12345u;
            // The shift drops the lowest bits, which repeat quickly in this kind of generator. The
            // remainder gives two decimals from 0.00 to 100.00: a shifted value of 12345 leaves
            // 2344 and becomes 23.44.
            V_R8(v) = static_cast<double>((random_ >> 8) % 10001) / 100.0;
            break;
        case Behaviour::Counter:
            // Counts on from the present value, so after a client writes 10 the next step gives
            // 11.
            if (V_VT(v) == VT_I4) ++V_I4(v);
            break;
        case Behaviour::Toggle:
            if (V_VT(v) == VT_BOOL) V_BOOL(v) = V_BOOL(v) ? VARIANT_FALSE : VARIANT_TRUE;
            break;
        case Behaviour::Text: {
            wchar_t buffer[32];
            wsprintfW(buffer, L"Step %lu", stepCount_);
            VARIANT t;
            VariantInit(&t);
            V_VT(&t) = VT_BSTR;
            V_BSTR(&t) = SysAllocString(buffer);
            item.value.take(t);
            break;
        }
        case Behaviour::ArrayRamp: {
            if (V_VT(v) != (VT_ARRAY | VT_R8)) break;
            double* data = nullptr;
            SAFEARRAY* sa = V_ARRAY(v);
            if (FAILED(SafeArrayAccessData(sa, reinterpret_cast<void**>(&data)))) break;
            // Each element runs one ahead of the one before: step 98 gives 98, 99, 0, 1, 2.
            for (ULONG i = 0; i < sa->rgsabound[0].cElements; ++i) data[i] = static_cast<double>((stepCount_ + i) % 100);
            SafeArrayUnaccessData(sa);
            break;
        }
        case Behaviour::Flaky:
            if (V_VT(v) == VT_I4) ++V_I4(v);
            // Only the quality fails at steps 10, 20 and so on; the counter goes on and the next
            // step is good again.
            item.quality = (stepCount_ % 10 == 0) ? OPC_QUALITY_COMM_FAILURE : OPC_QUALITY_GOOD;
            break;
        }
        item.timestamp = stamp;
    }
}

}  // namespace sim
