// Holding a client's callback while it is inside the client: a test arms a
// hold on an item, the next data change that sends the item carries for it,
// instead of its value, a small object of the server (VT_UNKNOWN); the first
// AddRef or QueryInterface the client makes on that object while its
// callback runs (copying or converting the value) stops there until the test
// lets it go. The client's callback is so held mid-call, inside the client's
// own code, for as long as the test needs (to tear the client down meanwhile,
// say). Only a sink the server calls directly is held in its own code: a
// marshaled callback marshals the object and is held inside COM's marshaling.
#pragma once

#include <unknwn.h>

#include <string>

namespace sim {

// Arms the hold on the item: 0, or -1 when a hold is armed already (one at a
// time). The caller makes the item due to be sent.
int armCallbackHold(const std::wstring& itemId);

// Waits at most timeoutMs until a callback is held: 1 when one is held now
// (or was, and has been let go), 0 when none arrived in time, -1 when no hold
// is armed.
int waitHeldCallback(unsigned long timeoutMs);

// Lets the held callback go on, or disarms a hold no callback reached yet:
// 1 when a callback was held, 0 when none had arrived, -1 when none was
// armed.
int releaseHeldCallback();

// Lets a held callback go on and disarms the hold (sim_reset).
void dropCallbackHold();

// The value a data change carries for the item while its hold is armed and
// no data change carries it yet: a new VT_UNKNOWN value of the hold's object
// (its reference in *value), the object itself returned (+0, alive while the
// value is); null otherwise. Server lock held.
IUnknown* takeHeldValue(const std::wstring& itemId, VARIANT* value);

// Around the callback that carries the value (no lock held): from armHeld
// on, the object's first AddRef or QueryInterface holds; disarmHeld ends that.
void armHeld(IUnknown* heldValue);
void disarmHeld(IUnknown* heldValue);

}  // namespace sim
