// Walks over the whole tree of a root: every group of every server, or every
// item of those groups. Each list is walked under its own lock, as the
// toolkit's ChildList::Walk does, outermost first (servers, groups, items).
#pragma once

#include <cstddef>

#include "toolkit/toolkit.h"

namespace toolkit {

// visit(OpcServer*, OpcGroup*) for each group, in list order.
template <class Visit>
void forEachGroup(OpcRoot& root, Visit visit) {
    ChildList<OpcServer>::Walk servers(root.serverList());
    for (OpcServer* server : servers) {
        ChildList<OpcGroup>::Walk groups(server->groupList());
        for (OpcGroup* group : groups) visit(server, group);
    }
}

// visit(OpcServer*, OpcGroup*, OpcItem*) for each item, in list order.
template <class Visit>
void forEachItem(OpcRoot& root, Visit visit) {
    forEachGroup(root, [&visit](OpcServer* server, OpcGroup* group) {
        ChildList<OpcItem>::Walk items(group->itemList());
        for (OpcItem* item : items) visit(server, group, item);
    });
}

// The number of items over all groups of all servers.
inline std::size_t countItems(OpcRoot& root) {
    std::size_t count = 0;
    forEachGroup(root, [&count](OpcServer*, OpcGroup* group) { count += group->itemList().count(); });
    return count;
}

}  // namespace toolkit
