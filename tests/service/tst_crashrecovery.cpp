// After a crash: each process of a WireGuard connection killed in turn (wireguard-go, the
// tunnel child, the service, the client), then the machine looked at with outside tools
// and the connection made again. The service is the real velmorin-service program, found
// and started by the client's start-up check from the built client's folder through the sc
// stand-in and the service manager's host, as a user's client starts it; the client is this
// test program run once more as a child that holds the client's connection object. Each row
// runs in a PID namespace of its own (the start-up check looks at every process), with its
// network namespace, sockets, registry, Program Files, ProgramData, resolv.conf and system
// bus; the WireGuard server is a wireguard-go in a peer namespace.
//
// Afterwards: resolv.conf byte for byte as it was, no tunnel device, the routes as they
// were (the LAN exclusion routes included), no nftables table, no wireguard-go or tunnel
// child, no key file, and the service running again.

#include "knownfolders/knownfolders.h"
#include "pidnamespace.h"
#include "privatenetns.h"
#include "servicemachine.h"
#include "servicestartupcheck.h"
#include "settingskeyring.h"
#include "systemstate.h"
#include "testsupport.h"
#include "tunnelprobe.h"
#include "tunnelserver.h"
#include "vpnconnection.h"
#include "wireguardgo.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMetaEnum>
#include <QProcess>
#include <QSocketNotifier>
#include <QTest>

#include <cstdio>
#include <memory>
#include <optional>

#include <csignal>
#include <unistd.h>

namespace probe = testsupport::tunnelprobe;
using qelv::DockerContainer;
using testsupport::firewallTable;

namespace {

// The client program as the build lays it out; its service lies beside it.
const QString clientProgram = QStringLiteral(VELMORIN_CLIENT_PROGRAM);
const QString serviceName = QStringLiteral("velmorin-service");
const QString tunnelName = QStringLiteral("Velmorin");
const QString resolverAddress = QStringLiteral("10.77.0.2");
constexpr char clientInput[] = "VELMORIN_CRASH_CLIENT";
constexpr char keyringVariable[] = "VELMORIN_CRASH_KEYRING";
constexpr int upWaitMs = 30000;
constexpr int cleanWaitMs = 20000;

QString stateKey(Vpn::ConnectionState state)
{
    return QString::fromLatin1(QMetaEnum::fromType<Vpn::ConnectionState>().valueToKey(state));
}

// The client: one WireGuard connection with the kill switch on, each state printed as
// "state <key> <last error>"; a line "disconnect" on its standard input is the user's
// disconnect, the end of the input its quit.
int runClient(const QJsonObject &input)
{
    int argc = 1;
    char name[] = "client";
    char *argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    testsupport::useOwnSettingsKeyring(qEnvironmentVariable(keyringVariable));
    auto settings = std::make_shared<Settings>();
    settings->setKillSwitchEnabled(true);
    VpnConnection connection(settings);
    QObject::connect(&connection, &VpnConnection::connectionStateChanged, &app,
                     [&connection](Vpn::ConnectionState state) {
                         std::printf("state %s %d\n", qPrintable(stateKey(state)), int(connection.lastError()));
                         std::fflush(stdout);
                     });
    QSocketNotifier commands(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&commands, &QSocketNotifier::activated, &app, [&] {
        char line[64] = {};
        const ssize_t count = read(STDIN_FILENO, line, sizeof line - 1);
        if (count <= 0) {
            commands.setEnabled(false);
            app.quit();
        } else if (QByteArray(line).startsWith("disconnect")) {
            connection.disconnectFromVpn();
        }
    });
    ServerCredentials credentials;
    credentials.hostName = input.value("server").toString();
    QMetaObject::invokeMethod(&connection, [&] {
        connection.connectToVpn(0, credentials, DockerContainer::WireGuard, input.value("configuration").toObject());
    }, Qt::QueuedConnection);
    return app.exec();
}

// The client child, with its printed states.
class Client
{
public:
    ~Client() { kill(); }

    bool start(const QJsonObject &configuration)
    {
        m_process.setProcessEnvironment(testsupport::environmentWithChildInput(
            clientInput, {{"server", testsupport::PeerLink::peerV4().toString()}, {"configuration", configuration}}));
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(QCoreApplication::applicationFilePath(), {});
        return m_process.waitForStarted();
    }
    // Its states so far, as "<key> <error>".
    QStringList states()
    {
        m_output += m_process.readAllStandardOutput();
        QStringList found;
        for (const QByteArray &line : m_output.split('\n'))
            if (line.startsWith("state "))
                found << QString::fromUtf8(line.mid(6));
        return found;
    }
    bool reached(const QString &state) { return states().contains(state); }
    QString last()
    {
        const QStringList all = states();
        return all.isEmpty() ? QString() : all.last();
    }
    void disconnect() { m_process.write("disconnect\n"); }
    qint64 processId() const { return m_process.processId(); }
    bool quit()
    {
        m_process.closeWriteChannel();
        return m_process.waitForFinished(upWaitMs);
    }
    void kill()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        ::kill(pid_t(m_process.processId()), SIGKILL);
        m_process.waitForFinished(10000);
    }

private:
    QProcess m_process;
    QByteArray m_output;
};

// The processes of this PID namespace whose image has the name, as "pid argument…".
QList<qint64> processesOf(const QString &image, const std::function<bool(const QStringList &)> &matches)
{
    QList<qint64> found;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &entry : entries) {
        bool number = false;
        const qint64 process = entry.toLongLong(&number);
        if (!number || testsupport::processImageName(process) != image)
            continue;
        const QList<QByteArray> arguments = probe::procFile(process, "cmdline").split('\0');
        QStringList texts;
        for (const QByteArray &argument : arguments)
            texts << QString::fromUtf8(argument);
        if (matches(texts))
            found << process;
    }
    return found;
}

QList<qint64> tunnelDevices()
{
    return processesOf(QStringLiteral("wireguard-go"), [](const QStringList &arguments) { return arguments.contains(tunnelName); });
}

QList<qint64> tunnelChildren()
{
    return processesOf(serviceName, [](const QStringList &arguments) { return arguments.value(1) == QLatin1String("tunneldaemon"); });
}

QList<qint64> services()
{
    return processesOf(serviceName, [](const QStringList &arguments) { return arguments.value(1) != QLatin1String("tunneldaemon"); });
}

// Every route of every table, both families, as ip lists them.
QByteArray routes()
{
    QByteArray all;
    for (const char *family : {"-4", "-6"})
        all += testsupport::runProgram(testsupport::findTool("ip"), {family, "route", "show", "table", "all"}).out;
    return all;
}

QByteArray fileContent(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(missing)");
}

// The end of the service's own log (below the machine's data folder), for a failure.
QByteArray serviceLogTail(const testsupport::ServiceMachine &machine)
{
    QByteArray tail;
    QDirIterator files(machine.path("ProgramData"), {QStringLiteral("velmorin-service.log")}, QDir::Files,
                       QDirIterator::Subdirectories);
    while (files.hasNext())
        tail += fileContent(files.next()).right(6000);
    return tail;
}

bool serviceStop()
{
    return runElevatedAndWait(systemScExePath(), QStringLiteral("stop %1").arg(serviceName));
}

} // namespace

class TestCrashRecovery : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void aProcessOfTheConnectionIsKilled_data();
    void aProcessOfTheConnectionIsKilled();

private:
    // What is left on the machine, as one text per kind that differs from before the
    // first connection; empty when nothing is.
    QStringList leftovers(const testsupport::ServiceMachine &machine) const;
    // leftovers() is empty; otherwise each leftover is written out. With blockStays, the
    // kill switch's block of every address is what must be left of the firewall.
    bool nothingLeft(const testsupport::ServiceMachine &machine, bool blockStays = false) const
    {
        QStringList left = leftovers(machine);
        if (blockStays) {
            const qsizetype before = left.size();
            left.removeIf([](const QString &item) { return item.startsWith(QLatin1String("the nftables table: ")); });
            if (left.size() == before)
                left << QStringLiteral("no block of every address");
        }
        for (const QString &item : left)
            qWarning().noquote() << "left:" << item;
        return left.isEmpty();
    }
    // Connects a client, waits for Connected; false with the reason in *why.
    bool connectClient(Client &client, const QJsonObject &configuration, QString *why);

    QByteArray m_resolvConf;
    QByteArray m_routes;
};

void TestCrashRecovery::initTestCase()
{
    if (!qEnvironmentVariableIsSet(keyringVariable))
        qputenv(keyringVariable, QByteArrayLiteral("crashrecovery-") + QByteArray::number(QCoreApplication::applicationPid()));
    testsupport::useOwnSettingsKeyring(qEnvironmentVariable(keyringVariable));
}

void TestCrashRecovery::cleanupTestCase()
{
    if (!testsupport::inOwnPidNamespace())
        testsupport::removeSettingsKeyringEntries();
}

QStringList TestCrashRecovery::leftovers(const testsupport::ServiceMachine &machine) const
{
    QStringList left;
    const QByteArray resolvConf = fileContent(machine.path("resolv.conf"));
    if (resolvConf != m_resolvConf)
        left << QStringLiteral("resolv.conf: ") + QString::fromUtf8(resolvConf);
    if (!probe::link(tunnelName).isEmpty())
        left << QStringLiteral("the device ") + tunnelName;
    const QByteArray now = routes();
    if (now != m_routes)
        left << QStringLiteral("routes:\n") + QString::fromUtf8(now) + QStringLiteral("instead of:\n") + QString::fromUtf8(m_routes);
    const QMap<QString, QStringList> table = firewallTable();
    if (!table.isEmpty())
        left << QStringLiteral("the nftables table: ") + table.keys().join(u' ');
    if (!tunnelDevices().isEmpty())
        left << QStringLiteral("wireguard-go for the tunnel");
    if (!tunnelChildren().isEmpty())
        left << QStringLiteral("the tunnel child");
    const QString keyFile = knownfolders::programFiles() + QStringLiteral("/Velmorin/Data/Configurations/Velmorin.conf");
    if (QFile::exists(keyFile))
        left << QStringLiteral("the key file ") + keyFile;
    return left;
}

bool TestCrashRecovery::connectClient(Client &client, const QJsonObject &configuration, QString *why)
{
    if (!client.start(configuration)) {
        *why = QStringLiteral("the client did not start");
        return false;
    }
    if (!QTest::qWaitFor([&] { return client.reached("Connected 0") || client.last().startsWith("Error"); }, upWaitMs)
        || !client.reached("Connected 0")) {
        *why = QStringLiteral("not connected: ") + client.states().join(u", ");
        return false;
    }
    return true;
}

void TestCrashRecovery::aProcessOfTheConnectionIsKilled_data()
{
    QTest::addColumn<QString>("killed");
    QTest::newRow("wireguard-go") << "wireguard-go";
    QTest::newRow("the tunnel child") << "tunnel child";
    QTest::newRow("the service") << "service";
    QTest::newRow("the client") << "client";
}

void TestCrashRecovery::aProcessOfTheConnectionIsKilled()
{
    QFETCH(QString, killed);
    if (!testsupport::inOwnPidNamespace()) {
        VELMORIN_REQUIRE_ROOT();
        const testsupport::ProgramResult result = testsupport::rerunCurrentRowInOwnPidNamespace(240000);
        QVERIFY2(result.ok(), result.out.constData());
        return;
    }
    VELMORIN_REQUIRE_WIREGUARD_GO();
    VELMORIN_REQUIRE_TOOL("nft");
    VELMORIN_REQUIRE_TOOL("dbus-daemon");
    VELMORIN_MAKE_WIREGUARD_SOCKET_FOLDER_PRIVATE();
    VELMORIN_ENTER_PRIVATE_NETNS();

    testsupport::TunnelServer server;
    QVERIFY2(server.isValid(), qPrintable(server.errorString()));
    const QString clientFolder = QFileInfo(clientProgram).path();
    testsupport::ServiceMachine machine(clientFolder + u'/' + serviceName, resolverAddress);
    QVERIFY2(machine.isValid(), qPrintable(machine.errorString()));
    testsupport::TemporaryAccounts accounts;
    QVERIFY(accounts.isValid());
    testsupport::ScopedEnvironment installer("SUDO_USER", QStringLiteral("nobody"));
    // The built client looks for its service beside itself.
    setServiceProgramFolderForTesting(clientFolder);
    const auto resetFolder = qScopeGuard([] { setServiceProgramFolderForTesting(QString()); });

    m_resolvConf = fileContent(machine.path("resolv.conf"));
    // The uplink's link-local address comes a moment after the link: its route with it.
    QTRY_VERIFY_WITH_TIMEOUT(routes().contains("local fe80::"), cleanWaitMs);
    m_routes = routes();
    const QJsonObject configuration = testsupport::wireguardRow(server, {"10.8.0.0/24"});

    // First start: the client installs the service beside it and starts it.
    QVERIFY(ensureVelmorinServiceRunning());
    QTRY_COMPARE_WITH_TIMEOUT(services().size(), 1, upWaitMs);
    QString why;
    auto client = std::make_unique<Client>();
    QVERIFY2(connectClient(*client, configuration, &why), qPrintable(why));
    QVERIFY(probe::isUp(probe::link(tunnelName)));
    QVERIFY(fileContent(machine.path("resolv.conf")) != m_resolvConf);

    QList<qint64> victims;
    if (killed == "wireguard-go")
        victims = tunnelDevices();
    else if (killed == "tunnel child")
        victims = tunnelChildren();
    else if (killed == "service")
        victims = services();
    else
        victims = {client->processId()};
    QCOMPARE(victims.size(), 1);
    QCOMPARE(::kill(pid_t(victims.first()), SIGKILL), 0);

    if (killed == "client") {
        client->kill();
    } else {
        // A tunnel that was up and died is a failure, for the controller's retry loop,
        // never a plain end of the connection.
        QTRY_VERIFY2_WITH_TIMEOUT(client->last().startsWith("Error") || client->last().startsWith("Disconnected"),
                                  qPrintable(client->states().join(u", ")), cleanWaitMs);
        QCOMPARE(client->last(), QStringLiteral("Error 603"));
    }
    if (killed == "service") {
        // The orphaned tunnel child is no service: the check starts the service again,
        // which ends the orphan and removes what it left.
        QVERIFY(ensureVelmorinServiceRunning());
        QTRY_COMPARE_WITH_TIMEOUT(services().size(), 1, upWaitMs);
    }
    if (killed != "client") {
        // The user ends the attempt.
        client->disconnect();
        QTRY_VERIFY2_WITH_TIMEOUT(client->last().startsWith("Disconnected"), qPrintable(client->states().join(u", ")),
                                  cleanWaitMs);
        QVERIFY(client->quit());
    }
    // A client that crashed under its kill switch leaves every address blocked (until the
    // next connection or a disconnect); everything else goes.
    QTRY_VERIFY_WITH_TIMEOUT(nothingLeft(machine, killed == "client"), cleanWaitMs);
    QVERIFY2(services().size() == 1, serviceLogTail(machine).constData());

    // The client finds its service again and connects as before; a clean disconnect
    // leaves nothing either.
    QVERIFY(ensureVelmorinServiceRunning());
    client = std::make_unique<Client>();
    QVERIFY2(connectClient(*client, configuration, &why), qPrintable(why));
    QVERIFY(testsupport::runProgram(testsupport::findTool("ping"), {"-c", "1", "-W", "5", "10.8.0.1"}).ok());
    client->disconnect();
    QTRY_VERIFY_WITH_TIMEOUT(client->last().startsWith("Disconnected"), cleanWaitMs);
    QVERIFY(client->quit());
    QTRY_VERIFY_WITH_TIMEOUT(nothingLeft(machine), cleanWaitMs);
    QVERIFY(serviceStop());
    QTRY_VERIFY_WITH_TIMEOUT(services().isEmpty(), cleanWaitMs);
}

int main(int argc, char **argv)
{
    testsupport::runChildIfAsked(clientInput, runClient);
    return testsupport::runInOwnPidNamespaceWhenAsked([&] {
        QCoreApplication app(argc, argv);
        TestCrashRecovery test;
        QTEST_SET_MAIN_SOURCE_PATH
        return QTest::qExec(&test, argc, argv);
    });
}

#include "tst_crashrecovery.moc"
