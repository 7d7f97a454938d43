/*
 * Carries the routing requests and change messages exchanged with the kernel through libnl, and
 * turns libnl's errors into errno values. A single request goes through Socket::transact, which
 * sends it and receives until a callback marks the exchange as done; request, changeRoute, dump
 * and dumpRoutes are layers on top of it. readCache instead lets libnl fill a cache over a socket
 * of its own. ChangeListener works apart from these: it joins multicast groups and hands over
 * messages on its own thread until it is destroyed.
 */
#include "iphelper/netlink_linux.h"

#include <cerrno>
#include <cstring>

#include <netlink/cache.h>
#include <netlink/errno.h>
#include <netlink/handlers.h>
#include <netlink/route/nexthop.h>
#include <netlink/route/route.h>
#include <netlink/socket.h>

#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/time.h>
#include <unistd.h>

namespace iphelper::netlink {

namespace {

// The kernel answers a routing request at once; the limit only keeps a caller from
// hanging forever on a socket that went wrong.
constexpr int receiveTimeoutSeconds = 5;
// Tries that dump and readCache make while the result is EINTR; after the last one the caller gets
// EINTR.
constexpr int dumpAttempts = 3;

// What transact shares with its callbacks for one request: done ends the receive loop, and error
// stays 0 unless the kernel refuses.
struct Exchange
{
    const Handler *handler = nullptr;
    int error = 0;
    bool done = false;
};

int onValid(nl_msg *message, void *argument)
{
    auto *exchange = static_cast<Exchange *>(argument);
    if (*exchange->handler)
        (*exchange->handler)(nlmsg_hdr(message));
    return NL_OK;
}

// Serves both the end of a dump and the acknowledgement of a change, since either completes the
// exchange.
int onFinished(nl_msg *, void *argument)
{
    static_cast<Exchange *>(argument)->done = true;
    return NL_STOP;
}

int onError(sockaddr_nl *, nlmsgerr *error, void *argument)
{
    auto *exchange = static_cast<Exchange *>(argument);
    // The kernel sends errno values negated, so -17 (EEXIST) is kept as 17.
    exchange->error = -error->error;
    exchange->done = true;
    return NL_STOP;
}

} // namespace

Address addressOf(int family, const void *bytes, int length, int prefixLength)
{
    Address address(nl_addr_build(family, bytes, size_t(length)));
    // A negative prefixLength keeps the full length nl_addr_build sets, 32 for a 4-byte address; 0
    // is a real length and is applied.
    if (address && prefixLength >= 0)
        nl_addr_set_prefixlen(address.get(), prefixLength);
    return address;
}

// A missing address and one of length zero both give an empty array; otherwise the bytes are
// copied and may outlive the address.
QByteArray bytesOf(const nl_addr *address)
{
    if (!address || nl_addr_get_len(address) == 0)
        return QByteArray();
    return QByteArray(static_cast<const char *>(nl_addr_get_binary_addr(address)), int(nl_addr_get_len(address)));
}

int errnoOf(int libnlError)
{
    // Accepts libnl's codes with either sign, as its functions return them negated.
    switch (libnlError < 0 ? -libnlError : libnlError) {
    case NLE_SUCCESS: return 0;
    case NLE_INTR:
    case NLE_DUMP_INTR: return EINTR;
    // This is how libnl reports that the socket's receive timeout ran out.
    case NLE_AGAIN: return ETIMEDOUT;
    case NLE_NOMEM: return ENOMEM;
    case NLE_EXIST: return EEXIST;
    case NLE_INVAL:
    case NLE_RANGE: return EINVAL;
    case NLE_OPNOTSUPP: return EOPNOTSUPP;
    case NLE_AF_NOSUPPORT: return EAFNOSUPPORT;
    case NLE_OBJ_NOTFOUND: return ENOENT;
    case NLE_NOADDR: return EADDRNOTAVAIL;
    case NLE_BUSY: return EBUSY;
    case NLE_NOACCESS: return EACCES;
    case NLE_PERM: return EPERM;
    case NLE_NODEV: return ENODEV;
    default: return EIO;
    }
}

Socket::Socket()
{
    m_socket = nl_socket_alloc();
    if (!m_socket) {
        m_openError = ENOMEM;
        return;
    }
    const int connected = nl_connect(m_socket, NETLINK_ROUTE);
    if (connected < 0) {
        m_openError = errnoOf(connected);
        nl_socket_free(m_socket);
        // Null keeps the destructor from freeing the socket again and makes transact answer with
        // m_openError.
        m_socket = nullptr;
        return;
    }
    const timeval timeout{receiveTimeoutSeconds, 0};
    setsockopt(nl_socket_get_fd(m_socket), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
}

Socket::~Socket()
{
    if (m_socket)
        nl_socket_free(m_socket);
}

int Socket::transact(nl_msg *request, const Handler &handler)
{
    if (!m_socket)
        return m_openError;
    // The callbacks belong to this call and not to the socket, because they point at the local
    // exchange.
    std::unique_ptr<nl_cb, void (*)(nl_cb *)> callbacks(nl_cb_alloc(NL_CB_DEFAULT), nl_cb_put);
    if (!callbacks)
        return ENOMEM;
    Exchange exchange;
    exchange.handler = &handler;
    nl_cb_set(callbacks.get(), NL_CB_VALID, NL_CB_CUSTOM, onValid, &exchange);
    nl_cb_set(callbacks.get(), NL_CB_FINISH, NL_CB_CUSTOM, onFinished, &exchange);
    nl_cb_set(callbacks.get(), NL_CB_ACK, NL_CB_CUSTOM, onFinished, &exchange);
    nl_cb_err(callbacks.get(), NL_CB_CUSTOM, onError, &exchange);

    // nl_send_auto also asks for an acknowledgement, so a request that yields no data still ends
    // the loop below.
    const int sent = nl_send_auto(m_socket, request);
    if (sent < 0)
        return errnoOf(sent);
    while (!exchange.done) {
        const int received = nl_recvmsgs(m_socket, callbacks.get());
        if (received < 0 && !exchange.done)
            return errnoOf(received);
    }
    return exchange.error;
}

int request(const std::function<int(nl_msg **built)> &build)
{
    nl_msg *built = nullptr;
    const int buildError = build(&built);
    // Wrapped before the check, so that a message has an owner on the failure path too.
    Message message(built);
    if (buildError < 0 || !message)
        return errnoOf(buildError < 0 ? buildError : -NLE_NOMEM);
    Socket socket;
    return socket.transact(message.get());
}

void RouteDeleter::operator()(rtnl_route *route) const
{
    rtnl_route_put(route);
}

// addFlags matter only when adding; a removal is sent without extra flags.
int changeRoute(rtnl_route *route, bool add, int addFlags)
{
    return request([&](nl_msg **built) {
        return add ? rtnl_route_build_add_request(route, addFlags, built)
                   : rtnl_route_build_del_request(route, 0, built);
    });
}

int dump(int type, const void *header, size_t headerSize, const Handler &handler)
{
    int result = 0;
    for (int attempt = 0; attempt < dumpAttempts; ++attempt) {
        Socket socket;
        Message request(nlmsg_alloc_simple(type, NLM_F_DUMP));
        if (!request || nlmsg_append(request.get(), const_cast<void *>(header), headerSize, NLMSG_ALIGNTO) < 0)
            return ENOMEM;
        // Answers are collected first and reach the handler only after the whole dump succeeded,
        // so rows of an attempt that is repeated are not seen twice. They are copied because libnl
        // owns the received message.
        QList<QByteArray> answers;
        result = socket.transact(request.get(), [&answers](nlmsghdr *answer) {
            answers.append(QByteArray(reinterpret_cast<const char *>(answer), int(answer->nlmsg_len)));
        });
        if (result == EINTR)
            continue;
        if (result == 0) {
            for (QByteArray &answer : answers)
                handler(reinterpret_cast<nlmsghdr *>(answer.data()));
        }
        return result;
    }
    return result;
}

void CacheDeleter::operator()(nl_cache *cache) const
{
    nl_cache_free(cache);
}

int readCache(const std::function<int(nl_sock *, nl_cache **)> &fill, Cache *cache)
{
    int error = 0;
    for (int attempt = 0; attempt < dumpAttempts; ++attempt) {
        Socket socket;
        if (socket.openError() != 0)
            return socket.openError();
        nl_cache *filled = nullptr;
        error = errnoOf(fill(socket.get(), &filled));
        // Also frees a cache left by an earlier attempt.
        cache->reset(filled);
        if (error != EINTR)
            break;
    }
    return error;
}

ChangeListener::~ChangeListener()
{
    // The thread polls both descriptors, so it is woken through the eventfd and joined before they
    // are closed.
    if (m_thread.joinable()) {
        const quint64 one = 1;
        [[maybe_unused]] const ssize_t written = write(m_wakeFd, &one, sizeof one);
        m_thread.join();
    }
    if (m_wakeFd >= 0)
        close(m_wakeFd);
    if (m_socket)
        nl_socket_free(m_socket);
}

int ChangeListener::start(const QList<int> &groups, const Initial &initial, const Change &change)
{
    m_initial = initial;
    m_change = change;
    m_socket = nl_socket_alloc();
    m_wakeFd = eventfd(0, EFD_CLOEXEC);
    if (!m_socket || m_wakeFd < 0)
        return ENOMEM;
    nl_socket_disable_seq_check(m_socket); // changes come unasked, with sequence 0
    if (const int connected = nl_connect(m_socket, NETLINK_ROUTE); connected < 0)
        return errnoOf(connected);
    // Groups are joined before the thread starts, so changes that arrive while m_initial reads its
    // starting state wait in the socket.
    for (const int group : groups)
        if (const int joined = nl_socket_add_membership(m_socket, group); joined < 0)
            return errnoOf(joined);
    // Without this the draining loop in run would block on an empty socket and never get back to
    // watching m_wakeFd.
    if (const int nonBlocking = nl_socket_set_nonblocking(m_socket); nonBlocking < 0)
        return errnoOf(nonBlocking);
    nl_socket_modify_cb(m_socket, NL_CB_VALID, NL_CB_CUSTOM, [](nl_msg *message, void *argument) {
        static_cast<ChangeListener *>(argument)->m_change(message);
        return int(NL_OK);
    }, this);
    // Comes last because run uses everything set up above; on the earlier returns there is no
    // thread to join, and the destructor frees what was opened.
    m_thread = std::thread([this] { run(); });
    return 0;
}

void ChangeListener::run()
{
    // Runs on the same thread as m_change and before the first message, so state the two share
    // needs no lock.
    if (m_initial)
        m_initial();
    pollfd watched[2] = {{nl_socket_get_fd(m_socket), POLLIN, 0}, {m_wakeFd, POLLIN, 0}};
    for (;;) {
        if (poll(watched, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        // Checked before the socket, so a stop request goes ahead of changes that are still
        // waiting.
        if (watched[1].revents)
            return;
        // Read until the socket is empty. An overrun (ENOBUFS: changes were lost) does not
        // stop the listener; the next changes still arrive.
        while (nl_recvmsgs_default(m_socket) >= 0) {
        }
    }
}

RouteRecord recordOf(rtnl_route *route)
{
    RouteRecord record;
    record.family = rtnl_route_get_family(route);
    record.type = rtnl_route_get_type(route);
    record.protocol = rtnl_route_get_protocol(route);
    record.scope = rtnl_route_get_scope(route);
    record.table = rtnl_route_get_table(route);
    record.flags = rtnl_route_get_flags(route);
    record.priority = rtnl_route_get_priority(route);
    if (nl_addr *destination = rtnl_route_get_dst(route)) {
        record.destinationLength = quint8(nl_addr_get_prefixlen(destination));
        record.destination = bytesOf(destination);
    }
    record.preferredSource = bytesOf(rtnl_route_get_pref_src(route));
    // A route with two gateways gives two entries; a hop without a gateway gets empty bytes.
    for (int i = 0; i < rtnl_route_get_nnexthops(route); ++i) {
        rtnl_nexthop *hop = rtnl_route_nexthop_n(route, i);
        record.nextHops.append({quint32(rtnl_route_nh_get_ifindex(hop)), bytesOf(rtnl_route_nh_get_gateway(hop))});
    }
    return record;
}

// Returns false and leaves *record alone for other message types and for routes libnl cannot
// parse.
bool parseRoute(nlmsghdr *answer, RouteRecord *record)
{
    if (answer->nlmsg_type != RTM_NEWROUTE)
        return false;
    rtnl_route *route = nullptr;
    if (rtnl_route_parse(answer, &route) < 0 || !route)
        return false;
    *record = recordOf(route);
    rtnl_route_put(route);
    return true;
}

int dumpRoutes(int family, QList<RouteRecord> *routes)
{
    // Only the family is set, so the request singles out no table; each record carries its table
    // for the caller to choose by.
    rtmsg header{};
    header.rtm_family = quint8(family);
    return dump(RTM_GETROUTE, &header, sizeof header, [routes](nlmsghdr *answer) {
        RouteRecord record;
        if (parseRoute(answer, &record))
            routes->append(record);
    });
}

} // namespace iphelper::netlink
