#include "iphelper/errno_linux.h"
#include "iphelper/interfacerows_linux.h"
#include "iphelper/iphelper.h"
#include "iphelper/links_linux.h"
#include "iphelper/netlink_linux.h"

#include <QList>

#include <memory>

#include <linux/rtnetlink.h>
#include <sys/socket.h>

namespace iphelper {

namespace {

struct Watch
{
    IpInterfaceChangeCallback callback = nullptr;
    void *context = nullptr;
    QList<quint32> families;
    links::ConnectedStates links; // touched only on the listener's thread
};

void report(const Watch &watch, const links::ConnectedStates::Change &change)
{
    for (const quint32 family : watch.families) {
        MibIpInterfaceRow row;
        initializeIpInterfaceEntry(&row);
        row.family = family;
        if (change.removed) {
            row.interfaceLuid = change.link.index;
            row.interfaceIndex = change.link.index;
        } else {
            interfacerows::fill(change.link, &row);
        }
        watch.callback(watch.context, &row,
                       change.removed ? MibNotificationType::DeleteInstance : MibNotificationType::ParameterNotification);
    }
}

} // namespace

quint32 notifyIpInterfaceChange(quint32 family, IpInterfaceChangeCallback callback, void *callerContext,
                                bool initialNotification, NotificationHandle *handle)
{
    if (!callback || !handle || (family != afUnspec && family != afInet && family != afInet6))
        return lasterror::errorInvalidParameter;
    auto watch = std::make_shared<Watch>();
    watch->callback = callback;
    watch->context = callerContext;
    if (family == afUnspec || family == afInet)
        watch->families.append(afInet);
    if (family == afUnspec || family == afInet6)
        watch->families.append(afInet6);

    // The states to compare with are read once the group is joined, so that no change falls
    // between the two.
    const auto initial = [watch, initialNotification] {
        watch->links.readAll();
        if (initialNotification)
            watch->callback(watch->context, nullptr, MibNotificationType::InitialNotification);
    };
    auto listener = std::make_unique<netlink::ChangeListener>();
    const int error = listener->start({RTNLGRP_LINK}, initial, [watch](nl_msg *message) {
        for (const links::ConnectedStates::Change &change : watch->links.update(message))
            report(*watch, change);
    });
    if (error != 0)
        return errorFromErrno(error);
    *handle = listener.release();
    return lasterror::errorSuccess;
}

} // namespace iphelper
