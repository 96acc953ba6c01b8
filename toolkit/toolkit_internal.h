// What the tree's items, groups and servers keep behind toolkit.h: their
// settings, their place in the tree and the connection layer's bookkeeping.
// Only the toolkit's own sources include this header; hosts use toolkit.h.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "toolkit/toolkit.h"

namespace toolkit {

class GroupConnection;
class ServerConnection;

struct OpcItem::Fields {
    OpcGroup* parent = nullptr;  // no reference: the group outlives its items' membership
    std::string itemId;
    std::string accessPath;
    VARTYPE requestedType = VT_EMPTY;
    VARTYPE canonicalType = VT_EMPTY;
    DWORD accessRights = 0;
    float deadband = 0.0f;
    bool hasDeadband = false;
    // The item's place in its group's connection.
    DWORD serverHandle = 0;
    DWORD clientHandle = 0;
    HRESULT addResult = S_OK;  // why the server refused the item, if it did
    bool added = false;
    bool bound = false;        // has a client handle in its group's table
};

struct OpcGroup::Fields {
    OpcServer* parent = nullptr;
    std::string name;
    DWORD updateRate = 1000;
    LONG timeBias = 0;
    bool hasTimeBias = false;
    float deadband = 0.0f;
    bool hasDeadband = false;
    LCID locale = 0;
    bool hasLocale = false;
    DWORD keepAlive = 0;
    bool hasKeepAlive = false;
    DWORD flags = 0;
    BYTE groupKind = 1;
    BYTE retrievalMode = 1;
    ChildList<OpcItem> items;
    // The connection the group has now, and every one it had (the current
    // one last): an abandoned connection stays alive while the group lives
    // (toolkit/connections.h).
    std::atomic<GroupConnection*> connection{nullptr};
    std::vector<std::shared_ptr<GroupConnection>> connections;
};

struct OpcServer::Fields {
    OpcRoot* parent = nullptr;
    std::string name;
    std::string node;
    CLSID classId = CLSID_NULL;
    DWORD classContext = kDefaultClassContext;
    std::string clientName;
    bool hasClientName = false;
    LCID locale = 0;
    bool hasLocale = false;
    std::string logonUser;
    std::string logonPassword;  // encrypted in memory (secret_text.h), kept for reconnects
    DWORD flags = 0;
    WORD supportedVersion = 0;
    ChildList<OpcGroup> groups;
    // As for a group's.
    std::atomic<ServerConnection*> connection{nullptr};
    std::vector<std::shared_ptr<ServerConnection>> connections;
    RecursiveLock connectionsLock;  // connections (of the server and its groups) while renewed
};

inline OpcItem::Fields& fieldsOf(const OpcItem& item) { return *item.fields_; }
inline OpcGroup::Fields& fieldsOf(const OpcGroup& group) { return *group.fields_; }
inline OpcServer::Fields& fieldsOf(const OpcServer& server) { return *server.fields_; }

// One request of a group for the listed items (all of that group, else
// E_INVALIDARG); itemResult (may be null) receives the first item's own result.
HRESULT transferItems(OpcGroup& group, ObjectList& items, DWORD maxAge, bool write, HRESULT* itemResult);

}  // namespace toolkit
