#pragma once

#include <QByteArray>
#include <QList>

#include <functional>

#include <linux/netlink.h>
#include <linux/rtnetlink.h>

// A small synchronous client of the kernel's routing socket (rtnetlink), shared by the
// IP Helper functions.
namespace iphelper::rtnetlink {

// The attributes of one message, by type; a repeated type keeps its last value.
class Attributes
{
public:
    Attributes(const rtattr *first, int length);

    bool has(unsigned short type) const { return get(type) != nullptr; }
    const rtattr *get(unsigned short type) const;
    QByteArray bytes(unsigned short type) const;
    quint32 u32(unsigned short type, quint32 fallback = 0) const;
    quint8 u8(unsigned short type, quint8 fallback = 0) const;
    // A NUL-terminated text attribute, without its NUL.
    QByteArray string(unsigned short type) const;

private:
    QList<const rtattr *> m_byType;
};

// The attributes that follow the family header T of a message.
template<typename T>
Attributes attributesOf(const nlmsghdr *message)
{
    const auto *first = reinterpret_cast<const rtattr *>(
        reinterpret_cast<const char *>(NLMSG_DATA(message)) + NLMSG_ALIGN(sizeof(T)));
    return Attributes(first, int(message->nlmsg_len) - int(NLMSG_LENGTH(sizeof(T))));
}

template<typename T>
const T *headerOf(const nlmsghdr *message)
{
    return static_cast<const T *>(NLMSG_DATA(message));
}

class Request
{
public:
    Request(quint16 type, quint16 flags, const void *header, size_t headerSize);
    void addAttribute(quint16 type, const void *data, size_t size);
    nlmsghdr *message() { return reinterpret_cast<nlmsghdr *>(m_buffer.data()); }

private:
    QByteArray m_buffer;
};

using Handler = std::function<void(const nlmsghdr *)>;

class Socket
{
public:
    Socket();
    ~Socket();
    Socket(const Socket &) = delete;
    Socket &operator=(const Socket &) = delete;

    // 0, or the errno value that kept the socket from opening.
    int openError() const { return m_openError; }

    // Sends the request and hands every answer to the handler. A dump ends at the kernel's
    // NLMSG_DONE; any other request is sent with NLM_F_ACK and ends at the kernel's
    // acknowledgement. Returns 0 or an errno value; EINTR when a dump was interrupted by a
    // concurrent change (its answers are then incomplete).
    int transact(Request &request, const Handler &handler);

private:
    int m_fd = -1;
    int m_openError = 0;
    quint32 m_sequence = 0;
    quint32 m_portId = 0;
};

// A dump of one kind of object (RTM_GETLINK, RTM_GETADDR, RTM_GETROUTE) with the given
// family header, restarted when a concurrent change interrupted it. Returns 0 or an errno.
int dump(quint16 type, const void *header, size_t headerSize, const Handler &handler);

} // namespace iphelper::rtnetlink
