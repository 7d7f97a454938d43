/*
 * Adds and deletes unicast addresses on network interfaces and reports address changes to a
 * callback, using libnl address objects. For a change, the caller's row is checked, turned into an
 * rtnl_addr and sent as one request, and the errno result is mapped to an IP Helper error.
 * Notifications run the other way: a ChangeListener thread receives kernel messages, which are
 * parsed into rows for the callback. The listener itself is the handle the caller gets, and it
 * lives until cancelMibChangeNotify2() deletes it.
 */
#include "iphelper/errno_linux.h"
#include "iphelper/iphelper.h"
#include "iphelper/netlink_linux.h"

#include <QList>

#include <cstring>
#include <memory>

#include <netlink/route/addr.h>

#include <linux/if_addr.h>
#include <linux/rtnetlink.h>

namespace iphelper {

namespace {

// A nonzero LUID wins over the index. Both hold the kernel's interface index here, as rowOf()
// fills them with the same number; 0 means the row names no interface.
quint32 indexOf(const MibUnicastIpAddressRow &row)
{
    return row.interfaceLuid != 0 ? quint32(row.interfaceLuid) : row.interfaceIndex;
}

// The address bytes of the row's family; empty for another family.
QByteArray bytesOf(const SockAddrInet &address)
{
    if (address.family == AF_INET)
        return QByteArray(reinterpret_cast<const char *>(&address.ipv4.sin_addr), 4);
    if (address.family == AF_INET6)
        return QByteArray(reinterpret_cast<const char *>(&address.ipv6.sin6_addr), 16);
    return QByteArray();
}

using AddressObject = std::unique_ptr<rtnl_addr, decltype(&rtnl_addr_put)>;

// Returns 0 or an errno value, and touches *object only once the row has passed the checks.
int addressObjectOf(const MibUnicastIpAddressRow &row, AddressObject *object)
{
    const QByteArray bytes = bytesOf(row.address);
    // 128 also covers unknown families, but those have no bytes and fail the next check anyway. An
    // IPv4 row with prefix length 33 gives EINVAL.
    const int maxLength = row.address.family == AF_INET ? 32 : 128;
    if (bytes.isEmpty() || indexOf(row) == 0 || row.onLinkPrefixLength > maxLength)
        return EINVAL;
    object->reset(rtnl_addr_alloc());
    if (!*object)
        return ENOMEM;
    rtnl_addr *item = object->get();
    rtnl_addr_set_ifindex(item, int(indexOf(row)));
    rtnl_addr_set_family(item, row.address.family);
    const netlink::Address local =
        netlink::addressOf(row.address.family, bytes.constData(), int(bytes.size()), row.onLinkPrefixLength);
    // The address object takes its own reference, so releasing local at the end of the function
    // does not invalidate it.
    if (!local || rtnl_addr_set_local(item, local.get()) < 0)
        return ENOMEM;
    rtnl_addr_set_prefixlen(item, row.onLinkPrefixLength);
    return 0;
}

// If family and byte count do not match, the row keeps its default address while the remaining
// fields are still filled.
MibUnicastIpAddressRow rowOf(rtnl_addr *item)
{
    MibUnicastIpAddressRow row;
    const QByteArray bytes = netlink::bytesOf(rtnl_addr_get_local(item));
    if (rtnl_addr_get_family(item) == AF_INET && bytes.size() == 4) {
        row.address.ipv4.sin_family = AF_INET;
        memcpy(&row.address.ipv4.sin_addr, bytes.constData(), 4);
    } else if (rtnl_addr_get_family(item) == AF_INET6 && bytes.size() == 16) {
        row.address.ipv6.sin6_family = AF_INET6;
        memcpy(&row.address.ipv6.sin6_addr, bytes.constData(), 16);
    }
    row.interfaceIndex = quint32(rtnl_addr_get_ifindex(item));
    row.interfaceLuid = row.interfaceIndex;
    row.onLinkPrefixLength = quint8(rtnl_addr_get_prefixlen(item));
    row.validLifetime = rtnl_addr_get_valid_lifetime(item);
    row.preferredLifetime = rtnl_addr_get_preferred_lifetime(item);
    const unsigned int flags = rtnl_addr_get_flags(item);
    // The order matters because several flags can be set at once: an address both tentative and
    // failed is reported as Duplicate, not Tentative.
    row.dadState = (flags & IFA_F_DADFAILED)     ? DadState::Duplicate
                   : (flags & IFA_F_TENTATIVE)   ? DadState::Tentative
                   : (flags & IFA_F_DEPRECATED)  ? DadState::Deprecated
                                                 : DadState::Preferred;
    return row;
}

// Carries the callback details through the single void pointer that nl_msg_parse() hands to
// onAddress().
struct AddressChange
{
    UnicastIpAddressChangeCallback callback;
    void *context;
    MibNotificationType type;
};

// The row lives on this stack frame, so the callback must copy whatever it wants to keep.
void onAddress(nl_object *object, void *argument)
{
    const auto *change = static_cast<const AddressChange *>(argument);
    const MibUnicastIpAddressRow row = rowOf(reinterpret_cast<rtnl_addr *>(object));
    change->callback(change->context, &row, change->type);
}

quint32 changeAddress(const MibUnicastIpAddressRow *row, bool add)
{
    if (!row)
        return lasterror::errorInvalidParameter;
    AddressObject object(nullptr, rtnl_addr_put);
    if (const int error = addressObjectOf(*row, &object); error != 0)
        return errorFromErrno(error);
    if (add) {
        // A row already marked Preferred asks the kernel to skip duplicate address detection,
        // which makes the IPv6 address usable at once.
        if (row->address.family == AF_INET6 && row->dadState == DadState::Preferred)
            rtnl_addr_set_flags(object.get(), IFA_F_NODAD);
        // With both lifetimes infinite nothing is set and the kernel's permanent default applies.
        // Otherwise both are set, as they travel in one attribute: preferred 1800 with an infinite
        // valid lifetime sends the two together.
        if (row->validLifetime != infiniteLifetime || row->preferredLifetime != infiniteLifetime) {
            rtnl_addr_set_valid_lifetime(object.get(), row->validLifetime);
            rtnl_addr_set_preferred_lifetime(object.get(), row->preferredLifetime);
        }
    }
    // NLM_F_EXCL makes adding an address that already exists an error instead of an update. The
    // lambda may capture by reference because request() finishes before this function returns.
    const int error = netlink::request([&](nl_msg **built) {
        return add ? rtnl_addr_build_add_request(object.get(), NLM_F_EXCL, built)
                   : rtnl_addr_build_delete_request(object.get(), 0, built);
    });
    // The kernel answers EADDRNOTAVAIL for an address the interface does not have.
    return errorFromErrno(error == EADDRNOTAVAIL ? ENOENT : error);
}

} // namespace

void initializeUnicastIpAddressEntry(MibUnicastIpAddressRow *row)
{
    if (row)
        *row = MibUnicastIpAddressRow();
}

quint32 createUnicastIpAddressEntry(const MibUnicastIpAddressRow *row)
{
    return changeAddress(row, true);
}

quint32 deleteUnicastIpAddressEntry(const MibUnicastIpAddressRow *row)
{
    return changeAddress(row, false);
}

// Apart from the initial notification, which passes a null row, the callback receives one row per
// address change. It runs on the listener's thread, so callerContext must stay valid until the
// notification is cancelled.
quint32 notifyUnicastIpAddressChange(quint32 family, UnicastIpAddressChangeCallback callback, void *callerContext,
                                     bool initialNotification, NotificationHandle *handle)
{
    if (!callback || !handle || (family != afUnspec && family != afInet && family != afInet6))
        return lasterror::errorInvalidParameter;
    QList<int> groups;
    if (family == afUnspec || family == afInet)
        groups.append(RTNLGRP_IPV4_IFADDR);
    if (family == afUnspec || family == afInet6)
        groups.append(RTNLGRP_IPV6_IFADDR);
    netlink::ChangeListener::Initial initial;
    if (initialNotification)
        initial = [callback, callerContext] { callback(callerContext, nullptr, MibNotificationType::InitialNotification); };
    auto listener = std::make_unique<netlink::ChangeListener>();
    const int error = listener->start(groups, initial, [callback, callerContext](nl_msg *message) {
        const int type = nlmsg_hdr(message)->nlmsg_type;
        if (type != RTM_NEWADDR && type != RTM_DELADDR)
            return;
        AddressChange change{callback, callerContext,
                             type == RTM_NEWADDR ? MibNotificationType::AddInstance
                                                 : MibNotificationType::DeleteInstance};
        // Parsing calls onAddress() before it returns, so change can live on the stack.
        nl_msg_parse(message, onAddress, &change);
    });
    // On failure the unique_ptr destroys the listener and *handle is left unwritten; on success
    // ownership passes to the caller.
    if (error != 0)
        return errorFromErrno(error);
    *handle = listener.release();
    return lasterror::errorSuccess;
}

// Deleting the listener joins its thread, so no callback runs after this returns. For the same
// reason it must not be called from within the callback, and a handle may be cancelled just once.
quint32 cancelMibChangeNotify2(NotificationHandle handle)
{
    if (!handle)
        return lasterror::errorInvalidParameter;
    delete static_cast<netlink::ChangeListener *>(handle);
    return lasterror::errorSuccess;
}

} // namespace iphelper
