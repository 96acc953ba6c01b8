// Enumerators handed out by the simulation server.
#include "tools/simserver/sim_enums.h"

#include "tools/simserver/sim_server.h"

namespace sim {
namespace {

// Shared part: the owner hold, position and the dead-server gate.
template <typename Element>
class EnumBase : public ComObject {
public:
    // The hold keeps the server object alive as long as the enumerator exists, even if the client
    // has released the server. A null owner is allowed; such an enumerator never counts as dead.
    EnumBase(SimServer* owner, std::vector<Element> elements) : owner_(owner), elements_(std::move(elements)) {
        if (owner_) static_cast<ComObject*>(owner_)->hold();
    }
    ~EnumBase() override {
        if (owner_) static_cast<ComObject*>(owner_)->unhold();
    }

protected:
    // Takes the lock itself and gives it up before returning. The interface methods ask this
    // before they touch the elements, so an enumerator stops answering once its server is dead,
    // although its own list is still intact.
    bool dead() const {
        Guard guard(lock());
        return owner_ && owner_->dead();
    }
    // IEnumXXX::Skip, Reset and Clone are the same for every element type.
    HRESULT skip(ULONG celt) {
        if (dead()) return RPC_E_DISCONNECTED;
        // Clamped to the end: at position 3 of 5, skipping 4 stops at 5. The position therefore
        // never exceeds the size, which the subtraction in AttributesEnum::Next relies on.
        position_ = std::min<size_t>(elements_.size(), position_ + celt);
        return position_ < elements_.size() || celt == 0 ? S_OK : S_FALSE;
    }
    // Goes back to the start of the same stored list; the elements are not collected again.
    HRESULT reset() {
        if (dead()) return RPC_E_DISCONNECTED;
        position_ = 0;
        return S_OK;
    }
    // A copy of the enumerator (class Self) at the same position, as `iid`.
    template <class Self, class Interface>
    HRESULT clone(Interface** ppenum, REFIID iid) {
        if (ppenum == nullptr) return E_POINTER;
        *ppenum = nullptr;
        if (dead()) return RPC_E_DISCONNECTED;
        // Goes through the normal constructor, so the copy takes its own hold on the owner and,
        // for UnknownEnum, its own reference on each object. The constructor starts at 0, which is
        // why the position is copied separately.
        Self* copy = new Self(owner_, elements_);
        static_cast<EnumBase*>(copy)->position_ = position_;
        // The reference added by QueryInterface is the one the caller receives; nothing is
        // released here afterwards.
        return copy->QueryInterface(iid, reinterpret_cast<void**>(ppenum));
    }
    SimServer* owner_;
    std::vector<Element> elements_;
    // Index of the next element to hand out, from 0 up to the size, where the size means
    // exhausted.
    size_t position_ = 0;
};

class StringEnum : public EnumBase<std::wstring>, public IEnumString {
public:
    using EnumBase::EnumBase;
    SIM_IUNKNOWN_METHODS

    HRESULT STDMETHODCALLTYPE Next(ULONG celt, LPOLESTR* rgelt, ULONG* pceltFetched) override {
        // Cleared before any check, so a caller that ignores the error code still reads 0
        // elements.
        if (pceltFetched) *pceltFetched = 0;
        if (dead()) return RPC_E_DISCONNECTED;
        // The count may be omitted only when at most one element is asked for, because then the
        // return code alone tells whether it was delivered.
        if (rgelt == nullptr || (celt > 1 && pceltFetched == nullptr)) return E_POINTER;
        ULONG n = 0;
        while (n < celt && position_ < elements_.size()) rgelt[n++] = allocString(elements_[position_++]);
        if (pceltFetched) *pceltFetched = n;
        // With 3 elements left and 5 requested, 3 are delivered with S_FALSE, and the next such
        // call delivers 0, again with S_FALSE. A request for 0 gives S_OK.
        return n == celt ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE Skip(ULONG celt) override { return skip(celt); }
    HRESULT STDMETHODCALLTYPE Reset() override { return reset(); }
    HRESULT STDMETHODCALLTYPE Clone(IEnumString** ppenum) override {
        return clone<StringEnum>(ppenum, IID_IEnumString);
    }
};

HRESULT STDMETHODCALLTYPE StringEnum::QueryInterface(REFIID riid, void** ppv) {
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    // IUnknown is answered with the same pointer as IEnumString, so clients comparing IUnknown
    // pointers see one identity.
    if (sameIid(riid, IID_IUnknown) || sameIid(riid, IID_IEnumString)) {
        *ppv = static_cast<IEnumString*>(this);
        AddRef();
        return S_OK;
    }
    return E_NOINTERFACE;
}

// Holds one reference on each listed object for its own lifetime and adds another for each pointer
// it hands out.
class UnknownEnum : public EnumBase<IUnknown*>, public IEnumUnknown {
public:
    UnknownEnum(SimServer* owner, std::vector<IUnknown*> objects) : EnumBase(owner, std::move(objects)) {
        // Walks elements_ and not the parameter, which has already been moved from. The list must
        // not contain null pointers.
        for (IUnknown* u : elements_) u->AddRef();
    }
    // Runs before the base destructor, so the objects are released while the owner is still held.
    ~UnknownEnum() override {
        for (IUnknown* u : elements_) u->Release();
    }
    SIM_IUNKNOWN_METHODS

    HRESULT STDMETHODCALLTYPE Next(ULONG celt, IUnknown** rgelt, ULONG* pceltFetched) override {
        if (pceltFetched) *pceltFetched = 0;
        if (dead()) return RPC_E_DISCONNECTED;
        if (rgelt == nullptr || (celt > 1 && pceltFetched == nullptr)) return E_POINTER;
        ULONG n = 0;
        while (n < celt && position_ < elements_.size()) {
            rgelt[n] = elements_[position_++];
            // This reference belongs to the caller. The index advances only here, so both
            // statements work on the same slot.
            rgelt[n++]->AddRef();
        }
        if (pceltFetched) *pceltFetched = n;
        return n == celt ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE Skip(ULONG celt) override { return skip(celt); }
    HRESULT STDMETHODCALLTYPE Reset() override { return reset(); }
    HRESULT STDMETHODCALLTYPE Clone(IEnumUnknown** ppenum) override {
        return clone<UnknownEnum>(ppenum, IID_IEnumUnknown);
    }
};

HRESULT STDMETHODCALLTYPE UnknownEnum::QueryInterface(REFIID riid, void** ppv) {
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    if (sameIid(riid, IID_IUnknown) || sameIid(riid, IID_IEnumUnknown)) {
        *ppv = static_cast<IEnumUnknown*>(this);
        AddRef();
        return S_OK;
    }
    return E_NOINTERFACE;
}

class AttributesEnum : public EnumBase<ItemAttributes>, public IEnumOPCItemAttributes {
public:
    using EnumBase::EnumBase;
    SIM_IUNKNOWN_METHODS

    HRESULT STDMETHODCALLTYPE Next(ULONG celt, OPCITEMATTRIBUTES** ppItemArray, ULONG* pceltFetched) override {
        if (ppItemArray) *ppItemArray = nullptr;
        if (pceltFetched) *pceltFetched = 0;
        if (dead()) return RPC_E_DISCONNECTED;
        // Both pointers are required even for a single element, unlike in the other enumerators:
        // the array is allocated here and the caller needs its length.
        if (ppItemArray == nullptr || pceltFetched == nullptr) return E_POINTER;
        // With 4 elements left and 10 requested, n is 4, and the array is allocated for just
        // those.
        size_t n = std::min<size_t>(celt, elements_.size() - position_);
        OPCITEMATTRIBUTES* out = allocArray<OPCITEMATTRIBUTES>(n);
        if (out == nullptr) return E_OUTOFMEMORY;
        for (size_t i = 0; i < n; ++i) {
            const ItemAttributes& a = elements_[position_ + i];
            OPCITEMATTRIBUTES& o = out[i];
            o.szAccessPath = allocString(a.accessPath);
            o.szItemID = allocString(a.itemId);
            o.bActive = a.active;
            o.hClient = a.hClient;
            o.hServer = a.hServer;
            o.dwAccessRights = a.rights;
            o.vtRequestedDataType = a.requestedVt;
            o.vtCanonicalDataType = a.canonicalVt;
            // Leaves the variant empty for items without an analog range, so the caller can clear
            // it in either case.
            VariantInit(&o.vEUInfo);
            if (a.analog) {
                o.dwEUType = OPC_ANALOG;
                // The range travels as an array of two doubles, the low bound at index 0 and the
                // high bound at index 1.
                SAFEARRAY* range = makeArray(VT_R8, 2);
                double* data = nullptr;
                SafeArrayAccessData(range, reinterpret_cast<void**>(&data));
                data[0] = a.euLow;
                data[1] = a.euHigh;
                SafeArrayUnaccessData(range);
                V_VT(&o.vEUInfo) = VT_ARRAY | VT_R8;
                // The variant now owns the array, so it is not destroyed here; clearing the
                // variant frees it.
                V_ARRAY(&o.vEUInfo) = range;
            } else {
                o.dwEUType = OPC_NOENUM;
            }
        }
        // Moved only after the array is filled, so a failed allocation leaves the position
        // unchanged and the same elements can be requested again.
        position_ += n;
        *ppItemArray = out;
        *pceltFetched = static_cast<ULONG>(n);
        return n == celt ? S_OK : S_FALSE;
    }
    HRESULT STDMETHODCALLTYPE Skip(ULONG celt) override { return skip(celt); }
    HRESULT STDMETHODCALLTYPE Reset() override { return reset(); }
    HRESULT STDMETHODCALLTYPE Clone(IEnumOPCItemAttributes** ppenum) override {
        return clone<AttributesEnum>(ppenum, IID_IEnumOPCItemAttributes);
    }
};

HRESULT STDMETHODCALLTYPE AttributesEnum::QueryInterface(REFIID riid, void** ppv) {
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    if (sameIid(riid, IID_IUnknown) || sameIid(riid, IID_IEnumOPCItemAttributes)) {
        *ppv = static_cast<IEnumOPCItemAttributes*>(this);
        AddRef();
        return S_OK;
    }
    return E_NOINTERFACE;
}

}  // namespace

// The strings are copied, so the caller's vector may change or go away afterwards. The interface
// pointer returned in out carries the caller's reference.
HRESULT makeStringEnum(SimServer* owner, const std::vector<std::wstring>& strings, IEnumString** out) {
    StringEnum* e = new StringEnum(owner, strings);
    return e->QueryInterface(IID_IEnumString, reinterpret_cast<void**>(out));
}

// The enumerator adds its own references, so the caller keeps, and must still release, those it
// already has.
HRESULT makeUnknownEnum(SimServer* owner, const std::vector<IUnknown*>& objects, IEnumUnknown** out) {
    UnknownEnum* e = new UnknownEnum(owner, objects);
    return e->QueryInterface(IID_IEnumUnknown, reinterpret_cast<void**>(out));
}

// The attributes are copied at creation, so the enumeration works on that list for its whole life.
HRESULT makeItemAttributesEnum(SimServer* owner, const std::vector<ItemAttributes>& items,
                               IEnumOPCItemAttributes** out) {
    AttributesEnum* e = new AttributesEnum(owner, items);
    return e->QueryInterface(IID_IEnumOPCItemAttributes, reinterpret_cast<void**>(out));
}

}  // namespace sim
