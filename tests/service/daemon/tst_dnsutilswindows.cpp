/*
 * Checks that name servers are set on one adapter and cleared again, through the settings call or,
 * when that call is absent, through netsh. Each test builds a namespace with its own tun2, runs
 * the DNS code inside it and copies the results out for checking afterwards. The call's settings
 * are read back by the adapter's GUID, while each netsh run leaves its standard input as a file.
 * The switches between both ways belong to the process, so the fixture resets them when it goes.
 */
#include "dnsutilswindows.h"

#include "dns/interfacedns.h"
#include "iphelper/iphelper.h"

#include "netns.h"
#include "testsupport.h"

#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QJsonArray>
#include <QTemporaryDir>
#include <QTest>

// The adapter is a TUN device "tun2" in a network namespace of the test's own; the settings
// call's store and the netsh stand-in's recording of its standard input are what is judged.

namespace {

using Addresses = QList<QHostAddress>;

// A namespace with "tun2", and a folder for the records of the stand-ins.
class Fixture
{
public:
    // The settings store belongs to the process and could still hold servers from an earlier test.
    // The record folder already exists here, as members are constructed before this body runs.
    Fixture()
    {
        qputenv("VELMORIN_STANDIN_RECORD_DIR", m_records.path().toUtf8());
        qunsetenv("VELMORIN_RESOLV_CONF");
        dns::clearInterfaceDnsSettingsForTesting();
    }
    // Runs on a failed check too, since that returns from the test. Otherwise a test that switched
    // the settings call off or made netsh fail would change the tests after it.
    ~Fixture()
    {
        qunsetenv("VELMORIN_STANDIN_RECORD_DIR");
        qunsetenv("VELMORIN_NETSH_EXIT_CODE");
        dns::setSetInterfaceDnsSettingsPresentForTesting(true);
        dns::clearInterfaceDnsSettingsForTesting();
    }

    bool build(QString *error)
    {
        if (!m_records.isValid()) {
            *error = m_records.errorString();
            return false;
        }
        return ns.ip({"tuntap", "add", "dev", "tun2", "mode", "tun"}, error)
               && ns.ip({"link", "set", "tun2", "up"}, error);
    }

    // Asks the namespace anew on each call, so tun2 must still exist. The netsh scripts name the
    // adapter by this number and not by its alias.
    QString tunIndex() const { return QString::number(ns.ipJson({"link", "show", "tun2"}).first()["ifindex"].toInt()); }

    // Runs fn inside the namespace; the GUID of tun2 there comes with it.
    bool inside(const std::function<void(const QUuid &tunGuid)> &fn, QString *error) const
    {
        // The lookup runs inside because tun2 exists only there: alias to LUID, LUID to interface
        // row, row to GUID. Callers use their results right after this returns, so fn has finished
        // by then.
        return ns.runInside([&fn] {
            iphelper::MibIfRow2 row;
            quint64 luid = 0;
            iphelper::convertInterfaceAliasToLuid("tun2", &luid);
            row.interfaceLuid = luid;
            iphelper::getIfEntry2(&row);
            fn(row.interfaceGuid);
        }, error);
    }

    // Every standard input the netsh stand-in was given, one entry per run.
    QList<QByteArray> netshInputs() const
    {
        // The list follows the file names, which need not be the order of the runs. A file that
        // cannot be opened is left out and shows as a missing entry.
        QList<QByteArray> inputs;
        const QDir folder(m_records.path());
        for (const QString &name : folder.entryList({"netsh-*.stdin"}, QDir::Files, QDir::Name)) {
            QFile file(folder.filePath(name));
            if (file.open(QIODevice::ReadOnly))
                inputs.append(file.readAll());
        }
        return inputs;
    }

    testsupport::NetworkNamespace ns;

private:
    QTemporaryDir m_records;
};

// A macro and not a function, because a failed check in it has to return from the test function
// itself. The fixture is declared in the test's own scope and lives to its end; the inner braces
// confine only the error text.
#define FIXTURE(name)                                                                              \
    VELMORIN_REQUIRE_ROOT();                                                                       \
    VELMORIN_REQUIRE_TOOL("ip");                                                                   \
    Fixture name;                                                                                  \
    VELMORIN_REQUIRE_NETNS(name.ns);                                                               \
    {                                                                                              \
        QString buildError;                                                                        \
        QVERIFY2(name.build(&buildError), qPrintable(buildError));                                 \
    }

} // namespace

class TestDnsUtilsWindows : public QObject
{
    Q_OBJECT

private slots:
    void settingsCall_data();
    void settingsCall();
    void netsh_data();
    void netsh();
    void restoreBeforeAnyUpdateChangesNothing();
    void unknownAdapterKeepsTheRememberedOne();
    void adapterGoneCountsAsRestored();
};

void TestDnsUtilsWindows::settingsCall_data()
{
    QTest::addColumn<Addresses>("servers");
    QTest::addColumn<QString>("ipv4");
    QTest::addColumn<QString>("ipv6");
    QTest::newRow("the IPv4 pair") << Addresses{QHostAddress("10.0.0.53"), QHostAddress("10.0.0.54")}
                                   << "10.0.0.53,10.0.0.54" << "";
    // The families are split but keep their order: the IPv6 record gets the first and third
    // address, joined by a comma without a space.
    QTest::newRow("each family in its own record")
        << Addresses{QHostAddress("fd00::53"), QHostAddress("10.0.0.53"), QHostAddress("fd00::54")} << "10.0.0.53"
        << "fd00::53,fd00::54";
    QTest::newRow("an empty list clears both") << Addresses{} << "" << "";
}

void TestDnsUtilsWindows::settingsCall()
{
    QFETCH(Addresses, servers);
    QFETCH(QString, ipv4);
    QFETCH(QString, ipv6);
    FIXTURE(fixture);

    bool updated = false;
    bool restored = false;
    dns::InterfaceDnsSettings set;
    dns::InterfaceDnsSettings cleared;
    QString error;
    QVERIFY2(fixture.inside([&](const QUuid &tun) {
        // The object is destroyed inside the namespace, and its destructor restores too. The
        // settings are therefore copied right after the update and again after the explicit
        // restore, not read at the end.
        DnsUtilsWindows utils;
        updated = utils.updateResolvers("tun2", servers);
        set = dns::interfaceDnsSettings(tun);
        restored = utils.restoreResolvers();
        cleared = dns::interfaceDnsSettings(tun);
    }, &error), qPrintable(error));

    QVERIFY(updated);
    // The second value is "." even for a family without servers, and a restore leaves it in place.
    QCOMPARE(set.ipv4, (dns::FamilyDnsSettings{ipv4, "."}));
    QCOMPARE(set.ipv6, (dns::FamilyDnsSettings{ipv6, "."}));
    QVERIFY(restored);
    QCOMPARE(cleared.ipv4, (dns::FamilyDnsSettings{"", "."}));
    QCOMPARE(cleared.ipv6, (dns::FamilyDnsSettings{"", "."}));
    QVERIFY(fixture.netshInputs().isEmpty());
}

void TestDnsUtilsWindows::netsh_data()
{
    QTest::addColumn<QByteArray>("exitCode");
    QTest::addColumn<bool>("result");
    QTest::newRow("netsh succeeds") << QByteArray("0") << true;
    QTest::newRow("netsh fails") << QByteArray("1") << false;
}

void TestDnsUtilsWindows::netsh()
{
    QFETCH(QByteArray, exitCode);
    QFETCH(bool, result);
    FIXTURE(fixture);
    dns::setSetInterfaceDnsSettingsPresentForTesting(false);
    qputenv("VELMORIN_NETSH_EXIT_CODE", exitCode);

    // Starts as the opposite of the expected value, so a function that never ran cannot pass.
    bool updated = !result;
    dns::InterfaceDnsSettings stored;
    QString error;
    QVERIFY2(fixture.inside([&](const QUuid &tun) {
        DnsUtilsWindows utils;
        updated = utils.updateResolvers("tun2", {QHostAddress("10.0.0.53"), QHostAddress("fd00::53")});
        stored = dns::interfaceDnsSettings(tun);
    }, &error), qPrintable(error));
    QCOMPARE(updated, result);
    QCOMPARE(stored.ipv4.nameServer, QString()); // the settings call was not used

    // The update, then the destructor's restore.
    const QString index = fixture.tunIndex();
    // Both families are emptied before a server is added, so earlier servers do not stay beside
    // the new ones. The restore is the same script without the "add" lines.
    const QString update = QStringLiteral("interface ipv4 set dnsservers name=%1 address=none validate=no register=both\r\n"
                                          "interface ipv6 set dnsservers name=%1 address=none validate=no register=both\r\n"
                                          "interface ipv4 add dnsservers name=%1 address=10.0.0.53 validate=no\r\n"
                                          "interface ipv6 add dnsservers name=%1 address=fd00::53 validate=no\r\n"
                                          "exit\r\n").arg(index);
    const QString restore = QStringLiteral("interface ipv4 set dnsservers name=%1 address=none validate=no register=both\r\n"
                                           "interface ipv6 set dnsservers name=%1 address=none validate=no register=both\r\n"
                                           "exit\r\n").arg(index);
    QList<QByteArray> inputs = fixture.netshInputs();
    // The update is the longer script, so falling size puts it first whatever the files were
    // called. Both rows expect both scripts: a failed update does not keep the destructor from
    // restoring.
    std::sort(inputs.begin(), inputs.end(), [](const QByteArray &a, const QByteArray &b) { return a.size() > b.size(); });
    QCOMPARE(inputs, (QList<QByteArray>{update.toUtf8(), restore.toUtf8()}));
}

void TestDnsUtilsWindows::restoreBeforeAnyUpdateChangesNothing()
{
    FIXTURE(fixture);
    // On this way each run would leave a file, so an empty list shows that neither the explicit
    // restore nor the destructor started netsh.
    dns::setSetInterfaceDnsSettingsPresentForTesting(false);
    bool restored = false;
    QString error;
    QVERIFY2(fixture.inside([&](const QUuid &) {
        DnsUtilsWindows utils;
        restored = utils.restoreResolvers();
    }, &error), qPrintable(error));
    QVERIFY(restored);
    QVERIFY(fixture.netshInputs().isEmpty());
}

void TestDnsUtilsWindows::unknownAdapterKeepsTheRememberedOne()
{
    FIXTURE(fixture);
    bool unknown = true;
    dns::InterfaceDnsSettings afterUnknown;
    dns::InterfaceDnsSettings afterRestore;
    QString error;
    QVERIFY2(fixture.inside([&](const QUuid &tun) {
        DnsUtilsWindows utils;
        utils.updateResolvers("tun2", {QHostAddress("10.0.0.53")});
        unknown = utils.updateResolvers("nosuch0", {QHostAddress("10.0.0.99")});
        afterUnknown = dns::interfaceDnsSettings(tun);
        utils.restoreResolvers();
        afterRestore = dns::interfaceDnsSettings(tun);
    }, &error), qPrintable(error));
    QVERIFY(!unknown);
    QCOMPARE(afterUnknown.ipv4.nameServer, QString("10.0.0.53"));
    QCOMPARE(afterRestore.ipv4.nameServer, QString(""));
}

void TestDnsUtilsWindows::adapterGoneCountsAsRestored()
{
    FIXTURE(fixture);
    dns::setSetInterfaceDnsSettingsPresentForTesting(false);
    bool updated = false;
    bool restored = false;
    QString error;
    QVERIFY2(fixture.inside([&](const QUuid &) {
        DnsUtilsWindows utils;
        updated = utils.updateResolvers("tun2", {QHostAddress("10.0.0.53")});
        QString ignored;
        // The adapter goes while utils still remembers it. Were it still there, the restore would
        // start netsh again and the count below would exceed 1.
        fixture.ns.ip({"link", "delete", "tun2"}, &ignored);
        restored = utils.restoreResolvers();
    }, &error), qPrintable(error));
    QVERIFY(updated);
    QVERIFY(restored);
    QCOMPARE(fixture.netshInputs().size(), 1); // the update only: nothing left to clear
}

QTEST_GUILESS_MAIN(TestDnsUtilsWindows)
#include "tst_dnsutilswindows.moc"
