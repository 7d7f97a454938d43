#pragma once

// One TCP connection and one UDP association of an app, each with its stream (or streams)
// to the proxy. Both live in the tunnel's one thread; the tunnel frees them after they end.

#include "tunnel.h"

#include <deque>
#include <memory>
#include <utility>
#include <vector>

struct pbuf;

namespace tun2socks {

class TcpFlow final : public Watched
{
public:
    TcpFlow(Tunnel &tunnel, const FlowKey &key, const uint8_t *syn, size_t synSize);
    ~TcpFlow() override;

    // Dials the proxy; false when no socket could be made (the app was answered with a reset).
    bool begin();
    // Another copy of the app's request while the proxy is being asked.
    void replaceSyn(const uint8_t *syn, size_t synSize);
    bool acceptsStackConnection() const { return m_state == State::Accepting; }
    bool isWaiting() const { return m_state != State::Open; }
    // lwIP has the connection: bytes flow from here on.
    // False when it had to be aborted at once (inside lwIP's accept: return ERR_ABRT).
    bool attach(struct tcp_pcb *pcb);
    void onReady(Handle &handle, uint32_t events) override;
    // Ends a request the proxy never answered, or one the app never completed.
    void expire();
    Clock::time_point deadline() const { return m_deadline; }

private:
    enum class State { Dialing, Replying, Accepting, Open };

    static err_t onRecv(void *arg, struct tcp_pcb *pcb, struct pbuf *p, err_t error);
    static err_t onSent(void *arg, struct tcp_pcb *pcb, u16_t length);
    static void onError(void *arg, err_t error);

    void onProxyWritable();
    void onProxyReadable();
    // Answers the app with a reset: the proxy did not take the connection.
    void refuse();
    // False when the flow had to be aborted (inside an lwIP callback: return ERR_ABRT).
    bool onAppData(struct pbuf *p);
    bool pushToProxy();
    bool pullFromProxy();
    bool pushToApp();
    void updateWatch();
    bool finishedBothWays() const;
    // Ends the flow: gracefully (lwIP closes its side) or with a reset to the app. True when
    // lwIP's connection was aborted (inside an lwIP callback: return ERR_ABRT).
    bool end(bool reset);

    Tunnel &m_tunnel;
    FlowKey m_key;
    State m_state = State::Dialing;
    Handle m_proxy;
    struct tcp_pcb *m_pcb = nullptr;
    std::vector<uint8_t> m_syn;
    std::vector<uint8_t> m_replies;
    Clock::time_point m_deadline;

    // App to proxy: what lwIP handed over and the proxy has not taken yet; lwIP's window
    // opens by what the proxy took.
    std::deque<struct pbuf *> m_toProxy;
    size_t m_toProxyOffset = 0;
    bool m_appFinished = false;   // the app sent its FIN
    bool m_proxyShutDown = false; // and the proxy was told

    // Proxy to app: read, not yet taken by lwIP.
    std::unique_ptr<uint8_t[]> m_fromProxy;
    size_t m_fromProxyStart = 0;
    size_t m_fromProxyEnd = 0;
    bool m_proxyFinished = false; // the proxy's stream ended
    bool m_appShutDown = false;   // and lwIP sent the app its FIN
};

class UdpAssociation final : public Watched
{
public:
    UdpAssociation(Tunnel &tunnel, const Endpoint &app);
    ~UdpAssociation() override;

    bool begin();
    void send(const Endpoint &destination, const uint8_t *payload, size_t size);
    void onReady(Handle &handle, uint32_t events) override;
    // Ends it when it has been idle, or never got ready, for too long.
    void expireIfDue(Clock::time_point now);
    Clock::time_point lastActive() const { return m_lastActive; }
    void end();

private:
    static constexpr size_t maxQueued = 32;

    void onControl(uint32_t events);
    void onRelay();
    void sendNow(const Endpoint &destination, const uint8_t *payload, size_t size);

    Tunnel &m_tunnel;
    Endpoint m_app;
    bool m_ready = false;
    bool m_requested = false;
    Handle m_control;
    Handle m_relay;
    std::vector<uint8_t> m_replies;
    std::deque<std::pair<Endpoint, std::vector<uint8_t>>> m_queued;
    Clock::time_point m_started;
    Clock::time_point m_lastActive;
};

} // namespace tun2socks
