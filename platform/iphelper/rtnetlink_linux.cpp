/*
 * Builds rtnetlink requests, exchanges them with the kernel over a netlink socket and decodes the
 * attributes in the answers. A caller fills a Request with a family header and attributes;
 * Socket::transact() sends it and passes the matching answers to a handler. dump() wraps both for
 * table reads and holds the answers back until one run has finished uninterrupted. Attributes
 * indexes an answer in place, so it must not outlive the message it was built from.
 */
#include "iphelper/rtnetlink_linux.h"

#include <cerrno>
#include <cstring>

#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace iphelper::rtnetlink {

namespace {

// The kernel answers a routing request at once; the limit only keeps a caller from
// hanging forever on a socket that went wrong.
constexpr int receiveTimeoutSeconds = 5;
// When a table changes during three runs in a row, dump() gives up with EINTR.
constexpr int dumpAttempts = 3;

} // namespace

// Stores pointers into the message, indexed by attribute type. A length below one attribute
// header, negative included, leaves the list empty.
Attributes::Attributes(const rtattr *first, int length)
{
    for (const rtattr *attribute = first; RTA_OK(attribute, length); attribute = RTA_NEXT(attribute, length)) {
        // The mask strips the nested and byte-order flag bits, which would otherwise inflate the
        // index. Type 5 on an empty list then grows it to six slots, with 0 to 4 null.
        const unsigned short type = attribute->rta_type & NLA_TYPE_MASK;
        if (type >= m_byType.size())
            m_byType.resize(type + 1, nullptr);
        m_byType[type] = attribute;
    }
}

const rtattr *Attributes::get(unsigned short type) const
{
    return type < m_byType.size() ? m_byType.at(type) : nullptr;
}

// Copies the payload, so the result outlives the message. A missing attribute and one without
// payload both come back empty; has() tells them apart.
QByteArray Attributes::bytes(unsigned short type) const
{
    const rtattr *attribute = get(type);
    if (!attribute)
        return QByteArray();
    return QByteArray(static_cast<const char *>(RTA_DATA(attribute)), int(RTA_PAYLOAD(attribute)));
}

// Takes the first four bytes in host order; a missing or shorter payload, say two bytes, gives the
// fallback.
quint32 Attributes::u32(unsigned short type, quint32 fallback) const
{
    const QByteArray data = bytes(type);
    if (data.size() < int(sizeof(quint32)))
        return fallback;
    quint32 value;
    memcpy(&value, data.constData(), sizeof value);
    return value;
}

quint8 Attributes::u8(unsigned short type, quint8 fallback) const
{
    const QByteArray data = bytes(type);
    return data.isEmpty() ? fallback : quint8(data.at(0));
}

QByteArray Attributes::string(unsigned short type) const
{
    const QByteArray data = bytes(type);
    const qsizetype end = data.indexOf('\0');
    return end < 0 ? data : data.left(end);
}

Request::Request(quint16 type, quint16 flags, const void *header, size_t headerSize)
{
    // NLMSG_SPACE counts the tail padding and NLMSG_LENGTH does not: a 1-byte header gives a
    // 20-byte buffer with nlmsg_len 17.
    m_buffer.fill('\0', NLMSG_SPACE(headerSize));
    nlmsghdr *hdr = message();
    hdr->nlmsg_len = NLMSG_LENGTH(headerSize);
    hdr->nlmsg_type = type;
    hdr->nlmsg_flags = flags;
    memcpy(NLMSG_DATA(hdr), header, headerSize);
}

void Request::addAttribute(quint16 type, const void *data, size_t size)
{
    // The attribute starts on a 4-byte boundary. From nlmsg_len 17 the offset is 20; a 1-byte
    // value gets rta_len 5 but takes 8 bytes, so nlmsg_len becomes 28.
    const qsizetype offset = NLMSG_ALIGN(message()->nlmsg_len);
    m_buffer.resize(offset + RTA_SPACE(size), '\0');
    auto *attribute = reinterpret_cast<rtattr *>(m_buffer.data() + offset);
    attribute->rta_type = type;
    attribute->rta_len = RTA_LENGTH(size);
    memcpy(RTA_DATA(attribute), data, size);
    // message() is called again because the resize may have moved the buffer.
    message()->nlmsg_len = offset + RTA_SPACE(size);
}

Socket::Socket()
{
    m_fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (m_fd < 0) {
        m_openError = errno;
        return;
    }
    const timeval timeout{receiveTimeoutSeconds, 0};
    setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);

    // Port id 0 lets the kernel choose one; getsockname() reads it back because transact() matches
    // answers against it.
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    socklen_t length = sizeof local;
    if (bind(m_fd, reinterpret_cast<sockaddr *>(&local), sizeof local) < 0
        || getsockname(m_fd, reinterpret_cast<sockaddr *>(&local), &length) < 0) {
        m_openError = errno;
        close(m_fd);
        m_fd = -1;
        return;
    }
    m_portId = local.nl_pid;
}

Socket::~Socket()
{
    if (m_fd >= 0)
        close(m_fd);
}

int Socket::transact(Request &request, const Handler &handler)
{
    if (m_fd < 0)
        return m_openError;
    nlmsghdr *hdr = request.message();
    // NLM_F_DUMP is two bits that change requests use as NLM_F_REPLACE and NLM_F_EXCL, so one of
    // them alone must not count as a dump.
    const bool isDump = (hdr->nlmsg_flags & NLM_F_DUMP) == NLM_F_DUMP;
    hdr->nlmsg_flags |= NLM_F_REQUEST | (isDump ? 0 : NLM_F_ACK);
    hdr->nlmsg_seq = ++m_sequence;

    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    if (sendto(m_fd, hdr, hdr->nlmsg_len, 0, reinterpret_cast<sockaddr *>(&kernel), sizeof kernel) < 0)
        return errno;

    QByteArray buffer(64 * 1024, Qt::Uninitialized);
    bool interrupted = false;
    for (;;) {
        // Peek first so that a datagram larger than the buffer is never cut.
        const ssize_t pending = recv(m_fd, buffer.data(), 0, MSG_PEEK | MSG_TRUNC);
        if (pending < 0) {
            if (errno == EINTR)
                continue;
            // EAGAIN means the receive timeout ran out; it limits each wait, not the whole
            // exchange.
            return errno == EAGAIN ? ETIMEDOUT : errno;
        }
        if (pending > buffer.size())
            buffer.resize(pending);
        ssize_t received = recv(m_fd, buffer.data(), buffer.size(), 0);
        if (received < 0) {
            if (errno == EINTR)
                continue;
            return errno == EAGAIN ? ETIMEDOUT : errno;
        }
        int remaining = int(received);
        for (auto *answer = reinterpret_cast<const nlmsghdr *>(buffer.constData()); NLMSG_OK(answer, remaining);
             answer = NLMSG_NEXT(answer, remaining)) {
            if (answer->nlmsg_seq != m_sequence || answer->nlmsg_pid != m_portId)
                continue; // a late answer to an earlier request
            if (answer->nlmsg_flags & NLM_F_DUMP_INTR)
                interrupted = true;
            if (answer->nlmsg_type == NLMSG_DONE)
                return interrupted ? EINTR : 0;
            if (answer->nlmsg_type == NLMSG_ERROR) {
                if (answer->nlmsg_len < NLMSG_LENGTH(sizeof(nlmsgerr)))
                    return EPROTO;
                // An acknowledgement is an error message with code 0; a failure carries a negative
                // errno, so -17 is returned as 17.
                return -headerOf<nlmsgerr>(answer)->error;
            }
            // The answer lies in the receive buffer, which the next datagram overwrites; a handler
            // that keeps it must copy it.
            handler(answer);
        }
    }
}

int dump(quint16 type, const void *header, size_t headerSize, const Handler &handler)
{
    int result = 0;
    for (int attempt = 0; attempt < dumpAttempts; ++attempt) {
        // Socket and answer list are new for each attempt, so nothing from an interrupted run
        // reaches the handler.
        Socket socket;
        QList<QByteArray> answers;
        Request request(type, NLM_F_DUMP, header, headerSize);
        result = socket.transact(request, [&answers](const nlmsghdr *answer) {
            answers.append(QByteArray(reinterpret_cast<const char *>(answer), int(answer->nlmsg_len)));
        });
        if (result == EINTR)
            continue;
        if (result == 0) {
            for (const QByteArray &answer : std::as_const(answers))
                handler(reinterpret_cast<const nlmsghdr *>(answer.constData()));
        }
        return result;
    }
    return result;
}

} // namespace iphelper::rtnetlink
