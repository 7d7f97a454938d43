/*
 * Carries one TCP connection between the app, through lwIP, and the destination, through a SOCKS5
 * stream to the proxy. After begin starts the dial, onReady moves the flow from Dialing through
 * Replying to Accepting, where the kept SYN goes to lwIP, so the app's connection opens only after
 * the proxy has agreed. attach makes it Open; from then on pushToProxy drains m_toProxy, while
 * pullFromProxy fills m_fromProxy and pushToApp drains it. updateWatch matches the socket's events
 * to both buffers, and end takes the connection down.
 */
#include "flows.h"

#include "socks5.h"

extern "C" {
#include "lwip/pbuf.h"
#include "lwip/tcp.h"
}

#include <algorithm>
#include <cerrno>
#include <climits>

#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

namespace tun2socks {

namespace {

// What is read from the proxy ahead of lwIP's send buffer (64 KiB in Debian's build).
constexpr size_t fromProxyCapacity = 64 * 1024;
constexpr size_t replyLimit = 512;
constexpr int maxPieces = 64;

} // namespace

// Copies the SYN, as it is needed after this call: for a reset or for lwIP. The deadline covers
// both the dial and the proxy's replies; it is set anew at Accepting.
TcpFlow::TcpFlow(Tunnel &tunnel, const FlowKey &key, const uint8_t *syn, size_t synSize)
    : m_tunnel(tunnel), m_key(key), m_syn(syn, syn + synSize), m_deadline(Clock::now() + Tunnel::dialLimit)
{
    m_proxy.owner = this;
}

// Frees the data still queued. m_pcb is not touched here, as end has to detach it from lwIP first.
TcpFlow::~TcpFlow()
{
    for (struct pbuf *p : m_toProxy)
        pbuf_free(p);
    if (m_proxy.fd >= 0)
        close(m_proxy.fd);
}

bool TcpFlow::begin()
{
    m_proxy.fd = m_tunnel.connectToProxy();
    if (m_proxy.fd < 0) {
        refuse();
        return false;
    }
    m_tunnel.watch(m_proxy, EPOLLOUT);
    return true;
}

// A later reset or handshake then goes by the sequence number of the newest SYN.
void TcpFlow::replaceSyn(const uint8_t *syn, size_t synSize)
{
    m_syn.assign(syn, syn + synSize);
}

void TcpFlow::onReady(Handle &, uint32_t events)
{
    if (m_state == State::Dialing) {
        onProxyWritable();
        return;
    }
    if (m_state == State::Replying) {
        onProxyReadable();
        return;
    }
    if (m_state != State::Open)
        return;
    // Each step may end the flow; nothing after it touches it then.
    if ((events & EPOLLOUT) && !pushToProxy())
        return;
    if ((events & (EPOLLIN | EPOLLHUP | EPOLLERR)) && !pullFromProxy())
        return;
    updateWatch();
}

void TcpFlow::onProxyWritable()
{
    // SO_ERROR tells how the connect in the background ended; a failed one shows up as an event
    // too.
    int error = 0;
    socklen_t size = sizeof error;
    if (getsockopt(m_proxy.fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0) {
        refuse();
        return;
    }
    const std::vector<uint8_t> request = socks5::greetingAndRequest(socks5::commandConnect, m_key.far);
    // A fresh loopback stream takes a few dozen bytes at once.
    if (send(m_proxy.fd, request.data(), request.size(), MSG_NOSIGNAL) != ssize_t(request.size())) {
        refuse();
        return;
    }
    m_state = State::Replying;
    m_tunnel.watch(m_proxy, EPOLLIN);
}

void TcpFlow::onProxyReadable()
{
    uint8_t buffer[replyLimit];
    // Never reads past replyLimit in total, so early data of the destination stays below 512 bytes
    // and fits m_fromProxy.
    const ssize_t got = recv(m_proxy.fd, buffer, replyLimit - m_replies.size(), 0);
    if (got < 0 && (errno == EAGAIN || errno == EINTR))
        return;
    if (got <= 0) {
        refuse();
        return;
    }
    m_replies.insert(m_replies.end(), buffer, buffer + got);
    Endpoint bound;
    size_t consumed = 0;
    const socks5::Progress progress = socks5::readReplies(m_replies.data(), m_replies.size(), bound, consumed);
    if (progress == socks5::Progress::NeedMore) {
        if (m_replies.size() == replyLimit)
            refuse();
        return;
    }
    if (progress == socks5::Progress::Refused || !m_tunnel.listenOn(m_key.far.port)) {
        refuse();
        return;
    }
    // Bytes of the destination that came with the reply wait for lwIP's connection.
    const size_t early = m_replies.size() - consumed;
    if (early) {
        m_fromProxy.reset(new uint8_t[fromProxyCapacity]);
        std::copy(m_replies.begin() + long(consumed), m_replies.end(), m_fromProxy.get());
        m_fromProxyEnd = early;
    }
    m_replies.clear();
    m_replies.shrink_to_fit();

    // The proxy's stream is not read until lwIP has the connection.
    m_tunnel.watch(m_proxy, 0);
    m_state = State::Accepting;
    m_deadline = Clock::now() + Tunnel::acceptLimit;
    Packet syn;
    if (!parsePacket(m_syn.data(), m_syn.size(), syn)) {
        end(true);
        return;
    }
    m_tunnel.deliverToStack(syn);
}

// For use before lwIP has been given the SYN: the reset is built by hand from it, 40 bytes for
// IPv4 or 60 for IPv6. Without an answer the app would repeat its SYN until it gave up.
void TcpFlow::refuse()
{
    Packet syn;
    uint8_t reset[80];
    if (parsePacket(m_syn.data(), m_syn.size(), syn))
        if (const size_t size = buildTcpReset(syn, reset, sizeof reset))
            m_tunnel.writeToDevice(reset, size);
    end(false);
}

// From Accepting on lwIP has been given the SYN, so no reset is built by hand; an open connection
// is aborted, one still waiting for attach just ends.
void TcpFlow::expire()
{
    if (m_state == State::Dialing || m_state == State::Replying)
        refuse();
    else
        end(m_state == State::Open);
}

// On false the flow has ended and pcb has been aborted, so the caller must not use it again.
bool TcpFlow::attach(struct tcp_pcb *pcb)
{
    m_pcb = pcb;
    m_state = State::Open;
    m_syn.clear();
    m_syn.shrink_to_fit();
    tcp_arg(pcb, this);
    tcp_recv(pcb, &TcpFlow::onRecv);
    tcp_sent(pcb, &TcpFlow::onSent);
    tcp_err(pcb, &TcpFlow::onError);
    // Bytes go on as they come: the app and the destination do their own batching.
    tcp_nagle_disable(pcb);
    if (m_fromProxyEnd > m_fromProxyStart && !pushToApp())
        return false;
    updateWatch();
    return true;
}

// Takes over p, which is freed once the proxy has taken it or with the flow. ERR_ABRT tells lwIP
// that the callback aborted the connection; with another answer it would go on using freed memory.
err_t TcpFlow::onRecv(void *arg, struct tcp_pcb *, struct pbuf *p, err_t)
{
    TcpFlow *flow = static_cast<TcpFlow *>(arg);
    if (!flow) {
        if (p)
            pbuf_free(p);
        return ERR_OK;
    }
    return flow->onAppData(p) ? ERR_OK : ERR_ABRT;
}

err_t TcpFlow::onSent(void *arg, struct tcp_pcb *, u16_t)
{
    TcpFlow *flow = static_cast<TcpFlow *>(arg);
    if (!flow)
        return ERR_OK;
    if (!flow->pushToApp())
        return ERR_ABRT;
    flow->updateWatch();
    return ERR_OK;
}

void TcpFlow::onError(void *arg, err_t)
{
    // lwIP has freed the connection (a reset from the app, or too many retransmissions).
    TcpFlow *flow = static_cast<TcpFlow *>(arg);
    if (!flow)
        return;
    // Cleared first, so that end does not close or abort a connection that no longer exists.
    flow->m_pcb = nullptr;
    flow->end(false);
}

// A null p is the app's end of stream. The result tells onRecv whether lwIP may still use the
// connection: false after an abort, true after an orderly close as well.
bool TcpFlow::onAppData(struct pbuf *p)
{
    if (!p) {
        m_appFinished = true;
    } else {
        m_toProxy.push_back(p);
    }
    if (!pushToProxy())
        return false;
    if (finishedBothWays())
        return !end(false);
    updateWatch();
    return true;
}

bool TcpFlow::pushToProxy()
{
    while (!m_toProxy.empty()) {
        iovec pieces[maxPieces];
        int count = 0;
        // Counts from the start of the first chain. With buffers of 1000 and 500 bytes and an
        // offset of 1200, the first is skipped and the piece covers the last 300 bytes of the
        // second.
        size_t offset = m_toProxyOffset;
        for (struct pbuf *chain : m_toProxy) {
            for (struct pbuf *q = chain; q && count < maxPieces; q = q->next) {
                if (offset >= q->len) {
                    offset -= q->len;
                    continue;
                }
                pieces[count].iov_base = static_cast<uint8_t *>(q->payload) + offset;
                pieces[count].iov_len = q->len - offset;
                offset = 0;
                ++count;
            }
            if (count == maxPieces)
                break;
        }
        msghdr message{};
        message.msg_iov = pieces;
        message.msg_iovlen = size_t(count);
        const ssize_t sent = sendmsg(m_proxy.fd, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0) {
            if (errno == EAGAIN || errno == EINTR)
                return true; // the proxy's writable event goes on
            end(true);
            return false;
        }
        size_t left = size_t(sent);
        while (left && !m_toProxy.empty()) {
            struct pbuf *front = m_toProxy.front();
            const size_t rest = front->tot_len - m_toProxyOffset;
            const size_t taken = std::min(rest, left);
            m_toProxyOffset += taken;
            left -= taken;
            if (m_toProxyOffset == front->tot_len) {
                pbuf_free(front);
                m_toProxy.pop_front();
                m_toProxyOffset = 0;
            }
        }
        // lwIP's window opens by what the proxy took.
        for (size_t opened = size_t(sent); opened;) {
            // tcp_recved takes a 16-bit count: 100000 bytes are reported as 65535 and 34465.
            const u16_t step = u16_t(std::min<size_t>(opened, 0xffff));
            if (m_pcb)
                tcp_recved(m_pcb, step);
            opened -= step;
        }
    }
    // Reached only with the queue empty, so the app's end of stream follows its last byte.
    if (m_appFinished && !m_proxyShutDown) {
        shutdown(m_proxy.fd, SHUT_WR);
        m_proxyShutDown = true;
    }
    return true;
}

bool TcpFlow::pullFromProxy()
{
    while (!m_proxyFinished) {
        if (!m_fromProxy)
            m_fromProxy.reset(new uint8_t[fromProxyCapacity]);
        if (m_fromProxyStart == m_fromProxyEnd)
            m_fromProxyStart = m_fromProxyEnd = 0;
        // Moved down only when the end of the buffer is reached, which makes room again without a
        // copy for each read.
        if (m_fromProxyEnd == fromProxyCapacity && m_fromProxyStart > 0) {
            std::move(m_fromProxy.get() + m_fromProxyStart, m_fromProxy.get() + m_fromProxyEnd, m_fromProxy.get());
            m_fromProxyEnd -= m_fromProxyStart;
            m_fromProxyStart = 0;
        }
        if (m_fromProxyEnd == fromProxyCapacity)
            break; // lwIP takes some first
        const ssize_t got = recv(m_proxy.fd, m_fromProxy.get() + m_fromProxyEnd, fromProxyCapacity - m_fromProxyEnd,
                                 MSG_DONTWAIT);
        if (got < 0) {
            if (errno == EAGAIN || errno == EINTR)
                break;
            end(true);
            return false;
        }
        if (got == 0)
            m_proxyFinished = true;
        m_fromProxyEnd += size_t(got);
        if (!pushToApp())
            return false;
        // A full send buffer: the rest waits for the app's acknowledgements.
        if (m_pcb && tcp_sndbuf(m_pcb) == 0)
            break;
    }
    if (finishedBothWays()) {
        end(false);
        return false;
    }
    return true;
}

bool TcpFlow::pushToApp()
{
    if (!m_pcb)
        return true;
    bool wrote = false;
    while (m_fromProxyEnd > m_fromProxyStart) {
        const size_t room = std::min<size_t>(tcp_sndbuf(m_pcb), 0xffff);
        if (room == 0 || tcp_sndqueuelen(m_pcb) >= TCP_SND_QUEUELEN)
            break;
        const size_t chunk = std::min(room, m_fromProxyEnd - m_fromProxyStart);
        // Copied by lwIP, since m_fromProxy is rewound and moved while the data may still have to
        // be sent again.
        const err_t written = tcp_write(m_pcb, m_fromProxy.get() + m_fromProxyStart, u16_t(chunk), TCP_WRITE_FLAG_COPY);
        if (written == ERR_MEM)
            break; // its queue is full: again when it has sent
        if (written != ERR_OK) {
            end(true);
            return false;
        }
        m_fromProxyStart += chunk;
        wrote = true;
    }
    // The app sees the end only after the last byte; with bytes left, onSent comes back here as
    // acknowledgements free room.
    if (m_proxyFinished && m_fromProxyEnd == m_fromProxyStart && !m_appShutDown) {
        m_appShutDown = true;
        if (tcp_shutdown(m_pcb, 0, 1) != ERR_OK) {
            end(true);
            return false;
        }
        wrote = false; // the shutdown sent what was queued
    }
    if (wrote)
        tcp_output(m_pcb);
    return true;
}

bool TcpFlow::finishedBothWays() const
{
    return m_appFinished && m_proxyShutDown && m_toProxy.empty() && m_proxyFinished && m_appShutDown;
}

void TcpFlow::updateWatch()
{
    if (retired || m_state != State::Open)
        return;
    // Without room in lwIP or the buffer nothing more is asked for, so the proxy's socket fills
    // and the proxy is held back. Writable is asked for only while bytes wait, since an idle
    // socket is nearly always writable.
    uint32_t mask = 0;
    if (!m_proxyFinished && m_fromProxyEnd - m_fromProxyStart < fromProxyCapacity && m_pcb && tcp_sndbuf(m_pcb) > 0)
        mask |= EPOLLIN;
    if (!m_toProxy.empty())
        mask |= EPOLLOUT;
    m_tunnel.watch(m_proxy, mask);
}

// Returns true only when it aborted the lwIP connection, which lwIP's callbacks must report as
// ERR_ABRT. On a retired flow it does nothing.
bool TcpFlow::end(bool reset)
{
    if (retired)
        return false;
    bool aborted = false;
    if (m_pcb) {
        struct tcp_pcb *pcb = std::exchange(m_pcb, nullptr);
        // Detached first: tcp_abort calls the error callback, which would enter end again, and
        // after tcp_close lwIP may keep the connection longer than the flow lives.
        tcp_arg(pcb, nullptr);
        tcp_recv(pcb, nullptr);
        tcp_sent(pcb, nullptr);
        tcp_err(pcb, nullptr);
        if (reset || tcp_close(pcb) != ERR_OK) {
            tcp_abort(pcb);
            aborted = true;
        }
    }
    m_tunnel.watch(m_proxy, 0);
    if (m_proxy.fd >= 0) {
        if (reset) {
            // The proxy's side ends with a reset too, not as if the app had finished.
            const linger abortive{1, 0};
            setsockopt(m_proxy.fd, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
        }
        close(m_proxy.fd);
        m_proxy.fd = -1;
    }
    m_tunnel.forgetTcpFlow(m_key);
    m_tunnel.retire(this);
    return aborted;
}

} // namespace tun2socks
