#pragma once

#include "iphelper/errno_linux.h"
#include "iphelper/iphelper.h"
#include "iphelper/links_linux.h"
#include "iphelper/netlink_linux.h"

#include <QList>

#include <functional>
#include <memory>

#include <sys/socket.h>

// What the change notifications that follow links share: the caller's callback and context,
// the families asked for, and the links' connected states.
namespace iphelper::linkwatch {

template <typename Callback>
struct Watch
{
    Callback callback = nullptr;
    void *context = nullptr;
    QList<int> families;          // AF_INET first
    links::ConnectedStates links; // touched only on the listener's thread
};

// A watch for a registration's callback and family (afUnspec: both, IPv4 first); null when
// there is no callback or the family is none of the three.
template <typename Callback>
std::shared_ptr<Watch<Callback>> make(Callback callback, void *context, quint32 family)
{
    if (!callback || (family != afUnspec && family != afInet && family != afInet6))
        return nullptr;
    auto watch = std::make_shared<Watch<Callback>>();
    watch->callback = callback;
    watch->context = context;
    if (family != afInet6)
        watch->families.append(AF_INET);
    if (family != afInet)
        watch->families.append(AF_INET6);
    return watch;
}

// Starts the watch's listener on the groups. The connected states to compare with are read
// once the groups are joined, so that no change falls between the two; then the callback
// runs once with InitialNotification when asked to. change sees every message.
template <typename Callback>
quint32 start(const std::shared_ptr<Watch<Callback>> &watch, const QList<int> &groups, bool initialNotification,
              const std::function<void(nl_msg *)> &change, NotificationHandle *handle)
{
    const auto initial = [watch, initialNotification] {
        watch->links.readAll();
        if (initialNotification)
            watch->callback(watch->context, nullptr, MibNotificationType::InitialNotification);
    };
    auto listener = std::make_unique<netlink::ChangeListener>();
    if (const int error = listener->start(groups, initial, change); error != 0)
        return errorFromErrno(error);
    *handle = listener.release();
    return lasterror::errorSuccess;
}

} // namespace iphelper::linkwatch
