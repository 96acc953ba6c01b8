// Holding a client call until the test lets it go.
#include "tools/simserver/sim_call_hold.h"

#include "tools/simserver/sim_hold_signal.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace sim {
namespace {

using Hold = HoldSignal;  // taken: a call is held (or was, and has been let go)

// Its own lock, not the server's: a held call holds nothing the server or
// the test needs meanwhile.
struct Holds {
    std::mutex mutex;
    std::map<std::string, std::shared_ptr<Hold>> armed;
};

Holds& holds() {
    static Holds* instance = new Holds;  // never destroyed: calls may be held at exit
    return *instance;
}

std::shared_ptr<Hold> find(const char* method) {
    Holds& h = holds();
    std::lock_guard<std::mutex> guard(h.mutex);
    auto it = h.armed.find(method);
    return it == h.armed.end() ? nullptr : it->second;
}

}  // namespace

int armHold(const char* method) {
    Holds& h = holds();
    auto hold = std::make_shared<Hold>();
    if (!hold->made()) return -1;
    std::lock_guard<std::mutex> guard(h.mutex);
    return h.armed.emplace(method, std::move(hold)).second ? 0 : -1;
}

int waitHeld(const char* method, unsigned long timeoutMs) {
    std::shared_ptr<Hold> hold = find(method);
    if (!hold) return -1;
    return hold->waitArrived(timeoutMs);
}

int releaseHold(const char* method) {
    std::shared_ptr<Hold> hold;
    bool wasHeld = false;
    {
        Holds& h = holds();
        std::lock_guard<std::mutex> guard(h.mutex);
        auto it = h.armed.find(method);
        if (it == h.armed.end()) return -1;
        hold = std::move(it->second);
        h.armed.erase(it);
        wasHeld = hold->taken;
    }
    hold->release();
    return wasHeld ? 1 : 0;
}

void releaseAllHolds() {
    std::map<std::string, std::shared_ptr<Hold>> all;
    {
        Holds& h = holds();
        std::lock_guard<std::mutex> guard(h.mutex);
        all.swap(h.armed);
    }
    for (auto& entry : all) entry.second->release();
}

void holdIfArmed(const char* method) {
    std::shared_ptr<Hold> hold;
    {
        Holds& h = holds();
        std::lock_guard<std::mutex> guard(h.mutex);
        if (h.armed.empty()) return;
        auto it = h.armed.find(method);
        if (it == h.armed.end() || it->second->taken) return;
        it->second->taken = true;
        hold = it->second;
    }
    hold->holdHere();
}

}  // namespace sim
