/*
 * Reads and changes network links through libnl and copies what is needed into LinkRecord values,
 * which do not depend on libnl's objects afterwards. ConnectedStates remembers the last connected
 * state by link index: readAll fills the map, and update compares each link message with it and
 * then replaces the entry. readAll has to come first, or links that were already up would be
 * reported as newly connected.
 */
#include "iphelper/links_linux.h"

#include "iphelper/netlink_linux.h"

#include <netlink/cache.h>
#include <netlink/msg.h>
#include <netlink/route/link.h>

#include <linux/rtnetlink.h>

#include <linux/if.h>
#include <linux/if_arp.h>

#include <memory>

namespace iphelper::links {

LinkRecord recordOf(rtnl_link *item)
{
    LinkRecord link;
    link.index = quint32(rtnl_link_get_ifindex(item));
    link.name = QByteArray(rtnl_link_get_name(item));
    link.mtu = rtnl_link_get_mtu(item);
    link.hardwareType = quint16(rtnl_link_get_arptype(item));
    link.flags = rtnl_link_get_flags(item);
    link.operState = rtnl_link_get_operstate(item);
    link.hardwareAddress = netlink::bytesOf(rtnl_link_get_addr(item));
    return link;
}

int readLink(quint32 index, LinkRecord *link)
{
    if (index == 0)
        return ENODEV;
    netlink::Socket socket;
    if (socket.openError() != 0)
        return socket.openError();
    rtnl_link *item = nullptr;
    const int error = netlink::errnoOf(rtnl_link_get_kernel(socket.get(), int(index), nullptr, &item));
    // A not-found answer and a success without an object both become ENODEV, the error callers
    // expect for an unknown index; other errors pass unchanged.
    if (error != 0 || !item)
        return error == ENOENT || error == 0 ? ENODEV : error;
    *link = recordOf(item);
    rtnl_link_put(item);
    return 0;
}

int readLinks(QList<LinkRecord> *links)
{
    netlink::Cache cache;
    const int error = netlink::readCache([](nl_sock *socket, nl_cache **filled) {
        return rtnl_link_alloc_cache(socket, AF_UNSPEC, filled);
    }, &cache);
    if (error != 0)
        return error;
    // The cache owns these objects and goes away on return, so each one is copied into a record.
    for (nl_object *object = nl_cache_get_first(cache.get()); object; object = nl_cache_get_next(object))
        links->append(recordOf(reinterpret_cast<rtnl_link *>(object)));
    return 0;
}

int changeLink(quint32 index, quint32 mtu, bool up)
{
    if (index == 0)
        return ENODEV;
    using LinkObject = std::unique_ptr<rtnl_link, decltype(&rtnl_link_put)>;
    // The request is built from two objects: original only names the link by index, changes holds
    // only what is to be altered.
    const LinkObject original(rtnl_link_alloc(), &rtnl_link_put);
    const LinkObject changes(rtnl_link_alloc(), &rtnl_link_put);
    if (!original || !changes)
        return ENOMEM;
    rtnl_link_set_ifindex(original.get(), int(index));
    if (mtu != 0)
        rtnl_link_set_mtu(changes.get(), mtu);
    // With up false no flag is set at all, so the link is not taken down.
    if (up)
        rtnl_link_set_flags(changes.get(), IFF_UP);
    return netlink::request([&](nl_msg **built) {
        return rtnl_link_build_change_request(original.get(), changes.get(), 0, built);
    });
}

quint32 ifTypeOf(quint16 hardwareType)
{
    switch (hardwareType) {
    case ARPHRD_ETHER: return ifTypeEthernetCsmacd;
    case ARPHRD_LOOPBACK: return ifTypeSoftwareLoopback;
    case ARPHRD_NONE: return ifTypePropVirtual; // TUN devices, WireGuard
    default: return ifTypeOther;
    }
}

bool isConnected(quint32 flags)
{
    return (flags & IFF_UP) && (flags & IFF_LOWER_UP);
}

IfOperStatus operStatusOf(quint32 flags, quint8 operState)
{
    // The flags are tested before operState, so a device whose driver reports an unknown state
    // still counts as Up when it has carrier.
    if (isConnected(flags))
        return IfOperStatus::Up;
    switch (operState) {
    case IF_OPER_NOTPRESENT: return IfOperStatus::NotPresent;
    case IF_OPER_LOWERLAYERDOWN: return IfOperStatus::LowerLayerDown;
    case IF_OPER_DORMANT: return IfOperStatus::Dormant;
    case IF_OPER_TESTING: return IfOperStatus::Testing;
    default: return IfOperStatus::Down;
    }
}

void ConnectedStates::readAll()
{
    QList<LinkRecord> links;
    readLinks(&links);
    for (const LinkRecord &link : std::as_const(links))
        m_connected.insert(link.index, isConnected(link.flags));
}

namespace {

// Carries the map and the results through libnl's C callback, which takes a single pointer.
struct Update
{
    QHash<quint32, bool> *states;
    bool removed;
    QList<ConnectedStates::Change> changes;
};

void onLink(nl_object *object, void *argument)
{
    auto *update = static_cast<Update *>(argument);
    ConnectedStates::Change change;
    change.link = recordOf(reinterpret_cast<rtnl_link *>(object));
    change.removed = update->removed;
    change.connected = !change.removed && isConnected(change.link.flags);
    // The old state must be read before the map changes. If link 7 was stored as true and now has
    // IFF_UP without IFF_LOWER_UP, connected is false and the change is reported; the same message
    // again finds false and reports nothing.
    const bool was = update->states->value(change.link.index, false);
    if (change.removed)
        update->states->remove(change.link.index);
    else
        update->states->insert(change.link.index, change.connected);
    // A removal is reported even when the link was not connected.
    if (change.removed || change.connected != was)
        update->changes.append(change);
}

} // namespace

QList<ConnectedStates::Change> ConnectedStates::update(nl_msg *message)
{
    const int type = nlmsg_hdr(message)->nlmsg_type;
    if (type != RTM_NEWLINK && type != RTM_DELLINK)
        return {};
    Update update{&m_connected, type == RTM_DELLINK, {}};
    // onLink runs before nl_msg_parse returns, so a pointer to the local Update is enough.
    nl_msg_parse(message, onLink, &update);
    return update.changes;
}

} // namespace iphelper::links
