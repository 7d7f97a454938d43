/*
 * Builds the JSON documents that describe a connection: a full report after probing, a short
 * header, and a tunnel report that extends the header with session and traffic data. The builders
 * gather their parts from the settings, the stored entry of the row reportRow() names, the
 * machine's network interfaces and the probe results held in the controller. They start no probes
 * themselves, so probing has to be done before buildReport() for its probe part to hold anything.
 * Most values that are unknown are left out rather than sent empty, and some helpers rely on their
 * caller having checked m_settings.
 */
#include "connectionreportcontroller.h"

#include "buildconstants.h"
#include "endpointprobes.h"
#include "processes/processmemory.h"
#include "serversmodel.h"
#include "settings.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QNetworkInterface>
#include <QStorageInfo>
#include <QSysInfo>

#include <optional>

namespace {

// Full names in lower case, for the exact comparison in isUdpProtocolName().
const QStringList &udpProtocolNames()
{
    static const QStringList names{QStringLiteral("owg"), QStringLiteral("owg-mobile"),
                                   QStringLiteral("ostrelowgmobile"), QStringLiteral("wireguard"),
                                   QStringLiteral("hysteria2")};
    return names;
}

// Names of interfaces that carry tunnels, never the local network.
const QStringList &tunnelInterfacePrefixes()
{
    static const QStringList prefixes{QStringLiteral("utun"), QStringLiteral("ipsec"), QStringLiteral("ppp"),
                                      QStringLiteral("tun"), QStringLiteral("tap")};
    return prefixes;
}

// Taken in UTC, so times from machines in different time zones can be compared directly.
QString isoNow()
{
    return QDateTime::currentDateTimeUtc().toString(Qt::ISODate);
}

// A number, or a decimal text of one; 0 otherwise.
int intOf(const QJsonValue &value)
{
    if (value.isString())
        return value.toString().trimmed().toInt();
    return value.toInt();
}

// Text that is empty, broken or not an object gives an empty object, so callers can look up keys
// without checking first.
QJsonObject parsedObject(const QString &text)
{
    return QJsonDocument::fromJson(text.toUtf8()).object();
}

} // namespace

QString ConnectionReportController::appVersion()
{
    return QString::fromLatin1(qelv::build::version);
}

QStringList ConnectionReportController::pingArguments(const QString &address)
{
    return IcmpPingProbe::pingArguments(address);
}

// Matches parts of a name, so "hysteria" or "my-wireguard" pass here although isUdpProtocolName()
// rejects both.
bool ConnectionReportController::isUdpProtocol(const QString &name)
{
    const QString lower = name.toLower();
    return lower.contains(QLatin1String("owg")) || lower.contains(QLatin1String("wireguard"))
        || lower.contains(QLatin1String("hysteria"));
}

// Compares the whole name, ignoring case. reportPorts() uses this stricter form to decide whether
// 443 is worth adding.
bool ConnectionReportController::isUdpProtocolName(const QString &name)
{
    return udpProtocolNames().contains(name.toLower());
}

// A negative row stands for no server and gives an empty entry, which the callers' lookups then
// treat as nothing found.
QJsonObject ConnectionReportController::storedEntry(int row) const
{
    if (!m_servers || row < 0)
        return {};
    return m_servers->getServerConfig(row);
}

// The last_config value is itself JSON kept as text, and its mtu wins over the one beside it. With
// "1280" inside and 1420 outside the result is 1280; with 0 inside it is 1420. A result of 0 means
// neither gave a positive number.
int ConnectionReportController::mtuOfConfig(const QJsonObject &config)
{
    const QJsonObject last = parsedObject(config.value(QLatin1String("last_config")).toString());
    const QJsonValue lastMtu = last.value(QLatin1String("mtu"));
    if (!lastMtu.isUndefined() && !lastMtu.isNull() && intOf(lastMtu) > 0)
        return intOf(lastMtu);
    const QJsonValue ownMtu = config.value(QLatin1String("mtu"));
    if (!ownMtu.isUndefined() && !ownMtu.isNull() && intOf(ownMtu) > 0)
        return intOf(ownMtu);
    return 0;
}

// Tries the client_ip fields first, last_config before the config itself, and then searches the
// configuration text for an Address line. An empty string means no address was found.
QString ConnectionReportController::clientAddressOfConfig(const QJsonObject &config)
{
    const QJsonObject last = parsedObject(config.value(QLatin1String("last_config")).toString());
    for (const QJsonObject *object : {&last, &config}) {
        const QString ip = object->value(QLatin1String("client_ip")).toVariant().toString();
        if (!ip.isEmpty())
            return ip;
    }
    QString text = last.value(QLatin1String("config")).toString();
    if (text.isEmpty())
        text = config.value(QLatin1String("config")).toString();
    for (const QString &rawLine : text.split(QLatin1Char('\n'))) {
        const QString line = rawLine.trimmed();
        if (!line.startsWith(QLatin1String("Address")))
            continue;
        const QStringList sides = line.split(QLatin1Char('='));
        if (sides.size() < 2)
            continue;
        for (const QString &piece : sides.at(1).split(QLatin1Char(','))) {
            const QString address = piece.trimmed().section(QLatin1Char('/'), 0, 0);
            // The dot picks out the IPv4 address; a plain IPv6 address such as fd00::2 has none
            // and is passed over.
            if (address.contains(QLatin1Char('.')))
                return address;
        }
    }
    return {};
}

namespace {

// The first value the containers of a stored entry give, each container before its
// protocol objects.
template <typename Result, typename Read, typename Good>
Result firstOfContainers(const QJsonObject &entry, Read read, Good good)
{
    // The search stops at the first value that good() accepts, so the order of the containers
    // matters. Within a container, its own fields are read before its nested objects. If nothing
    // is accepted, the result is Result(), that is 0 for a number and an empty string for text.
    for (const QJsonValue &element : entry.value(QLatin1String("containers")).toArray()) {
        const QJsonObject container = element.toObject();
        const Result own = read(container);
        if (good(own))
            return own;
        for (auto it = container.begin(); it != container.end(); ++it) {
            if (!it.value().isObject())
                continue;
            const Result inner = read(it.value().toObject());
            if (good(inner))
                return inner;
        }
    }
    return Result();
}

} // namespace

int ConnectionReportController::serverMtu() const
{
    if (!m_servers)
        return 0;
    // The test mirrors mtuOfConfig(), which returns 0 when it finds nothing, so the search moves
    // on to the next object.
    return firstOfContainers<int>(storedEntry(reportRow()), &mtuOfConfig, [](int mtu) { return mtu > 0; });
}

QString ConnectionReportController::tunnelClientAddress() const
{
    if (!m_servers)
        return {};
    return firstOfContainers<QString>(storedEntry(reportRow()), &clientAddressOfConfig,
                                      [](const QString &text) { return !text.isEmpty(); });
}

// A server on 8443 with a protocol outside the UDP names gives 8443 and 443, one on 443 gives just
// 443, and a wireguard server on 51820 gives just 51820. Without a server model the list is empty.
QList<int> ConnectionReportController::reportPorts() const
{
    QList<int> ports;
    if (!m_servers)
        return ports;
    const int port = m_servers->serverPort(reportRow());
    if (port > 0)
        ports.append(port);
    if (!isUdpProtocolName(reportServiceProtocol()) && !ports.contains(443))
        ports.append(443);
    return ports;
}

// The first server whose node_ips contain the address decides, even if a later one lists it too.
// The fallback is returned when the address is empty or no server lists it.
int ConnectionReportController::portForAddress(const QString &nodeAddress, int fallbackPort) const
{
    if (!m_servers || nodeAddress.isEmpty())
        return fallbackPort;
    for (int i = 0; i < m_servers->getServersCount(); ++i) {
        const QJsonObject entry = m_servers->getServerConfig(i);
        for (const QJsonValue &ip : entry.value(QLatin1String("node_ips")).toArray())
            if (ip.toString() == nodeAddress)
                return ServersModel::portForNodeIp(entry, nodeAddress, m_servers->serverPort(i));
    }
    return fallbackPort;
}

// Describes the stored entry by a fingerprint, its size and a few version fields, so two
// configurations can be told apart without sending their contents.
QJsonObject ConnectionReportController::configSummary() const
{
    if (!m_servers)
        return {};
    const QJsonObject entry = storedEntry(reportRow());
    if (entry.isEmpty())
        return {};
    // Both the hash and the size are taken from the compact form, so changing that format would
    // change the hash of an unchanged configuration.
    const QByteArray compact = QJsonDocument(entry).toJson(QJsonDocument::Compact);
    QJsonObject summary{
        {QStringLiteral("hash"),
         QString::fromLatin1(QCryptographicHash::hash(compact, QCryptographicHash::Sha256).toHex().left(16))},
        {QStringLiteral("size"), compact.size()}};
    const QJsonObject api = entry.value(QLatin1String("api_config")).toObject();
    const QString rev = api.value(QLatin1String("config_rev")).toString();
    if (!rev.isEmpty())
        summary.insert(QStringLiteral("rev"), rev);
    const QString protocol = api.value(QLatin1String("service_protocol")).toString();
    if (!protocol.isEmpty())
        summary.insert(QStringLiteral("api_protocol"), protocol);
    const QJsonValue version = api.value(QLatin1String("service_protocol_version"));
    // The version may be stored as text or as a number; it is sent as text either way, so 2
    // becomes "2".
    if (!version.isUndefined() && !version.isNull())
        summary.insert(QStringLiteral("api_protocol_version"),
                       version.isString() ? version.toString() : QString::number(version.toInteger()));
    return summary;
}

// Goes over the interfaces twice: first for the local network's address, then for IPv6. The
// ipv6_available key is set in either case, so the result is not empty even on a machine without a
// network.
QJsonObject ConnectionReportController::networkInfo() const
{
    QJsonObject network;
    const QList<QNetworkInterface> interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface &interface : interfaces) {
        const QNetworkInterface::InterfaceFlags flags = interface.flags();
        if (!flags.testFlag(QNetworkInterface::IsUp) || !flags.testFlag(QNetworkInterface::IsRunning)
            || flags.testFlag(QNetworkInterface::IsLoopBack))
            continue;
        // Compared by the start of the name and without regard to case, so utun3 and TUN0 both
        // count. Without this, the address of a running tunnel could be reported as the local one.
        const bool tunnel = std::any_of(tunnelInterfacePrefixes().begin(), tunnelInterfacePrefixes().end(),
                                        [&](const QString &prefix) {
                                            return interface.name().startsWith(prefix, Qt::CaseInsensitive);
                                        });
        if (tunnel)
            continue;
        QString local;
        for (const QNetworkAddressEntry &entry : interface.addressEntries()) {
            const QHostAddress ip = entry.ip();
            if (ip.protocol() == QAbstractSocket::IPv4Protocol && !ip.isLoopback()) {
                local = ip.toString();
                break;
            }
        }
        // An interface without a usable IPv4 address is skipped, and the search goes on with the
        // next one.
        if (local.isEmpty())
            continue;
        network.insert(QStringLiteral("local_ip"), local);
        network.insert(QStringLiteral("iface"), interface.humanReadableName());
        const QNetworkInterface::InterfaceType type = interface.type();
        network.insert(QStringLiteral("iface_type"), type == QNetworkInterface::Wifi       ? QStringLiteral("wifi")
                                                     : type == QNetworkInterface::Ethernet ? QStringLiteral("ethernet")
                                                                                           : QStringLiteral("other"));
        // Just one interface is reported, the first that fits in the order the system lists them.
        break;
    }
    // This pass needs no running state and does not leave out tunnels, so an IPv6 address on a
    // tunnel interface counts too.
    bool ipv6 = false;
    for (const QNetworkInterface &interface : interfaces) {
        if (!interface.flags().testFlag(QNetworkInterface::IsUp)
            || interface.flags().testFlag(QNetworkInterface::IsLoopBack))
            continue;
        for (const QNetworkAddressEntry &entry : interface.addressEntries()) {
            const QHostAddress ip = entry.ip();
            // Link-local addresses are assigned without any router, so they say nothing about IPv6
            // reaching beyond the local link.
            if (ip.protocol() == QAbstractSocket::IPv6Protocol && !ip.isLoopback() && !ip.isLinkLocal())
                ipv6 = true;
        }
    }
    network.insert(QStringLiteral("ipv6_available"), ipv6);
    const QStorageInfo root = QStorageInfo::root();
    // Whole mebibytes, rounded down: 1,572,864 free bytes are sent as 1.
    if (root.isValid())
        network.insert(QStringLiteral("disk_free_mb"), qint64(root.bytesAvailable() / 1048576));
    // This address comes from the stored configuration, not from an interface, so it is present
    // whether or not the tunnel is up.
    const QString tunnelIp = tunnelClientAddress();
    if (!tunnelIp.isEmpty())
        network.insert(QStringLiteral("tunnel_ip"), tunnelIp);
    return network;
}

QJsonObject ConnectionReportController::settingsSnapshot() const
{
    if (!m_settings)
        return {};
    return {{QStringLiteral("mtu_override"), m_settings->mtuOverride()},
            {QStringLiteral("reconnect_until_cancelled"), m_settings->isReconnectUntilCancelled()},
            {QStringLiteral("post_connect_check"), m_settings->isPostConnectCheck()},
            {QStringLiteral("experimental"), m_settings->isExperimentalFeatures()},
            {QStringLiteral("telemetry"), m_settings->isTelemetryEnabled()},
            {QStringLiteral("kill_switch"), m_settings->isStrictKillSwitchEnabled()},
            {QStringLiteral("app_language"), m_settings->getAppLanguage().name()}};
}

// The header form is the short one, with the platform name in lower case. The full form keeps the
// name as Qt gives it and adds the build and memory use.
QJsonObject ConnectionReportController::appObject(bool headerForm) const
{
    if (headerForm)
        return {{QStringLiteral("version"), appVersion()},
                {QStringLiteral("platform"), QSysInfo::productType().toLower()},
                {QStringLiteral("os"), QSysInfo::productVersion()}};
    QJsonObject app{{QStringLiteral("version"), appVersion()},
                    {QStringLiteral("platform"), QSysInfo::productType()},
                    {QStringLiteral("os"), QSysInfo::productVersion()}};
    if (m_settings)
        app.insert(QStringLiteral("build"), m_settings->diagBuild());
    // Shifting by 20 bits divides by 1,048,576, so 52,428,800 becomes 50. If the reading failed or
    // gives less than 1, the key is left out.
    if (const auto memory = processes::currentProcessMemory(); memory && (memory->workingSetSize >> 20) >= 1)
        app.insert(QStringLiteral("memory_rss_mb"), qint64(memory->workingSetSize >> 20));
    if (const auto memory = processes::currentProcessMemory(); memory && (memory->peakWorkingSetSize >> 20) >= 1)
        app.insert(QStringLiteral("memory_peak_mb"), qint64(memory->peakWorkingSetSize >> 20));
    return app;
}

QJsonObject ConnectionReportController::targetObject() const
{
    QJsonObject target{{QStringLiteral("host"), host},
                       {QStringLiteral("address"), address},
                       {QStringLiteral("protocol"), reportServiceProtocol()}};
    // The port is that of the first probe target; before any targets exist, the key is missing.
    if (!targets.isEmpty())
        target.insert(QStringLiteral("port"), targets.first().port);
    if (m_servers) {
        target.insert(QStringLiteral("country"), m_servers->data(reportRow(), ServersModel::CountryNameRole).toString());
        target.insert(QStringLiteral("country_code"),
                      m_servers->data(reportRow(), ServersModel::CountryCodeRole).toString());
    }
    return target;
}

// Uses m_settings without a check; buildReport() and buildReportHeader() call it inside their own
// check.
QJsonObject ConnectionReportController::mtuObject() const
{
    QJsonObject mtu{{QStringLiteral("override"), m_settings->mtuOverride()},
                    {QStringLiteral("applied"), m_settings->lastAppliedMtu()}};
    if (const int server = serverMtu(); server > 0)
        mtu.insert(QStringLiteral("server"), server);
    return mtu;
}

// Picks from the log of connection attempts those that went to the reported server, known by its
// host or any of its node_ips. It reads m_settings unchecked, so the caller must have tested it.
QJsonArray ConnectionReportController::matchingAttempts() const
{
    QStringList nodes;
    if (!host.isEmpty())
        nodes.append(host);
    if (m_servers && reportRow() >= 0)
        for (const QJsonValue &value : storedEntry(reportRow()).value(QLatin1String("node_ips")).toArray())
            if (const QString ip = value.toString(); !ip.isEmpty() && !nodes.contains(ip))
                nodes.append(ip);
    QJsonArray taken;
    // With no address to compare, an attempt logged without one would not be told apart from a
    // match, so nothing is looked up at all.
    if (nodes.isEmpty())
        return taken;
    // A log that is empty or cannot be parsed becomes an empty array, and the result is then empty
    // as well.
    const QJsonArray log = QJsonDocument::fromJson(m_settings->connectAttempts().toUtf8()).array();
    for (const QJsonValue &attempt : log)
        if (nodes.contains(attempt.toObject().value(QLatin1String("address")).toVariant().toString()))
            taken.append(attempt);
    constexpr int keptAttempts = 5;
    // Removes from the front, so the last five matches in log order remain: of eight, the first
    // three go.
    while (taken.size() > keptAttempts)
        taken.removeFirst();
    return taken;
}

// Turns the stored probe results into rows. A target whose state is still empty has no result yet
// and gets no row, so the tcp and udp arrays may be shorter than the target list.
QJsonObject ConnectionReportController::probeObject() const
{
    QJsonArray tcp;
    QJsonArray udp;
    for (const ReportTarget &target : targets) {
        if (!target.udp && !target.tcpState.isEmpty()) {
            QJsonObject row{{QStringLiteral("port"), target.port}, {QStringLiteral("state"), target.tcpState}};
            if (!target.address.isEmpty())
                row.insert(QStringLiteral("address"), target.address);
            // A negative time means none was measured; 0 is a valid time and is kept.
            if (target.tcpMs >= 0)
                row.insert(QStringLiteral("ms"), target.tcpMs);
            tcp.append(row);
        }
        if (target.udp && !target.udpState.isEmpty()) {
            QJsonObject row{{QStringLiteral("port"), target.port}, {QStringLiteral("state"), target.udpState}};
            if (!target.address.isEmpty())
                row.insert(QStringLiteral("address"), target.address);
            udp.append(row);
        }
    }
    QJsonObject probe{{QStringLiteral("dns"), QJsonObject{{QStringLiteral("ips"),
                                                           QJsonArray::fromStringList(m_resolvedAddresses)}}},
                      {QStringLiteral("icmp"), QJsonObject{{QStringLiteral("ok"), icmpOk}}},
                      {QStringLiteral("tcp"), tcp},
                      {QStringLiteral("udp"), udp}};
    if (!handshakeRows.isEmpty())
        probe.insert(QStringLiteral("handshake"), handshakeRows);
    return probe;
}

// The full report, for use after probing. Without m_settings it still carries the app, target,
// network and probe parts.
QJsonObject ConnectionReportController::buildReport() const
{
    QJsonObject report{{QStringLiteral("app"), appObject(false)}, {QStringLiteral("target"), targetObject()}};
    if (m_settings) {
        report.insert(QStringLiteral("support_tag"), m_settings->getInstallationUuid(false));
        report.insert(QStringLiteral("mtu"), mtuObject());
        if (const QJsonObject config = configSummary(); !config.isEmpty())
            report.insert(QStringLiteral("config"), config);
        if (const QJsonArray attempts = matchingAttempts(); !attempts.isEmpty())
            report.insert(QStringLiteral("attempts"), attempts);
    }
    if (const QJsonObject network = networkInfo(); !network.isEmpty())
        report.insert(QStringLiteral("network"), network);
    if (m_settings)
        report.insert(QStringLiteral("settings"), settingsSnapshot());
    report.insert(QStringLiteral("probe"), probeObject());
    // Any one of the three signs of a session is enough, so one that has already ended is still
    // described.
    if (connectedAt.isValid() || sessionActive || !sessionSamples.isEmpty())
        report.insert(QStringLiteral("session"), buildSessionSummary());
    report.insert(QStringLiteral("at"), isoNow());
    return report;
}

// The short document that needs no probing. sendFeedback() uses it when no report is attached, and
// buildTunnelReport() builds on it.
QJsonObject ConnectionReportController::buildReportHeader() const
{
    QJsonObject header{{QStringLiteral("app"), appObject(true)}, {QStringLiteral("at"), isoNow()}};
    if (m_settings) {
        header.insert(QStringLiteral("support_tag"), m_settings->getInstallationUuid(false));
        header.insert(QStringLiteral("mtu"), mtuObject());
    }
    if (const QJsonObject config = configSummary(); !config.isEmpty())
        header.insert(QStringLiteral("config"), config);
    if (const QJsonObject network = networkInfo(); !network.isEmpty())
        header.insert(QStringLiteral("network"), network);
    // Host and port are taken from the current server here, not from the probe targets as in
    // targetObject(), so the header can be built before any probe has run.
    if (m_servers)
        header.insert(QStringLiteral("target"),
                      QJsonObject{{QStringLiteral("host"), reportHost()},
                                  {QStringLiteral("port"), m_servers->serverPort(reportRow())},
                                  {QStringLiteral("protocol"), reportServiceProtocol()}});
    return header;
}

// Collects what is known of the tunnel from settings and the stored entry; each part whose source
// is missing is left out.
QJsonObject ConnectionReportController::tunnelObject() const
{
    QJsonObject tunnel;
    if (m_settings) {
        tunnel.insert(QStringLiteral("endpoint"), m_settings->lastConnectedEndpoint());
        tunnel.insert(QStringLiteral("mtu_applied"), m_settings->lastAppliedMtu());
    }
    if (const QString clientIp = tunnelClientAddress(); !clientIp.isEmpty())
        tunnel.insert(QStringLiteral("client_ip"), clientIp);
    if (m_servers && reportRow() >= 0)
        tunnel.insert(QStringLiteral("port"), m_servers->serverPort(reportRow()));
    // The two counters are loaded one after the other, so with traffic flowing they need not
    // belong to exactly the same moment.
    if (m_settings)
        tunnel.insert(QStringLiteral("transport_bytes"),
                      QJsonObject{{QStringLiteral("rx_bytes"), qint64(m_settings->rxBytesTotal.load())},
                                  {QStringLiteral("tx_bytes"), qint64(m_settings->txBytesTotal.load())}});
    return tunnel;
}

// Takes the header and adds the mode, the session with the result of the DNS check, and the tunnel
// data.
QJsonObject ConnectionReportController::buildTunnelReport(bool dnsOk, int dnsMs) const
{
    QJsonObject report = buildReportHeader();
    report.insert(QStringLiteral("mode"), QStringLiteral("tunnel"));
    // The header already has this key; inserting it again replaces the value, so the document
    // still has a single time.
    report.insert(QStringLiteral("at"), isoNow());
    QJsonObject session = buildSessionSummary();
    session.insert(QStringLiteral("dns_check"), dnsOk ? QStringLiteral("ok") : QStringLiteral("fail"));
    // The duration is added just for a successful check; after a failure dnsMs is ignored.
    if (dnsOk)
        session.insert(QStringLiteral("dns_ms"), dnsMs);
    // The previous session is nested inside the current one, so it has to be added before session
    // is inserted into the report, which takes a copy.
    if (m_settings)
        if (const QJsonObject previous = m_settings->prevSession(); !previous.isEmpty())
            session.insert(QStringLiteral("prev"), previous);
    report.insert(QStringLiteral("session"), session);
    report.insert(QStringLiteral("tunnel"), tunnelObject());
    return report;
}
