// Both tunnel families end to end: the client's own connection object (its real runners and
// IPC client) connects through the real velmorin-service program, started as the README
// starts it, in this test's network namespace (A) with sockets, registry, Program Files,
// ProgramData, machine keys, resolv.conf and a system bus of its own. The WireGuard server is
// a wireguard-go in a peer namespace (B) behind a veth pair (A 10.77.0.1, default route via
// B's 10.77.0.2); the Xray row runs Debian's v2ray as the service's core and the tun2socks
// stand-in beside the service program. ip, ping, nft and /proc judge.

#include "backgroundprogram.h"
#include "ipcendpoints.h"
#include "knownfolders/knownfolders.h"
#include "nftablescheck.h"
#include "privatenetns.h"
#include "privatesystembus.h"
#include "protocolprops.h"
#include "registry/machinekey.h"
#include "settingskeyring.h"
#include "systemstate.h"
#include "testsupport.h"
#include "tunnelprobe.h"
#include "tunnelserver.h"
#include "vpnconnection.h"
#include "wireguardgo.h"
#include "wireguardrunnerconfiguration.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <memory>
#include <optional>

namespace probe = testsupport::tunnelprobe;
using qelv::DockerContainer;

namespace {

const QString program = QStringLiteral(VELMORIN_SERVICE_PROGRAM);
constexpr int serveWaitMs = 15000;
constexpr int upWaitMs = 20000;
constexpr char servingMarker[] = "m_impl->start() completed successfully";
const QString serverAddress = QStringLiteral("10.77.0.2");

// Routes of the main table whose device is the one named.
QJsonArray routesOn(const QString &device)
{
    QJsonArray on;
    const QJsonDocument routes = QJsonDocument::fromJson(
        testsupport::runProgram(testsupport::findTool("ip"), {"-j", "-4", "route", "show"}).out);
    for (const QJsonValue &route : routes.array())
        if (route["dev"].toString() == device)
            on.append(route);
    return on;
}

QMap<QString, QStringList> firewallTable()
{
    QString error;
    QMap<QString, QStringList> table = testsupport::velmorinTableListing(&error);
    if (!error.isEmpty())
        table.insert("error", {error});
    return table;
}

// Programs below the service's process whose image has this name.
QList<qint64> childrenNamed(qint64 service, const QString &name)
{
    QList<qint64> found;
    for (const qint64 process : probe::processTree(service))
        if (process != service && testsupport::processImageName(process) == name)
            found << process;
    return found;
}

} // namespace

class TestEndToEnd : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void wireguardRow();
    void xrayRow();
    // Last: the service ends as the manager stops it.
    void theServiceStopsCleanly();

private:
    QString path(const QString &name) const { return m_machine.filePath(name); }
    // Connects the row, runs checks while it is up, disconnects and waits for the end.
    void connectAndDisconnect(DockerContainer container, const QJsonObject &configuration,
                              const std::function<void()> &whileUp);

    QTemporaryDir m_machine;
    std::optional<testsupport::TemporaryHome> m_home;
    std::optional<testsupport::PrivateSystemBus> m_systemBus;
    std::optional<testsupport::TemporaryServiceRegistry> m_registry;
    std::optional<testsupport::ScopedEnvironment> m_environment;
    std::unique_ptr<testsupport::TunnelServer> m_tunnelServer;
    std::shared_ptr<Settings> m_settings;
    testsupport::BackgroundProgram m_service;
};

void TestEndToEnd::initTestCase()
{
    VELMORIN_REQUIRE_WIREGUARD_GO();
    VELMORIN_REQUIRE_TOOL("v2ray");
    VELMORIN_REQUIRE_TOOL("nft");
    VELMORIN_REQUIRE_TOOL("ping");
    VELMORIN_REQUIRE_TOOL("dbus-daemon");
    VELMORIN_MAKE_WIREGUARD_SOCKET_FOLDER_PRIVATE();
    VELMORIN_ENTER_PRIVATE_NETNS();

    QVERIFY(m_machine.isValid());
    m_home.emplace();
    m_systemBus.emplace();
    QVERIFY(m_systemBus->isValid());
    m_registry.emplace();
    QVERIFY(m_registry->isValid());
    QFile resolvConf(path("resolv.conf"));
    QVERIFY(resolvConf.open(QIODevice::WriteOnly) && resolvConf.write("nameserver 10.77.0.2\n") > 0);
    resolvConf.close();
    m_environment.emplace();
    m_environment->set(qelv::ipc::socketFolderVariable, path("run"));
    m_environment->set(knownfolders::programDataOverride, path("ProgramData"));
    m_environment->set(knownfolders::programFilesOverride, path("Program Files"));
    m_environment->set(registry::machineKeyRootVariable, path("keys"));
    m_environment->set("VELMORIN_RESOLV_CONF", resolvConf.fileName());
    m_environment->set(testsupport::PrivateSystemBus::systemBusVariable, m_systemBus->address());

    m_tunnelServer = std::make_unique<testsupport::TunnelServer>();
    QVERIFY2(m_tunnelServer->isValid(), qPrintable(m_tunnelServer->errorString()));

    testsupport::useOwnSettingsKeyring("endtoend");
    m_settings = std::make_shared<Settings>();
    // The README's command.
    QVERIFY2(m_service.startAndWaitFor({program, "console"}, servingMarker, serveWaitMs),
             m_service.output().constData());
}

void TestEndToEnd::cleanupTestCase()
{
    m_service.stop();
    m_settings.reset();
    testsupport::removeSettingsKeyringEntries();
    m_tunnelServer.reset();
}

void TestEndToEnd::init()
{
    m_settings->setKillSwitchEnabled(true);
    QCOMPARE(firewallTable(), (QMap<QString, QStringList>{}));
}

void TestEndToEnd::connectAndDisconnect(DockerContainer container, const QJsonObject &configuration,
                                        const std::function<void()> &whileUp)
{
    VpnConnection connection(m_settings);
    QList<Vpn::ConnectionState> states;
    connect(&connection, &VpnConnection::connectionStateChanged, this,
            [&states](Vpn::ConnectionState state) { states << state; });
    ServerCredentials credentials;
    credentials.hostName = serverAddress;
    connection.connectToVpn(0, credentials, container, configuration);
    QTRY_VERIFY2_WITH_TIMEOUT(states.contains(Vpn::Connected) || states.contains(Vpn::Error),
                              m_service.output().right(4000).constData(), upWaitMs);
    QVERIFY2(!states.contains(Vpn::Error), m_service.output().right(4000).constData());

    // The kill switch's filters stand while the tunnel is up.
    QVERIFY(!firewallTable().isEmpty());
    QVERIFY(!firewallTable().contains("error"));
    whileUp();
    if (QTest::currentTestFailed())
        return;

    connection.disconnectFromVpn();
    QTRY_VERIFY_WITH_TIMEOUT(states.endsWith(Vpn::Disconnected), upWaitMs);
}

void TestEndToEnd::wireguardRow()
{
    const QString tunnel = QStringLiteral("Velmorin");
    const QJsonObject configuration = testsupport::wireguardRunnerConfiguration(
        QJsonObject{{"client_priv_key", m_tunnelServer->clientKeys().privateKey},
                    {"client_ip", "10.8.0.2"},
                    {"server_pub_key", m_tunnelServer->serverKeys().publicKey},
                    {"psk_key", m_tunnelServer->presharedKey()},
                    {"hostName", serverAddress},
                    {"mtu", "1380"},
                    {"port", testsupport::TunnelServer::port},
                    {"allowed_ips", QJsonArray{"10.8.0.0/24"}}},
        serverAddress, "10.8.0.1", "10.8.0.1");

    connectAndDisconnect(DockerContainer::WireGuard, configuration, [&] {
        QVERIFY(probe::isUp(probe::link(tunnel)));
        QVERIFY(!routesOn(tunnel).isEmpty());
        QVERIFY(testsupport::runProgram(testsupport::findTool("ping"), {"-c", "1", "-W", "2", "10.8.0.1"}).ok());
    });
    QTRY_VERIFY_WITH_TIMEOUT(probe::link(tunnel).isEmpty(), 5000);
    QCOMPARE(routesOn(tunnel), QJsonArray());
    QTRY_COMPARE_WITH_TIMEOUT(firewallTable(), (QMap<QString, QStringList>{}), 5000);
    QTRY_VERIFY_WITH_TIMEOUT(childrenNamed(m_service.processId(), "wireguard-go").isEmpty(), 5000);
}

void TestEndToEnd::xrayRow()
{
    const QJsonObject core{
        {"inbounds", QJsonArray{QJsonObject{{"listen", "127.0.0.1"},
                                            {"port", 10808},
                                            {"protocol", "socks"},
                                            {"settings", QJsonObject{{"udp", true}}}}}},
        {"outbounds",
         QJsonArray{QJsonObject{{"protocol", "vless"},
                                {"settings", QJsonObject{{"vnext", QJsonArray{QJsonObject{
                                                                       {"address", serverAddress},
                                                                       {"port", 443},
                                                                       {"users", QJsonArray{QJsonObject{
                                                                                     {"id", "8f3e2a1c-7d4b-4e9a-b6c5-2f1d0e9a8b7c"},
                                                                                     {"encryption", "none"}}}}}}}}}}}}};
    const QJsonObject configuration{
        {"protocol", "xray"},
        {"hostName", serverAddress},
        {"dns1", "10.8.0.1"},
        {"dns2", "10.8.0.1"},
        {qelv::ProtocolProps::key_proto_config_data(qelv::ProtocolEnumNS::Proto::Xray), core}};

    connectAndDisconnect(DockerContainer::Xray, configuration, [&] {
        QVERIFY(probe::isUp(probe::link("tun2")));
        QVERIFY(probe::addresses(probe::link("tun2")).contains("10.33.0.2/32"));
        QVERIFY(!routesOn("tun2").isEmpty());
        QCOMPARE(childrenNamed(m_service.processId(), "v2ray").size(), 1);
        QCOMPARE(childrenNamed(m_service.processId(), "tun2socks").size(), 1);
    });
    QTRY_VERIFY_WITH_TIMEOUT(probe::link("tun2").isEmpty(), 5000);
    QCOMPARE(routesOn("tun2"), QJsonArray());
    QTRY_COMPARE_WITH_TIMEOUT(firewallTable(), (QMap<QString, QStringList>{}), 5000);
    QTRY_VERIFY_WITH_TIMEOUT(childrenNamed(m_service.processId(), "v2ray").isEmpty(), 5000);
    QTRY_VERIFY_WITH_TIMEOUT(childrenNamed(m_service.processId(), "tun2socks").isEmpty(), 5000);
}

void TestEndToEnd::theServiceStopsCleanly()
{
    QCOMPARE(::kill(pid_t(m_service.processId()), SIGTERM), 0);
    QTRY_VERIFY_WITH_TIMEOUT(!m_service.isRunning(), 10000);
    QVERIFY(m_service.output().contains("Local server stopped"));
    QCOMPARE(firewallTable(), (QMap<QString, QStringList>{}));
}

QTEST_GUILESS_MAIN(TestEndToEnd)
#include "tst_endtoend.moc"
