// Holding a client call: a test arms a hold on a method, the next call of it
// stops where it arrives (before it does anything) until the test lets it go.
// A test can so keep a call open for exactly as long as it needs, instead of
// guessing how long the call takes.
#pragma once

namespace sim {

// Arms a hold on the method ("IOPCItemMgt::AddItems"); the next call of it
// is held. 0, or -1 when a hold of that method is armed already.
int armHold(const char* method);

// Waits at most timeoutMs until the held call has arrived: 1 when it is held
// now, 0 when it did not arrive in time, -1 when no hold is armed.
int waitHeld(const char* method, unsigned long timeoutMs);

// Lets the held call go on, or disarms a hold that no call reached yet:
// 1 when a call was held, 0 when none had arrived, -1 when no hold was armed.
int releaseHold(const char* method);

// Lets every held call go on and disarms every hold.
void releaseAllHolds();

// Called where a client call arrives, holding no lock of the server: stops
// here while a hold of the method is armed and not yet taken.
void holdIfArmed(const char* method);

}  // namespace sim
