// Both tunnel families end to end: the client's own connection object (its real runners and
// IPC client) connects through the real velmorin-service program, started as the README
// starts it, in this test's network namespace (A) with sockets, registry, Program Files,
// ProgramData, machine keys, resolv.conf and a system bus of its own. The WireGuard server is
// a wireguard-go in a peer namespace (B) behind a veth pair (A 10.77.0.1, default route via
// B's 10.77.0.2); the Xray row runs Debian's v2ray as the service's core and our tun2socks
// beside the service program. ip, ping, nft and /proc judge.

#include "privatenetns.h"
#include "servicemachine.h"
#include "settingskeyring.h"
#include "testsupport.h"
#include "tunnelprobe.h"
#include "tunnelserver.h"
#include "vpnconnection.h"
#include "wireguardgo.h"

#include <QJsonArray>
#include <QSignalSpy>
#include <QTest>

#include <memory>
#include <optional>

namespace probe = testsupport::tunnelprobe;
using qelv::DockerContainer;
using testsupport::childrenNamed;
using testsupport::firewallTable;
using testsupport::routesOn;

namespace {

const QString program = QStringLiteral(VELMORIN_SERVICE_PROGRAM);
constexpr int upWaitMs = 20000;
const QString serverAddress = QStringLiteral("10.77.0.2");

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
    // Connects the row, runs checks while it is up, disconnects and waits for the end.
    void connectAndDisconnect(DockerContainer container, const QJsonObject &configuration,
                              const std::function<void()> &whileUp);

    std::optional<testsupport::ServiceMachine> m_machine;
    std::unique_ptr<testsupport::TunnelServer> m_tunnelServer;
    std::shared_ptr<Settings> m_settings;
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

    m_machine.emplace(program, serverAddress);
    QVERIFY2(m_machine->isValid(), qPrintable(m_machine->errorString()));

    m_tunnelServer = std::make_unique<testsupport::TunnelServer>();
    QVERIFY2(m_tunnelServer->isValid(), qPrintable(m_tunnelServer->errorString()));

    testsupport::useOwnSettingsKeyring("endtoend");
    m_settings = std::make_shared<Settings>();
    QVERIFY2(m_machine->start(), m_machine->service().output().constData());
}

void TestEndToEnd::cleanupTestCase()
{
    if (m_machine)
        m_machine->service().stop();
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
                              m_machine->outputTail().constData(), upWaitMs);
    QVERIFY2(!states.contains(Vpn::Error), m_machine->outputTail().constData());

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
    const QJsonObject configuration = testsupport::wireguardRow(*m_tunnelServer, {"10.8.0.0/24"});

    connectAndDisconnect(DockerContainer::WireGuard, configuration, [&] {
        QVERIFY(probe::isUp(probe::link(tunnel)));
        QVERIFY(!routesOn(tunnel).isEmpty());
        QVERIFY(testsupport::runProgram(testsupport::findTool("ping"), {"-c", "1", "-W", "2", "10.8.0.1"}).ok());
    });
    QTRY_VERIFY_WITH_TIMEOUT(probe::link(tunnel).isEmpty(), 5000);
    QCOMPARE(routesOn(tunnel), QJsonArray());
    QTRY_COMPARE_WITH_TIMEOUT(firewallTable(), (QMap<QString, QStringList>{}), 5000);
    QTRY_VERIFY_WITH_TIMEOUT(childrenNamed(m_machine->service().processId(), "wireguard-go").isEmpty(), 5000);
}

void TestEndToEnd::xrayRow()
{
    const QJsonObject configuration = testsupport::xrayRow();

    connectAndDisconnect(DockerContainer::Xray, configuration, [&] {
        QVERIFY(probe::isUp(probe::link("tun2")));
        QVERIFY(probe::addresses(probe::link("tun2")).contains("10.33.0.2/32"));
        QVERIFY(!routesOn("tun2").isEmpty());
        QCOMPARE(childrenNamed(m_machine->service().processId(), "v2ray").size(), 1);
        QCOMPARE(childrenNamed(m_machine->service().processId(), "tun2socks").size(), 1);
    });
    QTRY_VERIFY_WITH_TIMEOUT(probe::link("tun2").isEmpty(), 5000);
    QCOMPARE(routesOn("tun2"), QJsonArray());
    QTRY_COMPARE_WITH_TIMEOUT(firewallTable(), (QMap<QString, QStringList>{}), 5000);
    QTRY_VERIFY_WITH_TIMEOUT(childrenNamed(m_machine->service().processId(), "v2ray").isEmpty(), 5000);
    QTRY_VERIFY_WITH_TIMEOUT(childrenNamed(m_machine->service().processId(), "tun2socks").isEmpty(), 5000);
}

void TestEndToEnd::theServiceStopsCleanly()
{
    QVERIFY(m_machine->terminate());
    QVERIFY(m_machine->service().output().contains("Local server stopped"));
    QCOMPARE(firewallTable(), (QMap<QString, QStringList>{}));
}

QTEST_GUILESS_MAIN(TestEndToEnd)
#include "tst_endtoend.moc"
