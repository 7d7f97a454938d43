#pragma once

#include "backgroundprogram.h"
#include "netns.h"

#include <QHostAddress>
#include <QMap>
#include <QProcessEnvironment>
#include <QString>

#include <memory>

namespace testsupport {

// A tun2socks of its own between three namespaces, without the service:
// - the client's: the Xray core (v2ray: a SOCKS inbound on its loopback, UDP on, and a VLESS
//   outbound to the server) and tun2socks over the device "tun2" (10.33.0.2, fd33::2),
//   into which the outside's networks are routed; the server is reached by the link
//   c0 (10.77.0.1) - s0 (10.77.0.2);
// - the server's: v2ray's VLESS inbound at 10.77.0.2, going straight out by s1
//   (198.51.100.1 / 2001:db8:66::1);
// - the outside: 198.51.100.2 / 2001:db8:66::2 with an HTTP server over the caller's folder
//   (port 80, both families), a UDP echo on port 7001 (both families), and counters of what
//   arrived from the server.
// Needs root, v2ray, python3, socat and nft.
class XrayHops
{
public:
    static constexpr quint16 socksPort = 10808;
    static constexpr quint16 httpPort = 80;
    static constexpr quint16 echoPort = 7001;
    static QHostAddress outsideV4() { return QHostAddress(QStringLiteral("198.51.100.2")); }
    static QHostAddress outsideV6() { return QHostAddress(QStringLiteral("2001:db8:66::2")); }

    XrayHops(const QString &tun2socksProgram, const QString &filesFolder);
    ~XrayHops();
    XrayHops(const XrayHops &) = delete;
    XrayHops &operator=(const XrayHops &) = delete;

    bool isValid() const { return m_error.isEmpty(); }
    QString errorString() const { return m_error; }

    const NetworkNamespace &client() const { return *m_client; }
    const NetworkNamespace &outside() const { return *m_outside; }
    BackgroundProgram &tun2socks() { return m_tun2socks; }
    BackgroundProgram &clientCore() { return m_clientCore; }

    // Starts tun2socks (the environment's test switches given), waits for its ready report
    // and gives its device the address and the routes; false with errorString() otherwise.
    bool startTun2socks(const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment());
    // Packets that arrived at the outside from the server ("v4", "v6"), since the last reset.
    QMap<QString, qint64> arrivedFromServer() const;
    bool resetCounters();

private:
    bool fail(const QString &error);
    bool setUp();

    QString m_tun2socksProgram;
    QString m_files;
    QString m_error;
    std::unique_ptr<NetworkNamespace> m_client;
    std::unique_ptr<NetworkNamespace> m_server;
    std::unique_ptr<NetworkNamespace> m_outside;
    BackgroundProgram m_serverCore;
    BackgroundProgram m_clientCore;
    BackgroundProgram m_http;
    BackgroundProgram m_echo;
    BackgroundProgram m_tun2socks;
};

} // namespace testsupport
