// The descriptions (property 101) of the item list's items: asked of each
// server in one go, and kept from the size call for the generating call.
//
// Asking: every server at the same time, each for all of its listed items
// (an item ID listed in several groups once): a DA 3.0 server in one
// IOPCBrowse::GetProperties per chunk of items, a DA 2.0 server item by item.
// A server that is neither connected nor started, a DA 1.0 server, an item
// without property 101 and a property that cannot be read give the empty
// text; so does a server that does not answer, which holds the call up no
// longer than the answer time.
//
// Keeping: a size call with descriptions keeps what it fetched; the next
// generating call with descriptions takes it and uses it when nothing
// changed in between, so the text it writes is the one the size was
// computed for, and the servers are not asked twice. Nothing changed means:
// the same servers and items in the same order (the same objects: no
// OPCconnect or OPCdisconnect in between), and each server that answered
// answers on the same connection still (no OPCreconnect in between, no
// server connected anew after it fell silent), while one that was not asked
// (not connected, DA 1.0) is still not to be asked. A server that was asked
// but did not answer all of it is asked again. Otherwise, and after a size
// call without descriptions (which drops what was kept), the generating call
// asks the servers itself. What was kept serves one generating call. The
// delimiter plays no part: every call makes the paths anew. A description
// that a server changes in its own address space between the two calls
// shows only once the servers are asked again.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "toolkit/toolkit.h"

// One entry of the item list; the list holds a reference to both.
struct ListedItem {
    toolkit::OpcServer* server;
    toolkit::OpcItem* item;
};

class ItemDescriptions {
public:
    // Asks the servers for the descriptions of the items (the host's thread
    // turns them into text). Throws ToolkitError or std::bad_alloc when
    // memory runs out.
    static std::unique_ptr<ItemDescriptions> fetch(const std::vector<ListedItem>& items);

    // The description of items[index] of fetch.
    const std::string& of(std::size_t index) const { return texts_[index]; }

    // True when these descriptions were fetched for the same items and every
    // server still answers on the connection it answered on then. Asks each
    // connected server's worker which connection it serves (no server call).
    bool stillHoldFor(const std::vector<ListedItem>& items) const;

private:
    ItemDescriptions() = default;

    std::vector<std::string> texts_;
    std::vector<const void*> objects_;  // server and item of each entry; compared, never followed
    // Each server of the list once: whether it was asked, and the connection
    // that answered all of it (empty for none). The pointer is followed only
    // once objects_ matched a list that holds it.
    struct ServerAnswer {
        toolkit::OpcServer* server;
        bool asked;
        toolkit::ConnectionRun answeredBy;
    };
    std::vector<ServerAnswer> servers_;
};

// What the last size call with descriptions fetched, for the next generating
// call; null to drop it. Any thread.
void keepItemDescriptions(std::unique_ptr<ItemDescriptions> descriptions);
// Takes what was kept (null when nothing is).
std::unique_ptr<ItemDescriptions> takeItemDescriptions();
