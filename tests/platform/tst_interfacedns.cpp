/*
 * Checks what the per-adapter DNS settings call leaves behind: the entries in the settings store,
 * the content of a resolv.conf in a temporary folder, and the arguments handed to resolvectl. Each
 * test needs root and builds its own network namespace, makes the calls inside runInside() and
 * copies the outcomes into locals, which are checked once back outside. The resolv.conf variable,
 * the store and the switch that hides the call are shared by the whole process, so cleanup()
 * resets them between tests. Tunnels that end badly are played through by deleting the adapter or
 * by emptying the store as a killed process would.
 */
#include "dns/interfacedns.h"
#include "iphelper/iphelper.h"
#include "lasterror/errorcodes.h"

#include "backgroundprogram.h"
#include "knownfolders/knownfolders.h"
#include "netns.h"
#include "systemstate.h"
#include "testsupport.h"

#include <QDir>

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace dns;

// The settings call runs on a thread inside a namespace of the test's own, on its loopback
// adapter; systemd-resolved never serves such a namespace, so only the store and the
// resolv.conf file named by the environment are touched.

namespace {

// The search list is filled in whatever the flags say; a caller that wants it applied adds
// dnsSettingSearchList. Without dnsSettingIpv6 the settings are for IPv4.
DnsInterfaceSettings settingsOf(quint64 flags, const QString &nameServer)
{
    DnsInterfaceSettings settings;
    settings.version = dnsInterfaceSettingsVersion1;
    settings.flags = flags;
    settings.nameServer = nameServer;
    settings.searchList = ".";
    return settings;
}

// The namespace's loopback adapter and the settings call, looked up on the calling thread.
struct LoopbackCall
{
    // Build this inside runInside(): index 1 is looked up in the namespace of the calling thread,
    // and outside it would name the machine's own loopback. The lookup fills in interfaceGuid,
    // which the settings call takes to pick the adapter.
    LoopbackCall()
    {
        row.interfaceIndex = 1; // lo is the first interface of every namespace
        iphelper::getIfEntry2(&row);
    }
    iphelper::MibIfRow2 row;
    SetInterfaceDnsSettingsFunction call = lookUpSetInterfaceDnsSettings();
};

// The marker keeps a file that is not there apart from an empty one, so a test can compare for
// absence like for content.
QByteArray contentOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(missing)");
}

} // namespace

class TestInterfaceDns : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();
    void resolvConfFollowsTheServers_data();
    void resolvConfFollowsTheServers();
    void refusedCallsChangeNothing();
    void originalOutlivesTheTunnelAndTheProcess_data();
    void originalOutlivesTheTunnelAndTheProcess();
    void resolvedInTheSameNamespaceIsTold_data();
    void resolvedInTheSameNamespaceIsTold();
};

// Runs after every data row, also when a check failed halfway. refusedCallsChangeNothing() leaves
// the call hidden, and without the reset a later lookup would give null.
void TestInterfaceDns::cleanup()
{
    qunsetenv(resolvConfEnvironmentVariable);
    setSetInterfaceDnsSettingsPresentForTesting(true);
    clearInterfaceDnsSettingsForTesting();
}

void TestInterfaceDns::resolvConfFollowsTheServers_data()
{
    QTest::addColumn<bool>("fileExists");
    QTest::newRow("the file's own content comes back") << true;
    QTest::newRow("a file that was not there goes again") << false;
}

void TestInterfaceDns::resolvConfFollowsTheServers()
{
    QFETCH(bool, fileExists);
    VELMORIN_REQUIRE_ROOT();
    testsupport::NetworkNamespace ns;
    VELMORIN_REQUIRE_NETNS(ns);
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString path = folder.filePath("resolv.conf");
    const QByteArray original = "nameserver 192.0.2.53\n";
    // Keeps the saved copy of the original file in the temporary folder. Declared after the
    // folder, so the variable is put back before the folder is removed.
    const testsupport::ScopedEnvironment programData(knownfolders::programDataOverride, folder.filePath("ProgramData"));
    if (fileExists) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(original) > 0);
    }
    qputenv(resolvConfEnvironmentVariable, path.toUtf8());

    // Filled on the namespace's thread and checked after runInside() has returned, since a failed
    // QCOMPARE inside the lambda would leave just the lambda and let the test go on.
    QByteArray whileSet;
    QByteArray afterIpv4Cleared;
    QByteArray afterAllCleared;
    InterfaceDnsSettings stored;
    QString error;
    QVERIFY2(ns.runInside([&] {
        const LoopbackCall loopback;
        const SetInterfaceDnsSettingsFunction call = loopback.call;
        const iphelper::MibIfRow2 &row = loopback.row;
        DnsInterfaceSettings ipv4 = settingsOf(dnsSettingNameServer | dnsSettingSearchList, "10.0.0.53,10.0.0.54");
        // The IPv6 flag makes this a separate entry for the same adapter, so the second call adds
        // to the first instead of replacing it.
        DnsInterfaceSettings ipv6 = settingsOf(dnsSettingNameServer | dnsSettingSearchList | dnsSettingIpv6, "fd00::53");
        call(row.interfaceGuid, &ipv4);
        call(row.interfaceGuid, &ipv6);
        whileSet = contentOf(path);
        stored = interfaceDnsSettings(row.interfaceGuid);
        // An empty server list with the name server flag still set is what clears a family. The
        // file must then keep the IPv6 server, and the original returns when the second family is
        // cleared too.
        ipv4.nameServer.clear();
        call(row.interfaceGuid, &ipv4);
        afterIpv4Cleared = contentOf(path);
        ipv6.nameServer.clear();
        call(row.interfaceGuid, &ipv6);
        afterAllCleared = contentOf(path);
    }, &error), qPrintable(error));

    QCOMPARE(stored.ipv4, (FamilyDnsSettings{"10.0.0.53,10.0.0.54", "."}));
    QCOMPARE(stored.ipv6, (FamilyDnsSettings{"fd00::53", "."}));
    // Compared by its end, which leaves room for other lines above. IPv4 servers come before IPv6
    // ones, each family in the order given.
    QVERIFY2(whileSet.endsWith("nameserver 10.0.0.53\nnameserver 10.0.0.54\nnameserver fd00::53\n"),
             whileSet.constData());
    QVERIFY(!whileSet.contains("192.0.2.53"));
    QVERIFY2(afterIpv4Cleared.endsWith("\nnameserver fd00::53\n"), afterIpv4Cleared.constData());
    // A file that did not exist before must be removed again, not left behind empty.
    QCOMPARE(afterAllCleared, fileExists ? original : QByteArray("(missing)"));
}

void TestInterfaceDns::originalOutlivesTheTunnelAndTheProcess_data()
{
    QTest::addColumn<QString>("end");
    QTest::newRow("the adapter goes without clearing its servers, twice") << "adapter removed";
    QTest::newRow("the process is killed; the next one puts the original back") << "process killed";
    QTest::newRow("the process is killed twice, with a tunnel in between") << "killed twice";
    QTest::newRow("the process is killed and someone changes the file meanwhile") << "changed meanwhile";
}

// What ends a tunnel without its servers being cleared: its adapter vanishes, or the
// process that set them is killed (a new process starts without the store, as the hook
// forgets it). The file's own content comes back byte for byte, and nothing piles up.
void TestInterfaceDns::originalOutlivesTheTunnelAndTheProcess()
{
    QFETCH(QString, end);
    VELMORIN_REQUIRE_ROOT();
    testsupport::NetworkNamespace ns;
    VELMORIN_REQUIRE_NETNS(ns);
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const testsupport::ScopedEnvironment programData(knownfolders::programDataOverride, folder.filePath("ProgramData"));
    const QString path = folder.filePath("resolv.conf");
    // The comment, the options line and its trailing space would be lost if the file were parsed
    // and written anew instead of being kept as bytes.
    const QByteArray original = "# the user's own\nnameserver 192.0.2.53\noptions edns0 \n";
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(original) > 0);
    }
    qputenv(resolvConfEnvironmentVariable, path.toUtf8());
    QString error;
    // A veth end can be deleted, unlike the loopback adapter, and that is how one of the rows ends
    // its tunnel.
    QVERIFY2(ns.ipAll({{"link", "add", "vdns0", "type", "veth", "peer", "name", "vdns0p"}, {"link", "set", "vdns0", "up"}}, &error),
             qPrintable(error));

    // Sets servers on the adapter of that name inside the namespace; the file as it is then.
    const auto setServers = [&](const QString &adapter, const QString &servers) {
        QByteArray written;
        // Starts as a failure, so a lambda that never ran also reads as "(refused)", which no
        // check on the ending of the file accepts.
        quint32 result = 1;
        ns.runInside([&] {
            iphelper::MibIfRow2 row;
            quint64 luid = 0;
            // Goes from name to LUID to the full row, because the index of a new veth is not known
            // beforehand as it is for loopback.
            iphelper::convertInterfaceAliasToLuid(adapter, &luid);
            row.interfaceLuid = luid;
            iphelper::getIfEntry2(&row);
            DnsInterfaceSettings settings = settingsOf(dnsSettingNameServer | dnsSettingSearchList, servers);
            result = lookUpSetInterfaceDnsSettings()(row.interfaceGuid, &settings);
            written = contentOf(path);
        });
        return result == lasterror::errorSuccess ? written : QByteArray("(refused)");
    };
    const QString saved = folder.filePath("ProgramData/Velmorin/DNS");

    if (end == "adapter removed") {
        QVERIFY(setServers("vdns0", "10.0.0.53").endsWith("nameserver 10.0.0.53\n"));
        QVERIFY(ns.ip({"link", "del", "vdns0"}));
        bool forgotten = false;
        // Has to run inside the namespace, where the adapter was. The result says whether
        // something was forgotten, and forgetting the last adapter with servers brings the
        // original back.
        QVERIFY(ns.runInside([&] { forgotten = forgetRemovedInterfaces(); }));
        QVERIFY(forgotten);
        QCOMPARE(contentOf(path), original);
        // The next tunnel's adapter: only its own servers, then the original again.
        QVERIFY(ns.ipAll({{"link", "add", "vdns1", "type", "veth", "peer", "name", "vdns1p"}, {"link", "set", "vdns1", "up"}}));
        const QByteArray second = setServers("vdns1", "10.0.0.54");
        QVERIFY2(second.endsWith("nameserver 10.0.0.54\n") && !second.contains("10.0.0.53"), second.constData());
        QVERIFY(ns.ip({"link", "del", "vdns1"}));
        QVERIFY(ns.runInside([&] { forgotten = forgetRemovedInterfaces(); }));
        QCOMPARE(contentOf(path), original);
        // The saved copy goes once the original is back, so repeated tunnels leave no files
        // behind.
        QCOMPARE(QDir(saved).entryList(QDir::Files), QStringList());
        return;
    }

    QVERIFY(setServers("vdns0", "10.0.0.53").endsWith("nameserver 10.0.0.53\n"));
    // Kept while the servers are set, root's alone.
    const QStringList files = QDir(saved).entryList(QDir::Files);
    QCOMPARE(files.size(), 1);
    QCOMPARE(testsupport::fileState(saved).permissions, 0700u);
    QCOMPARE(testsupport::fileState(saved + u'/' + files.first()).permissions, 0600u);
    // Empties the store in memory; the rewritten resolv.conf and the saved copy stay on disk,
    // which is all that a next process would find.
    clearInterfaceDnsSettingsForTesting(); // killed: the next process knows nothing of it

    if (end == "killed twice") {
        // The next process sets servers before anything put the file back: still one pair.
        const QByteArray again = setServers("vdns0", "10.0.0.54");
        QVERIFY2(again.endsWith("nameserver 10.0.0.54\n") && !again.contains("10.0.0.53"), again.constData());
        clearInterfaceDnsSettingsForTesting();
    }
    const QByteArray theirs = "nameserver 198.51.100.7\n";
    if (end == "changed meanwhile") {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(theirs) > 0);
    }
    // Works from the files alone, so it is called outside the namespace. If someone has changed
    // the file since, their content stays and the saved copy is dropped; the call reports true in
    // that case as well.
    QVERIFY(restoreLeftoverResolvConf());
    QCOMPARE(contentOf(path), end == "changed meanwhile" ? theirs : original);
    QCOMPARE(QDir(saved).entryList(QDir::Files), QStringList());
}

void TestInterfaceDns::refusedCallsChangeNothing()
{
    VELMORIN_REQUIRE_ROOT();
    testsupport::NetworkNamespace ns;
    VELMORIN_REQUIRE_NETNS(ns);
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    // A file that cannot be written: its folder does not exist.
    qputenv(resolvConfEnvironmentVariable, folder.filePath("missing/resolv.conf").toUtf8());

    // Zero, so that a result never filled in cannot pass for one of the errors expected below.
    quint32 unwritable = 0;
    quint32 otherVersion = 0;
    quint32 unknownInterface = 0;
    InterfaceDnsSettings stored;
    bool absent = false;
    QString error;
    QVERIFY2(ns.runInside([&] {
        const LoopbackCall loopback;
        const SetInterfaceDnsSettingsFunction call = loopback.call;
        const iphelper::MibIfRow2 &row = loopback.row;
        DnsInterfaceSettings settings = settingsOf(dnsSettingNameServer, "10.0.0.53");
        // The adapter and the settings are valid here, and the file is what fails. The store must
        // stay empty too, or it would list servers that never reached resolv.conf.
        unwritable = call(row.interfaceGuid, &settings);
        stored = interfaceDnsSettings(row.interfaceGuid);
        // A fresh random GUID belongs to no adapter. The version is changed after this call, so
        // that it is not what gets refused here.
        unknownInterface = call(QUuid::createUuid(), &settings);
        settings.version = 2;
        otherVersion = call(row.interfaceGuid, &settings);
        // Affects later lookups; the pointer already in call was taken before. cleanup() makes the
        // call present again.
        setSetInterfaceDnsSettingsPresentForTesting(false);
        absent = lookUpSetInterfaceDnsSettings() == nullptr;
    }, &error), qPrintable(error));

    QCOMPARE(unwritable, lasterror::errorGenFailure);
    QCOMPARE(stored.ipv4, FamilyDnsSettings());
    QCOMPARE(unknownInterface, lasterror::errorFileNotFound);
    QCOMPARE(otherVersion, lasterror::errorInvalidParameter);
    QVERIFY(absent);
}

void TestInterfaceDns::resolvedInTheSameNamespaceIsTold_data()
{
    QTest::addColumn<bool>("sameNamespace");
    QTest::addColumn<QByteArray>("told");
    // Setting gives the dns and domain lines, clearing gives revert. The search list "." arrives
    // as "~.", which systemd-resolved takes as a routing domain for all names.
    QTest::newRow("in the namespace") << true << QByteArray("dns lo 10.0.0.53\ndomain lo ~.\nrevert lo\n");
    // Its interface numbers would name the machine's own adapters.
    QTest::newRow("in another namespace") << false << QByteArray("(missing)");
}

// With a systemd-resolved process in the namespace, the servers go to it through
// resolvectl. Both are stand-ins here: a copy of sleep named "systemd-resolved", and a
// resolvectl script first on PATH that records its arguments.
void TestInterfaceDns::resolvedInTheSameNamespaceIsTold()
{
    QFETCH(bool, sameNamespace);
    QFETCH(QByteArray, told);
    VELMORIN_REQUIRE_ROOT();
    VELMORIN_REQUIRE_TOOL("sleep");
    testsupport::NetworkNamespace ns;
    VELMORIN_REQUIRE_NETNS(ns);
    testsupport::NetworkNamespace elsewhere;
    VELMORIN_REQUIRE_NETNS(elsewhere);
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QString resolved = folder.filePath("systemd-resolved");
    // The copy keeps the executable permission of sleep, and running it gives a process whose
    // program file is called systemd-resolved.
    QVERIFY(QFile::copy(testsupport::findTool("sleep"), resolved));
    const QString log = folder.filePath("resolvectl.log");
    QFile script(folder.filePath("resolvectl"));
    QVERIFY(script.open(QIODevice::WriteOnly));
    // "$*" joins the arguments with spaces and ">>" appends, so the log gets one line per run, in
    // order. It does not exist until the first run, hence "(missing)" when nothing was told.
    script.write("#!/bin/sh\necho \"$*\" >> '" + log.toUtf8() + "'\n");
    // Must be closed before it is run: the text may still be in the buffer, and Linux refuses to
    // execute a file that is open for writing.
    script.close();
    QVERIFY(script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    const QByteArray path = qgetenv("PATH");
    // Put in front so that the script is found before a real resolvectl, with the rest kept for
    // the other tools. The guard below restores PATH also when a check returns early.
    qputenv("PATH", folder.path().toUtf8() + ':' + path);
    const auto restorePath = qScopeGuard([&] { qputenv("PATH", path); });

    testsupport::BackgroundProgram daemon;
    QVERIFY(daemon.start((sameNamespace ? ns : elsewhere).command(resolved, {"600"})));
    // "ip netns exec" replaces itself with the program: wait until it has.
    QTRY_VERIFY_WITH_TIMEOUT(QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(daemon.processId())) == resolved,
                             5000);

    quint32 set = 1;
    quint32 cleared = 1;
    QString error;
    QVERIFY2(ns.runInside([&] {
        const LoopbackCall loopback;
        const SetInterfaceDnsSettingsFunction call = loopback.call;
        const iphelper::MibIfRow2 &row = loopback.row;
        DnsInterfaceSettings settings = settingsOf(dnsSettingNameServer | dnsSettingSearchList, "10.0.0.53");
        set = call(row.interfaceGuid, &settings);
        settings.nameServer.clear();
        cleared = call(row.interfaceGuid, &settings);
    }, &error), qPrintable(error));
    // Both calls succeed in either row; a resolver running in another namespace is passed over and
    // is not an error.
    QCOMPARE(set, lasterror::errorSuccess);
    QCOMPARE(cleared, lasterror::errorSuccess);
    QCOMPARE(contentOf(log), told);
}

QTEST_GUILESS_MAIN(TestInterfaceDns)
#include "tst_interfacedns.moc"
