#pragma once

#include "iphelper/errno_linux.h"
#include "iphelper/iphelper.h"
#include "iphelper/links_linux.h"
#include "iphelper/netlink_linux.h"

#include <QList>

#include <functional>
#include <memory>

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
