// OpcServer: a server's settings, its groups, and its property requests.
#include <cstdio>
#include <new>

#include "toolkit/connections.h"
#include "toolkit/secret_text.h"

namespace toolkit {

OpcServer::OpcServer(OpcRoot* parent) : parent_(parent) {
    connection_ = new (std::nothrow) ServerConnection(this);
    if (!connection_) throw ToolkitError::outOfMemory();
}

OpcServer::~OpcServer() {
    // A server released while connected lets go of its server first.
    connection_->shutDown();
    for (OpcGroup* group : groups_.takeAll()) {
        group->parent_ = nullptr;
        group->release();
    }
    delete connection_;
    wipeSecret(logonPassword_);
}

void OpcServer::setServerName(const char* name) { name_.assign(name ? name : ""); }

void OpcServer::setNodeName(const char* node) { node_.assign(node ? node : ""); }

void OpcServer::setClientName(const char* name) {
    clientName_.assign(name ? name : "");
    hasClientName_ = true;
}

void OpcServer::setLogonUser(const char* user) { logonUser_.assign(user ? user : ""); }

void OpcServer::setLogonPassword(const char* password) {
    storeSecret(logonPassword_, password);
}

OpcGroup* OpcServer::addGroup(const char* name, DWORD updateRate, const LONG* timeBias, const float* deadband,
                              const LCID* locale) {
    ObjectCreator* creator = parent_ ? parent_->getCreator() : nullptr;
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
    group->parent_ = this;
    group->setUpdateRate(updateRate);
    if (timeBias) group->setTimeBias(*timeBias);
    if (deadband) group->setDeadband(*deadband);
    if (locale) group->setLocaleId(*locale);
    group->setGroupKind(1);
    try {
        // The list stays locked from the name check to the append, so two
        // callers cannot pick the same name.
        ChildList<OpcGroup>::Walk walk(groups_);
        auto taken = [&walk](const std::string& candidate) {
            for (OpcGroup* other : walk) {
                if (other->name_ == candidate) return true;
            }
            return false;
        };
        std::string chosen = (name && *name) ? name : "";
        if (chosen.empty() || taken(chosen)) {
            char generated[32];
            for (unsigned n = static_cast<unsigned>(walk.size()) + 1;; ++n) {
                std::snprintf(generated, sizeof generated, "Group%u", n);
                if (!taken(generated)) break;
            }
            chosen = generated;
        }
        group->name_ = chosen;
        groups_.append(group);
    } catch (const ToolkitError&) {
        group->release();
        throw;
    } catch (...) {
        group->release();
        throw ToolkitError::outOfMemory();
    }
    return group;
}

OpcRoot* OpcServer::getParent() const {
    if (parent_) parent_->addRef();
    return parent_;
}

}  // namespace toolkit
