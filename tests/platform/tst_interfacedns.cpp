#include "dns/interfacedns.h"
#include "iphelper/iphelper.h"
#include "lasterror/errorcodes.h"

#include "backgroundprogram.h"
#include "netns.h"
#include "testsupport.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace dns;

// The settings call runs on a thread inside a namespace of the test's own, on its loopback
// adapter; systemd-resolved never serves such a namespace, so only the store and the
// resolv.conf file named by the environment are touched.

namespace {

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
    LoopbackCall()
    {
        row.interfaceIndex = 1; // lo is the first interface of every namespace
        iphelper::getIfEntry2(&row);
    }
    iphelper::MibIfRow2 row;
    SetInterfaceDnsSettingsFunction call = lookUpSetInterfaceDnsSettings();
};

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
    void resolvedInTheSameNamespaceIsTold_data();
    void resolvedInTheSameNamespaceIsTold();
};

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
    if (fileExists) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(original) > 0);
    }
    qputenv(resolvConfEnvironmentVariable, path.toUtf8());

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
        DnsInterfaceSettings ipv6 = settingsOf(dnsSettingNameServer | dnsSettingSearchList | dnsSettingIpv6, "fd00::53");
        call(row.interfaceGuid, &ipv4);
        call(row.interfaceGuid, &ipv6);
        whileSet = contentOf(path);
        stored = interfaceDnsSettings(row.interfaceGuid);
        ipv4.nameServer.clear();
        call(row.interfaceGuid, &ipv4);
        afterIpv4Cleared = contentOf(path);
        ipv6.nameServer.clear();
        call(row.interfaceGuid, &ipv6);
        afterAllCleared = contentOf(path);
    }, &error), qPrintable(error));

    QCOMPARE(stored.ipv4, (FamilyDnsSettings{"10.0.0.53,10.0.0.54", "."}));
    QCOMPARE(stored.ipv6, (FamilyDnsSettings{"fd00::53", "."}));
    QVERIFY2(whileSet.endsWith("nameserver 10.0.0.53\nnameserver 10.0.0.54\nnameserver fd00::53\n"),
             whileSet.constData());
    QVERIFY(!whileSet.contains("192.0.2.53"));
    QVERIFY2(afterIpv4Cleared.endsWith("\nnameserver fd00::53\n"), afterIpv4Cleared.constData());
    QCOMPARE(afterAllCleared, fileExists ? original : QByteArray("(missing)"));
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
        unwritable = call(row.interfaceGuid, &settings);
        stored = interfaceDnsSettings(row.interfaceGuid);
        unknownInterface = call(QUuid::createUuid(), &settings);
        settings.version = 2;
        otherVersion = call(row.interfaceGuid, &settings);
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
    QVERIFY(QFile::copy(testsupport::findTool("sleep"), resolved));
    const QString log = folder.filePath("resolvectl.log");
    QFile script(folder.filePath("resolvectl"));
    QVERIFY(script.open(QIODevice::WriteOnly));
    script.write("#!/bin/sh\necho \"$*\" >> '" + log.toUtf8() + "'\n");
    script.close();
    QVERIFY(script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    const QByteArray path = qgetenv("PATH");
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
    QCOMPARE(set, lasterror::errorSuccess);
    QCOMPARE(cleared, lasterror::errorSuccess);
    QCOMPARE(contentOf(log), told);
}

QTEST_GUILESS_MAIN(TestInterfaceDns)
#include "tst_interfacedns.moc"
