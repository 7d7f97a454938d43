// What a local user tries against the service, and what the service must not let them do:
// the real velmorin-service program, started as the README starts it, in this test's network
// namespace with sockets, registry, ProgramData and a system bus of its own, and a group
// database of the test's own in which "nobody" is a member of the service's group. The
// attempts come from children that drop to "nobody": as a member (a copy of the attack
// client, in a folder every user reaches) or as a user outside the group (forked children).
// ss, ip, inotify, /proc and the service's own log judge.

#include "descriptorreserve.h"
#include "ipcclient.h"
#include "ipcendpoints.h"
#include "localsocket/peercheck.h"
#include "otheruser.h"
#include "peercheckedlocalserver.h"
#include "privatenetns.h"
#include "servicemachine.h"
#include "servicemanager/serviceregistry_linux.h"
#include "testsupport.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <memory>
#include <optional>

#include <fcntl.h>
#include <grp.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

const QString program = QStringLiteral(VELMORIN_SERVICE_PROGRAM);
const QString attacker = QStringLiteral(VELMORIN_LOCAL_ATTACKER);
constexpr int answerWaitMs = 30000;
// The group line the test's group database gets: "nobody" is a member.
constexpr gid_t serviceGid = 64999;

template <typename T>
std::optional<T> answer(QRemoteObjectPendingReply<T> reply, int waitMs = 10000)
{
    if (!reply.waitForFinished(waitMs))
        return std::nullopt;
    return reply.returnValue();
}

// The TCP and UDP sockets listening in this namespace, as "address:port".
QStringList listeners()
{
    QStringList local;
    const testsupport::ProgramResult ss = testsupport::runTool("ss", {"-H", "-l", "-n", "-t", "-u"});
    for (const QByteArray &line : ss.out.split('\n')) {
        const QList<QByteArray> columns = line.simplified().split(' ');
        if (columns.size() >= 5)
            local << QString::fromLatin1(columns.at(4));
    }
    return local;
}

bool onLoopback(const QString &listener)
{
    return listener.startsWith(QLatin1String("127.")) || listener.startsWith(QLatin1String("[::1]"));
}

int openDescriptors(qint64 pid)
{
    return int(QDir(QStringLiteral("/proc/%1/fd").arg(pid)).entryList(QDir::AllEntries | QDir::System
                                                                       | QDir::NoDotAndDotDot)
                   .size());
}

// Every file of a folder that anything opens, creates or reads, while the watch lasts.
class FolderWatch
{
public:
    explicit FolderWatch(const QString &folder)
        : m_fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
    {
        if (m_fd >= 0)
            inotify_add_watch(m_fd, QFile::encodeName(folder).constData(),
                              IN_OPEN | IN_ACCESS | IN_CREATE | IN_MOVED_TO);
    }
    ~FolderWatch()
    {
        if (m_fd >= 0)
            close(m_fd);
    }
    bool isValid() const { return m_fd >= 0; }
    // "open NAME", "create NAME" ... since the last call.
    QStringList events()
    {
        QStringList seen;
        alignas(inotify_event) char buffer[8192];
        for (;;) {
            const ssize_t length = read(m_fd, buffer, sizeof buffer);
            if (length <= 0)
                return seen;
            for (ssize_t at = 0; at < length;) {
                const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
                const QString name = event->len ? QString::fromLocal8Bit(event->name) : QStringLiteral(".");
                if (event->mask & IN_CREATE)
                    seen << "create " + name;
                if (event->mask & IN_MOVED_TO)
                    seen << "move " + name;
                if (event->mask & IN_OPEN)
                    seen << "open " + name;
                if (event->mask & IN_ACCESS)
                    seen << "read " + name;
                at += qsizetype(sizeof(inotify_event) + event->len);
            }
        }
    }

private:
    int m_fd;
};

// A forked child that becomes "nobody" (as a member of the service's group when asked, with
// the group among its own) and exits with what body returns; 100 when it cannot.
int asNobody(bool member, const std::function<int()> &body)
{
    const testsupport::OtherUser nobody = testsupport::nobodyUser();
    const pid_t child = fork();
    if (child == 0) {
        const gid_t groups[] = {nobody.gid, serviceGid};
        if (setgroups(member ? 2 : 0, groups) != 0 || setgid(nobody.gid) != 0 || setuid(nobody.uid) != 0)
            _exit(100);
        _exit(body());
    }
    return testsupport::childExitCode(child, 60000);
}

// Connects to the socket at path as often as asked, each time until the service closes it.
int connectRepeatedly(const QByteArray &path, int times)
{
    for (int i = 0; i < times; ++i) {
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        qstrncpy(address.sun_path, path.constData(), sizeof(address.sun_path));
        if (::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof(address)) != 0)
            return 3;
        timeval limit{10, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
        char byte = 0;
        if (read(fd, &byte, 1) != 0)
            return 4; // not closed by the service
        close(fd);
    }
    return 0;
}

QString base64Key()
{
    QByteArray key(32, Qt::Uninitialized);
    QRandomGenerator::global()->fillRange(reinterpret_cast<quint32 *>(key.data()), 8);
    return QString::fromLatin1(key.toBase64());
}

// The service's own log lines of a module, with the time and level tag cut off.
QStringList logLines(const QByteArray &output, const QString &module)
{
    QStringList lines;
    const QString marker = QStringLiteral(" Velmorin %1 : ").arg(module);
    for (const QByteArray &raw : output.split('\n')) {
        const QString line = QString::fromUtf8(raw);
        const qsizetype at = line.indexOf(marker);
        if (at >= 0)
            lines << line.mid(at + marker.size());
    }
    return lines;
}

} // namespace

class TestLocalAttacks : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void xrayConfigurations_data();
    void xrayConfigurations();
    void theRegistryLockIsRootsAndBounded();
    void processEndpointsAreLimited();
    void refusalsAreLoggedOncePerPeer();
    void logsShowNoSecretAndOnlyMembersReadThem();
    void waitsForAProcessBlockNobodyElse();
    void onlyTheServiceTunnelAdapterIsADevice();
    void connectionsAreLimitedPerUser();
    void aHungSystemProgramHoldsUpOnlyItsCallers();

private:
    QString path(const QString &name) const { return m_folder.filePath(name); }
    // Runs the attack client as the member "nobody" and waits for it, with events flowing.
    testsupport::ProgramResult attack(const QStringList &arguments, int timeoutMs = 2 * answerWaitMs);
    std::unique_ptr<QProcess> startAttack(const QStringList &arguments);
    // The attack client's "hold N": its line, once the service has said yes or no to each.
    QByteArray held(QProcess &client);
    IpcInterfaceReplica *service();
    QByteArray output() { return m_machine->service().output(); }
    qint64 servicePid() { return m_machine->service().processId(); }

    QTemporaryDir m_folder; // reachable by every user: the attack client, its files, the baits
    testsupport::OwnGroupDatabase m_groups;
    testsupport::OtherUser m_nobody;
    std::optional<testsupport::ServiceMachine> m_machine;
};

void TestLocalAttacks::initTestCase()
{
    VELMORIN_REQUIRE_ROOT();
    VELMORIN_REQUIRE_TOOL("v2ray");
    VELMORIN_REQUIRE_TOOL("ss");
    VELMORIN_REQUIRE_TOOL("ip");
    VELMORIN_REQUIRE_TOOL("dbus-daemon");
    m_nobody = testsupport::nobodyUser();
    QVERIFY2(m_nobody.found, "no user \"nobody\" on this machine");
    VELMORIN_ENTER_PRIVATE_NETNS();
    QString error;
    QVERIFY2(m_groups.enter(&error), qPrintable(error));
    QVERIFY(m_groups.setGroupMembers(QLatin1String(localsocket::serviceGroupName), {"nobody"}));

    QVERIFY(m_folder.isValid());
    QVERIFY(QFile::setPermissions(m_folder.path(), QFile::Permissions(0x7755)));
    // The attack client where "nobody" can run it, whatever folder the build lies in.
    QVERIFY(QFile::copy(attacker, path("attacker")));
    QVERIFY(QFile::setPermissions(path("attacker"), QFile::Permissions(0x7755)));
    QVERIFY(QDir().mkpath(path("bait")));
    QVERIFY(QFile::setPermissions(path("bait"), QFile::Permissions(0x7777)));
    // The system-program stand-ins hang while this file exists.
    qputenv("VELMORIN_STANDIN_WAIT_FILE", QFile::encodeName(path("hang")));

    m_machine.emplace(program, QStringLiteral("10.77.0.2"));
    QVERIFY2(m_machine->isValid(), qPrintable(m_machine->errorString()));
    // Its sockets must be reachable by every user; who may talk is the service's business.
    QVERIFY(QFile::setPermissions(m_machine->path(QString()), QFile::Permissions(0x7755)));
    QVERIFY2(m_machine->start(), m_machine->service().output().constData());
    QTRY_VERIFY_WITH_TIMEOUT(service() && service()->isReplicaValid(), 10000);
}

void TestLocalAttacks::cleanupTestCase()
{
    if (m_machine)
        m_machine->service().stop();
}

void TestLocalAttacks::init()
{
    QVERIFY(m_machine && m_machine->service().isRunning());
}

void TestLocalAttacks::cleanup()
{
    if (service())
        answer(service()->xrayStop());
}

IpcInterfaceReplica *TestLocalAttacks::service()
{
    const IpcClient::InterfacePointer replica = IpcClient::Interface();
    return replica.data();
}

testsupport::ProgramResult TestLocalAttacks::attack(const QStringList &arguments, int timeoutMs)
{
    const std::unique_ptr<QProcess> client = startAttack(arguments);
    testsupport::ProgramResult result;
    if (!client->waitForStarted(5000))
        return result;
    // Events flow meanwhile: the test's own replica stays served.
    if (!QTest::qWaitFor([&client] { return client->state() == QProcess::NotRunning; }, timeoutMs)) {
        client->kill();
        client->waitForFinished();
        result.out = client->readAllStandardOutput();
        return result;
    }
    result.exitCode = client->exitStatus() == QProcess::NormalExit ? client->exitCode() : -1;
    result.out = client->readAllStandardOutput();
    result.err = client->readAllStandardError();
    return result;
}

std::unique_ptr<QProcess> TestLocalAttacks::startAttack(const QStringList &arguments)
{
    auto client = std::make_unique<QProcess>();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove("XDG_RUNTIME_DIR"); // root's
    client->setProcessEnvironment(environment);
    const uid_t uid = m_nobody.uid;
    const gid_t gid = m_nobody.gid;
    client->setChildProcessModifier([uid, gid] {
        const gid_t groups[] = {gid, serviceGid};
        if (setgroups(2, groups) != 0 || setgid(gid) != 0 || setuid(uid) != 0)
            _exit(120);
    });
    client->start(path("attacker"), arguments);
    return client;
}

void TestLocalAttacks::xrayConfigurations_data()
{
    QTest::addColumn<QJsonObject>("config"); // %BAIT%: the bait folder, %UP%: from the core's assets to /
    QTest::addColumn<QString>("refusedMember"); // empty: a legitimate configuration

    // What the client sends for an Xray row.
    const QJsonObject client = testsupport::xrayRow()
                                   .value(qelv::ProtocolProps::key_proto_config_data(qelv::ProtocolEnumNS::Proto::Xray))
                                   .toObject();
    const QJsonValue socks = client.value("inbounds").toArray().first();
    const QJsonValue outbounds = client.value("outbounds");
    const auto with = [&client](const char *member, const QJsonValue &value) {
        QJsonObject config = client;
        config.insert(QString::fromUtf8(member), value);
        return config;
    };
    const auto json = [](const char *text) { return QJsonDocument::fromJson(text).object(); };
    const QJsonArray toAsset{"ext:%UP%%BAIT%/assets.dat:tag"};

    QTest::newRow("the client's own configuration") << client << QString();
    QJsonObject everywhere = socks.toObject();
    everywhere.insert(QString::fromUtf8("li\u017Ften"), "0.0.0.0"); // "liſten", read as "listen" by the core
    QTest::newRow("liſten beside listen") << with("inbounds", QJsonArray{everywhere}) << "inbounds[0].li\\u017ften";
    QTest::newRow("inboundſ beside inbounds")
        << with("inbound\u017F", QJsonArray{json(R"({"listen":"0.0.0.0","port":10809,"protocol":"socks"})")})
        << "inbound\\u017f";
    QTest::newRow("an access log written as root, acceſſ")
        << with("log", QJsonObject{{QString::fromUtf8("acce\u017F\u017F"), "%BAIT%/access.log"}})
        << "log.acce\\u017f\\u017f";
    QJsonObject domainSocket = socks.toObject();
    domainSocket.insert("streamSettings", QJsonObject{{"network", "domainsocket"},
                                                      {QString::fromUtf8("d\u017FSettings"),
                                                       QJsonObject{{"path", "%BAIT%/core.sock"}}}});
    domainSocket.insert("protocol", "vmess");
    domainSocket.insert("settings", QJsonObject{{"clients", QJsonArray{QJsonObject{{"id", testsupport::xrayUserId}}}}});
    QTest::newRow("a domain socket made as root, dſSettings")
        << with("inbounds", QJsonArray{socks, domainSocket}) << "inbounds[1].streamSettings.d\\u017fSettings";
    QTest::newRow("a routing source list from an asset file")
        << with("routing", QJsonObject{{"rules", QJsonArray{QJsonObject{
                                                     {"type", "field"}, {"source", toAsset}, {"outboundTag", "x"}}}}})
        << "routing.rules[0].source[0]";
    QTest::newRow("a DNS host naming an asset file")
        << with("dns", QJsonObject{{"hosts", QJsonObject{{toAsset.first().toString(), "127.0.0.1"}}}}) << "dns.hosts";
    QTest::newRow("an asset file in domainſ")
        << with("routing", QJsonObject{{"rules", QJsonArray{QJsonObject{{"type", "field"},
                                                                          {QString::fromUtf8("domain\u017F"), toAsset},
                                                                          {"outboundTag", "x"}}}}})
        << "routing.rules[0].domain\\u017f";
    QJsonObject api = client;
    api.insert("api", QJsonObject{{"tag", "api"}, {"services", QJsonArray{"HandlerService"}}});
    api.insert("inbounds", QJsonArray{socks, json(R"({"listen":"127.0.0.1","port":10085,"protocol":"dokodemo-door",)"
                                                  R"("settings":{"address":"127.0.0.1"},"tag":"api-in"})")});
    api.insert("routing", json(R"({"rules":[{"type":"field","inboundTag":["api-in"],"outboundTag":"api"}]})"));
    api.insert("outbounds", outbounds);
    QTest::newRow("the core's API with a handler-service inbound") << api << "api";
}

void TestLocalAttacks::xrayConfigurations()
{
    QFETCH(QJsonObject, config);
    QFETCH(QString, refusedMember);
    const bool legitimate = refusedMember.isEmpty();
    const auto refusals = [this] { return logLines(output(), QString()).filter("[xray] configuration refused:"); };
    const qsizetype refusedBefore = refusals().size();

    // The core's asset folder lies below /usr; enough ".." lead from any such folder to /.
    QString text = QString::fromUtf8(QJsonDocument(config).toJson(QJsonDocument::Compact));
    text.replace("%UP%", QStringLiteral("../../../../../../../..")).replace("%BAIT%", path("bait"));
    QFile file(path("config.json"));
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text.toUtf8()) > 0);
    file.close();
    QFile bait(path("bait/assets.dat"));
    QVERIFY(bait.open(QIODevice::WriteOnly | QIODevice::Truncate) && bait.write("not a list of the core's") > 0);
    bait.close();
    QFile::remove(path("bait/access.log"));
    QFile::remove(path("bait/core.sock"));
    QCOMPARE(listeners(), QStringList());
    FolderWatch watch(path("bait"));
    QVERIFY(watch.isValid());

    const testsupport::ProgramResult sent = attack({"xray", path("config.json")});
    QVERIFY2(sent.exitCode == 0, sent.out + sent.err);

    // What the core did as root: whom it listens for, which files it read or made.
    const QStringList listening = listeners();
    const QStringList touched = watch.events();
    for (const QString &listener : listening)
        QVERIFY2(onLoopback(listener), qPrintable(listening.join(", ")));
    QVERIFY2(touched.isEmpty(), qPrintable(touched.join(", ")));
    if (legitimate) {
        QCOMPARE(sent.out.trimmed(), QByteArray("true"));
        QCOMPARE(testsupport::childrenNamed(servicePid(), "v2ray").size(), 1);
        QVERIFY2(!listening.isEmpty(), qPrintable(listening.join(", ")));
    } else {
        QVERIFY2(listening.isEmpty(), qPrintable(listening.join(", ")));
        QVERIFY(testsupport::childrenNamed(servicePid(), "v2ray").isEmpty());
        QCOMPARE(sent.out.trimmed(), QByteArray("false"));
        // Refused with one line that names the member, never its value.
        const QStringList lines = refusals().mid(refusedBefore);
        QCOMPARE(lines.size(), 1);
        QVERIFY2(lines.first().contains(refusedMember), qPrintable(lines.first()));
        QVERIFY2(!lines.first().contains(path("bait")) && !lines.first().contains("0.0.0.0"), qPrintable(lines.first()));
    }
}

void TestLocalAttacks::theRegistryLockIsRootsAndBounded()
{
    const QString lockFile = qEnvironmentVariable(servicemanager::registryPathVariable) + ".lock";
    {
        // As any writer of the service manager makes it.
        servicemanager::detail::RegistryLock made;
        QVERIFY(made.isLocked());
    }
    QVERIFY(QFile::exists(lockFile));

    // Nobody outside root can hold it, nor put a file of its own beside it.
    const QByteArray lockPath = QFile::encodeName(lockFile);
    const QByteArray folder = QFile::encodeName(QFileInfo(lockFile).path());
    QCOMPARE(asNobody(false, [&lockPath] {
                 const int fd = open(lockPath.constData(), O_RDONLY | O_CLOEXEC);
                 return fd < 0 ? 0 : flock(fd, LOCK_EX | LOCK_NB) == 0 ? 1 : 2;
             }),
             0);
    QCOMPARE(asNobody(true, [&folder] {
                 const int fd = open((folder + "/mine").constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
                 return fd < 0 ? 0 : 1;
             }),
             0);

    // Whoever holds it (root here) holds up a tunnel's start for a while, not for ever: the
    // start fails and says why, and the service answers again.
    std::optional<servicemanager::detail::RegistryLock> held;
    held.emplace();
    QVERIFY(held->isLocked());
    const auto release = qScopeGuard([&held] { held.reset(); });
    QLocalSocket daemon;
    daemon.connectToServer(qelv::ipc::socketPath(QLatin1String(qelv::ipc::daemonSocketName)));
    QVERIFY(daemon.waitForConnected(5000));
    const QJsonObject activate{
        {"type", "activate"},
        {"privateKey", base64Key()},
        {"serverPublicKey", base64Key()},
        {"serverPort", 51820},
        {"deviceIpv4Address", "10.8.0.2/32"},
        {"serverIpv4AddrIn", "10.77.0.2"},
        {"serverIpv4Gateway", "10.77.0.2"},
        {"allowedIPAddressRanges", QJsonArray{QJsonObject{{"address", "10.8.0.0"}, {"range", 24}, {"isIpv6", false}}}},
    };
    daemon.write(QJsonDocument(activate).toJson(QJsonDocument::Compact) + '\n');
    QByteArray replies;
    QTRY_VERIFY_WITH_TIMEOUT((replies += daemon.readAll()).contains("\"disconnected\""), 3 * answerWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(output().contains("Failed to create the tunnel service - The service database is locked."),
                             5000);
    QCOMPARE(answer(service()->checkAndInstallDriver()), std::optional<bool>(true));
}

void TestLocalAttacks::processEndpointsAreLimited()
{
    const QDir run(m_machine->path("run"));
    const auto endpointSockets = [&run] {
        return run.entryList({"VelmorinIpcInterface_*"}, QDir::System | QDir::AllEntries).size();
    };
    const qsizetype before = endpointSockets();

    // A member asks for far more endpoints than a client needs and never uses them.
    testsupport::ProgramResult asked = attack({"endpoints", "40"});
    QVERIFY2(asked.exitCode == 0, asked.out + asked.err);
    const QList<QByteArray> numbers = asked.out.trimmed().split(' ');
    QCOMPARE(numbers.size(), 40);
    QCOMPARE(numbers.count("-1"), 40 - 8);
    for (int i = 0; i < 8; ++i)
        QVERIFY2(numbers.at(i).toInt() > 0, asked.out.constData());
    QCOMPARE(endpointSockets(), before + 8);

    // Nobody connects to them: they go after a while, and the member may ask again.
    QTRY_COMPARE_WITH_TIMEOUT(endpointSockets(), before, 4 * answerWaitMs);
    asked = attack({"endpoints", "1"});
    QVERIFY2(asked.out.trimmed().toInt() > 0, asked.out + asked.err);
    QTRY_COMPARE_WITH_TIMEOUT(endpointSockets(), before, 4 * answerWaitMs);

    // With hardly a descriptor to spare the call is refused, and the service lives on.
    rlimit original{};
    QCOMPARE(prlimit(pid_t(servicePid()), RLIMIT_NOFILE, nullptr, &original), 0);
    const auto restore = qScopeGuard([&] { prlimit(pid_t(servicePid()), RLIMIT_NOFILE, &original, nullptr); });
    rlimit tight = original;
    // Enough to let the member's connection in, not enough for an endpoint.
    tight.rlim_cur = rlim_t(openDescriptors(servicePid()) + descriptorreserve::forConnections + 16);
    QCOMPARE(prlimit(pid_t(servicePid()), RLIMIT_NOFILE, &tight, nullptr), 0);
    asked = attack({"endpoints", "3"});
    QVERIFY2(asked.exitCode == 0, asked.out + asked.err);
    QCOMPARE(asked.out.trimmed(), QByteArray("-1 -1 -1"));
    QVERIFY(m_machine->service().isRunning());
    QCOMPARE(answer(service()->checkAndInstallDriver()), std::optional<bool>(true));
    QVERIFY(logLines(output(), "IpcServer").filter("too few file descriptors left").size() >= 1);
}

void TestLocalAttacks::refusalsAreLoggedOncePerPeer()
{
    // "nobody" outside the group for a while.
    QVERIFY(m_groups.setGroupMembers(QString(), {}));
    const auto member = qScopeGuard(
        [this] { m_groups.setGroupMembers(QLatin1String(localsocket::serviceGroupName), {"nobody"}); });
    const QByteArray mainSocket = QFile::encodeName(qelv::ipc::socketPath(qelv::ipc::interfaceSocketName));
    const auto refusalsOfNobody = [this] {
        return logLines(output(), "WgDaemonServer").filter(QStringLiteral("uid %1").arg(m_nobody.uid));
    };
    const qsizetype linesBefore = refusalsOfNobody().size();
    QElapsedTimer clock;
    clock.start();
    constexpr int attempts = 300;
    QCOMPARE(asNobody(false, [&mainSocket] { return connectRepeatedly(mainSocket, attempts); }), 0);

    // Every refusal is told, most of them as a count: one line and the count per window.
    qint64 told = 0;
    QStringList lines;
    QTRY_VERIFY2_WITH_TIMEOUT(
        [&] {
            lines = refusalsOfNobody().mid(linesBefore);
            told = 0;
            for (const QString &line : lines) {
                const QRegularExpressionMatch count = QRegularExpression("^Left out (\\d+) more").match(line);
                told += count.hasMatch() ? count.captured(1).toLongLong() : 1;
            }
            return told == attempts;
        }(),
        qPrintable(lines.join('\n')), 4 * answerWaitMs);
    const qint64 windows = clock.elapsed() / 10000 + 1;
    QVERIFY2(lines.size() <= 2 * windows, qPrintable(lines.join('\n')));
    QVERIFY(lines.first().startsWith(QStringLiteral("Refused a client: uid %1 pid ").arg(m_nobody.uid)));
}

void TestLocalAttacks::logsShowNoSecretAndOnlyMembersReadThem()
{
    // A configuration the core refuses, quoting the user id it cannot read.
    const QString secret = QStringLiteral("Zq7SECRETwo9Kd2x");
    QJsonObject config = testsupport::xrayRow()
                             .value(qelv::ProtocolProps::key_proto_config_data(qelv::ProtocolEnumNS::Proto::Xray))
                             .toObject();
    config.insert("outbounds", QJsonArray{QJsonObject{
                                   {"protocol", "vmess"},
                                   {"settings", QJsonObject{{"vnext", QJsonArray{QJsonObject{
                                                                          {"address", "10.77.0.2"},
                                                                          {"port", 443},
                                                                          {"users", QJsonArray{QJsonObject{{"id", secret}}}}}}}}}}});
    QFile file(path("config.json"));
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate)
            && file.write(QJsonDocument(config).toJson(QJsonDocument::Compact)) > 0);
    file.close();
    const testsupport::ProgramResult sent = attack({"xray", path("config.json")});
    QCOMPARE(sent.out.trimmed(), QByteArray("false"));

    const QString logFile = m_machine->path("ProgramData/Velmorin by QELV/log/velmorin-service.log");
    QFile log(logFile);
    QVERIFY(log.open(QIODevice::ReadOnly));
    const QByteArray written = log.readAll();
    QVERIFY2(written.contains("[xray] configuration failed: "), written.right(2000).constData());
    // Its length only: not even its first characters.
    QVERIFY(written.contains("*** (16 characters)"));
    QVERIFY(!written.contains(secret.left(3).toUtf8()));
    QVERIFY(!output().contains(secret.left(3).toUtf8()));

    // The service's log is root's, readable by its group, by nobody else.
    const QByteArray logPath = QFile::encodeName(logFile);
    const auto reads = [&logPath] {
        const int fd = open(logPath.constData(), O_RDONLY | O_CLOEXEC);
        return fd >= 0 ? 1 : errno == EACCES ? 0 : 2;
    };
    QCOMPARE(asNobody(false, reads), 0);
    QCOMPARE(asNobody(true, reads), 1);
}

void TestLocalAttacks::waitsForAProcessBlockNobodyElse()
{
    const std::unique_ptr<QProcess> waiting = startAttack({"wait"});
    QByteArray said;
    QTRY_VERIFY_WITH_TIMEOUT((said += waiting->readAllStandardOutput()).contains("waiting\n"), answerWaitMs);
    const auto endTun2socks = qScopeGuard([this] {
        for (const qint64 pid : testsupport::childrenNamed(servicePid(), "tun2socks"))
            ::kill(pid_t(pid), SIGKILL);
    });

    // The member's wait runs 30 s; everyone else is answered meanwhile, over and over.
    for (int i = 0; i < 5; ++i)
        QCOMPARE(answer(service()->checkAndInstallDriver(), 10000), std::optional<bool>(true));
    said += waiting->readAllStandardOutput();
    QVERIFY2(!said.contains("waited"), said.constData());

    // Its process ends: the member's wait ends with it.
    const QList<qint64> tun2socks = testsupport::childrenNamed(servicePid(), "tun2socks");
    QVERIFY2(tun2socks.size() == 1, (said + m_machine->outputTail()).constData());
    ::kill(pid_t(tun2socks.first()), SIGKILL);
    QTRY_VERIFY2_WITH_TIMEOUT((said += waiting->readAllStandardOutput()).contains("waited true"),
                              (said + waiting->readAllStandardError() + m_machine->outputTail()).constData(),
                              answerWaitMs);
    QTRY_COMPARE_WITH_TIMEOUT(waiting->state(), QProcess::NotRunning, answerWaitMs);
    QCOMPARE(waiting->exitCode(), 0);
}

void TestLocalAttacks::onlyTheServiceTunnelAdapterIsADevice()
{
    const auto linkExists = [](const QString &name) {
        return testsupport::runTool("ip", {"link", "show", "dev", name}).ok();
    };
    QVERIFY(!linkExists("Velmorin"));
    const std::unique_ptr<QProcess> client = startAttack({"device", "tun://Velmorin"});
    const auto end = qScopeGuard([&client] {
        client->write("\n");
        client->closeWriteChannel();
        if (!client->waitForFinished(answerWaitMs))
            client->kill();
    });
    QByteArray said;
    // Without a device tun2socks does not run; with this one it would hold the adapter the
    // WireGuard tunnel needs.
    QTRY_VERIFY_WITH_TIMEOUT((said += client->readAllStandardOutput()).contains("finished") || linkExists("Velmorin"),
                             answerWaitMs);
    QVERIFY2(!linkExists("Velmorin"), said.constData());
    QVERIFY2(QRegularExpression("finished [1-9]").match(QString::fromUtf8(said)).hasMatch(), said.constData());
}

QByteArray TestLocalAttacks::held(QProcess &client)
{
    QByteArray said;
    QTest::qWaitFor([&] { return (said += client.readAllStandardOutput()).contains('\n') || client.state() == QProcess::NotRunning; },
                    3 * answerWaitMs);
    return said.trimmed();
}

void TestLocalAttacks::connectionsAreLimitedPerUser()
{
    const int limit = PeerCheckedLocalServer::connectionsPerUid;
    const auto heldAs = [](int accepted, int refused) {
        return QStringLiteral("main %1 %2 0 daemon %1 %2 0").arg(accepted).arg(refused).toLatin1();
    };
    const auto release = [](QProcess &client) {
        client.write("\n");
        client.closeWriteChannel();
        QTRY_COMPARE_WITH_TIMEOUT(client.state(), QProcess::NotRunning, answerWaitMs);
    };
    const auto refusalsOfNobody = [this] {
        return (logLines(output(), "WgDaemonServer") + logLines(output(), "DaemonLocalServer"))
            .filter(QStringLiteral("uid %1 ").arg(m_nobody.uid));
    };
    const qsizetype linesBefore = refusalsOfNobody().size();

    // A member opens far more connections than a client needs, to both sockets, and keeps them.
    const std::unique_ptr<QProcess> member = startAttack({"hold", "40"});
    QCOMPARE(held(*member), heldAs(limit, 40 - limit));
    QVERIFY(m_machine->service().isRunning());
    // One line per socket tells it, not one per connection.
    const QStringList lines = refusalsOfNobody().mid(linesBefore);
    QVERIFY2(!lines.isEmpty() && lines.size() <= 4, qPrintable(lines.join('\n')));
    QVERIFY2(lines.first().startsWith("Refused a client, its user holds the most connections it may:"),
             qPrintable(lines.first()));
    // Everyone else is answered and let in.
    QCOMPARE(answer(service()->checkAndInstallDriver()), std::optional<bool>(true));
    QLocalSocket newcomer;
    newcomer.connectToServer(qelv::ipc::socketPath(qelv::ipc::interfaceSocketName));
    QVERIFY(newcomer.waitForConnected(5000));
    QTRY_VERIFY_WITH_TIMEOUT(newcomer.bytesAvailable() > 0 || newcomer.state() != QLocalSocket::ConnectedState,
                             answerWaitMs);
    QCOMPARE(newcomer.state(), QLocalSocket::ConnectedState);
    newcomer.disconnectFromServer();

    // Without a descriptor left at all, connections are refused and the service lives on.
    {
        rlimit original{};
        QCOMPARE(prlimit(pid_t(servicePid()), RLIMIT_NOFILE, nullptr, &original), 0);
        const auto restore = qScopeGuard([&] { prlimit(pid_t(servicePid()), RLIMIT_NOFILE, &original, nullptr); });
        rlimit none = original;
        none.rlim_cur = rlim_t(openDescriptors(servicePid()));
        QCOMPARE(prlimit(pid_t(servicePid()), RLIMIT_NOFILE, &none, nullptr), 0);
        const std::unique_ptr<QProcess> more = startAttack({"hold", "3"});
        QCOMPARE(held(*more), heldAs(0, 3));
        QVERIFY(m_machine->service().isRunning());
        QCOMPARE(answer(service()->checkAndInstallDriver()), std::optional<bool>(true));
        // Nor is a system program started without them.
        QCOMPARE(answer(service()->flushDns()), std::optional<bool>(false));
        release(*more);
    }
    release(*member);

    // Both sockets still listen: the member is let in again once it has let go.
    const std::unique_ptr<QProcess> again = startAttack({"hold", "2"});
    QCOMPARE(held(*again), heldAs(2, 0));
    release(*again);
    QVERIFY(m_machine->service().isRunning());
}

void TestLocalAttacks::aHungSystemProgramHoldsUpOnlyItsCallers()
{
    QFile hang(path("hang"));
    QVERIFY(hang.open(QIODevice::WriteOnly));
    hang.close();
    const auto unhang = qScopeGuard([this] { QFile::remove(path("hang")); });
    const auto hungFlushes = [this] { return testsupport::childrenNamed(servicePid(), "ipconfig"); };

    // A member's DNS flush runs ipconfig, which hangs.
    const std::unique_ptr<QProcess> member = startAttack({"flush"});
    QTRY_VERIFY_WITH_TIMEOUT(hungFlushes().size() == 1, answerWaitMs);
    // Another flush waits its turn; every other request is answered meanwhile, on both sockets.
    const std::unique_ptr<QProcess> next = startAttack({"flush"});
    QByteArray nextSaid;
    QTRY_VERIFY_WITH_TIMEOUT((nextSaid += next->readAllStandardOutput()).contains("asking"), answerWaitMs);
    for (int i = 0; i < 3; ++i)
        QCOMPARE(answer(service()->checkAndInstallDriver(), 10000), std::optional<bool>(true));
    QLocalSocket daemon;
    daemon.connectToServer(qelv::ipc::socketPath(QLatin1String(qelv::ipc::daemonSocketName)));
    QVERIFY(daemon.waitForConnected(5000));
    daemon.write("{\"type\":\"status\"}\n");
    QByteArray status;
    QTRY_VERIFY_WITH_TIMEOUT((status += daemon.readAll()).contains('\n'), answerWaitMs);
    QCOMPARE(QJsonDocument::fromJson(status).object(), (QJsonObject{{"type", "status"}, {"connected", false}}));
    QCOMPARE(hungFlushes().size(), 1);
    QByteArray said = member->readAllStandardOutput();
    nextSaid += next->readAllStandardOutput();
    QVERIFY2(!said.contains("flushed") && !nextSaid.contains("flushed"), (said + nextSaid).constData());

    // Once ipconfig is done, both flushes answer what it did.
    QFile::remove(path("hang"));
    for (const auto &[client, text] : {std::pair{member.get(), &said}, std::pair{next.get(), &nextSaid}}) {
        QTRY_VERIFY2_WITH_TIMEOUT((*text += client->readAllStandardOutput()).contains("flushed true"),
                                  text->constData(), answerWaitMs);
        QTRY_COMPARE_WITH_TIMEOUT(client->state(), QProcess::NotRunning, answerWaitMs);
        QCOMPARE(client->exitCode(), 0);
    }
}

QTEST_GUILESS_MAIN(TestLocalAttacks)
#include "tst_localattacks.moc"
