/*
 * Builds the server side of a WireGuard tunnel behind a link and takes it down again. The
 * constructor goes from link to default route, keys, server and addresses, and stops at the first
 * failure. The text of that failure stays in m_error, which isValid() reads, so check it before
 * using the keys or the link.
 */
#include "tunnelserver.h"

#include "testsupport.h"

namespace testsupport {

TunnelServer::TunnelServer() : m_link(std::make_unique<PeerLink>())
{
    if (!m_link->isValid()) {
        m_error = m_link->errorString();
        return;
    }
    const ProgramResult route = runProgram(findTool(QStringLiteral("ip")),
                                           {"route", "add", "default", "via", "10.77.0.2", "dev", "vlink0"});
    if (!route.ok()) {
        m_error = QStringLiteral("default route: %1").arg(QString::fromUtf8(route.err));
        return;
    }
    m_clientKeys = generateWireguardKeys();
    m_serverKeys = generateWireguardKeys();
    m_presharedKey = QString::fromLatin1(runProgram(findTool(QStringLiteral("wg")), {"genpsk"}).out.trimmed());
    // Empty keys are how generateWireguardKeys() reports that wg failed.
    if (m_clientKeys.privateKey.isEmpty() || m_serverKeys.privateKey.isEmpty() || m_presharedKey.isEmpty()) {
        m_error = QStringLiteral("wg made no keys");
        return;
    }
    m_server = std::make_unique<WireguardGoInNamespace>(m_link->peer(), QStringLiteral("vws"));
    // setConf() waits for the daemon, so the interface exists when the addresses are added below.
    m_error = m_server->setConf(QStringLiteral("[Interface]\nPrivateKey = %1\nListenPort = %2\n\n"
                                               "[Peer]\nPublicKey = %3\nPresharedKey = %4\nAllowedIPs = 10.8.0.2/32, %5/128\n")
                                    .arg(m_serverKeys.privateKey)
                                    .arg(port)
                                    .arg(m_clientKeys.publicKey, m_presharedKey, QLatin1String(clientIpv6)));
    if (m_error.isEmpty())
        m_link->peer().ipAll({{"address", "add", "10.8.0.1/24", "dev", m_server->interfaceName()},
                              {"address", "add", QLatin1String(serverIpv6) + QStringLiteral("/64"), "dev",
                               m_server->interfaceName(), "nodad"},
                              {"link", "set", m_server->interfaceName(), "up"}},
                             &m_error);
}

TunnelServer::~TunnelServer()
{
    // The server keeps a pointer to the peer namespace it got through m_link, so it goes first.
    m_server.reset();
    m_link.reset();
}

} // namespace testsupport
