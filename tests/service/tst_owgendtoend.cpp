// An owg row end to end: the client's own connection object connects through the real
// velmorin-service program (started as the README starts it) in this test's network namespace,
// its tunnel library behind its owg layer; the server is an independent owg relay in Python
// (tests/support/owgrelay.py) in front of a wireguard-go in a peer namespace. The relay's log,
// nftables counters on the peer's uplink, ping, curl and the checksum of a large download judge.

#include "owgserver.h"
#include "sanitizer.h"
#include "privatenetns.h"
#include "servicemachine.h"
#include "settingskeyring.h"
#include "testsupport.h"
#include "tunnelprobe.h"
#include "tunnelserver.h"
#include "vpnconnection.h"
#include "wireguardgo.h"

#include <QCryptographicHash>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <optional>

#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace probe = testsupport::tunnelprobe;
using qelv::DockerContainer;
using testsupport::childrenNamed;
using testsupport::OwgServer;
using testsupport::PeerLink;
using testsupport::TunnelServer;

namespace {

const QString program = QStringLiteral(VELMORIN_SERVICE_PROGRAM);
const QString tunnel = QStringLiteral("Velmorin");
const QString controlSocket = QStringLiteral("/var/run/wireguard/Velmorin.sock");
constexpr int upWaitMs = 20000;
constexpr quint16 httpPort = 8080;
constexpr qint64 bulkSize = 100 * 1024 * 1024;

// The wire form both ends are set to: every part of it in use, each type range far from the
// standard types, prefixes long enough for header protection.
QJsonObject owgParams()
{
    return QJsonObject{{"Jc", "3"},
                       {"Jmin", "40"},
                       {"Jmax", "90"},
                       {"S1", "24"},
                       {"S2", "16"},
                       {"S3", "20"},
                       {"S4", "14"},
                       {"H1", "1000000-1000999"},
                       {"H2", "2000000-2000999"},
                       {"H3", "3000000"},
                       {"H4", "4000000-4099999"},
                       {"I1", "<b 0xf00dbabe><r 12>"},
                       {"I2", "<rc 8><t>"},
                       {"HeaderProtectionKey", QString::fromLatin1(QByteArray(32, 'k').toBase64())}};
}

// The owg row's configuration as the connection engine hands it on, to the server's port.
QJsonObject owgRow(const TunnelServer &server, quint16 port)
{
    QJsonObject section{{"client_priv_key", server.clientKeys().privateKey},
                        {"client_ip", "10.8.0.2"},
                        {"server_pub_key", server.serverKeys().publicKey},
                        {"psk_key", server.presharedKey()},
                        {"hostName", PeerLink::peerV4().toString()},
                        {"mtu", "1380"},
                        {"port", port},
                        {"allowed_ips", QJsonArray{"10.8.0.0/24"}}};
    const QJsonObject params = owgParams();
    for (auto it = params.begin(); it != params.end(); ++it)
        section.insert(it.key(), it.value());
    QJsonObject row = testsupport::wireguardRunnerConfiguration(section, PeerLink::peerV4().toString(), "10.8.0.1",
                                                                "10.8.0.1");
    row.remove("wireguard_config_data");
    row.insert("protocol", "owg");
    row.insert("owg_config_data", section);
    return row;
}

// The process that serves the tunnel's control pipe, 0 when none does.
qint64 controlPipeProcess()
{
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    qstrncpy(address.sun_path, QFile::encodeName(controlSocket).constData(), sizeof address.sun_path);
    ucred peer{};
    socklen_t size = sizeof peer;
    const bool served = fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0
                        && getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) == 0;
    if (fd >= 0)
        close(fd);
    return served ? peer.pid : 0;
}

// The image of that process.
QString controlPipeServer()
{
    const qint64 process = controlPipeProcess();
    return process ? testsupport::processImageName(process) : QString();
}

// The service's nftables table with what changes from one connection to the next (rule
// handles, filter ids) left out: the filters themselves, in order.
QStringList firewallRules()
{
    const testsupport::ProgramResult listed =
        testsupport::runTool(QStringLiteral("nft"), {"-j", "list", "table", "inet", "velmorin"});
    QStringList rules;
    static const QRegularExpression filterId(QStringLiteral("\"filter \\d+\""));
    for (const QJsonValue &entry : QJsonDocument::fromJson(listed.out).object().value("nftables").toArray()) {
        QJsonObject rule = entry.toObject().value("rule").toObject();
        if (rule.isEmpty())
            continue;
        rule.remove("handle");
        rules << QString::fromUtf8(QJsonDocument(rule).toJson(QJsonDocument::Compact)).replace(filterId, "\"filter\"");
    }
    return rules;
}

// "latest-handshakes" of the server's interface (the socket folder holds the client's too).
QString serverHandshakes(TunnelServer &server)
{
    QByteArray out;
    server.link().peer().execute(testsupport::findTool("wg"), {"show", "all", "latest-handshakes"}, &out);
    return QString::fromUtf8(out).split(u'\n').filter(QRegularExpression("^vws")).join(u'\n');
}

} // namespace

class TestOwgEndToEnd : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();
    void plainRowKeepsTheDirectPath();
    void owgRowAgainstAPlainServerFails();
    void owgRowThroughTheRelay();
    void aFailureOfTheLayerIsTheTunnelsFailure();

private:
    struct Attempt
    {
        std::unique_ptr<VpnConnection> connection;
        QList<Vpn::ConnectionState> states;
    };
    Attempt &connectRow(DockerContainer container, const QJsonObject &configuration);
    void disconnect();

    std::optional<testsupport::ServiceMachine> m_machine;
    std::unique_ptr<TunnelServer> m_tunnelServer;
    std::unique_ptr<OwgServer> m_owgServer;
    testsupport::BackgroundProgram m_httpServer;
    QTemporaryDir m_files;
    QByteArray m_bulkChecksum;
    QStringList m_plainFirewall;
    std::shared_ptr<Settings> m_settings;
    std::unique_ptr<Attempt> m_attempt;
};

void TestOwgEndToEnd::initTestCase()
{
    VELMORIN_REQUIRE_WIREGUARD_GO();
    VELMORIN_REQUIRE_TOOL("python3");
    VELMORIN_REQUIRE_TOOL("nft");
    VELMORIN_REQUIRE_TOOL("ping");
    VELMORIN_REQUIRE_TOOL("curl");
    VELMORIN_REQUIRE_TOOL("dbus-daemon");
    VELMORIN_MAKE_WIREGUARD_SOCKET_FOLDER_PRIVATE();
    VELMORIN_ENTER_PRIVATE_NETNS();

    m_machine.emplace(program, PeerLink::peerV4().toString());
    QVERIFY2(m_machine->isValid(), qPrintable(m_machine->errorString()));
    m_tunnelServer = std::make_unique<TunnelServer>();
    QVERIFY2(m_tunnelServer->isValid(), qPrintable(m_tunnelServer->errorString()));
    m_owgServer = std::make_unique<OwgServer>(*m_tunnelServer, owgParams());
    QVERIFY2(m_owgServer->isValid(), qPrintable(m_owgServer->errorString()));

    // A large file of random bytes on a web server inside the tunnel's far end.
    QVERIFY(m_files.isValid());
    QFile bulk(m_files.filePath("bulk.bin"));
    QVERIFY(bulk.open(QIODevice::WriteOnly));
    QCryptographicHash hash(QCryptographicHash::Sha256);
    QByteArray block(1024 * 1024, '\0');
    for (qint64 written = 0; written < bulkSize; written += block.size()) {
        QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(block.data()), block.size() / 4);
        hash.addData(block);
        QCOMPARE(bulk.write(block), block.size());
    }
    bulk.close();
    m_bulkChecksum = hash.result().toHex();
    QFile page(m_files.filePath("page.txt"));
    QVERIFY(page.open(QIODevice::WriteOnly) && page.write("through the owg tunnel\n") > 0);
    page.close();
    QVERIFY2(m_httpServer.startAndWaitFor(m_tunnelServer->link().peer().command(
                                              testsupport::findTool("python3"),
                                              {"-m", "http.server", QString::number(httpPort), "--bind", "10.8.0.1",
                                               "--directory", m_files.path()}),
                                          "Serving HTTP", 30000),
             m_httpServer.output().constData());

    testsupport::useOwnSettingsKeyring("owgendtoend");
    m_settings = std::make_shared<Settings>();
    QVERIFY2(m_machine->start(), m_machine->service().output().constData());
}

void TestOwgEndToEnd::cleanupTestCase()
{
    if (m_machine)
        m_machine->service().stop();
    m_settings.reset();
    testsupport::removeSettingsKeyringEntries();
    m_httpServer.stop();
    m_owgServer.reset();
    m_tunnelServer.reset();
}

void TestOwgEndToEnd::init()
{
    m_settings->setKillSwitchEnabled(true);
    QCOMPARE(testsupport::firewallTable(), (QMap<QString, QStringList>{}));
}

void TestOwgEndToEnd::cleanup()
{
    // A case that failed half-way still leaves no tunnel to the next.
    if (m_attempt)
        disconnect();
}

TestOwgEndToEnd::Attempt &TestOwgEndToEnd::connectRow(DockerContainer container, const QJsonObject &configuration)
{
    m_attempt = std::make_unique<Attempt>();
    Attempt *attempt = m_attempt.get();
    attempt->connection = std::make_unique<VpnConnection>(m_settings);
    connect(attempt->connection.get(), &VpnConnection::connectionStateChanged, this,
            [states = &attempt->states](Vpn::ConnectionState state) { *states << state; });
    ServerCredentials credentials;
    credentials.hostName = PeerLink::peerV4().toString();
    attempt->connection->connectToVpn(0, credentials, container, configuration);
    return *attempt;
}

void TestOwgEndToEnd::disconnect()
{
    const std::unique_ptr<Attempt> attempt = std::move(m_attempt);
    // A connection its tunnel ended has reported its end already; the user's disconnect then
    // only lifts the kill switch.
    const bool ended = attempt->states.endsWith(Vpn::Disconnected) || attempt->states.endsWith(Vpn::Error);
    attempt->connection->disconnectFromVpn();
    if (!ended)
        QTRY_VERIFY_WITH_TIMEOUT(attempt->states.endsWith(Vpn::Disconnected), upWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(probe::link(tunnel).isEmpty(), 5000);
    QTRY_COMPARE_WITH_TIMEOUT(testsupport::firewallTable(), (QMap<QString, QStringList>{}), 5000);
    QTRY_VERIFY_WITH_TIMEOUT(childrenNamed(m_machine->service().processId(), "wireguard-go").isEmpty(), 5000);
    // Nothing of the tunnel's sockets stays: neither its pipe nor wireguard-go's own.
    const auto leftSockets = [] {
        return QDir("/var/run/wireguard")
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)
            .filter(QRegularExpression("Velmorin"));
    };
    QTRY_VERIFY2_WITH_TIMEOUT(leftSockets().isEmpty(), qPrintable(leftSockets().join(' ')), 5000);
}

void TestOwgEndToEnd::plainRowKeepsTheDirectPath()
{
    Attempt *attempt = &connectRow(DockerContainer::WireGuard, testsupport::wireguardRow(*m_tunnelServer, {"10.8.0.0/24"}));
    QTRY_VERIFY2_WITH_TIMEOUT(attempt->states.contains(Vpn::Connected) || attempt->states.contains(Vpn::Error),
                              m_machine->outputTail().constData(), upWaitMs);
    QVERIFY2(!attempt->states.contains(Vpn::Error), m_machine->outputTail().constData());
    // Without owg keys wireguard-go serves the tunnel's pipe itself: no layer between.
    QCOMPARE(controlPipeServer(), QStringLiteral("wireguard-go"));
    QVERIFY(testsupport::runTool("ping", {"-c", "1", "-W", "2", "10.8.0.1"}).ok());
    m_plainFirewall = firewallRules();
    QVERIFY(!m_plainFirewall.isEmpty());
    disconnect();
}

void TestOwgEndToEnd::owgRowAgainstAPlainServerFails()
{
    const QString handshakesBefore = serverHandshakes(*m_tunnelServer);
    QVERIFY(m_owgServer->resetWireCounts());
    Attempt *attempt = &connectRow(DockerContainer::Owg, owgRow(*m_tunnelServer, TunnelServer::port));
    // Two initiations, each after its two special packets and three junk datagrams, have
    // reached wireguard-go directly; it took none of them.
    QTRY_VERIFY2_WITH_TIMEOUT(m_owgServer->wireCounts().toWireguardGo >= 2 * 6, m_machine->outputTail().constData(),
                              upWaitMs);
    QVERIFY(!attempt->states.contains(Vpn::Connected));
    QCOMPARE(serverHandshakes(*m_tunnelServer), handshakesBefore);
    disconnect();
}

void TestOwgEndToEnd::owgRowThroughTheRelay()
{
    QVERIFY(m_owgServer->resetWireCounts());
    Attempt *attempt = &connectRow(DockerContainer::Owg, owgRow(*m_tunnelServer, OwgServer::relayPort));
    QTRY_VERIFY2_WITH_TIMEOUT(attempt->states.contains(Vpn::Connected) || attempt->states.contains(Vpn::Error),
                              qPrintable(QString::fromUtf8(m_machine->outputTail()) + m_owgServer->output()), upWaitMs);
    QVERIFY2(!attempt->states.contains(Vpn::Error), m_machine->outputTail().constData());

    // The tunnel's own process serves the pipe: the layer stands in front of wireguard-go.
    QCOMPARE(controlPipeServer(), QStringLiteral("velmorin-service"));
    // The kill switch lets the layer's socket out as it lets wireguard-go's: the same filters.
    QCOMPARE(firewallRules(), m_plainFirewall);

    QVERIFY(testsupport::runTool("ping", {"-c", "3", "-W", "2", "10.8.0.1"}).ok());
    const testsupport::ProgramResult page =
        testsupport::runTool("curl", {"-s", "--max-time", "20", QStringLiteral("http://10.8.0.1:%1/page.txt").arg(httpPort)});
    QCOMPARE(page.out, QByteArray("through the owg tunnel\n"));
    const QString downloaded = m_files.filePath("downloaded.bin");
    const testsupport::ProgramResult bulk = testsupport::runTool(
        "curl", {"-s", "--max-time", "240", "-o", downloaded, QStringLiteral("http://10.8.0.1:%1/bulk.bin").arg(httpPort)},
        {}, 250000);
    QVERIFY2(bulk.ok(), bulk.err.constData());
    QFile received(downloaded);
    QVERIFY(received.open(QIODevice::ReadOnly));
    QCOMPARE(received.size(), bulkSize);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    QVERIFY(hash.addData(&received));
    QCOMPARE(hash.result().toHex(), m_bulkChecksum);
    received.remove();

    // On the server's uplink: no datagram begins with a standard WireGuard message type.
    const OwgServer::WireCounts wire = m_owgServer->wireCounts();
    QVERIFY2(wire.toRelay > 10000 && wire.fromRelay > 10000,
             qPrintable(QStringLiteral("%1 %2").arg(wire.toRelay).arg(wire.fromRelay)));
    QCOMPARE(wire.standardTypes, 0);

    // What the relay read off the wire: each initiation after the special packets in order,
    // then three junk datagrams of 40 to 90 bytes, of a type in H1; transport data of H4.
    const QString relayLog = m_owgServer->output();
    static const QRegularExpression initiation(QStringLiteral("^initiation type=(\\d+) prefix=24 lead=(.*)$"),
                                               QRegularExpression::MultilineOption);
    const QRegularExpressionMatch first = initiation.match(relayLog);
    QVERIFY2(first.hasMatch(), qPrintable(relayLog));
    const quint32 type = first.captured(1).toUInt();
    QVERIFY2(type >= 1000000 && type <= 1000999, qPrintable(relayLog));
    const QStringList lead = first.captured(2).split(u',');
    QCOMPARE(lead.size(), 5);
    QCOMPARE(lead.mid(0, 2), (QStringList{"special1", "special2"}));
    for (const QString &junk : lead.mid(2)) {
        QVERIFY2(junk.startsWith("junk:"), qPrintable(relayLog));
        const int size = junk.mid(5).toInt();
        QVERIFY2(size >= 40 && size <= 90, qPrintable(junk));
    }
    static const QRegularExpression response(QStringLiteral("^sent response type=(\\d+) prefix=16$"),
                                             QRegularExpression::MultilineOption);
    const QRegularExpressionMatch answer = response.match(relayLog);
    QVERIFY2(answer.hasMatch(), qPrintable(relayLog));
    QVERIFY(answer.captured(1).toUInt() >= 2000000 && answer.captured(1).toUInt() <= 2000999);
    const QJsonObject stats = m_owgServer->stats();
    QVERIFY2(stats.value("from_client").toObject().value("transport").toInteger() > 10000,
             QJsonDocument(stats).toJson().constData());
    const QJsonArray transportTypes = stats.value("client_types").toObject().value("transport").toArray();
    QVERIFY(transportTypes.at(0).toInteger() >= 4000000 && transportTypes.at(1).toInteger() <= 4099999);
    QVERIFY2(transportTypes.at(1).toInteger() > transportTypes.at(0).toInteger(), "types are drawn, not fixed");
    QCOMPARE(stats.value("other").toInteger(), 0);

    disconnect();
}

void TestOwgEndToEnd::aFailureOfTheLayerIsTheTunnelsFailure()
{
    // The tunnel's process ends its device thread after the failure, with no descriptor free.
    if (testsupport::vptrCheckNeedsDescriptors())
        QSKIP("The tunnel's process is left without free descriptors, where the undefined-behaviour "
              "sanitizer's vptr check, which needs a pipe, ends it before its teardown");
    Attempt *attempt = &connectRow(DockerContainer::Owg, owgRow(*m_tunnelServer, OwgServer::relayPort));
    QTRY_VERIFY2_WITH_TIMEOUT(attempt->states.contains(Vpn::Connected), m_machine->outputTail().constData(), upWaitMs);
    const qint64 child = controlPipeProcess();
    QCOMPARE(testsupport::processImageName(child), QStringLiteral("velmorin-service"));

    // The tunnel's process runs out of descriptors, so the layer cannot relay the next peer.
    const int free = testsupport::lowestFreeDescriptor(child);
    QVERIFY(free >= 0);
    const rlimit limit{rlim_t(free) + 1, rlim_t(free) + 1};
    QCOMPARE(prlimit(pid_t(child), RLIMIT_NOFILE, &limit, nullptr), 0);
    const testsupport::ProgramResult set = testsupport::runTool(
        "wg", {"set", tunnel, "peer", testsupport::generateWireguardKeys().publicKey, "endpoint", "10.77.0.3:51820"});
    QVERIFY(!set.ok());

    // The tunnel ends; the service takes it for the tunnel's failure, not for a disconnect the
    // user asked for: the kill switch keeps blocking.
    QTRY_VERIFY_WITH_TIMEOUT(!testsupport::processIsAlive(child), upWaitMs);
    QTRY_VERIFY2_WITH_TIMEOUT(m_machine->service().output().contains("The owg layer failed"),
                              m_machine->outputTail().constData(), upWaitMs);
    QTRY_VERIFY2_WITH_TIMEOUT(attempt->states.contains(Vpn::Error) || attempt->states.endsWith(Vpn::Disconnected),
                              m_machine->outputTail().constData(), upWaitMs);
    QVERIFY2(!testsupport::firewallTable().isEmpty(), m_machine->outputTail().constData());
    QVERIFY(!testsupport::runTool("ping", {"-c", "1", "-W", "1", PeerLink::otherPeerV4().toString()}).ok());
    disconnect();
}

QTEST_GUILESS_MAIN(TestOwgEndToEnd)
#include "tst_owgendtoend.moc"
