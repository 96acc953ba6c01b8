// The two events of one hold of the simulation server (a held call,
// sim_call_hold.h, or a held callback, sim_callback_hold.h): what is held
// has arrived, and the test has let it go.
#pragma once

#include <windows.h>

namespace sim {

class HoldSignal {
public:
    HoldSignal()
        : arrived_(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
          released_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
    ~HoldSignal() {
        if (arrived_) CloseHandle(arrived_);
        if (released_) CloseHandle(released_);
    }
    HoldSignal(const HoldSignal&) = delete;
    HoldSignal& operator=(const HoldSignal&) = delete;

    bool made() const { return arrived_ != nullptr && released_ != nullptr; }
    // Where the held call or callback arrives: tells the test, waits for it.
    void holdHere() {
        SetEvent(arrived_);
        WaitForSingleObject(released_, INFINITE);
    }
    // 1 when it has arrived within timeoutMs, else 0.
    int waitArrived(unsigned long timeoutMs) const {
        return WaitForSingleObject(arrived_, timeoutMs) == WAIT_OBJECT_0 ? 1 : 0;
    }
    void release() { SetEvent(released_); }

    // Set (under the owner's lock) when a call or callback took the hold.
    bool taken = false;

private:
    HANDLE arrived_;
    HANDLE released_;
};

}  // namespace sim
