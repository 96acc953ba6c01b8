/*
 * Gathers item descriptions in three passes: entries are grouped into one request per server, the
 * toolkit answers the requests together, and each result becomes text at its entry's own index. A
 * vector of places links entries to results across the middle pass. The object also records the
 * addresses and connections it was built from, which are compared before its texts are reused.
 * Between two calls, one such object can wait in a slot guarded by a mutex.
 */
#include "tagwire/item_descriptions.h"

#include <mutex>
#include <unordered_map>

namespace {

constexpr DWORD kDescriptionProperty = 101;
constexpr LCID kTextLocale = 2048;

// Connected or started, and with item properties (not DA 1.0).
bool describable(toolkit::OpcServer* server) {
    return (server->getObjectState() & 1) && server->supportedVersion() >= 0x0200;
}

// The connection a server answers on now, as fetch records it.
toolkit::ConnectionRun currentRun(toolkit::OpcServer* server) {
    return describable(server) ? server->connectionRun() : toolkit::ConnectionRun();
}

std::mutex keptLock;
std::unique_ptr<ItemDescriptions> kept;  // under keptLock

}  // namespace

std::unique_ptr<ItemDescriptions> ItemDescriptions::fetch(const std::vector<ListedItem>& items) {
    // The constructor is private, so std::make_unique could not reach it.
    std::unique_ptr<ItemDescriptions> made(new ItemDescriptions());
    made->texts_.resize(items.size());
    // Entry i takes slots 2 * i (server) and 2 * i + 1 (item); stillHoldFor compares by this
    // layout.
    made->objects_.reserve(2 * items.size());
    // One request per describable server; each entry's place in it.
    std::vector<toolkit::ItemsPropertyRequest> requests;
    std::unordered_map<toolkit::OpcServer*, std::size_t> requestOf;
    std::vector<std::unordered_map<std::string, std::size_t>> idsOf;
    constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    // An entry left at kNone is skipped after the request, so its text stays the empty string made
    // by resize.
    std::vector<std::pair<std::size_t, std::size_t>> places(items.size(), {kNone, 0});
    for (std::size_t i = 0; i < items.size(); ++i) {
        toolkit::OpcServer* server = items[i].server;
        made->objects_.push_back(server);
        made->objects_.push_back(items[i].item);
        auto found = requestOf.find(server);
        if (found == requestOf.end()) {
            std::size_t index = kNone;
            const bool asked = describable(server);
            made->servers_.push_back(ServerAnswer{server, asked, toolkit::ConnectionRun()});
            if (asked) {
                index = requests.size();
                requests.emplace_back();
                requests.back().server = server;
                requests.back().propertyId = kDescriptionProperty;
                idsOf.emplace_back();
            }
            // Entered even with kNone, so each server is judged and recorded once, and the lookup
            // in the last loop cannot miss.
            found = requestOf.emplace(server, index).first;
        }
        const std::size_t r = found->second;
        if (r == kNone) continue;
        const std::string id = items[i].item->getItemId();
        auto known = idsOf[r].find(id);
        if (known == idsOf[r].end()) {
            // The size before the push_back is the index the new ID gets: IDs A, B, A on one
            // server give itemIds {A, B} and places 0, 1, 0.
            known = idsOf[r].emplace(id, requests[r].itemIds.size()).first;
            requests[r].itemIds.push_back(id);
        }
        places[i] = {r, known->second};
    }

    toolkit::readPropertyOfItems(requests);

    toolkit::ToolkitText text;
    for (std::size_t i = 0; i < items.size(); ++i) {
        const std::size_t r = places[i].first;
        if (r == kNone) continue;
        const toolkit::ItemsPropertyRequest& request = requests[r];
        // Keeps the index below inside results; the entries of such a server stay empty.
        if (request.results.size() != request.itemIds.size()) continue;  // memory ran out there
        const toolkit::ItemProperty& description = request.results[places[i].second];
        if (FAILED(description.error)) continue;
        toolkit::formatVariant(text, &description.value, kTextLocale);
        made->texts_[i].assign(text.c_str(), text.length());
    }
    for (ServerAnswer& server : made->servers_) {
        const std::size_t r = requestOf.find(server.server)->second;
        if (r != kNone) server.answeredBy = requests[r].answeredBy;
    }
    return made;
}

bool ItemDescriptions::stillHoldFor(const std::vector<ListedItem>& items) const {
    // Must come first: equal sizes keep the objects_ indexes below in range.
    if (items.size() != texts_.size()) return false;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (objects_[2 * i] != items[i].server || objects_[2 * i + 1] != items[i].item) return false;
    }
    // The same objects, and items holds them: the servers can be asked.
    for (const ServerAnswer& server : servers_) {
        // A server asked in vain may have answered in part: ask it again.
        if (server.asked && server.answeredBy.empty()) return false;
        // For a server that was not asked, answeredBy is empty, and currentRun is empty too unless
        // the server has become describable since.
        if (!currentRun(server.server).sameAs(server.answeredBy)) return false;
    }
    return true;
}

void keepItemDescriptions(std::unique_ptr<ItemDescriptions> descriptions) {
    std::unique_ptr<ItemDescriptions> dropped;
    {
        std::lock_guard<std::mutex> guard(keptLock);
        dropped = std::move(kept);
        kept = std::move(descriptions);
    }
    // (freed outside the lock)
}

std::unique_ptr<ItemDescriptions> takeItemDescriptions() {
    std::lock_guard<std::mutex> guard(keptLock);
    // The move leaves kept null, so a second take without a new keep gets null.
    return std::move(kept);
}
