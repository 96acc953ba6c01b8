// Item paths: "server<d>group<d>itemID", where <d> is the library's namespace
// delimiter. Lookups follow list order: the first server of a name is the only
// one searched, and likewise for groups and items. An index keeps these
// lookups fast; it gives exactly the first match a walk of the lists gives.
#pragma once

#include "toolkit/toolkit.h"

// server name, delimiter, group name, delimiter, item ID (replaces out).
void makeItemPath(toolkit::ToolkitText& out, toolkit::OpcItem* item);

// The item a path names; +1 or null (no such item, delimiter 0, bad path).
toolkit::OpcItem* findItemByPath(const char* itemPath);

// The first server of the root's list with this name (case-sensitive); +1 or null.
toolkit::OpcServer* findServer(const char* name);

// The group of this server with this name; +1 or null.
toolkit::OpcGroup* findGroup(toolkit::OpcServer* server, const char* name);

// The first item of this group with this item ID; +1 or null.
toolkit::OpcItem* findItem(toolkit::OpcGroup* group, const char* itemId);

// Drops the lookup index; called whenever the tree is replaced or emptied.
void invalidateItemIndex();
