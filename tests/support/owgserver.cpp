/*
 * Puts a relay in front of the tunnel server in the peer namespace and counts the datagrams on the
 * peer's uplink. The constructor loads the nftables counters before it starts the relay, so the
 * relay's first datagram is already counted, and a failure of either step leaves its reason in
 * m_error. Afterwards there are two independent views of the traffic: stats() asks the relay
 * process by signal, and wireCounts() reads the kernel's counters. The destructor uses the
 * TunnelServer's link, so that server must outlive this object.
 */
#include "owgserver.h"

#include "testsupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QTemporaryFile>

#include <csignal>

namespace testsupport {

namespace {

// The four standard types as the first four bytes of a UDP payload: 1-4, little-endian.
const QString standardTypes = QStringLiteral("{ 0x01000000, 0x02000000, 0x03000000, 0x04000000 }");

// "@th,64,32" skips the 8-byte UDP header and reads the next 32 bits, the first four payload
// bytes. Counting is no verdict, so evaluation goes on: a datagram of type 1 to the relay's port
// raises both standard_types and to_relay.
QString counterRules(quint16 relay, quint16 direct)
{
    return QStringLiteral(
               "table inet owgwire {\n"
               "  counter to_relay {}\n  counter from_relay {}\n  counter standard_types {}\n  counter to_wireguard_go {}\n"
               "  chain in {\n    type filter hook prerouting priority -300; policy accept;\n"
               "    iifname \"vlink1\" udp dport %1 @th,64,32 %3 counter name standard_types\n"
               "    iifname \"vlink1\" udp dport %1 counter name to_relay\n"
               "    iifname \"vlink1\" udp dport %2 counter name to_wireguard_go\n  }\n"
               "  chain out {\n    type filter hook output priority -300; policy accept;\n"
               "    oifname \"vlink1\" udp sport %1 @th,64,32 %3 counter name standard_types\n"
               "    oifname \"vlink1\" udp sport %1 counter name from_relay\n  }\n"
               "}\n")
        .arg(relay)
        .arg(direct)
        .arg(standardTypes);
}

} // namespace

OwgServer::OwgServer(TunnelServer &server, const QJsonObject &params) : m_server(server)
{
    const NetworkNamespace &peer = server.link().peer();
    QTemporaryFile rules;
    if (!rules.open() || rules.write(counterRules(relayPort, TunnelServer::port).toUtf8()) <= 0) {
        m_error = QStringLiteral("cannot write the counters' rules");
        return;
    }
    // Flushes the rules to disk for nft, which opens the file by name; the file itself stays until
    // the object goes away.
    rules.close();
    QByteArray out;
    QByteArray err;
    if (peer.execute(findTool(QStringLiteral("nft")), {"-f", rules.fileName()}, &out, &err) != 0) {
        m_error = QStringLiteral("nft: ") + QString::fromUtf8(err);
        return;
    }
    const QStringList command = peer.command(
        findTool(QStringLiteral("python3")),
        {QStringLiteral(VELMORIN_OWG_RELAY_SCRIPT), QStringLiteral("%1:%2").arg(PeerLink::peerV4().toString()).arg(relayPort),
         QStringLiteral("127.0.0.1:%1").arg(TunnelServer::port), server.serverKeys().publicKey,
         server.clientKeys().publicKey, QString::fromUtf8(QJsonDocument(params).toJson(QJsonDocument::Compact))});
    if (!m_relay.startAndWaitFor(command, "listening ", 30000))
        m_error = QStringLiteral("the relay did not start: ") + QString::fromUtf8(m_relay.output());
}

OwgServer::~OwgServer()
{
    // This also runs after a constructor that gave up early; the table may then be absent, and
    // nft's failure is ignored.
    m_relay.stop();
    m_server.link().peer().execute(findTool(QStringLiteral("nft")), {"delete", "table", "inet", "owgwire"});
}

QJsonObject OwgServer::stats()
{
    const QByteArray marker = "stats ";
    // Counted before the signal, so that an older answer is not taken for the new one: with 2
    // lines seen, the wait ends at the third.
    const qsizetype seen = m_relay.output().count(marker);
    // A relay that has ended has no process: 0 would signal this whole process group.
    const qint64 relay = m_relay.processId();
    if (relay <= 0 || ::kill(pid_t(relay), SIGUSR1) != 0)
        return {};
    // The newest line once one more has come.
    if (!QTest::qWaitFor([&] { return m_relay.output().count(marker) > seen; }, 10000))
        return {};
    // Read afresh, since the output has grown during the wait.
    const QByteArray output = m_relay.output();
    const qsizetype at = output.lastIndexOf(marker);
    const qsizetype end = output.indexOf('\n', at);
    return QJsonDocument::fromJson(output.mid(at + marker.size(), end - at - marker.size())).object();
}

OwgServer::WireCounts OwgServer::wireCounts() const
{
    QByteArray out;
    // When nft fails there is no listing to parse, and the counts stay 0.
    m_server.link().peer().execute(findTool(QStringLiteral("nft")), {"-j", "list", "counters", "table", "inet", "owgwire"},
                                   &out);
    WireCounts counts;
    for (const QJsonValue &entry : QJsonDocument::fromJson(out).object().value("nftables").toArray()) {
        // Entries of another kind, such as nft's metainfo, give an empty object here, whose empty
        // name matches none of the counters.
        const QJsonObject counter = entry.toObject().value("counter").toObject();
        const qint64 packets = counter.value("packets").toInteger();
        const QString name = counter.value("name").toString();
        if (name == QLatin1String("to_relay"))
            counts.toRelay = packets;
        else if (name == QLatin1String("from_relay"))
            counts.fromRelay = packets;
        else if (name == QLatin1String("standard_types"))
            counts.standardTypes = packets;
        else if (name == QLatin1String("to_wireguard_go"))
            counts.toWireguardGo = packets;
    }
    return counts;
}

bool OwgServer::resetWireCounts() const
{
    // Zeroes the counters in place; the rules stay loaded and go on counting into them.
    return m_server.link().peer().execute(findTool(QStringLiteral("nft")), {"reset", "counters", "table", "inet", "owgwire"}) == 0;
}

} // namespace testsupport
