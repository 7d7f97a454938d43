#pragma once

// UDP ends for the handshake probe's tests, each served by a thread of its own on the
// loopback of the calling thread's namespace.

#include "socketaddress.h"

#include <QByteArray>
#include <QDebug>
#include <QHostAddress>
#include <QList>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

// A thread that serves some sockets until the object goes; the sockets are closed then.
class ServingThread
{
public:
    ServingThread() = default;
    ~ServingThread() { stop(); }
    ServingThread(const ServingThread &) = delete;
    ServingThread &operator=(const ServingThread &) = delete;

    // Calls serve(ready) whenever one of the sockets is readable (ready[i] for sockets[i])
    // or timeout() has passed; timeout gives the wait left, a negative one for none.
    void start(QList<int> sockets, std::function<void(const QList<bool> &)> serve,
               std::function<std::chrono::nanoseconds()> timeout = {})
    {
        m_sockets = sockets;
        m_wake = ::eventfd(0, EFD_CLOEXEC);
        m_thread = std::thread([this, serve, timeout] {
            for (;;) {
                std::vector<pollfd> fds;
                for (const int fd : m_sockets)
                    fds.push_back({fd, POLLIN, 0});
                fds.push_back({m_wake, POLLIN, 0});
                const std::chrono::nanoseconds left = timeout ? timeout() : std::chrono::nanoseconds(-1);
                const timespec wait{time_t(left.count() / 1000000000), long(left.count() % 1000000000)};
                ::ppoll(fds.data(), fds.size(), left.count() < 0 ? nullptr : &wait, nullptr);
                if (fds.back().revents)
                    return;
                QList<bool> ready;
                for (qsizetype i = 0; i < m_sockets.size(); ++i)
                    ready.append(fds[size_t(i)].revents & POLLIN);
                serve(ready);
            }
        });
    }

    void stop()
    {
        if (m_thread.joinable()) {
            const quint64 one = 1;
            (void)::write(m_wake, &one, sizeof one);
            m_thread.join();
        }
        for (const int fd : m_sockets + QList<int>{m_wake})
            if (fd >= 0)
                ::close(fd);
        m_sockets.clear();
        m_wake = -1;
    }

private:
    QList<int> m_sockets;
    int m_wake = -1;
    std::thread m_thread;
};

// A UDP socket bound to the address, 0 when that fails.
inline int boundUdpSocket(const QHostAddress &address)
{
    socklen_t length = 0;
    const sockaddr_storage local = testsupport::socketAddress(address, 0, &length);
    const int fd = ::socket(local.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && ::bind(fd, reinterpret_cast<const sockaddr *>(&local), length) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

struct SinkDatagram
{
    QByteArray bytes;
    std::chrono::steady_clock::time_point arrival;
};

// A UDP socket that takes whatever is sent to it, noting when each datagram came.
class UdpSink
{
public:
    explicit UdpSink(const QHostAddress &address) : m_address(address)
    {
        const int fd = boundUdpSocket(address);
        m_port = testsupport::portOf(fd);
        if (m_port == 0) {
            ::close(fd);
            return;
        }
        m_thread.start({fd}, [this, fd](const QList<bool> &) {
            char buffer[65536];
            const ssize_t size = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
            const auto arrival = std::chrono::steady_clock::now();
            if (size < 0)
                return;
            const std::lock_guard lock(m_mutex);
            if (QByteArrayView(buffer, size) == markerBytes)
                ++m_markers;
            else
                m_datagrams.append({QByteArray(buffer, size), arrival});
            m_changed.notify_all();
        });
    }

    quint16 port() const { return m_port; }

    // Everything sent so far: a marker of its own sent now comes after all of it.
    QList<SinkDatagram> received()
    {
        socklen_t length = 0;
        const sockaddr_storage target = testsupport::socketAddress(m_address, m_port, &length);
        const int sender = ::socket(target.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        (void)::sendto(sender, markerBytes.constData(), size_t(markerBytes.size()), 0,
                       reinterpret_cast<const sockaddr *>(&target), length);
        ::close(sender);
        std::unique_lock lock(m_mutex);
        if (!m_changed.wait_for(lock, std::chrono::seconds(10), [this] { return m_markers > 0; }))
            qWarning() << "the sink's marker never came";
        m_markers = 0;
        return std::exchange(m_datagrams, {});
    }

private:
    static inline const QByteArray markerBytes = QByteArrayLiteral("\xffthe sink's own marker\xff");
    QHostAddress m_address;
    quint16 m_port = 0;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    QList<SinkDatagram> m_datagrams;
    int m_markers = 0;
    ServingThread m_thread; // last: it goes first, while what it touches is still there
};

// A UDP relay on 127.0.0.1 that holds every datagram for a fixed time before passing it
// on, both ways: a link with that much latency, without a qdisc (the kernel here has no
// netem). The one client is whoever sent last; answers go back to it.
class UdpDelayRelay
{
public:
    UdpDelayRelay(const QHostAddress &upstream, quint16 upstreamPort, std::chrono::microseconds delay)
        : m_delay(delay)
    {
        const int listener = boundUdpSocket(QHostAddress(QHostAddress::LocalHost));
        const int forward = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        socklen_t length = 0;
        const sockaddr_storage target = testsupport::socketAddress(upstream, upstreamPort, &length);
        m_port = testsupport::portOf(listener);
        if (m_port == 0 || forward < 0 || ::connect(forward, reinterpret_cast<const sockaddr *>(&target), length) != 0) {
            m_port = 0;
            for (const int fd : {listener, forward})
                if (fd >= 0)
                    ::close(fd);
            return;
        }
        m_thread.start(
            {listener, forward}, [this, listener, forward](const QList<bool> &ready) { relay(listener, forward, ready); },
            [this] {
                return m_held.empty() ? std::chrono::nanoseconds(-1)
                                      : std::max(std::chrono::nanoseconds(m_held.front().due - Clock::now()),
                                                 std::chrono::nanoseconds(0));
            });
    }

    // 0 when it could not be set up.
    quint16 port() const { return m_port; }

private:
    using Clock = std::chrono::steady_clock;

    struct Held
    {
        Clock::time_point due;
        bool upstream;
        QByteArray bytes;
    };

    // Only the serving thread comes here.
    void relay(int listener, int forward, const QList<bool> &ready)
    {
        char buffer[65536];
        if (ready.at(0)) {
            m_clientLength = sizeof m_client;
            const ssize_t size = ::recvfrom(listener, buffer, sizeof buffer, MSG_DONTWAIT,
                                            reinterpret_cast<sockaddr *>(&m_client), &m_clientLength);
            if (size >= 0)
                m_held.push_back({Clock::now() + m_delay, true, QByteArray(buffer, size)});
        }
        if (ready.at(1)) {
            const ssize_t size = ::recv(forward, buffer, sizeof buffer, MSG_DONTWAIT);
            if (size >= 0)
                m_held.push_back({Clock::now() + m_delay, false, QByteArray(buffer, size)});
        }
        // In arrival order, so due times only grow.
        while (!m_held.empty() && m_held.front().due <= Clock::now()) {
            const Held &next = m_held.front();
            if (next.upstream)
                (void)::send(forward, next.bytes.constData(), size_t(next.bytes.size()), 0);
            else
                (void)::sendto(listener, next.bytes.constData(), size_t(next.bytes.size()), 0,
                               reinterpret_cast<const sockaddr *>(&m_client), m_clientLength);
            m_held.pop_front();
        }
    }

    std::chrono::microseconds m_delay;
    quint16 m_port = 0;
    std::deque<Held> m_held;
    sockaddr_storage m_client{};
    socklen_t m_clientLength = 0;
    ServingThread m_thread; // last: it goes first
};
