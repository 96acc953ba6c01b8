// Holding a client's callback inside the client until the test lets it go.
#include "tools/simserver/sim_callback_hold.h"

#include "tools/simserver/sim_hold_signal.h"

#include <oleauto.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <new>

namespace sim {
namespace {

// taken: a callback is held (or was, and has been let go).
struct Hold : HoldSignal {
    std::wstring itemId;
    bool attached = false;  // a data change carries the held value
};

// Its own lock, not the server's: a held callback holds nothing the server
// or the test needs meanwhile.
struct Holds {
    std::mutex mutex;
    std::shared_ptr<Hold> armed;
};

Holds& holds() {
    static Holds* instance = new Holds;  // never destroyed: a callback may be held at exit
    return *instance;
}

// The object a held data change carries. Its first AddRef or QueryInterface
// while armed (the client's callback is inside the client) waits until the
// hold is let go.
class HeldValue : public IUnknown {
public:
    explicit HeldValue(std::shared_ptr<Hold> hold) : hold_(std::move(hold)) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        stopIfArmed();
        if (ppv == nullptr) return E_POINTER;
        *ppv = nullptr;
        if (!IsEqualIID(riid, IID_IUnknown)) return E_NOINTERFACE;
        *ppv = static_cast<IUnknown*>(this);
        ++refs_;
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override {
        stopIfArmed();
        return static_cast<ULONG>(++refs_);
    }
    ULONG STDMETHODCALLTYPE Release() override {
        const long left = --refs_;
        if (left == 0) delete this;
        return static_cast<ULONG>(left);
    }

    void arm() { armed_ = true; }
    void disarm() { armed_ = false; }

private:
    virtual ~HeldValue() = default;

    void stopIfArmed() {
        if (!armed_.exchange(false)) return;  // the first call only
        {
            std::lock_guard<std::mutex> guard(holds().mutex);
            hold_->taken = true;
        }
        hold_->holdHere();
    }

    std::atomic<long> refs_{1};
    std::atomic<bool> armed_{false};
    std::shared_ptr<Hold> hold_;
};

// Disarms the hold; the events stay with the values that carry it.
std::shared_ptr<Hold> takeArmed() {
    std::lock_guard<std::mutex> guard(holds().mutex);
    return std::move(holds().armed);
}

}  // namespace

int armCallbackHold(const std::wstring& itemId) {
    auto hold = std::make_shared<Hold>();
    if (!hold->made()) return -1;
    hold->itemId = itemId;
    std::lock_guard<std::mutex> guard(holds().mutex);
    if (holds().armed) return -1;
    holds().armed = std::move(hold);
    return 0;
}

int waitHeldCallback(unsigned long timeoutMs) {
    std::shared_ptr<Hold> hold;
    {
        std::lock_guard<std::mutex> guard(holds().mutex);
        hold = holds().armed;
    }
    if (!hold) return -1;
    return hold->waitArrived(timeoutMs);
}

int releaseHeldCallback() {
    std::shared_ptr<Hold> hold = takeArmed();
    if (!hold) return -1;
    bool wasHeld = false;
    {
        std::lock_guard<std::mutex> guard(holds().mutex);
        wasHeld = hold->taken;
    }
    hold->release();
    return wasHeld ? 1 : 0;
}

void dropCallbackHold() {
    if (std::shared_ptr<Hold> hold = takeArmed()) hold->release();
}

IUnknown* takeHeldValue(const std::wstring& itemId, VARIANT* value) {
    std::lock_guard<std::mutex> guard(holds().mutex);
    const std::shared_ptr<Hold>& hold = holds().armed;
    if (!hold || hold->attached || hold->itemId != itemId) return nullptr;
    auto* held = new (std::nothrow) HeldValue(hold);
    if (held == nullptr) return nullptr;
    hold->attached = true;
    VariantClear(value);
    V_VT(value) = VT_UNKNOWN;
    V_UNKNOWN(value) = held;
    return held;
}

void armHeld(IUnknown* heldValue) { static_cast<HeldValue*>(heldValue)->arm(); }

void disarmHeld(IUnknown* heldValue) { static_cast<HeldValue*>(heldValue)->disarm(); }

}  // namespace sim
