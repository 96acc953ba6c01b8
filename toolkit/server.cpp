// OpcServer: a server's settings, its groups, and its property requests.
#include <cstdio>
#include <new>

#include "toolkit/connections.h"
#include "toolkit/secret_text.h"

namespace toolkit {

// The nothrow allocation and the catch below turn a failed allocation into ToolkitError, so
// callers of the constructor see the library's own exception rather than std::bad_alloc.
OpcServer::OpcServer(OpcRoot* parent) : fields_(new (std::nothrow) Fields) {
    if (!fields_) throw ToolkitError::outOfMemory();
    fields_->parent = parent;
    try {
        fields_->connections.push_back(std::make_shared<ServerConnection>(this));
    } catch (...) {
        throw ToolkitError::outOfMemory();
    }
    // A plain pointer to the newest element of connections, which owns the object; the destructor
    // therefore clears this pointer before it empties the vector.
    fields_->connection.store(fields_->connections.back().get());
}

OpcServer::~OpcServer() {
    // A server released while connected lets go of its server first (as far
    // as the server answers).
    connectionOf(*this).shutDown();
    // Connections are held by shared_ptr, so one may outlive the clear() below if it is still held
    // elsewhere; each is detached from this server first.
    for (auto& connection : fields_->connections) connection->detachOwner();
    // A group that someone else still references survives this release, so its parent is cleared
    // first and cannot point to a destroyed server.
    for (OpcGroup* group : fields_->groups.takeAll()) {
        fieldsOf(*group).parent = nullptr;
        group->release();
    }
    fields_->connection.store(nullptr);
    fields_->connections.clear();
    wipeSecret(fields_->logonPassword);
}

// Null counts as empty here, since std::string must not be assigned a null pointer.
void OpcServer::setServerName(const char* name) { fields_->name.assign(name ? name : ""); }

// The pointer is into the stored string and holds only until the next setServerName or the
// server's end.
const char* OpcServer::getServerName() const { return fields_->name.c_str(); }

void OpcServer::setNodeName(const char* node) { fields_->node.assign(node ? node : ""); }

const char* OpcServer::getNodeName() const { return fields_->node.c_str(); }

void OpcServer::setClassId(const CLSID& classId) { fields_->classId = classId; }

const CLSID& OpcServer::getClassId() const { return fields_->classId; }

void OpcServer::setClassContext(DWORD context) { fields_->classContext = context; }

DWORD OpcServer::getClassContext() const { return fields_->classContext; }

void OpcServer::setClientName(const char* name) {
    fields_->clientName.assign(name ? name : "");
    // Set even for a null or empty name, which keeps "set to empty" distinct from "never set".
    fields_->hasClientName = true;
}

void OpcServer::setLocaleId(LCID locale) {
    fields_->locale = locale;
    fields_->hasLocale = true;
}

void OpcServer::setLogonUser(const char* user) { fields_->logonUser.assign(user ? user : ""); }

void OpcServer::setLogonPassword(const char* password) {
    storeSecret(fields_->logonPassword, password);
}

void OpcServer::setFlags(DWORD flags) { fields_->flags = flags; }

DWORD OpcServer::flags() const { return fields_->flags; }

ChildList<OpcGroup>& OpcServer::groupList() { return fields_->groups; }

const ChildList<OpcGroup>& OpcServer::groupList() const { return fields_->groups; }

WORD OpcServer::supportedVersion() const { return fields_->supportedVersion; }

OpcGroup* OpcServer::addGroup(const char* name, DWORD updateRate, const LONG* timeBias, const float* deadband,
                              const LCID* locale) {
    // getCreator adds a reference, so both the failure path and the normal path below release it.
    // Without a parent or a creator a plain OpcGroup is made.
    ObjectCreator* creator = fields_->parent ? fields_->parent->getCreator() : nullptr;
    OpcGroup* group = nullptr;
    try {
        if (creator) {
            group = creator->createGroup(this);
        } else {
            group = new (std::nothrow) OpcGroup(this);
            if (!group) throw ToolkitError::outOfMemory();
        }
    } catch (...) {
        if (creator) creator->release();
        throw;
    }
    if (creator) creator->release();
    fieldsOf(*group).parent = this;
    // The settings are applied before the group joins the list, so a walk never meets it half set
    // up. A null timeBias, deadband or locale leaves the group's own value.
    group->setUpdateRate(updateRate);
    if (timeBias) group->setTimeBias(*timeBias);
    if (deadband) group->setDeadband(*deadband);
    if (locale) group->setLocaleId(*locale);
    group->setGroupKind(1);
    try {
        // The list stays locked from the name check to the append, so two
        // callers cannot pick the same name.
        ChildList<OpcGroup>::Walk walk(fields_->groups);
        auto taken = [&walk](const std::string& candidate) {
            for (OpcGroup* other : walk) {
                if (fieldsOf(*other).name == candidate) return true;
            }
            return false;
        };
        std::string chosen = (name && *name) ? name : "";
        if (chosen.empty() || taken(chosen)) {
            char generated[32];
            // A requested name that is taken is replaced, not refused. With three groups the first
            // try is Group4, then Group5 if that is taken; n groups can block at most n names, so
            // the search ends.
            for (unsigned n = static_cast<unsigned>(walk.size()) + 1;; ++n) {
                std::snprintf(generated, sizeof generated, "Group%u", n);
                if (!taken(generated)) break;
            }
            chosen = generated;
        }
        fieldsOf(*group).name = chosen;
        fields_->groups.append(group);
    } catch (const ToolkitError&) {
        // The group is not handed out on failure, so it is released here.
        group->release();
        throw;
    } catch (...) {
        group->release();
        throw ToolkitError::outOfMemory();
    }
    return group;
}

// The caller must release the returned root; null once the server has been removed from its root.
OpcRoot* OpcServer::getParent() const {
    OpcRoot* parent = fields_->parent;
    if (parent) parent->addRef();
    return parent;
}

}  // namespace toolkit
