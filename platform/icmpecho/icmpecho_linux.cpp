/*
 * Sends ICMP echo requests without blocking the caller and turns whatever ends one, a reply, a
 * reported error or the deadline, into a record in the caller's buffer. icmpCreateFile starts a
 * worker thread for the handle; icmpSendEcho2Ex sends on the calling thread, then moves the
 * Request into the handle's list and wakes the worker. IcmpFile::run polls the sockets, and
 * complete fills the buffer before it signals the event, after which icmpParseReplies can read it.
 * The handle's mutex guards the list, stop flag and sequence counter, g_bufferMutex the buffers;
 * where both are held, the handle's mutex is taken first.
 */
#include "icmpecho.h"

#include "lasterror/lasterror.h"

#include <QByteArray>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <linux/errqueue.h>
#include <netinet/in.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

// Each request is an ICMP datagram socket of its own ("ping socket": the kernel keeps the
// identifier and hands it only the replies to it), bound to the request's source address and
// reporting ICMP errors on its error queue. One thread per handle waits for every outstanding
// request and completes it into the caller's buffer, as the system's ICMP driver does.
namespace icmpecho {

namespace {

using Clock = std::chrono::steady_clock;

// An echo header is 8 bytes: type, code, checksum, identifier and sequence. The payload starts
// right behind it, because a ping socket delivers no IP header.
constexpr int icmpHeaderSize = 8;
// An IPv4 packet holds at most 65535 bytes, so a reply read into this much room is not cut short.
constexpr int largestDatagram = 65536;

// Completed buffers are written on the handle's thread and read on the caller's.
std::mutex g_bufferMutex;

// One echo under way. The buffer and the event belong to the caller and must stay valid until the
// request completes or the handle is closed; the descriptor is closed by hand, since nothing here
// closes it on destruction.
struct Request
{
    int fd = -1;
    events::EventHandle event = nullptr;
    unsigned char *buffer = nullptr;
    quint32 size = 0;
    quint16 sequence = 0;
    Clock::time_point sentAt;
    Clock::time_point deadline;
};

// Maps the type and code of an ICMP error to an IP status. Unreachable codes without a case of
// their own count as an unreachable host: type 3 with code 13 (administratively prohibited) gives
// ipDestHostUnreachable.
quint32 statusOfIcmpError(quint8 type, quint8 code)
{
    if (type == ICMP_DEST_UNREACH) {
        switch (code) {
        case ICMP_NET_UNREACH:
            return lasterror::ipDestNetUnreachable;
        case ICMP_HOST_UNREACH:
            return lasterror::ipDestHostUnreachable;
        case ICMP_PROT_UNREACH:
            return lasterror::ipDestProtUnreachable;
        case ICMP_PORT_UNREACH:
            return lasterror::ipDestPortUnreachable;
        default:
            return lasterror::ipDestHostUnreachable;
        }
    }
    if (type == ICMP_TIME_EXCEEDED)
        return lasterror::ipTtlExpiredTransit;
    return lasterror::ipGeneralFailure;
}

// The counterpart for errors the local stack raises itself, which carry an errno and no ICMP type.
quint32 statusOfErrno(int error)
{
    switch (error) {
    case ENETUNREACH:
        return lasterror::ipDestNetUnreachable;
    case EHOSTUNREACH:
        return lasterror::ipDestHostUnreachable;
    default:
        return lasterror::ipGeneralFailure;
    }
}

// Writes the result into the request's buffer and signals its event.
void complete(const Request &request, quint32 status, IpAddr from, const QByteArray &payload = {})
{
    {
        // The whole buffer is cleared and rewritten under the lock, so icmpParseReplies sees
        // either the state before or the finished result, not a half-written one.
        std::lock_guard lock(g_bufferMutex);
        std::memset(request.buffer, 0, request.size);
        IcmpEchoReply reply;
        reply.address = from;
        reply.status = status;
        reply.roundTripTime = quint32(
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - request.sentAt).count());
        // The space beyond the fixed parts is what the payload may fill. With 64-bit pointers the
        // record takes 40 bytes, the ICMP error 8 and the completion record 16, so a 96-byte
        // buffer leaves 96 - 64 = 32 bytes. The subtraction cannot wrap, because icmpSendEcho2Ex
        // refuses smaller buffers.
        const quint32 room = request.size - replyBufferSize(0);
        if (status == lasterror::errorSuccess) {
            // A reply longer than the room is cut to it, which keeps the copy clear of the
            // completion record at the end.
            reply.dataSize = quint16(std::min<quint32>(quint32(payload.size()), room));
            reply.data = request.buffer + sizeof(IcmpEchoReply);
            std::memcpy(reply.data, payload.constData(), reply.dataSize);
        }
        std::memcpy(request.buffer, &reply, sizeof reply);
        IoStatusBlock block;
        // Not 0 even without a payload, as after a time-out: that is how icmpParseReplies tells a
        // finished request from a pending one.
        block.information = sizeof(IcmpEchoReply) + reply.dataSize;
        std::memcpy(request.buffer + request.size - sizeof(IoStatusBlock), &block, sizeof block);
    }
    // Signalled after the lock is released and the buffer is complete, so a woken waiter can parse
    // at once without blocking on g_bufferMutex.
    events::setEvent(request.event);
}

// What came in on a request's socket; true when the request is done.
bool readReply(const Request &request)
{
    QByteArray datagram(largestDatagram, Qt::Uninitialized);
    sockaddr_in from{};
    socklen_t fromSize = sizeof from;
    const ssize_t size =
        recvfrom(request.fd, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr *>(&from), &fromSize);
    // Covers a failed read (-1) as well as a runt. The request then stays in the list and goes on
    // waiting until its deadline.
    if (size < icmpHeaderSize)
        return false;
    icmphdr header{};
    std::memcpy(&header, datagram.constData(), sizeof header);
    // Anything but the echo reply to this very sequence number is dropped without ending the
    // request.
    if (header.type != ICMP_ECHOREPLY || ntohs(header.un.echo.sequence) != request.sequence)
        return false;
    complete(request, lasterror::errorSuccess, from.sin_addr.s_addr, datagram.mid(icmpHeaderSize, size - icmpHeaderSize));
    return true;
}

// An error the network reported for a request's echo; true when the request is done.
bool readError(const Request &request)
{
    char data[576];
    char control[512];
    sockaddr_in to{};
    iovec vector{data, sizeof data};
    msghdr message{};
    message.msg_name = &to;
    message.msg_namelen = sizeof to;
    message.msg_iov = &vector;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    // The error queue is read first because its entries carry the ICMP type and code and the
    // reporting node, which a plain errno lacks.
    if (recvmsg(request.fd, &message, MSG_ERRQUEUE) < 0) {
        // An error kept on the socket itself rather than queued: taking it ends the request.
        int pending = 0;
        socklen_t pendingSize = sizeof pending;
        // Reading SO_ERROR also clears it, so the same error does not raise POLLERR again. A
        // pending value of 0 means there was nothing to report, and the request goes on.
        if (getsockopt(request.fd, SOL_SOCKET, SO_ERROR, &pending, &pendingSize) != 0 || pending == 0)
            return false;
        complete(request, statusOfErrno(pending), 0);
        return true;
    }
    for (cmsghdr *entry = CMSG_FIRSTHDR(&message); entry; entry = CMSG_NXTHDR(&message, entry)) {
        if (entry->cmsg_level != SOL_IP || entry->cmsg_type != IP_RECVERR)
            continue;
        sock_extended_err error{};
        std::memcpy(&error, CMSG_DATA(entry), sizeof error);
        IpAddr reporter = 0;
        const auto *offender = reinterpret_cast<const sockaddr_in *>(SO_EE_OFFENDER(
            reinterpret_cast<sock_extended_err *>(CMSG_DATA(entry))));
        // The offender is an IPv4 address only when a node reported the error; for one raised
        // locally the reporter stays 0.
        if (offender->sin_family == AF_INET)
            reporter = offender->sin_addr.s_addr;
        // ee_type and ee_code mean something only for errors that came in as ICMP; the others are
        // judged by their errno.
        const quint32 status = error.ee_origin == SO_EE_ORIGIN_ICMP ? statusOfIcmpError(error.ee_type, error.ee_code)
                                                                    : statusOfErrno(int(error.ee_errno));
        complete(request, status, reporter);
        return true;
    }
    return false;
}

} // namespace

// The state behind a handle. The worker thread uses it until icmpCloseHandle has joined that
// thread, so it must not be deleted earlier.
struct IcmpFile
{
    std::mutex mutex;
    std::vector<std::unique_ptr<Request>> requests;
    int wakeFd = -1;
    bool stopping = false;
    quint16 nextSequence = 0;
    std::thread thread;

    // Makes the worker's poll return, so that it looks at the list and the stop flag again.
    // Several wakes before the next read merge into one, which is enough because the worker
    // rereads everything.
    void wake() { eventfd_write(wakeFd, 1); }

    // The worker's loop: it snapshots the sockets and the nearest deadline under the lock, waits
    // without the lock so that senders are not held up, then takes the lock again to finish what
    // is done.
    void run()
    {
        for (;;) {
            std::vector<pollfd> fds{{wakeFd, POLLIN, 0}};
            Clock::time_point next = Clock::time_point::max();
            {
                std::lock_guard lock(mutex);
                if (stopping)
                    return;
                for (const auto &request : requests) {
                    fds.push_back({request->fd, POLLIN, 0});
                    next = std::min(next, request->deadline);
                }
            }
            // With no request outstanding the wait has no limit, and only wake() ends it.
            int timeoutMs = -1;
            if (next != Clock::time_point::max()) {
                // Rounded up, so that 0.4 ms left waits 1 ms. Rounding down would give 0 and make
                // the loop spin until the deadline passed. A deadline already past gives 0.
                const auto left = std::chrono::ceil<std::chrono::milliseconds>(next - Clock::now());
                timeoutMs = int(std::max<qint64>(0, left.count()));
            }
            if (poll(fds.data(), fds.size(), timeoutMs) < 0 && errno != EINTR)
                return;
            eventfd_t ignored = 0;
            // Resets the counter, or poll would return at once for ever. The descriptor is
            // non-blocking, so this does not hang when a socket or the time-out ended the wait.
            eventfd_read(wakeFd, &ignored);

            std::lock_guard lock(mutex);
            if (stopping)
                return;
            const Clock::time_point now = Clock::now();
            for (auto it = requests.begin(); it != requests.end();) {
                Request &request = **it;
                // A request added while poll was waiting is not in the snapshot; it can only time
                // out in this round and is polled in the next.
                const auto polled = std::find_if(fds.cbegin(), fds.cend(),
                                                 [&request](const pollfd &fd) { return fd.fd == request.fd; });
                bool done = false;
                // poll reports POLLERR although only POLLIN was asked for. Errors are taken first,
                // then a reply, and the deadline last, so a reply that is already there wins over
                // a deadline that has just passed.
                if (polled != fds.cend() && (polled->revents & POLLERR))
                    done = readError(request);
                if (!done && polled != fds.cend() && (polled->revents & POLLIN))
                    done = readReply(request);
                if (!done && now >= request.deadline) {
                    complete(request, lasterror::ipRequestTimedOut, 0);
                    done = true;
                }
                if (done) {
                    ::close(request.fd);
                    // erase destroys the Request and returns the next position, so the iterator
                    // advances only in the other branch.
                    it = requests.erase(it);
                } else {
                    ++it;
                }
            }
        }
    }
};

// Opens a socket merely to learn whether this user may, so that a missing permission shows here
// and not at the first send. The caller owns the returned handle until icmpCloseHandle.
IcmpHandle icmpCreateFile()
{
    // The system may keep ICMP sockets from this user (net.ipv4.ping_group_range).
    const int probe = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP);
    if (probe < 0) {
        lasterror::setLastError(errno == EACCES || errno == EPERM ? lasterror::errorAccessDenied
                                                                  : lasterror::errorGenFailure);
        return nullptr;
    }
    ::close(probe);
    auto file = std::make_unique<IcmpFile>();
    file->wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (file->wakeFd < 0) {
        lasterror::setLastError(lasterror::errorNotEnoughMemory);
        return nullptr;
    }
    try {
        // The thread gets the plain pointer, which stays the same when the unique_ptr gives up
        // ownership below.
        IcmpFile *running = file.get();
        file->thread = std::thread([running] { running->run(); });
    } catch (const std::system_error &) {
        ::close(file->wakeFd);
        lasterror::setLastError(lasterror::errorNotEnoughMemory);
        return nullptr;
    }
    lasterror::setLastError(lasterror::errorSuccess);
    return file.release();
}

// The order matters: the flag is set under the lock, the worker is woken and joined, and only then
// are the sockets closed and the state deleted. After the join no other thread of this handle can
// touch a caller's buffer. Requests still listed are dropped without a result. No other call may
// be using the handle meanwhile.
bool icmpCloseHandle(IcmpHandle handle)
{
    if (!handle)
        return lasterror::fail(lasterror::errorInvalidHandle);
    {
        std::lock_guard lock(handle->mutex);
        handle->stopping = true;
    }
    handle->wake();
    handle->thread.join();
    for (const auto &request : handle->requests)
        ::close(request->fd);
    ::close(handle->wakeFd);
    delete handle;
    return lasterror::succeed();
}

quint32 icmpSendEcho2(IcmpHandle handle, events::EventHandle event, IpAddr destination, const void *requestData,
                      quint16 requestSize, const IpOptionInformation *options, void *replyBuffer, quint32 replySize,
                      quint32 timeoutMs)
{
    return icmpSendEcho2Ex(handle, event, 0, destination, requestData, requestSize, options, replyBuffer, replySize,
                           timeoutMs);
}

// Returns 0 on every path, so the caller has to tell success from failure by the last error:
// errorIoPending means that a result will be, or already is, in the buffer.
quint32 icmpSendEcho2Ex(IcmpHandle handle, events::EventHandle event, IpAddr sourceAddress, IpAddr destination,
                        const void *requestData, quint16 requestSize, const IpOptionInformation *options,
                        void *replyBuffer, quint32 replySize, quint32 timeoutMs)
{
    if (!handle) {
        lasterror::setLastError(lasterror::errorInvalidHandle);
        return 0;
    }
    if (!event || !replyBuffer || replySize < replyBufferSize(requestSize) || (requestSize && !requestData)) {
        lasterror::setLastError(lasterror::errorInvalidParameter);
        return 0;
    }
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_ICMP);
    if (fd < 0) {
        lasterror::setLastError(errno == EACCES || errno == EPERM ? lasterror::errorAccessDenied
                                                                  : lasterror::errorGenFailure);
        return 0;
    }
    const int on = 1;
    // Lets the socket queue ICMP errors with their details, which readError depends on.
    setsockopt(fd, SOL_IP, IP_RECVERR, &on, sizeof on);
    // A time-to-live of 0 leaves the system's default in place.
    if (options && options->ttl) {
        const int ttl = options->ttl;
        setsockopt(fd, SOL_IP, IP_TTL, &ttl, sizeof ttl);
    }
    if (sourceAddress) {
        sockaddr_in source{};
        source.sin_family = AF_INET;
        source.sin_addr.s_addr = sourceAddress;
        if (bind(fd, reinterpret_cast<const sockaddr *>(&source), sizeof source) != 0) {
            ::close(fd);
            lasterror::setLastError(lasterror::errorInvalidParameter); // not an address of this machine
            return 0;
        }
    }

    auto request = std::make_unique<Request>();
    request->fd = fd;
    request->event = event;
    request->buffer = static_cast<unsigned char *>(replyBuffer);
    request->size = replySize;
    request->sentAt = Clock::now();
    request->deadline = request->sentAt + std::chrono::milliseconds(timeoutMs);
    {
        std::lock_guard lock(handle->mutex);
        // The counter wraps from 65535 to 0. A repeated number does no harm, since each request
        // has a socket of its own.
        request->sequence = handle->nextSequence++;
    }

    QByteArray packet(icmpHeaderSize, '\0');
    icmphdr header{};
    header.type = ICMP_ECHO;
    header.un.echo.sequence = htons(request->sequence); // the kernel sets the identifier and the checksum
    std::memcpy(packet.data(), &header, sizeof header);
    packet.append(static_cast<const char *>(requestData), requestSize);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = destination;
    // A reply may come in before the request is in the list. It waits in the socket, and the
    // worker finds it on its first poll of that descriptor.
    if (sendto(fd, packet.constData(), packet.size(), 0, reinterpret_cast<const sockaddr *>(&to), sizeof to) < 0) {
        const int error = errno;
        if (error != ENETUNREACH && error != EHOSTUNREACH) {
            ::close(fd);
            lasterror::setLastError(error == EACCES || error == EPERM ? lasterror::errorAccessDenied
                                                                      : lasterror::errorGenFailure);
            return 0;
        }
        // No way there: the stack reports it as the request's result, as a router would.
        complete(*request, statusOfErrno(error), 0);
        ::close(fd);
        lasterror::setLastError(lasterror::errorIoPending);
        return 0;
    }
    {
        // From here on the worker owns the request and may complete and destroy it at any moment,
        // so neither it nor fd may be used below.
        std::lock_guard lock(handle->mutex);
        handle->requests.push_back(std::move(request));
    }
    // Without this the worker would sleep on with its old snapshot and notice neither the new
    // socket nor its possibly earlier deadline.
    handle->wake();
    lasterror::setLastError(lasterror::errorIoPending);
    return 0;
}

// replySize must be the size given when sending, because the completion record is looked up from
// the end of the buffer.
quint32 icmpParseReplies(void *replyBuffer, quint32 replySize)
{
    if (!replyBuffer || replySize < replyBufferSize(0)) {
        lasterror::setLastError(lasterror::errorInvalidParameter);
        return 0;
    }
    std::lock_guard lock(g_bufferMutex);
    const auto *bytes = static_cast<const unsigned char *>(replyBuffer);
    IoStatusBlock block;
    // Copied out rather than read in place: the end of the buffer need not be aligned for the
    // record.
    std::memcpy(&block, bytes + replySize - sizeof(IoStatusBlock), sizeof block);
    if (block.information == 0) {
        lasterror::setLastError(lasterror::errorIoPending);
        return 0;
    }
    IcmpEchoReply reply;
    std::memcpy(&reply, bytes, sizeof reply);
    if (reply.status != lasterror::errorSuccess) {
        lasterror::setLastError(reply.status);
        return 0;
    }
    lasterror::setLastError(lasterror::errorSuccess);
    return 1;
}

} // namespace icmpecho
