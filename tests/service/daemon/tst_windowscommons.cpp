/*
 * Checks two lookups of WindowsCommons: the interface index of the tunnel adapter and the place of
 * the tunnel's log file. The first runs inside a network namespace filled with tun devices, so the
 * machine's own adapters play no part; the second runs over folders made below a temporary program
 * files root. Both are driven by tables in which an empty expected string means that nothing is to
 * be found.
 */
#include "windowscommons.h"

#include "knownfolders/knownfolders.h"
#include "netns.h"
#include "servicelog.h"
#include "systemstate.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>

class TestWindowsCommons : public QObject
{
    Q_OBJECT

private slots:
    void vpnAdapterIndex_data();
    void vpnAdapterIndex();
    void tunnelLogFile_data();
    void tunnelLogFile();
};

void TestWindowsCommons::vpnAdapterIndex_data()
{
    QTest::addColumn<QStringList>("adapters");
    QTest::addColumn<QString>("tunnel");
    QTest::newRow("no tunnel adapter") << QStringList{"lan0", "wlan0"} << QString();
    // velmorin0 is made first but differs in case, so it is passed over; of the two names that
    // match, the one made first wins.
    QTest::newRow("the first adapter whose name holds Velmorin, in that case")
        << QStringList{"velmorin0", "Velmorin", "Velmorin2"} << "Velmorin";
    QTest::newRow("a name that only holds it") << QStringList{"lan0", "xVelmorin-1"} << "xVelmorin-1";
}

void TestWindowsCommons::vpnAdapterIndex()
{
    QFETCH(QStringList, adapters);
    QFETCH(QString, tunnel);
    testsupport::NetworkNamespace ns;
    VELMORIN_REQUIRE_NETNS(ns);
    QString error;
    for (const QString &adapter : std::as_const(adapters))
        QVERIFY2(ns.ip({"tuntap", "add", "dev", adapter, "mode", "tun"}, &error), qPrintable(error));
    // The expected number is what ip reports for the named device in the same namespace; -1 is the
    // answer for no match.
    const int expected = tunnel.isEmpty() ? -1 : ns.ipJson({"link", "show", tunnel}).first()["ifindex"].toInt();

    // Neither an index nor the -1 for no match, so a lookup that never assigned its result cannot
    // pass.
    int index = -2;
    QVERIFY2(ns.runInside([&index] { index = WindowsCommons::vpnAdapterIndex(); }, &error), qPrintable(error));
    QCOMPARE(index, expected);
}

void TestWindowsCommons::tunnelLogFile_data()
{
    QTest::addColumn<QStringList>("folders");
    QTest::addColumn<bool>("ensureDataFolder");
    QTest::addColumn<QString>("expected");
    QTest::newRow("nothing there yet") << QStringList{} << false << QString();
    QTest::newRow("a tunnel folder without its data folder") << QStringList{"Velmorin", "QELVWireG"} << false << QString();
    QTest::newRow("the data folder once made") << QStringList{} << true << "Velmorin/Data/log.bin";
    QTest::newRow("an earlier release's folder") << QStringList{"QELVWireG/Data"} << false << "QELVWireG/Data/log.bin";
    // The current folder exists here but has no Data folder, so the search has to go on to the
    // older one.
    QTest::newRow("the first release's folder")
        << QStringList{"Velmorin", "OstreloWG/Data"} << false << "OstreloWG/Data/log.bin";
    // All three data folders exist once ensureTunnelDataFolder() has run, so this row fixes the
    // order of preference.
    QTest::newRow("the current folder before an earlier one")
        << QStringList{"QELVWireG/Data", "OstreloWG/Data"} << true << "Velmorin/Data/log.bin";
}

void TestWindowsCommons::tunnelLogFile()
{
    QFETCH(QStringList, folders);
    QFETCH(bool, ensureDataFolder);
    QFETCH(QString, expected);
    ServiceLog log;
    QTemporaryDir programFiles;
    QVERIFY(programFiles.isValid());
    testsupport::ScopedEnvironment environment(knownfolders::programFilesOverride, programFiles.path());
    for (const QString &folder : std::as_const(folders))
        QVERIFY(QDir(programFiles.path()).mkpath(folder));
    // Comes after the override, which decides where the folder is made, and before the lookup that
    // should find it.
    if (ensureDataFolder) {
        WindowsCommons::ensureTunnelDataFolder();
        QVERIFY(QFileInfo(programFiles.filePath("Velmorin/Data")).isDir());
    }

    const QString found = WindowsCommons::tunnelLogFile();
    QCOMPARE(found, expected.isEmpty() ? QString() : programFiles.filePath(expected));
    // The whole list is compared: one debug line when nothing is found, and not a single line when
    // a place is found.
    QCOMPARE(log.lines(QStringLiteral("WindowsCommons")),
             expected.isEmpty() ? QStringList{"[DEBUG] Failed to find WireGuard Tunnel log file"} : QStringList());
    if (!expected.isEmpty())
        QVERIFY(!QFile::exists(found)); // only the place, not the file
}

QTEST_GUILESS_MAIN(TestWindowsCommons)

#include "tst_windowscommons.moc"
