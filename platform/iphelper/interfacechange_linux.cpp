/*
 * Turns kernel link messages into interface-change callbacks. Registration builds a shared watch
 * and subscribes it to the link group; each message then goes through the watch's link states, and
 * every change that comes out is reported once per watched address family.
 */
#include "iphelper/interfacerows_linux.h"
#include "iphelper/iphelper.h"
#include "iphelper/linkwatch_linux.h"

#include <memory>

#include <sys/socket.h>

#include <linux/rtnetlink.h>

namespace iphelper {

namespace {

using Watch = linkwatch::Watch<IpInterfaceChangeCallback>;

void report(const Watch &watch, const links::ConnectedStates::Change &change)
{
    for (const int family : watch.families) {
        MibIpInterfaceRow row;
        initializeIpInterfaceEntry(&row);
        row.family = quint32(family);
        // A removed link has nothing left to read, so its row carries just the family and index on
        // top of the initial values.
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
    const std::shared_ptr<Watch> watch = linkwatch::make(callback, callerContext, family);
    if (!watch || !handle)
        return lasterror::errorInvalidParameter;
    // The handler captures the shared pointer by value, which keeps the watch alive for as long as
    // the handler exists.
    return linkwatch::start(watch, {RTNLGRP_LINK}, initialNotification, [watch](nl_msg *message) {
        for (const links::ConnectedStates::Change &change : watch->links.update(message))
            report(*watch, change);
    }, handle);
}

} // namespace iphelper
