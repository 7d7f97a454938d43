// The IPC server through the client's own replica (IpcClient), served as the root object
// serves it: a peer-checked local server on the main name whose sockets go to a host without
// URL. The work behind the slots is real and is judged from outside: routes, addresses and
// the IPv6 block by ip, the DNS servers by the resolver file, the DNS flush by the ipconfig
// stand-in's record, the filters by the filter engine, the strict flag by its settings file.
// This process runs in a network namespace of its own, joined to a peer namespace by a veth
// pair (10.77.0.1 here, 10.77.0.2 there), with a TUN adapter "tun2".

#include "buildconstants.h"
#include "ipcclient.h"
#include "ipcendpoints.h"
#include "ipcserver.h"
#include "ipcserverprocess.h"
#include "killswitch.h"
#include "localsocket/peercheck.h"
#include "messagelog.h"
#include "nftablescheck.h"
#include "otheruser.h"
#include "peercheckedlocalserver.h"
#include "peerlink.h"
#include "permittedprocess.h"
#include "privatenetns.h"
#include "servicelog.h"
#include "testsupport.h"
#include "utils.h"
#include "windowspingsender.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QProcess>
#include <QRemoteObjectHost>
#include <QRemoteObjectNode>
#include <QScopeGuard>
#include <QSettings>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <memory>
#include <optional>

#include <grp.h>
#include <unistd.h>

using testsupport::PeerLink;

namespace {

// Upper limit for one answer or process signal. A wait ends as soon as the answer arrives, so a
// large value costs time only in a failing case.
constexpr int replyWaitMs = 10000;
constexpr char exitSwitch[] = "VELMORIN_RECORDING_EXIT";
// Written once in initTestCase() and compared as a whole after restoreResolvers, so the text must
// come back unchanged. Its address must not be in the file while updateResolvers is in force.
const QString resolvConfText = QStringLiteral("nameserver 192.0.2.53\n");

using Call = std::function<QVariant(IpcInterfaceReplica &service)>;
// Empty when what the call should have done is there; otherwise what is not.
using Check = std::function<QString()>;

// Turns a pending reply into a value that QCOMPARE can check against the expected one. The service
// runs in this same process, so the wait has to let events run, or the call would never be served.
template <typename T>
QVariant answer(QRemoteObjectPendingReply<T> reply)
{
    // A timeout gives a text where a bool or number is expected, so comparisons fail and show the
    // reason. Where toInt() is used on it, the text counts as 0, which is not a valid process
    // number.
    if (!reply.waitForFinished(replyWaitMs))
        return QStringLiteral("no answer");
    return QVariant::fromValue(reply.returnValue());
}

// Adds -j to the arguments and parses what ip prints. Output that is not a JSON array, such as
// that of a failed run, gives an empty array, which looks the same as an empty table.
QJsonArray ipJson(const QStringList &arguments)
{
    return QJsonDocument::fromJson(
               testsupport::runProgram(testsupport::findTool("ip"), QStringList{"-j"} + arguments).out)
        .array();
}

bool ip(const QStringList &arguments)
{
    return testsupport::runProgram(testsupport::findTool("ip"), arguments).ok();
}

// The main table's routes as "dst via gateway".
QStringList routes()
{
    QStringList result;
    for (const QJsonValue &route : ipJson({"route", "show", "table", "main"}))
        result << route["dst"].toString() + " via " + route["gateway"].toString();
    return result;
}

QStringList loopbackIpv6Routes()
{
    QStringList result;
    for (const QJsonValue &route : ipJson({"-6", "route", "show", "dev", "lo"}))
        result << route["dst"].toString();
    return result;
}

QStringList tunAddresses()
{
    QStringList result;
    for (const QJsonValue &link : ipJson({"addr", "show", "dev", "tun2"}))
        for (const QJsonValue &address : link["addr_info"].toArray())
            result << QStringLiteral("%1/%2").arg(address["local"].toString()).arg(address["prefixlen"].toInt());
    return result;
}

QStringList filterNames()
{
    // Names repeat when several filters share one, and the repeats are kept, because the rows
    // below count them to tell how many ranges are let through.
    QStringList names;
    for (const fwpm::Filter &filter : testsupport::activeFiltersInOrderAdded())
        names << filter.name;
    return names;
}

QString fileText(const QString &path)
{
    // A file that cannot be opened reads as empty. childProcesses() depends on this for a process
    // that ends between the listing of /proc and the reading of its stat file.
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

QString expect(bool condition, const QString &what)
{
    // Both arguments are evaluated before the call, so the description is built even when the
    // condition holds, and a condition that runs ip does so again for its description.
    return condition ? QString() : what;
}

// The processes whose parent is this one, still running or not reaped.
QList<qint64> childProcesses()
{
    QList<qint64> children;
    const QString self = QString::number(QCoreApplication::applicationPid());
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        const QString stat = fileText(QStringLiteral("/proc/%1/stat").arg(entry));
        // The program name stands in parentheses and may itself hold spaces or parentheses, so
        // fields are counted from the last ")". From "77 (a) b) S 4321 ..." the rest is "S 4321
        // ...", and its field 1, counted from 0, is the parent 4321. An entry without ")" gives -1
        // and is skipped.
        const qsizetype end = stat.lastIndexOf(QLatin1Char(')'));
        if (end > 0 && stat.mid(end + 2).section(QLatin1Char(' '), 1, 1) == self)
            children << entry.toLongLong();
    }
    return children;
}

// What the clean-up after the last client calls, by name, in order.
class RecordingIpcServer : public IpcServer
{
public:
    // Setup calls land here too, for example "createTun(tun2)", so a test clears the list right
    // before the pass it wants to judge.
    QStringList calls;

    bool disableKillSwitch() override { return record("disableKillSwitch", IpcServer::disableKillSwitch()); }
    bool StartRoutingIpv6() override { return record("StartRoutingIpv6", IpcServer::StartRoutingIpv6()); }
    bool restoreResolvers() override { return record("restoreResolvers", IpcServer::restoreResolvers()); }
    bool clearSavedRoutes() override { return record("clearSavedRoutes", IpcServer::clearSavedRoutes()); }
    bool flushDns() override { return record("flushDns", IpcServer::flushDns()); }
    bool createTun(const QString &dev, const QString &subnet) override
    {
        return record("createTun(" + dev + ")", IpcServer::createTun(dev, subnet));
    }
    bool deleteTun(const QString &dev) override { return record("deleteTun(" + dev + ")", IpcServer::deleteTun(dev)); }
    bool xrayStop() override { return record("xrayStop", IpcServer::xrayStop()); }

private:
    // The base class's work is an argument of this call, so it has run by the time the name is
    // added: the list holds the order in which calls finished. The real result is passed on, so
    // the caller acts as it would without the recording.
    bool record(const QString &call, bool result)
    {
        calls << call;
        return result;
    }
};

// The main endpoint as the root object serves it.
struct Service
{
    explicit Service(IpcServer *ipc) : server(ipc)
    {
        // One signal can stand for several waiting sockets, so the loop takes them all. The host
        // has no URL and listens nowhere itself; it learns of a client only by being handed its
        // socket. The server object is published with the first client, and again tried with the
        // next one if that failed. The lambda holds this, so a Service must stay at its address.
        QObject::connect(&local, &QLocalServer::newConnection, &local, [this] {
            while (QLocalSocket *socket = local.nextPendingConnection()) {
                host.addHostSideConnection(socket);
                if (!published)
                    published = host.enableRemoting(server);
            }
        });
    }

    bool listen() { return local.listenOn(QLatin1String(qelv::ipc::interfaceSocketName)); }

    // The name is the tag under which this server's refusals are found in the log, as in
    // log.lines("WgDaemonServer"). Members are destroyed in reverse order, so the host goes before
    // the local server whose sockets it was given.
    PeerCheckedLocalServer local{QStringLiteral("WgDaemonServer")};
    QRemoteObjectHost host;
    // Borrowed, not owned: the IpcServer has to outlive this object, which is why cleanup() ends
    // the service first.
    IpcServer *server;
    bool published = false;
};

} // namespace

// QTest stores the columns of a data table by meta type, and a std::function has none until it is
// declared. The macro specialises a Qt template in the global namespace, so it has to stand after
// the unnamed namespace is closed.
Q_DECLARE_METATYPE(Call)
Q_DECLARE_METATYPE(Check)

class TestIpcServer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void slotsReachTheirSubsystems_data();
    void slotsReachTheirSubsystems();
    void serviceLogSwitches();
    void processNumbersCountUp();
    void everyEndpointChecksItsPeers();
    void aGroupMemberIsLetIn();
    void hundredProcessesLeaveNothing();
    void cleanUpAfterTheLastClient();
    void connectionLossReachesTheClient();

private:
    // The pointer is borrowed from IpcClient and belongs to the current case. Each case gets a new
    // service, so it must not be kept from one case to the next.
    IpcInterfaceReplica *replica();
    QString path(const QString &name) const { return m_folder.filePath(name); }
    // Runs the replica helper as "nobody" with the argument; its exit code and output.
    testsupport::ProgramResult runHelperAsNobody(const QString &argument);

    // Declared first and so destroyed last, after the objects that keep their files and sockets in
    // it.
    QTemporaryDir m_folder;
    std::optional<testsupport::TemporaryHome> m_home;
    // Optional because the veth pair may be made only after this process has entered its own
    // network namespace, which happens in initTestCase(), long after the members are constructed.
    std::optional<PeerLink> m_link;
    testsupport::OwnGroupDatabase m_groups;
    testsupport::OtherUser m_nobody;
    testsupport::ReachableCopies m_reachableHelper;
    std::unique_ptr<IpcServer> m_ipc;
    std::unique_ptr<Service> m_service;
    QtMessageHandler m_testHandler = nullptr;
};

void TestIpcServer::initTestCase()
{
    // Both names go into the paths Qt derives, such as AppDataLocation, and the log and settings
    // paths checked below are built from the same constants. They have to be set before the first
    // path is asked for.
    QCoreApplication::setOrganizationName(QString::fromUtf8(qelv::build::organisationName));
    QCoreApplication::setApplicationName(QString::fromUtf8(qelv::build::applicationName));
    // Has to come before any ip command: routes, adapters and addresses are changed further down,
    // and from here on those changes stay inside this namespace.
    VELMORIN_ENTER_PRIVATE_NETNS();
    VELMORIN_REQUIRE_TOOL("ip");
    m_nobody = testsupport::nobodyUser();
    QVERIFY2(m_nobody.found, "no user \"nobody\" on this machine");
    QString error;
    QVERIFY2(m_groups.enter(&error), qPrintable(error));

    // Everything the service writes goes to folders of this test; the sockets are reachable
    // by the unprivileged peers.
    QVERIFY(m_folder.isValid());
    // QTemporaryDir gives access to its owner only. Qt's hex digits stand for owner, user, group
    // and others, so 0x7755 leaves full access to the owner and lets everyone else read and pass
    // through, but not write.
    QVERIFY(QFile::setPermissions(m_folder.path(), QFile::Permissions(0x7755)));
    m_home.emplace();
    QVERIFY(m_home->isValid());
    qputenv(qelv::ipc::socketFolderVariable, QFile::encodeName(path("sockets")));
    qputenv("VELMORIN_PROGRAMDATA", QFile::encodeName(path("ProgramData")));
    qputenv("VELMORIN_MACHINE_SETTINGS", QFile::encodeName(path("machine")));
    QVERIFY(QDir().mkpath(path("records")));
    qputenv("VELMORIN_STANDIN_RECORD_DIR", QFile::encodeName(path("records")));
    QFile resolvConf(path("resolv.conf"));
    QVERIFY(resolvConf.open(QIODevice::WriteOnly) && resolvConf.write(resolvConfText.toUtf8()) > 0);
    resolvConf.close();
    qputenv("VELMORIN_RESOLV_CONF", QFile::encodeName(resolvConf.fileName()));

    m_link.emplace();
    QVERIFY2(m_link->isValid(), qPrintable(m_link->errorString()));
    // Made once and shared by all cases, so what one case does to it is still there in the next:
    // the address createTun gives it outlives the row that set it.
    QVERIFY(ip({"tuntap", "add", "dev", "tun2", "mode", "tun"}));
    QVERIFY(ip({"link", "set", "tun2", "up"}));
    // Linux allows ICMP sockets without raw-socket rights only to groups in this range. A new
    // network namespace starts with the empty range "1 0"; this opens it to all groups, in this
    // namespace alone.
    QFile pingGroups(QStringLiteral("/proc/sys/net/ipv4/ping_group_range"));
    QVERIFY(pingGroups.open(QIODevice::WriteOnly) && pingGroups.write("0 2147483647") > 0);
    pingGroups.close();

    QVERIFY2(QFileInfo(Utils::tun2socksPath()).isExecutable(), "the recording stand-in is not built");
    // The test's own message handler, for the cases that switch the service log on.
    m_testHandler = qInstallMessageHandler(nullptr);
    // Installing null above was only a way to read the current handler, since Qt returns the one
    // before. It is put back at once, so no message is lost to the default handler.
    qInstallMessageHandler(m_testHandler);
}

void TestIpcServer::init()
{
    qunsetenv(exitSwitch);
    // Each case sees its own first refusal of a peer.
    PeerCheckedLocalServer::resetRefusalLogForTesting();
    // Chosen by the test function's name, and cleanUpAfterTheLastClient() casts m_ipc to the
    // recording class without a check. Renaming that function means changing this text as well, or
    // the cast would be to the wrong type.
    m_ipc = QTest::currentTestFunction() == QByteArray("cleanUpAfterTheLastClient")
                ? std::make_unique<RecordingIpcServer>()
                : std::make_unique<IpcServer>();
    m_service = std::make_unique<Service>(m_ipc.get());
    QVERIFY(m_service->listen());
    // The client connects only as events run, so the condition is tried again until the replica is
    // ready. Interface() comes first because it may give nothing yet, and the replica behind
    // currentInterface() is looked at only once there is one.
    QTRY_VERIFY_WITH_TIMEOUT(IpcClient::Interface() && IpcClient::currentInterface()->isReplicaValid(), 10000);
}

// Runs after failed cases as well, so everything a case may have changed is put back here and not
// at the end of the case. The closing wait keeps the next init() from taking the old replica,
// still marked valid, for one connected to the new service.
void TestIpcServer::cleanup()
{
    // The log is closed before the test's message handler returns, because a case may have left
    // the service log switched on.
    Logger::deInit();
    qInstallMessageHandler(m_testHandler);
    // Nobody is in the service's group when the next case starts, so a case that needs a member
    // has to add one itself.
    m_groups.setGroupMembers(QString(), {});
    // The service goes first because it holds a plain pointer to the IpcServer that m_ipc owns.
    m_service.reset();
    m_ipc.reset();
    // The client notices the service's end as events run.
    if (const IpcClient::InterfacePointer current = IpcClient::currentInterface())
        QTRY_VERIFY_WITH_TIMEOUT(!current->isReplicaValid(), 5000);
}

IpcInterfaceReplica *TestIpcServer::replica()
{
    return IpcClient::currentInterface().data();
}

// The helper must have been copied with m_reachableHelper.place() before this is called. If it
// does not start or does not end within 30 seconds, it is killed and an untouched result is
// returned, without output.
testsupport::ProgramResult TestIpcServer::runHelperAsNobody(const QString &argument)
{
    QProcess helper;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove("XDG_RUNTIME_DIR"); // root's
    helper.setProcessEnvironment(environment);
    const uid_t uid = m_nobody.uid;
    const gid_t gid = m_nobody.gid;
    // Runs in the child between fork and exec, so it makes system calls only. The order matters:
    // once the user is changed, the right to change groups is gone. A failure ends the child with
    // 120, which cannot be mistaken for the 0 or 1 the callers expect.
    helper.setChildProcessModifier([uid, gid] {
        if (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0)
            _exit(120);
    });
    // Made before the start, so that a helper that ends quickly is not missed.
    QSignalSpy finished(&helper, &QProcess::finished);
    helper.start(m_reachableHelper.filePath(QFileInfo(QStringLiteral(VELMORIN_REPLICA_HELPER)).fileName()), {argument});
    testsupport::ProgramResult result;
    if (!helper.waitForStarted(5000) || !finished.wait(30000)) { // events flow: the service serves meanwhile
        helper.kill();
        helper.waitForFinished();
        return result;
    }
    // After a crash the exit code has no meaning, so -1 stands for it.
    result.exitCode = helper.exitStatus() == QProcess::NormalExit ? helper.exitCode() : -1;
    result.out = helper.readAllStandardOutput();
    result.err = helper.readAllStandardError();
    return result;
}

void TestIpcServer::slotsReachTheirSubsystems_data()
{
    QTest::addColumn<Call>("call");
    QTest::addColumn<QVariant>("expected"); // invalid: a one-way call
    QTest::addColumn<Check>("check");

    // The rows build on each other, in this order.
    const QString gateway = PeerLink::peerV4().toString();
    // The lambdas take the gateway by copy, since they run after this function has returned. The
    // expected 2 is the number of routes added: one network and one single address.
    QTest::newRow("routeAddList: routes through the gateway")
        << Call([gateway](IpcInterfaceReplica &s) { return answer(s.routeAddList(gateway, {"192.0.2.0/24", "198.51.100.7"})); })
        << QVariant(2) << Check([gateway] {
               const QStringList table = routes();
               return expect(table.contains("192.0.2.0/24 via " + gateway)
                                 && table.contains("198.51.100.7 via " + gateway),
                             table.join(", "));
           });
    // Takes only one of the two routes away, so the other is still there for clearSavedRoutes two
    // rows on.
    QTest::newRow("routeDeleteList: one of the saved routes goes")
        << Call([gateway](IpcInterfaceReplica &s) { return answer(s.routeDeleteList(gateway, {"198.51.100.7"})); })
        << QVariant(true) << Check([gateway] {
               const QStringList table = routes();
               return expect(!table.contains("198.51.100.7 via " + gateway)
                                 && table.contains("192.0.2.0/24 via " + gateway),
                             table.join(", "));
           });
    QTest::newRow("routeDeleteList: no saved route, false")
        << Call([gateway](IpcInterfaceReplica &s) { return answer(s.routeDeleteList(gateway, {"203.0.113.99"})); })
        << QVariant(false) << Check([] { return QString(); });
    QTest::newRow("clearSavedRoutes: the rest goes")
        << Call([](IpcInterfaceReplica &s) { return answer(s.clearSavedRoutes()); }) << QVariant(true)
        << Check([gateway] { return expect(!routes().contains("192.0.2.0/24 via " + gateway), routes().join(", ")); });
    // The whole table is compared. After the rows before, only the veth pair's own route is left,
    // and it has no gateway, hence the open "via " at the end.
    QTest::newRow("resetIpStack: one-way, nothing changes")
        << Call([](IpcInterfaceReplica &s) {
               s.resetIpStack();
               return QVariant();
           })
        << QVariant() << Check([] { return expect(routes() == QStringList{"10.77.0.0/24 via "}, routes().join(", ")); });
    // The record folder is shared by all cases, so exactly one run is expected here: a row or case
    // placed earlier that also flushes the DNS would change the number. The size is checked before
    // first() is used, which needs a list with something in it.
    QTest::newRow("flushDns: ipconfig /flushdns")
        << Call([](IpcInterfaceReplica &s) { return answer(s.flushDns()); }) << QVariant(true) << Check([] {
               const QStringList runs = QDir(qEnvironmentVariable("VELMORIN_STANDIN_RECORD_DIR"))
                                            .entryList({"ipconfig-*.args"}, QDir::Files);
               return expect(runs.size() == 1
                                 && fileText(qEnvironmentVariable("VELMORIN_STANDIN_RECORD_DIR") + '/' + runs.first())
                                        == "/flushdns",
                             runs.join(", "));
           });
    // Its fixed answer also makes this the call that other tests send after a one-way call, to
    // know that the one-way call has been handled.
    QTest::newRow("checkAndInstallDriver: true")
        << Call([](IpcInterfaceReplica &s) { return answer(s.checkAndInstallDriver()); }) << QVariant(true)
        << Check([] { return QString(); });
    QTest::newRow("getTapList: empty")
        << Call([](IpcInterfaceReplica &s) { return answer(s.getTapList()); }) << QVariant(QStringList())
        << Check([] { return QString(); });
    QTest::newRow("createTun: tun2 gets its address")
        << Call([](IpcInterfaceReplica &s) { return answer(s.createTun("tun2", "10.33.0.2")); }) << QVariant(true)
        << Check([] { return expect(tunAddresses() == QStringList{"10.33.0.2/32"}, tunAddresses().join(", ")); });
    QTest::newRow("createTun: an adapter the service did not make is refused")
        << Call([](IpcInterfaceReplica &s) { return answer(s.createTun("vlink0", "10.33.0.9")); })
        << QVariant(false) << Check([] { return QString(); });
    // The adapter itself was made in initTestCase() and is needed again later, for example by
    // cleanUpAfterTheLastClient().
    QTest::newRow("deleteTun: true, the adapter keeps its address")
        << Call([](IpcInterfaceReplica &s) { return answer(s.deleteTun("tun2")); }) << QVariant(true)
        << Check([] { return expect(tunAddresses() == QStringList{"10.33.0.2/32"}, tunAddresses().join(", ")); });
    // 2000::/4 and 3000::/4 are the two halves of 2000::/3, the global addresses; fc00::/7 holds
    // the private ones. 2001:db8::1 falls in the first half. All three are narrower than a default
    // route, so they win over it.
    QTest::newRow("StopRoutingIpv6: the IPv6 ranges go to the loopback")
        << Call([](IpcInterfaceReplica &s) { return answer(s.StopRoutingIpv6()); }) << QVariant(true) << Check([] {
               const QStringList blocked = loopbackIpv6Routes();
               return expect(blocked.contains("fc00::/7") && blocked.contains("2000::/4")
                                 && blocked.contains("3000::/4"),
                             blocked.join(", "));
           });
    QTest::newRow("StartRoutingIpv6: the block is lifted")
        << Call([](IpcInterfaceReplica &s) { return answer(s.StartRoutingIpv6()); }) << QVariant(true)
        << Check([] { return expect(!loopbackIpv6Routes().contains("fc00::/7"), loopbackIpv6Routes().join(", ")); });
    // Both sides are checked: the new server is in the file and the one from resolvConfText is
    // gone, so the old one cannot be asked beside the tunnel's.
    QTest::newRow("updateResolvers: tun2's DNS servers")
        << Call([](IpcInterfaceReplica &s) {
               return answer(s.updateResolvers("tun2", {QHostAddress("10.0.0.53")}));
           })
        << QVariant(true) << Check([] {
               const QString text = fileText(qEnvironmentVariable("VELMORIN_RESOLV_CONF"));
               return expect(text.contains("nameserver 10.0.0.53\n") && !text.contains("192.0.2.53"), text);
           });
    QTest::newRow("restoreResolvers: the servers before")
        << Call([](IpcInterfaceReplica &s) { return answer(s.restoreResolvers()); }) << QVariant(true)
        << Check([] {
               const QString text = fileText(qEnvironmentVariable("VELMORIN_RESOLV_CONF"));
               return expect(text == resolvConfText, text);
           });
    QTest::newRow("disableAllTraffic: everything blocked")
        << Call([](IpcInterfaceReplica &s) { return answer(s.disableAllTraffic()); }) << QVariant(true)
        << Check([] { return expect(filterNames().count("Block Internet") == 4, filterNames().join(", ")); });
    // Each allowed address brings two filters of the same name, so one address gives 2. The block
    // from the row before has to stay, as the range is an exception to it.
    QTest::newRow("addKillSwitchAllowedRange: the range is let through")
        << Call([](IpcInterfaceReplica &s) { return answer(s.addKillSwitchAllowedRange({"203.0.113.5"})); })
        << QVariant(true) << Check([] {
               return expect(filterNames().count("Allow killswitch bypass traffic") == 2
                                 && filterNames().contains("Block Internet"),
                             filterNames().join(", "));
           });
    QTest::newRow("resetKillSwitchAllowedRange: replaced by the new ranges")
        << Call([](IpcInterfaceReplica &s) {
               return answer(s.resetKillSwitchAllowedRange({"203.0.113.6", "203.0.113.7"}));
           })
        << QVariant(true) << Check([] {
               return expect(filterNames().count("Allow killswitch bypass traffic") == 4
                                 && KillSwitch::instance()->allowedRangesForTesting()
                                        == QStringList({"203.0.113.6", "203.0.113.7"}),
                             filterNames().join(", "));
           });
    QTest::newRow("enableKillSwitch: the VPN adapter let through")
        << Call([](IpcInterfaceReplica &s) { return answer(s.enableKillSwitch(QJsonObject(), 1)); })
        << QVariant(true)
        << Check([] { return expect(filterNames().contains("Allow usage of VPN Adapter"), filterNames().join(", ")); });
    // The option is passed as the text "true", not as a JSON bool.
    QTest::newRow("enablePeerTraffic: the peer's exclusions")
        << Call([](IpcInterfaceReplica &s) {
               return answer(s.enablePeerTraffic(QJsonObject{{"killSwitchOption", "true"},
                                                             {"vpnServer", "203.0.113.9"},
                                                             {"vpnGateway", "10.33.0.1"},
                                                             {"dns1", "10.33.0.1"}}));
           })
        << QVariant(true)
        << Check([] { return expect(filterNames().contains("Allow Ecxlude route"), filterNames().join(", ")); });
    // The file lies under the machine settings folder as organisation/application.conf, built from
    // the same constants as the names set in initTestCase().
    QTest::newRow("refreshKillSwitch: the strict flag is stored")
        << Call([](IpcInterfaceReplica &s) { return answer(s.refreshKillSwitch(true)); }) << QVariant(true)
        << Check([] {
               const QSettings flag(qEnvironmentVariable("VELMORIN_MACHINE_SETTINGS") + "/"
                                        + qelv::build::organisationName + "/" + qelv::build::applicationName + ".conf",
                                    QSettings::IniFormat);
               return expect(flag.value("strictKillSwitchEnabled").toBool(), flag.fileName());
           });
    // Puts the flag back, because the settings file outlives this row and the following cases use
    // the same folder.
    QTest::newRow("refreshKillSwitch: off again")
        << Call([](IpcInterfaceReplica &s) { return answer(s.refreshKillSwitch(false)); }) << QVariant(true)
        << Check([] { return QString(); });
    // Takes away what the kill switch rows above added up, so later cases start without filters.
    QTest::newRow("disableKillSwitch: every filter goes")
        << Call([](IpcInterfaceReplica &s) { return answer(s.disableKillSwitch()); }) << QVariant(true)
        << Check([] { return expect(filterNames().isEmpty(), filterNames().join(", ")); });
    QTest::newRow("xrayStart: a core listening on every address is refused")
        << Call([](IpcInterfaceReplica &s) {
               return answer(s.xrayStart(R"({"inbounds":[{"listen":"0.0.0.0","port":10808,"protocol":"socks"}],)"
                                         R"("outbounds":[{"protocol":"freedom"}]})"));
           })
        << QVariant(false) << Check([] { return QString(); });
    QTest::newRow("xrayStop: no core, nothing to stop")
        << Call([](IpcInterfaceReplica &s) { return answer(s.xrayStop()); }) << QVariant(true)
        << Check([] { return QString(); });
}

void TestIpcServer::slotsReachTheirSubsystems()
{
    QFETCH(Call, call);
    QFETCH(QVariant, expected);
    QFETCH(Check, check);

    // Starts recording before the call, so a message written while the call is served is caught.
    testsupport::MessageLog log;
    // For a one-way row the result is an invalid value and is not looked at; the row's expected
    // value being invalid selects that branch.
    const QVariant result = call(*replica());
    if (!expected.isValid()) // one-way: a call with an answer comes after it
        QCOMPARE(answer(replica()->checkAndInstallDriver()), QVariant(true));
    else
        QCOMPARE(result, expected);
    const QString missing = check();
    QVERIFY2(missing.isEmpty(), qPrintable(missing));
    // Tied to the row's name: a false answer alone does not tell why the core was refused, so the
    // reason is looked for in the log, where it must appear once.
    if (QByteArray(QTest::currentDataTag()).startsWith("xrayStart"))
        QCOMPARE(log.all().filter("[xray] configuration refused: inbound 1 does not listen on a loopback address").size(), 1);
}

void TestIpcServer::serviceLogSwitches()
{
    const QString logFile = path("ProgramData") + "/" + qelv::build::applicationName + "/log/velmorin-service.log";
    // A new QFileInfo each time, because an existing one keeps the size it read first.
    const auto size = [&logFile] { return QFileInfo(logFile).size(); };

    replica()->setLogsEnabled(true);
    QCOMPARE(answer(replica()->checkAndInstallDriver()), QVariant(true));
    // Service and test are one process with one message handler, so a message written here goes
    // where the service's own messages go.
    qInfo("a line of the service");
    QVERIFY(fileText(logFile).contains("a line of the service"));

    // The log is closed before it is emptied. The file must remain, with size 0, and the next
    // message must not reach it.
    replica()->setLogsEnabled(false);
    replica()->clearLogs();
    QCOMPARE(answer(replica()->checkAndInstallDriver()), QVariant(true));
    QVERIFY(QFileInfo::exists(logFile));
    QCOMPARE(size(), 0);
    qInfo("a line after the log was closed");
    QCOMPARE(size(), 0);

    // cleanUp: the log emptied and closed, the account's data folder gone.
    const QString dataFolder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    // Created here so that its removal can be seen. The service's log lies under the ProgramData
    // folder instead, so it is emptied but not removed along with this one.
    QVERIFY(QDir().mkpath(dataFolder + "/log"));
    // Switched on again so that cleanUp finds an open log to close.
    replica()->setLogsEnabled(true);
    replica()->cleanUp();
    QCOMPARE(answer(replica()->checkAndInstallDriver()), QVariant(true));
    QVERIFY(!QFileInfo::exists(dataFolder));
    QCOMPARE(size(), 0);
    qInfo("a line after the clean-up");
    QCOMPARE(size(), 0);
}

void TestIpcServer::processNumbersCountUp()
{
    // Something else is where the second endpoint's socket would be.
    QVERIFY(QDir().mkpath(path("sockets/VelmorinIpcInterface_2")));
    // A failed check leaves the function early, so the folder is removed by a guard. Left behind,
    // it would show up where hundredProcessesLeaveNothing() expects no entry of this name.
    const auto removeBlocker = qScopeGuard([this] { QDir(path("sockets/VelmorinIpcInterface_2")).removeRecursively(); });
    testsupport::MessageLog log;

    QCOMPARE(answer(replica()->createPrivilegedProcess()), QVariant(1));
    // Endpoint 2 cannot listen because a folder is in its place. The call answers -1, yet the
    // number is used up, so the next answer is 3 and not 2.
    QCOMPARE(answer(replica()->createPrivilegedProcess()), QVariant(-1));
    QCOMPARE(answer(replica()->createPrivilegedProcess()), QVariant(3));

    const QStringList failures = log.messages(QtDebugMsg).filter("Unable to start the server: ");
    QCOMPARE(failures.size(), 1);
    // The quotation marks at both ends belong to the message, since qDebug prints a QString in
    // quotes.
    QVERIFY2(failures.first().startsWith("\"Unable to start the server: ") && failures.first().endsWith(".\""),
             qPrintable(failures.first()));
    // Endpoints 1 and 3 count; the failed one was not kept.
    QCOMPARE(m_ipc->processEndpointCountForTesting(), 2);
    for (const char *name : {"sockets/VelmorinIpcInterface_1", "sockets/VelmorinIpcInterface_3"})
        QCOMPARE(QFileInfo(path(name)).permissions() & 0x0777, QFile::Permissions(0x0777)); // every user may connect

    // Numbers are never given twice.
    QCOMPARE(answer(replica()->createPrivilegedProcess()), QVariant(4));
}

void TestIpcServer::everyEndpointChecksItsPeers()
{
    ServiceLog log;
    // Main socket: a user outside the service's group is closed at once.
    const QByteArray mainSocket = QFile::encodeName(qelv::ipc::socketPath(qelv::ipc::interfaceSocketName));
    pid_t child = testsupport::connectAsFromChild(mainSocket, m_nobody.uid, m_nobody.gid);
    QCOMPARE(testsupport::childExitCode(child), 0);
    // The refusal names the process number of the child just started, so the line belongs to this
    // attempt and no other.
    QCOMPARE(log.lines("WgDaemonServer"),
             QStringList{QStringLiteral("[WARNING] Refused a client: uid %1 pid %2").arg(m_nobody.uid).arg(child)});

    // A process endpoint is root's, who asked: a member of the group is closed too.
    QVERIFY(m_groups.setGroupMembers(QLatin1String(localsocket::serviceGroupName), {"nobody"}));
    // Asked for through this process's own connection, which is root's. The group member added
    // above would pass the check of the main socket, so the refusal below can only come from the
    // endpoint's own, narrower rule.
    const QVariant number = answer(replica()->createPrivilegedProcess());
    QVERIFY(number.toInt() > 0);
    const QByteArray endpoint = QFile::encodeName(qelv::ipc::socketPath(qelv::ipc::processSocketName(number.toInt())));
    child = testsupport::connectAsFromChild(endpoint, m_nobody.uid, m_nobody.gid);
    QCOMPARE(testsupport::childExitCode(child), 0);

    // Root's own replica is served, and only one connection.
    auto node = std::make_unique<QRemoteObjectNode>();
    QVERIFY(node->connectToNode(qelv::ipc::processUrl(number.toInt())));
    std::unique_ptr<IpcProcessInterfaceReplica> process(node->acquire<IpcProcessInterfaceReplica>());
    QVERIFY(process->waitForSource(replyWaitMs));
    QVERIFY(process->isReplicaValid());
    // The same user and the same process as the client already served, so it is closed for being
    // the second one. The log shows this by a different text, "Refused another client".
    QLocalSocket second;
    QSignalSpy closed(&second, &QLocalSocket::disconnected);
    second.connectToServer(QString::fromUtf8(endpoint));
    QVERIFY(closed.wait(5000));
    QCOMPARE(log.lines("IpcServer"),
             (QStringList{QStringLiteral("[WARNING] Refused a client: uid %1 pid %2").arg(m_nobody.uid).arg(child),
                          QStringLiteral("[WARNING] Refused another client: uid 0 pid %1").arg(getpid())}));

    // The client leaves with no process running: the endpoint goes.
    QCOMPARE(m_ipc->processEndpointCountForTesting(), 1);
    // The replica goes before the node it was acquired from.
    process.reset();
    node.reset();
    QTRY_COMPARE(m_ipc->processEndpointCountForTesting(), 0);
    QTRY_VERIFY(!QFileInfo::exists(QString::fromUtf8(endpoint)));
}

void TestIpcServer::aGroupMemberIsLetIn()
{
    QString why;
    if (!m_reachableHelper.place(m_nobody, {QStringLiteral(VELMORIN_REPLICA_HELPER)}, &why))
        QSKIP(qPrintable(why));
    // Passing through a folder needs only the execute right, so that is all that is asked for;
    // listing it is not needed.
    if (!testsupport::reachableBy(m_nobody, path("sockets"), X_OK))
        QSKIP("\"nobody\" cannot reach the test's socket folder (a folder above it is closed to other users)");
    // The member's own endpoint serves the member.
    QVERIFY(m_groups.setGroupMembers(QLatin1String(localsocket::serviceGroupName), {"nobody"}));
    testsupport::ProgramResult member = runHelperAsNobody("process");
    QVERIFY2(member.exitCode == 0, member.out + member.err);
    QCOMPARE(member.out.trimmed(), QByteArray("process"));
    QTRY_COMPARE(m_ipc->processEndpointCountForTesting(), 0);

    // Out of the group again: the main socket closes it.
    QVERIFY(m_groups.setGroupMembers(QString(), {}));
    // Started after the change of membership, so it holds only what follows it.
    ServiceLog log;
    member = runHelperAsNobody("process");
    QCOMPARE(member.exitCode, 1);
    QCOMPARE(member.out.trimmed(), QByteArray("no process"));
    // The client's node tries again while it waits; each try is closed.
    const QStringList refusals = log.lines("WgDaemonServer");
    QVERIFY(!refusals.isEmpty());
    // The filtered list equals the full one only if each line is this refusal. The process number
    // is left open, as the helper's is not known here.
    QCOMPARE(refusals.filter(QStringLiteral("[WARNING] Refused a client: uid %1 pid ").arg(m_nobody.uid)), refusals);
}

void TestIpcServer::hundredProcessesLeaveNothing()
{
    qputenv(exitSwitch, "0");
    // Taken before the first start. The comparison at the end is with this list and not with an
    // empty one, so a child that was there already does no harm.
    const QList<qint64> childrenBefore = childProcesses();
    for (int cycle = 0; cycle < 100; ++cycle) {
        // The handle is dropped at the end of each round, which disconnects the client and lets
        // its endpoint go.
        PrivilegedProcessHandle process = IpcClient::CreatePrivilegedProcess();
        QVERIFY2(process, qPrintable(QString::number(cycle)));
        QSignalSpy finished(process.data(), &IpcProcessInterfaceReplica::finished);
        process->setProgram(int(qelv::PermittedProcess::Tun2Socks));
        process->start();
        QVERIFY2(finished.wait(replyWaitMs), qPrintable(QString::number(cycle)));
    }

    QTRY_COMPARE(m_ipc->processEndpointCountForTesting(), 0);
    // Every endpoint's thread ended with it, and its objects with the thread.
    QTRY_COMPARE(m_ipc->endpointThreadCountForTesting(), 0);
    // Sockets are listed only with QDir::System; without it the check would pass with socket files
    // still there.
    QCOMPARE(QDir(path("sockets")).entryList({"VelmorinIpcInterface_*"}, QDir::System | QDir::AllEntries),
             QStringList());
    QCOMPARE(childProcesses(), childrenBefore);
}

void TestIpcServer::cleanUpAfterTheLastClient()
{
    auto *recording = static_cast<RecordingIpcServer *>(m_ipc.get());
    // The service notes this adapter, which is what makes the first clean-up call deleteTun(tun2).
    QCOMPARE(answer(replica()->createTun("tun2", "10.33.0.2")), QVariant(true));
    QList<PrivilegedProcessHandle> processes;
    // Held by shared pointer because a QSignalSpy cannot be copied, and a QList needs elements
    // that can.
    QList<std::shared_ptr<QSignalSpy>> ends;
    for (int i = 0; i < 3; ++i) {
        processes << IpcClient::CreatePrivilegedProcess();
        QVERIFY(processes.last());
        ends << std::make_shared<QSignalSpy>(processes.last().data(), &IpcProcessInterfaceReplica::finished);
        QSignalSpy started(processes.last().data(), &IpcProcessInterfaceReplica::started);
        processes.last()->setProgram(int(qelv::PermittedProcess::Tun2Socks));
        processes.last()->start();
        QVERIFY(started.wait(replyWaitMs)); // the stand-in stays until it is ended
    }

    recording->calls.clear();
    // Called directly, not through the client, so the three process clients are still connected
    // while it runs.
    m_ipc->resetNetworkState();
    // The exact order is checked: the filters go first and the core is stopped last. Adding a step
    // to the clean-up means adding it here and in the second list below.
    QCOMPARE(recording->calls, (QStringList{"disableKillSwitch", "StartRoutingIpv6", "restoreResolvers",
                                            "clearSavedRoutes", "flushDns", "deleteTun(tun2)", "xrayStop"}));
    for (const std::shared_ptr<QSignalSpy> &end : ends) {
        QTRY_COMPARE_WITH_TIMEOUT(end->size(), 1, replyWaitMs);
        QCOMPARE(end->first().at(1).value<QProcess::ExitStatus>(), QProcess::CrashExit);
    }

    // The adapter was forgotten: a second clean-up does not name it.
    recording->calls.clear();
    m_ipc->resetNetworkState();
    QCOMPARE(recording->calls, (QStringList{"disableKillSwitch", "StartRoutingIpv6", "restoreResolvers",
                                            "clearSavedRoutes", "flushDns", "xrayStop"}));

    // Their processes ended; as their clients leave, the endpoints go.
    QCOMPARE(m_ipc->processEndpointCountForTesting(), 3);
    // Dropping the handles disconnects the clients. Until then the endpoints stay, 3 of them,
    // although their processes have ended.
    processes.clear();
    QTRY_COMPARE(m_ipc->processEndpointCountForTesting(), 0);
    // The clean-up does not start the numbers again: 1 to 3 were given above, so 4 follows.
    QCOMPARE(answer(replica()->createPrivilegedProcess()), QVariant(4));
}

void TestIpcServer::connectionLossReachesTheClient()
{
    // A short interval, so that two losses fit well inside the wait. It need not be put back, as
    // the next case has an IpcServer of its own.
    m_ipc->pingHelperForTesting().setIntervalForTesting(50);
    // Watches the replica and not the server object, so a loss counts only once it has come
    // through the socket to the client.
    QSignalSpy lost(replica(), &IpcInterfaceReplica::connectionLose);
    // No route to this gateway: every ping is a hard error.
    QCOMPARE(answer(replica()->startNetworkCheck("10.97.0.1", "10.77.0.1/32")), QVariant(true));
    QVERIFY(qobject_cast<WindowsPingSender *>(m_ipc->pingHelperForTesting().senderForTesting()));
    // Two losses are awaited to show that the check goes on after reporting the first one.
    QTRY_VERIFY_WITH_TIMEOUT(lost.size() >= 2, replyWaitMs);

    QCOMPARE(answer(replica()->stopNetworkCheck()), QVariant(true));
    // Stopping removes the ping sender itself, so no later ping can report a loss.
    QVERIFY(!m_ipc->pingHelperForTesting().senderForTesting());
}

QTEST_GUILESS_MAIN(TestIpcServer)
#include "tst_ipcserver.moc"
