// The apartments a client's sink is called in, when it is not called
// directly from the server thread:
//  - the callback apartment: a single-threaded apartment of the server's own,
//    into which Advise marshals a client's sink when sim_marshal_callbacks is
//    on, as servers do that keep their client sinks on a thread of their own.
//    The sink then reaches the server only through COM's marshaling, so a
//    client sink that needs a proxy/stub which is not registered cannot be
//    advised, as with such a server in the field;
//  - the client's own single-threaded apartment: a sink advised from a thread
//    of one is called there (COM hands the call to that thread's message
//    loop), as an independent in-process server calls an apartment-threaded
//    client; a sink that aggregates the free-threaded marshaler comes back as
//    itself and is called directly.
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

// True when the calling thread is in a single-threaded apartment.
bool inSingleThreadedApartment();

// Marshals the `iid` interface `sink` out of the calling thread's
// single-threaded apartment and gives back (AddRef'ed, in *forwarder) an
// object of the same interface whose calls, made on the server thread, reach
// the sink in that apartment (or the sink itself, when it unmarshals to
// itself). The forwarder unmarshals on its first call and lets the proxy go
// on the server thread, in the multithreaded apartment the proxy belongs to.
// The same interfaces and failures as forwardThroughCallbackApartment.
HRESULT forwardIntoClientApartment(REFIID iid, IUnknown* sink, IUnknown** forwarder);

}  // namespace sim
