#pragma once

#include <QByteArray>
#include <QList>

#include <functional>
#include <memory>
#include <thread>

#include <netlink/addr.h>
#include <netlink/msg.h>
#include <netlink/netlink.h>

struct nl_cache;
struct rtnl_route;

// The IP Helper functions talk to the kernel's routing socket through libnl-route-3. This
// is the small part they share: a socket, one request with its answers, dumps, and the
// route records several of them read.
namespace iphelper::netlink {

struct MessageDeleter
{
    void operator()(nl_msg *message) const { nlmsg_free(message); }
};
using Message = std::unique_ptr<nl_msg, MessageDeleter>;

struct AddressDeleter
{
    void operator()(nl_addr *address) const { nl_addr_put(address); }
};
using Address = std::unique_ptr<nl_addr, AddressDeleter>;

// An address object for the raw bytes of an IPv4 (4) or IPv6 (16) address.
Address addressOf(int family, const void *bytes, int length, int prefixLength = -1);
// The raw bytes of an address object; empty for none.
QByteArray bytesOf(const nl_addr *address);

using Handler = std::function<void(nlmsghdr *)>;

class Socket
{
public:
    Socket();
    ~Socket();
    Socket(const Socket &) = delete;
    Socket &operator=(const Socket &) = delete;

    // 0, or the errno value that kept the socket from opening.
    int openError() const { return m_openError; }
    nl_sock *get() const { return m_socket; }

    // Sends the request and hands every answer to the handler, until the kernel's
    // acknowledgement (or the end of a dump). Returns 0 or the kernel's errno value; EINTR
    // when a dump was interrupted by a concurrent change (its answers are incomplete).
    int transact(nl_msg *request, const Handler &handler = {});

private:
    nl_sock *m_socket = nullptr;
    int m_openError = 0;
};

// One change request, built by libnl (a rtnl_*_build_*_request call into *built, answering a
// libnl error code), sent on a socket of its own. Returns 0 or the kernel's errno value.
int request(const std::function<int(nl_msg **built)> &build);

struct RouteDeleter
{
    void operator()(rtnl_route *route) const;
};
using RouteObject = std::unique_ptr<rtnl_route, RouteDeleter>;

// Adds the route (with the NLM_F_* flags of addFlags) or deletes it, on a socket of its
// own. Returns 0 or the kernel's errno value.
int changeRoute(rtnl_route *route, bool add, int addFlags);

// A dump of one kind of object with the given family header, restarted when a concurrent
// change interrupted it. The handler sees the answers of the one complete run only.
int dump(int type, const void *header, size_t headerSize, const Handler &handler);

struct CacheDeleter
{
    void operator()(nl_cache *cache) const;
};
using Cache = std::unique_ptr<nl_cache, CacheDeleter>;

// A cache filled on a socket of its own by fill (an rtnl_*_alloc_cache call answering a
// libnl error code), retried like a dump when a concurrent change interrupted it.
// 0 or the errno value.
int readCache(const std::function<int(nl_sock *, nl_cache **)> &fill, Cache *cache);

// The errno value for a libnl error code (negative or positive).
int errnoOf(int libnlError);

// Listens to rtnetlink multicast groups (RTNLGRP_*) on a thread of its own and hands each
// change to the handler there, one at a time; the object's destruction wakes and joins the
// thread, so it must not happen in the handler. The socket is opened by start(), in the
// network namespace of the calling thread.
class ChangeListener
{
public:
    using Initial = std::function<void()>;
    using Change = std::function<void(nl_msg *)>;

    ChangeListener() = default;
    ~ChangeListener();
    ChangeListener(const ChangeListener &) = delete;
    ChangeListener &operator=(const ChangeListener &) = delete;

    // initial (when set) runs first on the thread, once the groups are joined. 0 or errno.
    int start(const QList<int> &groups, const Initial &initial, const Change &change);

private:
    void run();

    nl_sock *m_socket = nullptr;
    int m_wakeFd = -1;
    Initial m_initial;
    Change m_change;
    std::thread m_thread;
};

struct NextHop
{
    quint32 ifIndex = 0;
    QByteArray gateway; // empty when on-link
};

// One route as the kernel reports it.
struct RouteRecord
{
    quint8 family = 0;
    quint8 type = 0;
    quint8 protocol = 0;
    quint8 scope = 0;
    quint32 table = 0;
    quint32 flags = 0;
    quint8 destinationLength = 0;
    QByteArray destination; // empty for the default route
    QByteArray preferredSource;
    quint32 priority = 0;
    QList<NextHop> nextHops;
};

RouteRecord recordOf(rtnl_route *route);
// Parses one RTM_NEWROUTE answer; false for anything else.
bool parseRoute(nlmsghdr *answer, RouteRecord *record);
// Every route of the family (AF_INET, AF_INET6 or AF_UNSPEC) in every table.
int dumpRoutes(int family, QList<RouteRecord> *routes);

} // namespace iphelper::netlink
