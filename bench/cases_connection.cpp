// How long a connection takes to come up and to go, through the whole client and service:
// the connection controller on a stored row, its connection object on a thread of its own,
// the real velmorin-service program, its tunnel children and, at the far end, a
// wireguard-go peer (WireGuard) or a v2ray VLESS server (Xray) in a peer namespace. The
// floor is the same tunnel brought up and torn down by hand with the same tools. Root
// only: everything runs in a network namespace of the benchmark's own.

#include "bench.h"

#include "backgroundprogram.h"
#include "connectioncontroller.h"
#include "containersmodel.h"
#include "importcontroller.h"
#include "owgfarend.h"
#include "peerlink.h"
#include "privatenetns.h"
#include "servicemachine.h"
#include "serversmodel.h"
#include "settings.h"
#include "testsupport.h"
#include "tunnelprobe.h"
#include "tunnelserver.h"
#include "vpnconnection.h"
#include "wireguardgo.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QThread>

#include <csignal>
#include <memory>
#include <optional>

namespace {

using testsupport::PeerLink;
namespace probe = testsupport::tunnelprobe;

// The limit of one wait, not of a whole round: bringing up the WireGuard floor waits twice, for
// the device and for the handshake, and each may take up to 20 s. A wait that runs out marks the
// case as failed; the run goes on.
constexpr int upWaitMs = 20000;
// Differs from the device names tunnelLeft() looks for, so that check does not take the floor's
// own device for a leftover of the client's tunnel.
const QString floorDevice = QStringLiteral("wgfloor");
const QString xrayFloorConfig = QStringLiteral("xray-floor.json");
// writeXrayFloorConfig() puts this port into v2ray's configuration and HandMadeXray::bringUp()
// dials it; sharing the constant keeps the two in step.
constexpr quint16 xrayFloorSocksPort = 10818;
// The owg case's relay before the wireguard-go server, and the source of its downloads
// inside the tunnel's far side.
constexpr quint16 owgRelayPort = 51822;
constexpr quint16 downloadPort = 5201;
const QHostAddress downloadAddress(QStringLiteral("10.8.0.1"));

// An owg server's parameters as a provider hands them out: every part of the wire form.
QList<std::pair<QString, QString>> owgBenchParams()
{
    // This one list is written into the client's row by owgConfiguration() and handed to the relay
    // by startOwgFarEnd(), so both ends hold the same values. A value changed here changes on both
    // sides; one changed at a single end would leave them speaking different forms.
    return {{"Jc", "4"},
            {"Jmin", "40"},
            {"Jmax", "70"},
            {"S1", "52"},
            {"S2", "52"},
            {"S3", "20"},
            {"S4", "16"},
            {"H1", "1000000-1000999"},
            {"H2", "2000000-2000999"},
            {"H3", "3000000-3000999"},
            {"H4", "4000000-4099999"},
            {"I1", "<b 0xc0ffee><r 30>"},
            {"HeaderProtectionKey", QString::fromLatin1(QByteArray(32, 'h').toBase64())}};
}

// The connection log's timeline of the last project round: "<ms> <step>" lines.
QMutex timelineMutex;
// Guarded by timelineMutex, because messages arrive on whichever thread logs them, the
// connection's own thread included, while the main thread reads and clears the list.
QStringList timeline;
QtMessageHandler previousHandler = nullptr;

// Sits in front of the handler main() installed. Each message is still passed on, so main's filter
// keeps deciding what reaches stderr; the timeline lines are copied on the way.
void recordTimeline(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    // The tag is 10 characters long and mid(11) also drops the one separator after it.
    // timelineSteps() matches from the start of the entry, so the digits of the time must come
    // first in what is stored.
    if (message.startsWith(QLatin1String("[TIMELINE]"))) {
        QMutexLocker lock(&timelineMutex);
        timeline.append(message.mid(11));
    }
    // The lock ended with the block above, so the next handler runs without the mutex held. The
    // pointer is null until setUp() has stored what qInstallMessageHandler() returned.
    if (previousHandler)
        previousHandler(type, context, message);
}

// The gaps between the steps of the last timeline: where the time went.
QString timelineSteps()
{
    // Turns times counted from one common start into gaps. Entries "12ms a" and "40ms b" give "a
    // +12, b +28": the first gap is counted from 0, the others from the entry before. An entry
    // that does not begin with a time is passed over and leaves the reference point as it was.
    QMutexLocker lock(&timelineMutex);
    QStringList steps;
    qint64 last = 0;
    static const QRegularExpression line(QStringLiteral("^(\\d+)ms (\\S+)"));
    for (const QString &entry : std::as_const(timeline)) {
        const QRegularExpressionMatch match = line.match(entry);
        if (!match.hasMatch())
            continue;
        const qint64 at = match.captured(1).toLongLong();
        steps << QStringLiteral("%1 +%2").arg(match.captured(2)).arg(at - last);
        last = at;
    }
    return steps.join(QStringLiteral(", "));
}

void clearTimeline()
{
    // Called at the start of every openAndWait(), so what the notes show after the last round
    // begins with that round's opening and holds nothing of earlier ones.
    QMutexLocker lock(&timelineMutex);
    timeline.clear();
}

using Markers = QList<std::pair<QString, QString>>;

// The service's steps of the last project round: for each marker, the first line after the
// round began that holds it, as milliseconds after that start (read from the timestamps
// of the service's log).
QString serviceSteps(const QByteArray &output, qint64 sinceMs, const Markers &markers)
{
    // The Z stays outside the captured group, since the format string used for parsing has no
    // place for it. Lines without a stamp cannot be placed in time and are dropped.
    static const QRegularExpression stamp(QStringLiteral("^\\[(\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3})Z\\]"));
    QList<std::pair<qint64, QString>> lines;
    for (const QByteArray &raw : output.split('\n')) {
        const QString text = QString::fromUtf8(raw);
        const QRegularExpressionMatch match = stamp.match(text);
        if (!match.hasMatch())
            continue;
        // Parsing yields these digits as local time; setTimeSpec() then keeps the digits and
        // declares them UTC, which is what the Z in the log says. Without it each step would be
        // off by the machine's offset from UTC, and the comparison with sinceMs would drop or
        // admit the wrong lines.
        QDateTime at = QDateTime::fromString(match.captured(1), QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
        at.setTimeSpec(Qt::UTC);
        const qint64 ms = at.toMSecsSinceEpoch() - sinceMs;
        // The service's output spans all rounds and cases so far. A negative difference means the
        // line was written before this round's start; a line stamped 35 ms after the start is kept
        // with 35.
        if (ms >= 0)
            lines.append({ms, text});
    }
    // In the order they happen: a marker is looked for after the one found before it; one
    // that never shows is left out.
    QStringList found;
    // Moves on only when a marker is found. A marker without a match leaves it in place, so the
    // markers after it are still searched from the last hit and not from the end of the log.
    qsizetype from = 0;
    for (const auto &[name, marker] : markers) {
        for (qsizetype i = from; i < lines.size(); ++i) {
            if (lines.at(i).second.contains(marker)) {
                found << QStringLiteral("%1 @%2").arg(name).arg(lines.at(i).first);
                from = i + 1;
                break;
            }
        }
    }
    return found.join(QStringLiteral(", "));
}

// The left part is the name printed in the notes, the right part the text searched for in the
// service's log, case included. The order has to be that of the log. If the service words a
// message differently, its step silently disappears from the notes, while the timings stay as they
// are.
const Markers wireGuardMarkers{
    {QStringLiteral("activate"), QStringLiteral("Command received: activate")},
    {QStringLiteral("tunnel service start"), QStringLiteral("Starting the tunnel service")},
    {QStringLiteral("tunnel service up"), QStringLiteral("The tunnel service is up and running")},
    {QStringLiteral("adapter up"), QStringLiteral("Address and MTU set")},
    {QStringLiteral("kill switch"), QStringLiteral("Killswitch on!")},
    {QStringLiteral("DNS"), QStringLiteral("Configuring DNS")},
    {QStringLiteral("activated"), QStringLiteral("Connection status: true")},
    {QStringLiteral("handshake seen"), QStringLiteral("Command received: status")},
};

// Searched from the moment closeConnection() was called, not from the opening, so the lines of the
// same round's connect cannot match.
const Markers disconnectMarkers{
    {QStringLiteral("deactivate"), QStringLiteral("Command received: deactivate")},
    {QStringLiteral("routes"), QStringLiteral("Deleting routes")},
    {QStringLiteral("peer filters off"), QStringLiteral("DATA: errno")},
    {QStringLiteral("kill switch off"), QStringLiteral("Firewall Disabled!")},
    {QStringLiteral("tunnel service stop"), QStringLiteral("The current service is stopped")},
};

// Two log texts stand here twice on purpose. Since the search continues behind the last hit,
// "Killswitch on!" at 40 ms becomes "block" and a later one at 310 ms becomes "kill switch";
// "routeAddList finished" is split the same way into "routes" and "server route". Reordering the
// entries would give the names to the wrong occurrences.
const Markers xrayMarkers{
    {QStringLiteral("block"), QStringLiteral("Killswitch on!")},
    {QStringLiteral("core start"), QStringLiteral("Xray::startXray")},
    {QStringLiteral("core up"), QStringLiteral("started")},
    {QStringLiteral("tun2socks"), QStringLiteral("IpcServerProcess started")},
    {QStringLiteral("DNS"), QStringLiteral("Configuring DNS")},
    {QStringLiteral("kill switch"), QStringLiteral("Killswitch on!")},
    {QStringLiteral("routes"), QStringLiteral("routeAddList finished")},
    {QStringLiteral("peer allowed"), QStringLiteral("Enabling traffic for peer")},
    {QStringLiteral("server route"), QStringLiteral("routeAddList finished")},
};

// The machine every connection case shares, made once on first use: the benchmark's own
// network namespace with the peer behind its link, the service, the client's objects.
class ConnectionRig
{
public:
    // Returns null with the reason in skipped, or the rig with skipped empty. The reason is kept,
    // so after a failed setup the later cases are skipped with the same text at once instead of
    // trying the setup again. The rig stays owned by the static pointer here; callers hold a plain
    // pointer that must not be deleted.
    static ConnectionRig *get(QString *skipped)
    {
        static std::unique_ptr<ConnectionRig> rig;
        static QString failure;
        if (!rig && failure.isEmpty()) {
            rig.reset(new ConnectionRig);
            // Its threads and the service go while the application still stands.
            qAddPostRoutine([] { rig.reset(); });
            // A failed setup destroys the half-built rig right away, so the destructor has to cope
            // with members that were never created. The post routine registered above then finds
            // an empty pointer and does nothing.
            failure = rig->setUp();
            if (!failure.isEmpty())
                rig.reset();
        }
        *skipped = failure;
        return rig.get();
    }

    // Goes from the user of each part to the part itself: the controller before the connection it
    // calls, the connection's thread before the connection, and the programs in the peer's
    // namespace before the tunnel server that owns that namespace. The null checks serve a setup
    // that stopped halfway.
    ~ConnectionRig()
    {
        if (m_controller && m_controller->isConnected())
            closeAndWait();
        m_controller.reset();
        if (m_thread) {
            // quit() only asks the event loop to end; wait() holds until the thread really has.
            // Only then may the connection be destroyed from this thread, since its slots can no
            // longer be running.
            m_thread->quit();
            m_thread->wait();
        }
        m_connection.reset();
        if (m_machine) {
            // Where each step's time went, line by line.
            const QString logFile = qEnvironmentVariable("VELMORIN_BENCH_SERVICE_LOG");
            // Written only when the environment variable names a file, and before the service is
            // stopped, so the lines of the stopping are not in it.
            QFile dump(logFile);
            if (!logFile.isEmpty() && dump.open(QIODevice::WriteOnly))
                dump.write(m_machine->service().output());
            m_machine->service().stop();
        }
        m_xrayServer.stop();
        m_owgRelay.stop();
        m_downloadSource.stop();
        m_tunnelServer.reset();
    }

    // HandMadeWireGuard::bringUp() repeats the address, MTU, allowed range and keepalive of this
    // text. Change both together, or project and floor no longer bring up the same tunnel. The
    // first arg() call fills %1 to %4 in one pass and leaves %5 for the port.
    QString wireGuardConfiguration() const
    {
        const testsupport::TunnelServer &server = *m_tunnelServer;
        return QStringLiteral("[Interface]\nPrivateKey = %1\nAddress = 10.8.0.2/32\nDNS = 10.8.0.1\nMTU = 1380\n\n"
                              "[Peer]\nPublicKey = %2\nPresharedKey = %3\nAllowedIPs = 10.8.0.0/24\n"
                              "Endpoint = %4:%5\nPersistentKeepalive = 25\n")
            .arg(server.clientKeys().privateKey, server.serverKeys().publicKey, server.presharedKey(),
                 PeerLink::peerV4().toString())
            .arg(testsupport::TunnelServer::port);
    }

    // The same row with the owg wire form, to the owg relay before the same server.
    QString owgConfiguration() const
    {
        QString owg;
        for (const auto &[key, value] : owgBenchParams())
            owg += QStringLiteral("%1 = %2\n").arg(key, value);
        QString text = wireGuardConfiguration();
        // Both replacements look for the literal text wireGuardConfiguration() writes. Placing the
        // parameters directly after the MTU line keeps them in the [Interface] section; the second
        // replacement turns the endpoint's port into 51822, so the client talks to the relay. If
        // either line is reworded there, it must be reworded here too.
        text.replace(QStringLiteral("MTU = 1380\n"), QStringLiteral("MTU = 1380\n") + owg);
        text.replace(QStringLiteral(":%1\n").arg(testsupport::TunnelServer::port), QStringLiteral(":%1\n").arg(owgRelayPort));
        return text;
    }

    // The owg relay and the download source, started once.
    QString startOwgFarEnd()
    {
        // The case runs for several sizes and prepares anew for each one. The relay and the source
        // keep running between them, so the second size returns here with the empty string that
        // means success.
        if (m_owgFarEndStarted)
            return {};
        QJsonObject values;
        for (const auto &[key, value] : owgBenchParams())
            values.insert(key, value);
        testsupport::TunnelServer &server = *m_tunnelServer;
        QString error;
        // The relay listens on the address the rows use as their endpoint and passes traffic on to
        // the WireGuard server's port. The keys are base64 text in the configuration, but the
        // relay is given their raw bytes. The || stops at the first of the two that fails, and
        // error then holds its message.
        if (!m_owgRelay.start(server.link().peer(), PeerLink::peerV4(), owgRelayPort, testsupport::TunnelServer::port,
                              owg::WireParams::fromValues(values),
                              QByteArray::fromBase64(server.serverKeys().publicKey.toLatin1()),
                              QByteArray::fromBase64(server.clientKeys().publicKey.toLatin1()), &error)
            || !m_downloadSource.start(server.link().peer(), downloadAddress, downloadPort, &error))
            return error;
        m_owgFarEndStarted = true;
        return {};
    }

    // The hop matches the outbound in writeXrayFloorConfig(): same user, address and port, and no
    // encryption. A change to one belongs in the other as well.
    QString vlessLink() const
    {
        return QStringLiteral("vless://%1@%2:%3?encryption=none&security=none&type=tcp#bench")
            .arg(QLatin1String(testsupport::xrayUserId), PeerLink::peerV4().toString())
            .arg(testsupport::xrayServerPort);
    }

    // Makes the row of that text the chosen one, importing it the first time.
    bool choose(const QString &text)
    {
        // Rows are remembered by their full text, so the connect and disconnect cases of one
        // tunnel share a row, and the throughput case can switch between its two rows every round
        // without importing again. This holds because the same keys give the same text each time.
        int row = m_rows.value(text, -1);
        if (row < 0) {
            ImportController importer(m_servers, m_containers, m_settings);
            if (!importer.extractConfigFromData(text))
                return false;
            importer.importConfig();
            // Takes the row just imported to be the last one. The remembered index stays right as
            // long as rows are only added, as they are here.
            row = m_servers->getServersCount() - 1;
            m_rows.insert(text, row);
        }
        m_servers->setDefaultServerIndex(row);
        m_servers->setProcessedServerIndex(row);
        return true;
    }

    // Returns false both for a reported error and for a timeout. The waiting runs the main
    // thread's event loop, which the controller needs to make progress.
    bool openAndWait()
    {
        clearTimeline();
        // Reset first, because an Error left by an earlier round would otherwise end the wait
        // below at its first check.
        m_lastState = Vpn::Disconnected;
        // Wall-clock time and not an elapsed timer, since serviceSteps() compares it with the
        // timestamps another process wrote into its log.
        m_openStartedMs = QDateTime::currentMSecsSinceEpoch();
        m_controller->openConnection();
        return bench::waitUntil([this] { return m_controller->isConnected() || m_lastState == Vpn::Error; }, upWaitMs)
               && m_controller->isConnected();
    }

    // Until the state is Disconnected and nothing of the tunnel is left: devices, routes,
    // the firewall's table.
    bool closeAndWait()
    {
        m_closeStartedMs = QDateTime::currentMSecsSinceEpoch();
        m_controller->closeConnection();
        return bench::waitUntil(
            [this] {
                // The state is checked first, so the devices and the firewall are probed only once
                // the client reports Disconnected.
                return m_lastState == Vpn::Disconnected && !tunnelLeft();
            },
            upWaitMs);
    }

    // One remaining device or a firewall table that is not empty is enough for true. Without this
    // check the next round could start on the remains of the last tunnel and time their removal
    // too.
    bool tunnelLeft() const
    {
        for (const char *device : {"Velmorin", "tun2"})
            if (!probe::link(QString::fromLatin1(device)).isEmpty())
                return true;
        return !testsupport::firewallTable().isEmpty();
    }

    // The service's steps since the last open, or since the last close.
    QString lastServiceSteps(const Markers &markers, bool sinceClose = false)
    {
        return serviceSteps(m_machine->service().output(), sinceClose ? m_closeStartedMs : m_openStartedMs, markers);
    }

    // The service ends a WireGuard tunnel's service after it reported the tunnel gone; the
    // next connection waits for that, so a round starts only once it is done.
    bool waitForTunnelServiceDeleted(int before)
    {
        // before has to be read ahead of the closing that causes the message. With 3 deletions
        // counted beforehand the wait ends when the 4th appears; read too late, the count would
        // already include it and the wait would run to its limit.
        return bench::waitUntil([this, before] { return tunnelServicesDeleted() > before; }, upWaitMs);
    }
    int tunnelServicesDeleted() { return int(m_machine->service().output().count("Proceeding with the deletion")); }

    testsupport::TunnelServer &tunnelServer() { return *m_tunnelServer; }
    QString path(const QString &name) const { return m_machine->path(name); }

private:
    ConnectionRig() = default;

    // Returns an empty string on success, otherwise the reason the cases print as skipped. The
    // order matters: the namespace is entered before any link, service or thread exists, so that
    // they are created inside it; the machine comes before the configuration files, whose paths it
    // gives, and the tunnel server before v2ray, which runs in its peer namespace.
    QString setUp()
    {
        if (!testsupport::isRoot())
            return QStringLiteral("needs root (network namespaces)");
        for (const char *tool : {"wireguard-go", "wg", "ip", "v2ray", "nft", "dbus-daemon"})
            if (testsupport::findTool(QString::fromLatin1(tool)).isEmpty())
                return QStringLiteral("tool not found: %1").arg(QLatin1String(tool));
        QString error;
        if (!testsupport::makeWireguardSocketFolderPrivate(&error))
            return QStringLiteral("WireGuard socket folder: %1").arg(error);
        if (!testsupport::enterPrivateNetworkNamespace(&error))
            return QStringLiteral("network namespace: %1").arg(error);

        m_machine.emplace(QStringLiteral(VELMORIN_SERVICE_PROGRAM), PeerLink::peerV4().toString());
        if (!m_machine->isValid())
            return m_machine->errorString();
        m_tunnelServer = std::make_unique<testsupport::TunnelServer>();
        if (!m_tunnelServer->isValid())
            return m_tunnelServer->errorString();
        if (!startXrayServer())
            return QStringLiteral("the v2ray server did not start: ") + QString::fromUtf8(m_xrayServer.output());
        if (!writeXrayFloorConfig())
            return QStringLiteral("cannot write the v2ray floor configuration");
        if (!m_machine->start())
            return QStringLiteral("the service did not start: ") + QString::fromUtf8(m_machine->outputTail());

        m_settings = std::make_shared<Settings>();
        m_servers = std::make_shared<ServersModel>(m_settings);
        m_servers->resetModel();
        m_containers = std::make_shared<ContainersModel>();
        m_connection = QSharedPointer<VpnConnection>(new VpnConnection(m_settings));
        m_thread = std::make_unique<QThread>();
        // An object can be moved only by the thread it lives in, so this is done here. From now on
        // its queued slots run on the new thread.
        m_connection->moveToThread(m_thread.get());
        m_thread->start();
        // The direct connection stores the state on the thread that emits it, without waiting for
        // an event loop. That is why m_lastState is atomic: the main thread reads it while
        // waiting.
        QObject::connect(m_connection.data(), &VpnConnection::connectionStateChanged, m_connection.data(),
                         [this](Vpn::ConnectionState state) { m_lastState = state; }, Qt::DirectConnection);
        // The controller holds the models by QSharedPointer: each keeps one share of ours.
        m_controller = std::make_unique<ConnectionController>(
            QSharedPointer<ServersModel>(m_servers.get(), [share = m_servers](ServersModel *) {}),
            QSharedPointer<ContainersModel>(m_containers.get(), [share = m_containers](ContainersModel *) {}),
            m_connection, m_settings);
        // Installed as the last step, when nothing can fail any more, so a rig that was given up
        // leaves main's handler in place.
        previousHandler = qInstallMessageHandler(recordTimeline);
        return {};
    }

    bool startXrayServer()
    {
        QFile configuration(m_machine->path(QStringLiteral("xray-server.json")));
        if (!configuration.open(QIODevice::WriteOnly))
            return false;
        configuration.write(QJsonDocument(testsupport::xrayServerConfiguration()).toJson());
        // Closed explicitly because v2ray reads the file while this function is still running;
        // until then the text could sit in QFile's buffer.
        configuration.close();
        const testsupport::NetworkNamespace &peer = m_tunnelServer->link().peer();
        return m_xrayServer.startAndWaitFor(peer.command(testsupport::findTool(QStringLiteral("v2ray")),
                                                         {QStringLiteral("-config"), configuration.fileName()}),
                                            "started", 10000);
    }

    // The client side of the same VLESS hop, as one would write it for v2ray by hand.
    bool writeXrayFloorConfig()
    {
        QFile configuration(m_machine->path(xrayFloorConfig));
        if (!configuration.open(QIODevice::WriteOnly))
            return false;
        const QJsonObject user{{"id", QLatin1String(testsupport::xrayUserId)}, {"encryption", "none"}};
        configuration.write(QJsonDocument(QJsonObject{
            {"inbounds", QJsonArray{QJsonObject{{"listen", "127.0.0.1"},
                                                {"port", xrayFloorSocksPort},
                                                {"protocol", "socks"},
                                                {"settings", QJsonObject{{"udp", true}}}}}},
            {"outbounds", QJsonArray{QJsonObject{
                              {"protocol", "vless"},
                              {"settings", QJsonObject{{"vnext", QJsonArray{QJsonObject{
                                                                  {"address", PeerLink::peerV4().toString()},
                                                                  {"port", testsupport::xrayServerPort},
                                                                  {"users", QJsonArray{user}}}}}}}}}}}).toJson());
        return true;
    }

    std::optional<testsupport::ServiceMachine> m_machine;
    std::unique_ptr<testsupport::TunnelServer> m_tunnelServer;
    testsupport::BackgroundProgram m_xrayServer;
    bench::OwgRelay m_owgRelay;
    bench::DownloadSource m_downloadSource;
    bool m_owgFarEndStarted = false;
    std::shared_ptr<Settings> m_settings;
    std::shared_ptr<ServersModel> m_servers;
    std::shared_ptr<ContainersModel> m_containers;
    QSharedPointer<VpnConnection> m_connection;
    std::unique_ptr<QThread> m_thread;
    std::unique_ptr<ConnectionController> m_controller;
    // From the configuration text to the row's index in m_servers.
    QHash<QString, int> m_rows;
    std::atomic<Vpn::ConnectionState> m_lastState{Vpn::Disconnected};
    qint64 m_openStartedMs = 0;
    qint64 m_closeStartedMs = 0;
};

// The same WireGuard tunnel by hand: wireguard-go, its key and peer by wg, the address,
// MTU and route by ip, until the first handshake has completed.
class HandMadeWireGuard
{
public:
    explicit HandMadeWireGuard(ConnectionRig *rig) : m_rig(rig) {}

    bool bringUp()
    {
        // With -f wireguard-go stays in the foreground, so the process started here is the one
        // tearDown() sends its signal to, and its end can be seen.
        if (!m_wireguardGo.start({testsupport::findTool(QStringLiteral("wireguard-go")), QStringLiteral("-f"),
                                  floorDevice}))
            return false;
        if (!bench::waitUntil([] { return !probe::link(floorDevice).isEmpty(); }, upWaitMs))
            return false;
        testsupport::TunnelServer &server = m_rig->tunnelServer();
        // wg takes both secrets as names of files and not as arguments.
        const QString keyFile = m_rig->path(QStringLiteral("floor.key"));
        const QString pskFile = m_rig->path(QStringLiteral("floor.psk"));
        if (!writeSecret(keyFile, server.clientKeys().privateKey) || !writeSecret(pskFile, server.presharedKey()))
            return false;
        const QString endpoint = QStringLiteral("%1:%2").arg(PeerLink::peerV4().toString()).arg(testsupport::TunnelServer::port);
        // The && chain stops at the first command that fails. The link has to be up before the
        // route, which the kernel refuses on a device that is down. The keepalive makes WireGuard
        // send on its own; without it nothing would go into this idle tunnel and no handshake
        // would begin.
        const bool configured =
            testsupport::runTool(QStringLiteral("ip"), {"address", "add", "10.8.0.2/32", "dev", floorDevice}).ok()
            && testsupport::runTool(QStringLiteral("ip"), {"link", "set", floorDevice, "mtu", "1380", "up"}).ok()
            && testsupport::runTool(QStringLiteral("wg"),
                                    {"set", floorDevice, "private-key", keyFile, "peer", server.serverKeys().publicKey,
                                     "preshared-key", pskFile, "endpoint", endpoint, "allowed-ips", "10.8.0.0/24",
                                     "persistent-keepalive", "25"})
                   .ok()
            && testsupport::runTool(QStringLiteral("ip"), {"route", "add", "10.8.0.0/24", "dev", floorDevice}).ok();
        return configured && bench::waitUntil([] { return handshakeDone(); }, upWaitMs);
    }

    // The device goes (and its routes with it) and wireguard-go ends.
    bool tearDown()
    {
        // Nothing runs after a bringUp() that failed to start the program; that counts as torn
        // down.
        if (!m_wireguardGo.isRunning())
            return true;
        ::kill(pid_t(m_wireguardGo.processId()), SIGTERM);
        return bench::waitUntil([this] { return !m_wireguardGo.isRunning() && probe::link(floorDevice).isEmpty(); },
                                upWaitMs);
    }

private:
    static bool handshakeDone()
    {
        // wg prints one line per peer: the key, a tab and the time of the last handshake in
        // seconds, 0 while there was none. So "KEY\t0" is false and a positive number is true. If
        // the command fails, the empty output splits into one field, which is false as well, and
        // the caller keeps asking.
        const QByteArray out = testsupport::runTool(QStringLiteral("wg"), {"show", floorDevice, "latest-handshakes"}).out;
        const QList<QByteArray> fields = out.trimmed().split('\t');
        return fields.size() == 2 && fields.at(1).toLongLong() > 0;
    }

    static bool writeSecret(const QString &path, const QString &secret)
    {
        QFile file(path);
        // The permissions are narrowed while the file is still empty, so the secret is not written
        // into a file that others may read.
        if (!file.open(QIODevice::WriteOnly) || !file.setPermissions(QFile::ReadOwner | QFile::WriteOwner))
            return false;
        return file.write(secret.toLatin1() + '\n') > 0;
    }

    ConnectionRig *m_rig;
    testsupport::BackgroundProgram m_wireguardGo;
};

// v2ray with the same hop by hand, until its SOCKS port takes a connection.
class HandMadeXray
{
public:
    explicit HandMadeXray(ConnectionRig *rig) : m_rig(rig) {}

    bool bringUp()
    {
        // Its own word that the inbound listens, then the port itself: a port that took a
        // connection before could still be the last run's.
        if (!m_v2ray.startAndWaitFor({testsupport::findTool(QStringLiteral("v2ray")), QStringLiteral("-config"),
                                      m_rig->path(xrayFloorConfig)},
                                     "started", upWaitMs))
            return false;
        return bench::waitUntil(
            [] {
                // A new socket for each try, closed again on return. Each try blocks for at most
                // 50 ms, so the time limit of waitUntil() is still checked often.
                QTcpSocket socket;
                socket.connectToHost(QHostAddress::LocalHost, xrayFloorSocksPort);
                return socket.waitForConnected(50);
            },
            upWaitMs);
    }

    bool tearDown()
    {
        m_v2ray.stop();
        return !m_v2ray.isRunning();
    }

private:
    ConnectionRig *m_rig;
    testsupport::BackgroundProgram m_v2ray;
};

// Leaves project and floor empty. The runner has to look at skipped before it calls either.
bench::Run skippedRun(const QString &reason)
{
    bench::Run run;
    run.skipped = reason;
    return run;
}

// The flag is set but never cleared, so a single failed round, even the warm-up, marks the whole
// case. The time of a failed round is not taken out of the median: a timeout enters it with about
// 20000 ms, and this note is the hint to distrust the figures.
QString failureNote(const std::shared_ptr<bool> &failed)
{
    return *failed ? QStringLiteral("A ROUND FAILED; ") : QString();
}

// The connect case of one tunnel family: the project's connect against the floor's.
template <typename HandMade>
bench::Run connectRun(const std::function<QString(const ConnectionRig &)> &rowText, const Markers &markers,
                      bool tunnelService)
{
    // The row is chosen once here and stays chosen, as the runner finishes all rounds of one size
    // before it prepares the next. The lambdas share the flag and the hand-made tunnel through
    // shared pointers, because they run after this function has returned.
    QString skipped;
    ConnectionRig *rig = ConnectionRig::get(&skipped);
    if (!rig)
        return skippedRun(skipped);
    if (!rig->choose(rowText(*rig)))
        return skippedRun(QStringLiteral("the row was not imported"));
    auto handMade = std::make_shared<HandMade>(rig);
    auto failed = std::make_shared<bool>(false);
    bench::Run run{
        [rig, failed] {
            if (!rig->openAndWait())
                *failed = true;
        },
        [handMade, failed] {
            if (!handMade->bringUp())
                *failed = true;
        },
        [rig, failed, markers] {
            return failureNote(failed)
                   + QStringLiteral("client: %1; service: %2").arg(timelineSteps(), rig->lastServiceSteps(markers));
        },
    };
    // Project and floor use the same client key and tunnel address against one server, so the
    // client's tunnel must be gone before the floor begins. The count is taken before closing, for
    // the closing itself brings the message that is waited for.
    run.afterProject = [rig, failed, tunnelService] {
        const int deleted = rig->tunnelServicesDeleted();
        if (!rig->closeAndWait() || (tunnelService && !rig->waitForTunnelServiceDeleted(deleted)))
            *failed = true;
    };
    run.afterFloor = [handMade, failed] {
        if (!handMade->tearDown())
            *failed = true;
    };
    return run;
}

// The disconnect case of one tunnel family: each round brings the tunnel up untimed first.
template <typename HandMade>
bench::Run disconnectRun(const std::function<QString(const ConnectionRig &)> &rowText, bool tunnelService)
{
    QString skipped;
    ConnectionRig *rig = ConnectionRig::get(&skipped);
    if (!rig)
        return skippedRun(skipped);
    if (!rig->choose(rowText(*rig)))
        return skippedRun(QStringLiteral("the row was not imported"));
    auto handMade = std::make_shared<HandMade>(rig);
    auto failed = std::make_shared<bool>(false);
    // Shared because two separate lambdas need it: the count is taken before the timed close and
    // compared after it.
    auto deleted = std::make_shared<int>(0);
    bench::Run run{
        [rig, failed] {
            if (!rig->closeAndWait())
                *failed = true;
        },
        [handMade, failed] {
            if (!handMade->tearDown())
                *failed = true;
        },
        [rig, failed] { return failureNote(failed) + QStringLiteral("service: %1").arg(rig->lastServiceSteps(disconnectMarkers, true)); },
    };
    run.beforeProject = [rig, failed, deleted] {
        if (!rig->openAndWait())
            *failed = true;
        *deleted = rig->tunnelServicesDeleted();
    };
    // The end of the tunnel's service is awaited outside the timed part, so the project's figure
    // covers the time until Disconnected with devices and firewall table gone, and not this later
    // step.
    run.afterProject = [rig, failed, deleted, tunnelService] {
        if (tunnelService && !rig->waitForTunnelServiceDeleted(*deleted))
            *failed = true;
    };
    run.beforeFloor = [handMade, failed] {
        if (!handMade->bringUp())
            *failed = true;
    };
    return run;
}

// A download through the tunnel of one row, brought up untimed before it and taken down after.
bench::Run throughputRun(qint64 bytes)
{
    QString skipped;
    ConnectionRig *rig = ConnectionRig::get(&skipped);
    if (!rig)
        return skippedRun(skipped);
    if (const QString error = rig->startOwgFarEnd(); !error.isEmpty())
        return skippedRun(QStringLiteral("the owg far end did not start: ") + error);
    auto failed = std::make_shared<bool>(false);
    auto rates = std::make_shared<std::pair<double, double>>(0, 0);
    // Chooses the row every time, since project and floor both go through the client here and
    // alternate between two rows.
    const auto connectTo = [rig, failed](const QString &text) {
        if (!rig->choose(text) || !rig->openAndWait())
            *failed = true;
    };
    const auto disconnect = [rig, failed] {
        const int deleted = rig->tunnelServicesDeleted();
        if (!rig->closeAndWait() || !rig->waitForTunnelServiceDeleted(deleted))
            *failed = true;
    };
    // The rate is MiB divided by seconds: 32 MiB in 0.25 s give 128 MiB/s. The lower bound of 1 ns
    // keeps the division from meeting a zero. Each round overwrites the rate, so the notes show
    // the last one and not the median.
    const auto timedDownload = [bytes, failed](double *rate) {
        QElapsedTimer clock;
        clock.start();
        if (!bench::download(downloadAddress, downloadPort, bytes))
            *failed = true;
        *rate = double(bytes) / (1024.0 * 1024.0) / (double(qMax<qint64>(clock.nsecsElapsed(), 1)) / 1e9);
    };
    // The floor is no hand-made tunnel in this case but the client's plain WireGuard row, so the
    // ratio shows what the owg form costs and not what the client adds.
    bench::Run run{
        [timedDownload, rates] { timedDownload(&rates->first); },
        [timedDownload, rates] { timedDownload(&rates->second); },
        [failed, rates] {
            return failureNote(failed)
                   + QStringLiteral("last rounds: owg %1 MiB/s, WireGuard %2 MiB/s").arg(rates->first, 0, 'f', 0).arg(rates->second, 0, 'f', 0);
        },
    };
    run.beforeProject = [rig, connectTo] { connectTo(rig->owgConfiguration()); };
    run.afterProject = disconnect;
    run.beforeFloor = [rig, connectTo] { connectTo(rig->wireGuardConfiguration()); };
    run.afterFloor = disconnect;
    return run;
}

} // namespace

VELMORIN_BENCH_CASE(owgThroughput, "a download of <size> MiB through an owg row's tunnel (openConnection; the service's tunnel library behind its owg layer; an owg relay before the wireguard-go server)",
                    "the same download through the plain WireGuard row's tunnel to the same server", {32, 128})
{
    // Converted before multiplying, so the product is computed in 64 bits; as an int it would
    // overflow from 2048 MiB on. Size 32 becomes 33554432 bytes.
    return throughputRun(qint64(size) * 1024 * 1024);
}

// The single size 1 gives the case one line in the table; the body does not use it. The same holds
// for the other connect and disconnect cases.
VELMORIN_BENCH_CASE(wireguardConnect, "openConnection on a stored WireGuard row until Connected (service, daemon, wireguard-go, peer in a namespace)",
                    "wireguard-go + wg set + ip by hand until the first handshake", {1})
{
    return connectRun<HandMadeWireGuard>(&ConnectionRig::wireGuardConfiguration, wireGuardMarkers, true);
}

VELMORIN_BENCH_CASE(xrayConnect, "openConnection on a stored VLESS row until Connected (service, v2ray as the core, tun2socks)",
                    "v2ray with the same hop by hand until its SOCKS port accepts", {1})
{
    // The last argument is false because the deletion message belongs to WireGuard's tunnel
    // service. Waiting for it here would use up the full limit and mark the round as failed.
    return connectRun<HandMadeXray>(&ConnectionRig::vlessLink, xrayMarkers, false);
}

VELMORIN_BENCH_CASE(wireguardDisconnect, "closeConnection on a WireGuard tunnel until Disconnected with devices, routes and filters gone",
                    "ending wireguard-go by hand until its device and routes are gone", {1})
{
    // Uses the same text as wireguardConnect, so choose() finds the row already imported if that
    // case ran before, and imports it if the filter left that case out.
    return disconnectRun<HandMadeWireGuard>(&ConnectionRig::wireGuardConfiguration, true);
}
