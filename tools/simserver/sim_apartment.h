// The callback apartment: a single-threaded apartment of the server's own,
// into which Advise marshals a client's sink when sim_marshal_callbacks is
// on, as servers do that keep their client sinks on a thread of their own.
// The sink then reaches the server only through COM's marshaling, so a
// client sink that needs a proxy/stub which is not registered cannot be
// advised, as with such a server in the field.
#pragma once

#include <objbase.h>

namespace sim {

// Marshals the `iid` interface `sink` from the calling thread's apartment
// into the callback apartment and gives back (AddRef'ed, in *forwarder) an
// object of the same interface that makes every call through the unmarshaled
// pointer on the apartment's thread. IID_IOPCDataCallback and IID_IOPCShutdown
// only. The marshaling's own failure when the sink cannot be marshaled (no
// proxy/stub, E_NOINTERFACE for another iid).
HRESULT forwardThroughCallbackApartment(REFIID iid, IUnknown* sink, IUnknown** forwarder);

}  // namespace sim
