/*
 * Passes UDP datagrams between one client and one upstream address, each held back by the same
 * delay. The constructor opens the sockets and starts one thread; the queue and the client's
 * address are locals of that thread, so they need no lock. Its loop sleeps in ppoll until a
 * datagram comes, the oldest held one falls due or the destructor writes to the eventfd. An
 * arrival is stamped with its due time and queued, then sent out on the other side once that time
 * has come.
 */
#pragma once

#include <QByteArray>
#include <QHostAddress>

#include <atomic>
#include <chrono>
#include <deque>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

// A UDP relay on 127.0.0.1 that holds every datagram for a fixed time before passing it
// on, both ways: a link with that much latency, without a qdisc (the kernel here has no
// netem). The one client is whoever sent last; answers go back to it.
class UdpDelayRelay
{
public:
    UdpDelayRelay(const QHostAddress &upstream, quint16 upstreamPort, std::chrono::microseconds delay)
        : m_delay(delay)
    {
        // The descriptors go straight into the members, so the destructor closes whichever were
        // opened even if setup stops halfway and no thread starts.
        m_listener = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        m_forward = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        m_wake = ::eventfd(0, EFD_CLOEXEC);
        sockaddr_in local{};
        // The port stays zero, so bind picks a free one; getsockname then writes it back into
        // local, where m_port gets it from.
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        sockaddr_in target{};
        target.sin_family = AF_INET;
        target.sin_port = htons(upstreamPort);
        target.sin_addr.s_addr = htonl(upstream.toIPv4Address());
        socklen_t length = sizeof local;
        if (m_listener < 0 || m_forward < 0 || m_wake < 0
            || ::bind(m_listener, reinterpret_cast<sockaddr *>(&local), sizeof local) != 0
            || ::getsockname(m_listener, reinterpret_cast<sockaddr *>(&local), &length) != 0
            || ::connect(m_forward, reinterpret_cast<sockaddr *>(&target), sizeof target) != 0)
            return;
        m_port = ntohs(local.sin_port);
        m_thread = std::thread([this] { run(); });
    }

    ~UdpDelayRelay()
    {
        if (m_thread.joinable()) {
            // An eventfd takes writes of eight bytes, hence the 64-bit integer.
            const quint64 one = 1;
            (void)::write(m_wake, &one, sizeof one);
            // The thread has to end before the descriptors are closed, since it polls and reads
            // them until then.
            m_thread.join();
        }
        for (const int fd : {m_listener, m_forward, m_wake})
            if (fd >= 0)
                ::close(fd);
    }

    UdpDelayRelay(const UdpDelayRelay &) = delete;
    UdpDelayRelay &operator=(const UdpDelayRelay &) = delete;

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

    void run()
    {
        std::deque<Held> held; // in arrival order, so due times only grow
        sockaddr_in client{};
        bool haveClient = false;
        for (;;) {
            timespec wait{1, 0};
            if (!held.empty()) {
                // A datagram already overdue would give a negative wait, which ppoll rejects; zero
                // makes it return at once.
                const auto left = std::max(held.front().due - Clock::now(), Clock::duration::zero());
                const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
                // With 2.25 s left, ns is 2250000000 and the wait becomes {2, 250000000}.
                wait = {time_t(ns / 1000000000), long(ns % 1000000000)};
            }
            pollfd fds[] = {{m_listener, POLLIN, 0}, {m_forward, POLLIN, 0}, {m_wake, POLLIN, 0}};
            ::ppoll(fds, 3, &wait, nullptr);
            if (fds[2].revents)
                return;
            // Larger than any UDP payload over IPv4 can be, so nothing is cut short.
            char buffer[65536];
            if (fds[0].revents & POLLIN) {
                socklen_t length = sizeof client;
                const ssize_t size =
                    ::recvfrom(m_listener, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr *>(&client), &length);
                haveClient = true;
                if (size >= 0)
                    held.push_back({Clock::now() + m_delay, true, QByteArray(buffer, size)});
            }
            if (fds[1].revents & POLLIN) {
                const ssize_t size = ::recv(m_forward, buffer, sizeof buffer, 0);
                if (size >= 0)
                    held.push_back({Clock::now() + m_delay, false, QByteArray(buffer, size)});
            }
            while (!held.empty() && held.front().due <= Clock::now()) {
                // A reference into the deque, valid only until the pop_front below.
                const Held &next = held.front();
                if (next.upstream)
                    (void)::send(m_forward, next.bytes.constData(), size_t(next.bytes.size()), 0);
                else if (haveClient)
                    (void)::sendto(m_listener, next.bytes.constData(), size_t(next.bytes.size()), 0,
                                   reinterpret_cast<const sockaddr *>(&client), sizeof client);
                held.pop_front();
            }
        }
    }

    std::chrono::microseconds m_delay;
    int m_listener = -1;
    int m_forward = -1;
    int m_wake = -1;
    quint16 m_port = 0;
    std::thread m_thread;
};
