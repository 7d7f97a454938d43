// Xray connections carry the user's traffic, end to end: the connection controller on an
// imported row (VLESS, VMess), its connection object on a thread of its own, and the real
// velmorin-service with the Xray core and tun2socks, in this test's network namespace (the
// client: uplink vlink0 10.77.0.1 / fd77::1, default routes via the server). Three
// namespaces:
// - the client's (here);
// - the server's: v2ray with a VLESS (443) and a VMess (8443) inbound at 10.77.0.2, going
//   straight out to the outside by vout0 (198.51.100.1 / 2001:db8:66::1);
// - the outside: 198.51.100.2 / 2001:db8:66::2 with an HTTP server, a UDP echo, and a DNS
//   server at 198.51.100.53, the system's DNS server while connected.
// nft counters at the outside's ingress tell what came from the server (through the tunnel)
// and what came from the client's uplink address (a leak); the kill switch's own table is
// sampled while tunnels end and start again.

#include "connectioncontroller.h"
#include "containersmodel.h"
#include "importcontroller.h"
#include "messagelog.h"
#include "privatenetns.h"
#include "servicemachine.h"
#include "serversmodel.h"
#include "settings.h"
#include "settingskeyring.h"
#include "testsupport.h"
#include "tunnelprobe.h"
#include "vpnconnection.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QUdpSocket>

#include <nftables/libnftables.h>

#include <atomic>
#include <csignal>
#include <memory>
#include <optional>
#include <thread>

#include <unistd.h>

namespace probe = testsupport::tunnelprobe;
using testsupport::firewallTable;
using testsupport::NetworkNamespace;
using testsupport::PeerLink;

namespace {

const QString program = QStringLiteral(VELMORIN_SERVICE_PROGRAM);
constexpr int upWaitMs = 30000;
const QHostAddress outsideV4(QStringLiteral("198.51.100.2"));
const QHostAddress outsideV6(QStringLiteral("2001:db8:66::2"));
const QHostAddress serverExit(QStringLiteral("198.51.100.1"));
const QHostAddress resolver(QStringLiteral("198.51.100.53"));
constexpr quint16 httpPort = 80;
constexpr quint16 echoPort = 7001;
// The liveness probes' target: it answers whatever it is sent, as a TLS server answers a hello.
constexpr quint16 answeringPort = 443;
constexpr quint16 probePort = 7002;
constexpr quint16 vmessPort = 8443;
// Where the server has nothing listening: a row whose server does not answer.
constexpr quint16 silentPort = 9443;
const QString answeredName = QStringLiteral("velmorin.test");
const QHostAddress answeredAddress(QStringLiteral("203.0.113.7"));
constexpr qint64 bulkSize = 200LL * 1024 * 1024;

QString vlessLink(quint16 port)
{
    return QStringLiteral("vless://%1@%2:%3?encryption=none&security=none&type=tcp#vless-%3")
        .arg(QLatin1String(testsupport::xrayUserId), PeerLink::peerV4().toString())
        .arg(port);
}

QString vmessLink()
{
    const QJsonObject vmess{{"v", "2"},  {"ps", "vmess"},   {"add", PeerLink::peerV4().toString()},
                            {"port", QString::number(vmessPort)},
                            {"id", QLatin1String(testsupport::xrayUserId)},
                            {"aid", "0"}, {"net", "tcp"}, {"type", "none"}, {"tls", ""}};
    return QStringLiteral("vmess://")
           + QString::fromLatin1(QJsonDocument(vmess).toJson(QJsonDocument::Compact).toBase64());
}

QJsonObject serverConfiguration()
{
    const QJsonObject client{{"id", QLatin1String(testsupport::xrayUserId)}};
    return QJsonObject{
        {"inbounds",
         QJsonArray{QJsonObject{{"listen", PeerLink::peerV4().toString()},
                                {"port", testsupport::xrayServerPort},
                                {"protocol", "vless"},
                                {"settings", QJsonObject{{"clients", QJsonArray{client}}, {"decryption", "none"}}}},
                    QJsonObject{{"listen", PeerLink::peerV4().toString()},
                                {"port", vmessPort},
                                {"protocol", "vmess"},
                                {"settings", QJsonObject{{"clients", QJsonArray{QJsonObject{
                                                              {"id", QLatin1String(testsupport::xrayUserId)},
                                                              {"alterId", 0}}}}}}}}},
        {"outbounds", QJsonArray{QJsonObject{{"protocol", "freedom"}}}}};
}

// One DNS query for the name, type A.
QByteArray dnsQuery(const QString &name)
{
    QByteArray query = QByteArray::fromHex("5a5a01000001000000000000");
    for (const QString &label : name.split(u'.')) {
        query += char(label.size());
        query += label.toLatin1();
    }
    query += char(0);
    query += QByteArray::fromHex("00010001");
    return query;
}

// The first A record of an answer; null when there is none.
QHostAddress firstAddress(const QByteArray &answer)
{
    if (answer.size() < 12 || quint8(answer.at(3) & 0x0f) != 0)
        return {};
    qsizetype at = 12;
    while (at < answer.size() && answer.at(at) != 0)
        at += 1 + quint8(answer.at(at));
    at += 1 + 4;
    const int answers = quint8(answer.at(6)) << 8 | quint8(answer.at(7));
    for (int i = 0; i < answers && at + 12 <= answer.size(); ++i) {
        at += (quint8(answer.at(at)) & 0xc0) ? 2 : 0; // a pointer to the question's name
        const int type = quint8(answer.at(at)) << 8 | quint8(answer.at(at + 1));
        const int length = quint8(answer.at(at + 8)) << 8 | quint8(answer.at(at + 9));
        at += 10;
        if (type == 1 && length == 4 && at + 4 <= answer.size())
            return QHostAddress(quint32(quint8(answer.at(at))) << 24 | quint32(quint8(answer.at(at + 1))) << 16
                                | quint32(quint8(answer.at(at + 2))) << 8 | quint32(quint8(answer.at(at + 3))));
        at += length;
    }
    return {};
}

// What a datagram sent from here to that address gets back within the wait.
QByteArray exchangeDatagram(const QHostAddress &to, quint16 port, const QByteArray &datagram)
{
    QUdpSocket socket;
    if (!socket.bind(to.protocol() == QAbstractSocket::IPv6Protocol ? QHostAddress::AnyIPv6 : QHostAddress::AnyIPv4))
        return {};
    socket.writeDatagram(datagram, to, port);
    if (!socket.waitForReadyRead(5000))
        return {};
    QByteArray answer(int(socket.pendingDatagramSize()), Qt::Uninitialized);
    socket.readDatagram(answer.data(), answer.size());
    return answer;
}

QString runNft(const NetworkNamespace &in, const QString &script)
{
    QTemporaryFile file;
    if (!file.open() || file.write(script.toUtf8()) <= 0 || !file.flush())
        return QStringLiteral("cannot write the nft script");
    QByteArray errors;
    return in.execute(QStringLiteral("nft"), {"-f", file.fileName()}, nullptr, &errors) == 0 ? QString()
                                                                                            : QString::fromUtf8(errors);
}

// The outside's ingress counters: what came through the tunnel (from the server's address)
// and what came from the client's uplink addresses.
const QString outsideCounting = QStringLiteral(
    "add table inet xraywatch\ndelete table inet xraywatch\n"
    "table inet xraywatch {\n  chain watch {\n    type filter hook prerouting priority -400; policy accept;\n"
    "    ip saddr 10.77.0.1 counter comment \"uplink\"\n"
    "    ip6 saddr fd77::1 counter comment \"uplink\"\n"
    "    ip saddr 198.51.100.1 counter comment \"tunnel\"\n"
    "    ip6 saddr 2001:db8:66::1 counter comment \"tunnel\"\n  }\n}\n");

// The chains of the kill switch's table as nft prints them; empty when there is none.
class RulesetReader
{
public:
    RulesetReader() : m_context(nft_ctx_new(NFT_CTX_DEFAULT))
    {
        nft_ctx_buffer_output(m_context);
        nft_ctx_buffer_error(m_context);
    }
    ~RulesetReader() { nft_ctx_free(m_context); }
    RulesetReader(const RulesetReader &) = delete;
    RulesetReader &operator=(const RulesetReader &) = delete;

    QString table()
    {
        if (nft_run_cmd_from_buffer(m_context, "list table inet velmorin") != 0)
            return {};
        return QString::fromUtf8(nft_ctx_get_output_buffer(m_context));
    }

private:
    nft_ctx *m_context;
};

// One reading from a context of its own: a context's cache, refreshed while the table is
// replaced, can list a table that never was.
QString readTable()
{
    RulesetReader reader;
    return reader.table();
}

// How many rules of the table send every IPv4 address its way out to be refused: the
// block-all and a tunnel's blocked ranges look the same there.
int blockEverythingRules(const QString &table)
{
    int count = 0;
    for (const QString &line : table.split(u'\n'))
        if (line.contains(QLatin1String("ip daddr 0.0.0.0-255.255.255.255")) && line.contains(QLatin1String("goto")))
            ++count;
    return count;
}

// Reads the table over and over on a thread of its own while a tunnel ends and starts,
// counting the readings in which nothing stopped the uplink: no table, or no rule blocking
// every address.
class OpenMomentWatch
{
public:
    OpenMomentWatch()
    {
        m_thread = std::thread([this] {
            while (!m_stop) {
                const QString table = readTable();
                ++m_readings;
                if (blockEverythingRules(table) == 0 && m_open++ == 0)
                    m_firstOpen = table.isEmpty() ? QStringLiteral("(no table)") : table;
            }
        });
    }
    ~OpenMomentWatch() { stop(); }
    void stop()
    {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }
    int readings() const { return m_readings; }
    int open() const { return m_open; }
    // The first reading in which nothing blocked, read after stop().
    QString firstOpen() const { return m_firstOpen; }

private:
    std::atomic<bool> m_stop{false};
    std::atomic<int> m_readings{0};
    std::atomic<int> m_open{0};
    QString m_firstOpen;
    std::thread m_thread;
};

QByteArray linkText(const QString &path)
{
    char target[256] = {};
    const ssize_t length = ::readlink(QFile::encodeName(path).constData(), target, sizeof target - 1);
    return length > 0 ? QByteArray(target, length) : QByteArray();
}

// The processes of this network namespace whose image has the name: the service's core and
// tun2socks (the server's v2ray runs in a namespace of its own).
QList<qint64> processesHere(const QString &name)
{
    const QByteArray here = linkText(QStringLiteral("/proc/self/ns/net"));
    QList<qint64> found;
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool number = false;
        const qint64 process = entry.toLongLong(&number);
        if (number && !here.isEmpty() && linkText(QStringLiteral("/proc/%1/ns/net").arg(process)) == here
            && testsupport::processImageName(process) == name)
            found << process;
    }
    return found;
}

} // namespace

class TestXrayTunnel : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();
    void carriesTraffic_data();
    void carriesTraffic();
    void aBulkTransferKeepsItsChecksum();
    void theConnectedSetReplacesTheStartBlock();
    void anEndUnderTheTunnelKeepsBlocking_data();
    void anEndUnderTheTunnelKeepsBlocking();
    void aReconnectKeepsBlocking();
    void livenessThroughTheTunnel_data();
    void livenessThroughTheTunnel();

private:
    bool choose(const QString &link);
    void connectRow(const QString &link);
    void closeAndWait();
    QMap<QString, qint64> outsideCounters() const;
    // Datagrams and connections to the outside every 50 ms from here, until stopped.
    void startProbing();
    void stopProbing();

    std::optional<testsupport::ServiceMachine> m_machine;
    std::unique_ptr<PeerLink> m_link;
    std::unique_ptr<NetworkNamespace> m_outside;
    QTemporaryDir m_files;
    testsupport::BackgroundProgram m_xrayServer;
    testsupport::BackgroundProgram m_http;
    testsupport::BackgroundProgram m_echo;
    testsupport::BackgroundProgram m_answering;
    testsupport::BackgroundProgram m_dns;
    std::shared_ptr<Settings> m_settings;
    std::shared_ptr<ServersModel> m_servers;
    std::shared_ptr<ContainersModel> m_containers;
    QSharedPointer<VpnConnection> m_connection;
    std::unique_ptr<QThread> m_thread;
    std::unique_ptr<ConnectionController> m_controller;
    QHash<QString, int> m_rows;
    QTimer m_prober;
    QList<QTcpSocket *> m_probeSockets;
    QUdpSocket m_probeUdp;
};

void TestXrayTunnel::initTestCase()
{
    for (const char *tool : {"v2ray", "nft", "curl", "socat", "dnsmasq", "python3", "dbus-daemon", "bash"})
        VELMORIN_REQUIRE_TOOL(tool);
    VELMORIN_ENTER_PRIVATE_NETNS();
    QVERIFY(m_files.isValid());

    m_link = std::make_unique<PeerLink>();
    QVERIFY2(m_link->isValid(), qPrintable(m_link->errorString()));
    const NetworkNamespace &server = m_link->peer();
    m_outside = std::make_unique<NetworkNamespace>();
    VELMORIN_REQUIRE_NETNS(*m_outside);
    QString error;
    QVERIFY2(testsupport::runTool("ip", {"route", "add", "default", "via", "10.77.0.2", "dev", "vlink0"}).ok(),
             "no default route");
    QVERIFY2(testsupport::runTool("ip", {"-6", "route", "add", "default", "via", "fd77::2", "dev", "vlink0"}).ok(),
             "no IPv6 default route");
    QVERIFY2(server.ipAll({{"link", "add", "vout0", "type", "veth", "peer", "name", "vout1", "netns", m_outside->name()},
                           {"addr", "add", "198.51.100.1/24", "dev", "vout0"},
                           {"addr", "add", "2001:db8:66::1/64", "dev", "vout0", "nodad"},
                           {"link", "set", "vout0", "up"}},
                          &error),
             qPrintable(error));
    QVERIFY2(m_outside->ipAll({{"addr", "add", "198.51.100.2/24", "dev", "vout1"},
                               {"addr", "add", "198.51.100.53/24", "dev", "vout1"},
                               {"addr", "add", "2001:db8:66::2/64", "dev", "vout1", "nodad"},
                               {"link", "set", "vout1", "up"},
                               {"route", "add", "default", "via", "198.51.100.1"},
                               {"-6", "route", "add", "default", "via", "2001:db8:66::1"}},
                              &error),
             qPrintable(error));
    for (const QString &setting : {"net.ipv4.ip_forward=1", "net.ipv6.conf.all.forwarding=1"})
        QCOMPARE(server.execute("sysctl", {"-w", setting}), 0);

    // The outside's listeners.
    QFile hello(m_files.filePath("hello"));
    QVERIFY(hello.open(QIODevice::WriteOnly) && hello.write("hello from the outside\n") > 0);
    hello.close();
    QVERIFY2(m_http.startAndWaitFor(m_outside->command(testsupport::findTool("python3"),
                                                       {"-m", "http.server", "--bind", "::", "--directory",
                                                        m_files.path(), QString::number(httpPort)}),
                                    "Serving HTTP", 10000),
             m_http.output().constData());
    QVERIFY(m_answering.start(m_outside->command(
        testsupport::findTool("socat"),
        {QStringLiteral("TCP6-LISTEN:%1,ipv6only=0,reuseaddr,fork").arg(answeringPort), "EXEC:cat"})));
    QVERIFY(m_echo.start(m_outside->command(testsupport::findTool("socat"),
                                            {"-T", "5", QStringLiteral("UDP6-RECVFROM:%1,ipv6only=0,fork").arg(echoPort),
                                             "EXEC:cat"})));
    QVERIFY2(m_dns.startAndWaitFor(m_outside->command(testsupport::findTool("dnsmasq"),
                                                      {"--keep-in-foreground", "--log-facility=-", "--no-resolv",
                                                       "--no-hosts", "--conf-file=/dev/null", "--user=root",
                                                       "--bind-interfaces", "--listen-address=198.51.100.53",
                                                       "--address=/velmorin.test/203.0.113.7", "--log-queries"}),
                                   "started", 10000),
             m_dns.output().constData());

    QFile xrayConfiguration(m_files.filePath("xray-server.json"));
    QVERIFY(xrayConfiguration.open(QIODevice::WriteOnly));
    xrayConfiguration.write(QJsonDocument(serverConfiguration()).toJson());
    xrayConfiguration.close();
    QVERIFY2(m_xrayServer.startAndWaitFor(server.command(testsupport::findTool("v2ray"),
                                                         {"-config", xrayConfiguration.fileName()}),
                                          "started", 10000),
             m_xrayServer.output().constData());

    m_machine.emplace(program, resolver.toString());
    QVERIFY2(m_machine->isValid(), qPrintable(m_machine->errorString()));
    QVERIFY2(m_machine->start(), m_machine->service().output().constData());

    testsupport::useOwnSettingsKeyring("xraytunnel");
    m_settings = std::make_shared<Settings>();
    m_settings->setKillSwitchEnabled(true);
    // The system's DNS server while connected is the outside's.
    m_settings->setDnsOverrideEnabled(true);
    m_settings->setPrimaryDns(resolver.toString());
    m_settings->setSecondaryDns(resolver.toString());
    m_servers = std::make_shared<ServersModel>(m_settings);
    m_servers->resetModel();
    m_containers = std::make_shared<ContainersModel>();
    m_connection = QSharedPointer<VpnConnection>(new VpnConnection(m_settings));
    m_thread = std::make_unique<QThread>();
    m_connection->moveToThread(m_thread.get());
    m_thread->start();
    // The controller holds the models by QSharedPointer: each keeps one share of ours.
    m_controller = std::make_unique<ConnectionController>(
        QSharedPointer<ServersModel>(m_servers.get(), [share = m_servers](ServersModel *) {}),
        QSharedPointer<ContainersModel>(m_containers.get(), [share = m_containers](ContainersModel *) {}),
        m_connection, m_settings);
    m_controller->setLivenessTargetsForTesting({{outsideV4, answeringPort}});
    // The post-connect check looks up an address literal: no name leaves the machine.
    m_controller->setApiHostForTesting(outsideV4.toString());

    connect(&m_prober, &QTimer::timeout, this, [this] {
        m_probeUdp.writeDatagram("probe", outsideV4, probePort);
        auto *socket = new QTcpSocket(this);
        socket->connectToHost(outsideV4, probePort);
        m_probeSockets << socket;
    });
    m_prober.setInterval(50);
}

void TestXrayTunnel::cleanupTestCase()
{
    if (m_controller && m_controller->isConnected())
        closeAndWait();
    m_controller.reset();
    if (m_thread) {
        m_thread->quit();
        m_thread->wait();
    }
    m_connection.reset();
    if (m_machine)
        m_machine->service().stop();
    m_settings.reset();
    testsupport::removeSettingsKeyringEntries();
    for (testsupport::BackgroundProgram *background : {&m_xrayServer, &m_http, &m_echo, &m_answering, &m_dns})
        background->stop();
    m_outside.reset();
    m_link.reset();
}

void TestXrayTunnel::init()
{
    const QString error = runNft(*m_outside, outsideCounting);
    QVERIFY2(error.isEmpty(), qPrintable(error));
}

void TestXrayTunnel::cleanup()
{
    stopProbing();
    if (m_controller->isConnected() || m_controller->isConnectionInProgress())
        closeAndWait();
    // The user's disconnect takes every filter with it (strict mode is off).
    QTRY_VERIFY2_WITH_TIMEOUT(firewallTable().isEmpty(), m_machine->outputTail().constData(), 10000);
}

bool TestXrayTunnel::choose(const QString &link)
{
    int row = m_rows.value(link, -1);
    if (row < 0) {
        ImportController importer(m_servers, m_containers, m_settings);
        if (!importer.extractConfigFromData(link))
            return false;
        importer.importConfig();
        row = m_servers->getServersCount() - 1;
        m_rows.insert(link, row);
    }
    m_servers->setDefaultServerIndex(row);
    m_servers->setProcessedServerIndex(row);
    return true;
}

void TestXrayTunnel::connectRow(const QString &link)
{
    QVERIFY2(choose(link), qPrintable(link));
    m_controller->openConnection();
    QTRY_VERIFY2_WITH_TIMEOUT(m_controller->isConnected(), m_machine->outputTail().constData(), upWaitMs);
    QVERIFY(probe::addresses(probe::link("tun2")).contains("10.33.0.2/32"));
}

void TestXrayTunnel::closeAndWait()
{
    m_controller->closeConnection();
    // Until everything of the tunnel is gone, also what a restart under way had begun.
    QTRY_VERIFY_WITH_TIMEOUT(!m_controller->isConnected() && !m_controller->isConnectionInProgress()
                                 && m_controller->connectionStateText() == QStringLiteral("Connect")
                                 && probe::link("tun2").isEmpty() && processesHere("tun2socks").isEmpty(),
                             upWaitMs);
}

QMap<QString, qint64> TestXrayTunnel::outsideCounters() const
{
    QByteArray listed;
    QMap<QString, qint64> counted;
    if (m_outside->execute("nft", {"-j", "list", "table", "inet", "xraywatch"}, &listed) != 0)
        return {{"error", 1}};
    for (const QJsonValue &entry : QJsonDocument::fromJson(listed).object().value("nftables").toArray()) {
        const QJsonObject rule = entry.toObject().value("rule").toObject();
        for (const QJsonValue &expression : rule.value("expr").toArray())
            if (expression.toObject().contains("counter"))
                counted[rule.value("comment").toString()] +=
                    expression.toObject().value("counter").toObject().value("packets").toInteger();
    }
    return counted;
}

void TestXrayTunnel::startProbing()
{
    m_prober.start();
}

void TestXrayTunnel::stopProbing()
{
    m_prober.stop();
    qDeleteAll(m_probeSockets);
    m_probeSockets.clear();
}

void TestXrayTunnel::carriesTraffic_data()
{
    QTest::addColumn<QString>("link");
    QTest::newRow("VLESS") << vlessLink(testsupport::xrayServerPort);
    QTest::newRow("VMess") << vmessLink();
}

void TestXrayTunnel::carriesTraffic()
{
    QFETCH(QString, link);
    connectRow(link);
    if (QTest::currentTestFailed())
        return;

    // Plain curl, no proxy: the routes take it into the tunnel, the outside sees the server.
    const testsupport::ProgramResult fetched =
        testsupport::runTool("curl", {"-s", "-m", "10", QStringLiteral("http://%1/hello").arg(outsideV4.toString())});
    QVERIFY2(fetched.ok(), fetched.err.constData());
    QCOMPARE(fetched.out, QByteArray("hello from the outside\n"));
    QVERIFY(outsideCounters().value("tunnel") > 0);

    QCOMPARE(exchangeDatagram(outsideV4, echoPort, "echo through the tunnel"), QByteArray("echo through the tunnel"));

    // The system's DNS server answers through the tunnel, where it was routed into.
    QFile resolvConf(m_machine->path("resolv.conf"));
    QVERIFY(resolvConf.open(QIODevice::ReadOnly));
    QVERIFY2(resolvConf.readAll().contains(resolver.toString().toLatin1()), "the resolver is not the system's");
    QCOMPARE(firstAddress(exchangeDatagram(resolver, 53, dnsQuery(answeredName))), answeredAddress);

    // IPv6 stays out of an Xray tunnel (the runner blocks it), and nothing of it leaves by
    // the uplink either.
    QTcpSocket v6;
    v6.connectToHost(outsideV6, httpPort);
    QVERIFY(!v6.waitForConnected(2000));
    QTRY_VERIFY(outsideCounters().contains("uplink"));
    QCOMPARE(outsideCounters().value("uplink"), 0);
}

void TestXrayTunnel::aBulkTransferKeepsItsChecksum()
{
    const QString bulk = m_files.filePath("bulk");
    QVERIFY(testsupport::runTool("bash", {"-c", QStringLiteral("head -c %1 /dev/urandom > '%2'").arg(bulkSize).arg(bulk)},
                                 {}, 60000)
                .ok());
    QFile original(bulk);
    QVERIFY(original.open(QIODevice::ReadOnly));
    QCryptographicHash expected(QCryptographicHash::Sha256);
    QVERIFY(expected.addData(&original));
    original.close();

    connectRow(vlessLink(testsupport::xrayServerPort));
    if (QTest::currentTestFailed())
        return;
    const testsupport::ProgramResult fetched = testsupport::runTool(
        "bash", {"-c", QStringLiteral("curl -s -f -m 120 http://%1/bulk | sha256sum").arg(outsideV4.toString())}, {},
        180000);
    QFile::remove(bulk);
    QVERIFY2(fetched.ok(), fetched.err.constData());
    QCOMPARE(fetched.out.left(64), expected.result().toHex());
    QCOMPARE(outsideCounters().value("uplink"), 0);
}

void TestXrayTunnel::theConnectedSetReplacesTheStartBlock()
{
    // The block-all of the tunnel's start and the adapter's permit have the same weight: only
    // a tie-break would let the tunnel's traffic pass. Connected, the tunnel's own blocked
    // ranges (below the adapter's permit) are the only block of every address.
    connectRow(vlessLink(testsupport::xrayServerPort));
    if (QTest::currentTestFailed())
        return;
    RulesetReader reader;
    const QString table = reader.table();
    QVERIFY2(!table.isEmpty(), "no kill switch table");
    QCOMPARE(blockEverythingRules(table), 1);
}

void TestXrayTunnel::anEndUnderTheTunnelKeepsBlocking_data()
{
    QTest::addColumn<QString>("process");
    QTest::newRow("tun2socks crashes") << QStringLiteral("tun2socks");
    QTest::newRow("the Xray core dies") << QStringLiteral("v2ray");
}

// The connection ends under the user (its process is killed): the controller leaves
// Connected at once and retries after its first pause; until the next tunnel is up nothing
// leaves by the uplink, and the kill switch's table is never without its block.
void TestXrayTunnel::anEndUnderTheTunnelKeepsBlocking()
{
    QFETCH(QString, process);
    connectRow(vlessLink(testsupport::xrayServerPort));
    if (QTest::currentTestFailed())
        return;
    const QList<qint64> processes = processesHere(process);
    QCOMPARE(processes.size(), 1);

    testsupport::MessageLog log;
    startProbing();
    OpenMomentWatch watch;
    QElapsedTimer sinceKill;
    sinceKill.start();
    QCOMPARE(::kill(pid_t(processes.first()), SIGKILL), 0);
    QTRY_VERIFY2_WITH_TIMEOUT(!m_controller->isConnected(), m_machine->outputTail().constData(), 5000);
    qInfo() << "left Connected" << sinceKill.elapsed() << "ms after the kill";
    // The retry loop, not a user's disconnect, and then its new tunnel.
    QTRY_VERIFY_WITH_TIMEOUT(!log.messages(QtDebugMsg).filter("[RETRY] attempt 1").isEmpty(), 5000);
    QTRY_VERIFY2_WITH_TIMEOUT(m_controller->isConnected(), m_machine->outputTail().constData(), upWaitMs);
    watch.stop();
    stopProbing();

    QVERIFY(watch.readings() > 0);
    QVERIFY2(watch.open() == 0, qPrintable(QStringLiteral("%1 of %2 readings without a block, the first: %3")
                                               .arg(watch.open()).arg(watch.readings()).arg(watch.firstOpen())));
    const QMap<QString, qint64> arrived = outsideCounters();
    QVERIFY2(arrived.value("uplink") == 0, qPrintable(QStringLiteral("%1 probes leaked").arg(arrived.value("uplink"))));
    // The new tunnel carries again.
    QVERIFY(testsupport::runTool("curl", {"-s", "-m", "10", QStringLiteral("http://%1/hello").arg(outsideV4.toString())})
                .ok());
}

void TestXrayTunnel::aReconnectKeepsBlocking()
{
    connectRow(vlessLink(testsupport::xrayServerPort));
    if (QTest::currentTestFailed())
        return;
    testsupport::MessageLog log;
    startProbing();
    OpenMomentWatch watch;
    // A network change: the uplink loses its carrier and gets it back; the service tells the
    // connection, which stops its tunnel and starts it again.
    QString error;
    QVERIFY2(m_link->peer().ip({"link", "set", "vlink1", "down"}, &error), qPrintable(error));
    QTRY_VERIFY_WITH_TIMEOUT(!log.messages(QtDebugMsg).filter("Reconnect triggered").isEmpty(), upWaitMs);
    QVERIFY2(m_link->peer().ip({"link", "set", "vlink1", "up"}, &error), qPrintable(error));
    QTRY_VERIFY_WITH_TIMEOUT(m_controller->connectionStateText() == QStringLiteral("Connected")
                                 && m_controller->isConnected() && !probe::link("tun2").isEmpty(),
                             upWaitMs);
    watch.stop();
    stopProbing();
    QVERIFY(watch.readings() > 0);
    QVERIFY2(watch.open() == 0, qPrintable(QStringLiteral("%1 of %2 readings without a block, the first: %3")
                                               .arg(watch.open()).arg(watch.readings()).arg(watch.firstOpen())));
    QCOMPARE(outsideCounters().value("uplink"), 0);
}

void TestXrayTunnel::livenessThroughTheTunnel_data()
{
    QTest::addColumn<quint16>("serverPort");
    QTest::addColumn<bool>("answers");
    QTest::newRow("a server that answers: the probes pass") << quint16(testsupport::xrayServerPort) << true;
    // Nothing listens there: the tunnel comes up (nothing asks the server before traffic
    // does), but the probes through it hear nothing back.
    QTest::newRow("a server that does not answer: no internet") << silentPort << false;
}

void TestXrayTunnel::livenessThroughTheTunnel()
{
    QFETCH(quint16, serverPort);
    QFETCH(bool, answers);
    testsupport::MessageLog log;
    m_controller->setLivenessPeriodForTesting(500);
    // Without reconnection until cancelled the verdict is shown and the tunnel left alone (a
    // restart would dial on its own while the test ends the connection).
    m_settings->setReconnectUntilCancelled(false);
    const auto restore = qScopeGuard([this] {
        m_controller->setLivenessPeriodForTesting(3000);
        m_settings->setReconnectUntilCancelled(true);
    });
    connectRow(vlessLink(serverPort));
    if (QTest::currentTestFailed())
        return;
    const auto liveness = [&log] {
        return log.all().filter(QRegularExpression("LIVENESS|TIMELINE|XrayProtocol")).join(u'\n');
    };
    if (answers) {
        QTRY_VERIFY2_WITH_TIMEOUT(!m_controller->property("ping").toString().isEmpty(), qPrintable(liveness()), 30000);
        QCOMPARE(m_controller->connectionStateText(), QStringLiteral("Connected"));
        QVERIFY(log.messages(QtWarningMsg).filter("[LIVENESS]").isEmpty());
    } else {
        QTRY_VERIFY2_WITH_TIMEOUT(m_controller->connectionStateText() == QStringLiteral("Connected — no internet"),
                                  qPrintable(liveness()), 90000);
        QVERIFY(!log.messages(QtWarningMsg).filter("[LIVENESS] no traffic through the tunnel").isEmpty());
        QVERIFY(m_controller->property("ping").toString().isEmpty());
    }
}

QTEST_GUILESS_MAIN(TestXrayTunnel)
#include "tst_xraytunnel.moc"
