// The DNS servers allowed past the kill switch, through the controller the page calls and
// the model it fills, over a store of the test's own; files in a temporary folder.

#include "alloweddnscontroller.h"
#include "alloweddnsmodel.h"

#include "contextmarkingtranslator.h"
#include "messagelog.h"
#include "listpair.h"
#include "settingsfixture.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace {

// The test lists record each message with its kind in front, "error: " or "finished: ", so this
// constant holds the prefix too and can be compared whole.
const QString invalidAddress = QStringLiteral("error: The address does not look like a valid IP address");

} // namespace

// Each test function runs in the same order. init() empties the store, the function seeds it
// through m_settings, makePair() builds the model and controller over that, and the calls then
// leave their texts in m_messages. Results are checked in the model and in the settings, since a
// change that reached only one of them would be lost or go unseen.
class TestAllowedDnsController : public QObject, private uitesting::SettingsFixture
{
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(useOwnStore("alloweddns")); }
    void init()
    {
        QVERIFY(freshSettings());
        QVERIFY(m_dir.isValid());
        m_messages.clear();
    }
    void cleanup()
    {
        // Both objects go before the next init() replaces the settings they were built on.
        m_controller.reset();
        m_model.reset();
    }

    void addDns_data();
    void addDns();
    void removeDns();
    void importDns_data();
    void importDns();
    void exportAndImportRoundTrip_data();
    void exportAndImportRoundTrip();
    void exportToAnUnwritablePlace();
    void textsAreTranslated();

private:
    // Call this after seeding the store, so that the model starts from the seeded list.
    void makePair() { uitesting::makeListPair(m_settings, m_model, m_controller, m_messages); }
    QString writeFile(const QByteArray &content) const
    {
        return uitesting::writeFixtureFile(m_dir.filePath("dns.json"), content);
    }

    // One folder serves the whole program and is not emptied between functions. No test may
    // therefore create "missing.json" or "no-such-folder", which other tests need to be absent.
    QTemporaryDir m_dir;
    std::shared_ptr<AllowedDnsModel> m_model;
    std::shared_ptr<AllowedDnsController> m_controller;
    QStringList m_messages;
};

void TestAllowedDnsController::addDns_data()
{
    QTest::addColumn<QString>("input");
    QTest::addColumn<QStringList>("messages");
    QTest::addColumn<QStringList>("servers"); // after it; "1.1.1.1" is listed before

    // Refused input must leave this list as it was.
    const QStringList listed{"1.1.1.1"};
    QTest::newRow("a plain address is added")
        << "8.8.8.8" << QStringList{"finished: New DNS server added: 8.8.8.8"} << QStringList{"1.1.1.1", "8.8.8.8"};
    // Covers 0 and 255, the lowest and highest value a part may have.
    QTest::newRow("the edges of the ranges")
        << "0.255.250.9" << QStringList{"finished: New DNS server added: 0.255.250.9"}
        << QStringList{"1.1.1.1", "0.255.250.9"};
    // Refused although 008 would read as the number 8.
    QTest::newRow("leading zeros") << "008.8.8.8" << QStringList{invalidAddress} << listed;
    QTest::newRow("three parts") << "8.8.8" << QStringList{invalidAddress} << listed;
    QTest::newRow("a prefix") << "8.8.8.8/32" << QStringList{invalidAddress} << listed;
    QTest::newRow("an IPv6 address") << "2001:4860:4860::8888" << QStringList{invalidAddress} << listed;
    QTest::newRow("a number past 255") << "8.8.8.256" << QStringList{invalidAddress} << listed;
    QTest::newRow("a trailing dot") << "8.8.8.8." << QStringList{invalidAddress} << listed;
    // A regular expression closed with $ alone would accept this, because $ also matches just
    // before a final line break.
    QTest::newRow("a trailing line break") << "8.8.8.8\n" << QStringList{invalidAddress} << listed;
    QTest::newRow("a host name") << "dns.google" << QStringList{invalidAddress} << listed;
    // The address is valid, so the message must name the duplicate rather than the format.
    QTest::newRow("an address listed already")
        << "1.1.1.1" << QStringList{"error: DNS server already exists: 1.1.1.1"} << listed;
    QTest::newRow("an empty text does nothing") << "" << QStringList() << listed;
}

void TestAllowedDnsController::addDns()
{
    QFETCH(QString, input);
    QFETCH(QStringList, messages);
    QFETCH(QStringList, servers);

    m_settings->setAllowedDnsServers({"1.1.1.1"});
    makePair();
    // Created after makePair(), so filling the model at the start is not counted.
    QSignalSpy inserted(m_model.get(), &QAbstractItemModel::rowsInserted);
    m_controller->addDns(input);

    QCOMPARE(m_messages, messages);
    QCOMPARE(m_model->getCurrentDnsServers(), servers);
    // One address is listed beforehand: an accepted one gives 2 - 1 = 1 insertion, a refused one 1
    // - 1 = 0.
    QCOMPARE(inserted.size(), servers.size() - 1);
    // 257 is Qt::UserRole + 1. The last row is read because a new address goes to the end.
    QCOMPARE(m_model->data(m_model->index(int(servers.size()) - 1), 257).toString(), servers.last());
    QCOMPARE(m_settings->allowedDnsServers(), servers);
    // A second model over the same settings must read the same list back.
    QCOMPARE(AllowedDnsModel(m_settings).getCurrentDnsServers(), servers);
}

void TestAllowedDnsController::removeDns()
{
    m_settings->setAllowedDnsServers({"1.1.1.1", "8.8.8.8", "9.9.9.9"});
    makePair();
    QCOMPARE(m_model->roleNames(), (QHash<int, QByteArray>{{257, "ip"}}));
    QVERIFY(!m_model->data(m_model->index(0), 258).isValid());

    m_controller->removeDns(1);
    // After the first removal only rows 0 and 1 are left, so row 2 is past the end. The call must
    // change nothing and send no message.
    m_controller->removeDns(2);
    QCOMPARE(m_messages, QStringList{"finished: DNS server removed: 8.8.8.8"});
    QCOMPARE(m_model->getCurrentDnsServers(), (QStringList{"1.1.1.1", "9.9.9.9"}));
    QCOMPARE(m_settings->allowedDnsServers(), (QStringList{"1.1.1.1", "9.9.9.9"}));
}

void TestAllowedDnsController::importDns_data()
{
    QTest::addColumn<QByteArray>("content"); // empty: no file at all
    QTest::addColumn<bool>("replace");
    QTest::addColumn<QString>("message");    // "%1" stands for the file name
    QTest::addColumn<QStringList>("servers"); // "1.1.1.1" and "8.8.8.8" are listed before

    const QStringList listed{"1.1.1.1", "8.8.8.8"};
    QTest::newRow("replace: only the valid entry is left")
        << QByteArray(R"(["9.9.9.9", "09.9.9.9", 5, null])") << true << "finished: Import completed"
        << QStringList{"9.9.9.9"};
    QTest::newRow("without replace: the listed first, then the new ones")
        << QByteArray(R"(["8.8.4.4", "1.1.1.1", "8.8.4.4"])") << false << "finished: Import completed"
        << QStringList{"1.1.1.1", "8.8.8.8", "8.8.4.4"};
    QTest::newRow("a missing file") << QByteArray() << true << "error: Can't open file: %1" << listed;
    // The closing bracket is missing, so parsing fails before anything can be replaced.
    QTest::newRow("no JSON") << QByteArray("[\"9.9.9.9\"") << true << "error: Failed to parse JSON data from file: %1"
                             << listed;
    // This is valid JSON of the wrong shape, and has an error text of its own.
    QTest::newRow("an object") << QByteArray(R"({"servers": ["9.9.9.9"]})") << true
                               << "error: The JSON data is not an array in file: %1" << listed;
}

void TestAllowedDnsController::importDns()
{
    QFETCH(QByteArray, content);
    QFETCH(bool, replace);
    QFETCH(QString, message);
    QFETCH(QStringList, servers);

    m_settings->setAllowedDnsServers({"1.1.1.1", "8.8.8.8"});
    makePair();
    const QString fileName = content.isEmpty() ? m_dir.filePath("missing.json") : writeFile(content);
    // Must exist before the import, whose debug output it collects.
    testsupport::MessageLog log;
    m_controller->importDns(fileName, replace);

    // Only the error texts carry the file name. Calling arg() on a text without "%1" would make Qt
    // print a warning.
    QCOMPARE(m_messages, QStringList{message.contains("%1") ? message.arg(fileName) : message});
    // The failing rows all ask for replacement, so this also shows that a bad file does not wipe
    // the list.
    QCOMPARE(m_model->getCurrentDnsServers(), servers);
    QCOMPARE(m_settings->allowedDnsServers(), servers);
    // Only the first data row gets here, and each of its three skipped entries must leave one
    // debug line.
    if (replace && message.startsWith("finished"))
        QCOMPARE(log.messages(QtDebugMsg).filter(" is not a valid IP address").size(), 3);
}

void TestAllowedDnsController::exportAndImportRoundTrip_data()
{
    QTest::addColumn<QStringList>("servers");
    QTest::addColumn<QByteArray>("file");

    // The file keeps the order of the list, not a sorted one, with four spaces of indent and a
    // line break at the end.
    QTest::newRow("two addresses in their order") << QStringList{"9.9.9.9", "1.1.1.1"}
                                                   << QByteArray("[\n    \"9.9.9.9\",\n    \"1.1.1.1\"\n]\n");
    QTest::newRow("an empty list is an empty array") << QStringList() << QByteArray("[\n]\n");
}

void TestAllowedDnsController::exportAndImportRoundTrip()
{
    QFETCH(QStringList, servers);
    QFETCH(QByteArray, file);

    m_settings->setAllowedDnsServers(servers);
    makePair();
    const QString fileName = m_dir.filePath("exported.json");
    // Showing the folder is the file function's own (its test covers it); this program
    // has no GUI to show one with.
    m_controller->exportDns(fileName);

    QCOMPARE(m_messages, QStringList{"finished: Export completed"});
    // Opened without QIODevice::Text, so line endings are compared exactly as written.
    QFile exported(fileName);
    QVERIFY(exported.open(QIODevice::ReadOnly));
    QCOMPARE(exported.readAll(), file);

    // Into a list that holds something else, replacing it.
    m_model->addDnsList({"4.4.4.4"}, true);
    // Drops the export's message, so the next comparison sees the import's alone.
    m_messages.clear();
    m_controller->importDns(fileName, true);
    QCOMPARE(m_messages, QStringList{"finished: Import completed"});
    QCOMPARE(m_model->getCurrentDnsServers(), servers);
    QCOMPARE(m_settings->allowedDnsServers(), servers);
}

void TestAllowedDnsController::exportToAnUnwritablePlace()
{
    m_settings->setAllowedDnsServers({"9.9.9.9"});
    makePair();
    // The parent folder does not exist, so opening the file for writing fails.
    const QString fileName = m_dir.filePath("no-such-folder/exported.json");
    m_controller->exportDns(fileName);

    QCOMPARE(m_messages, QStringList{"error: Can't open file: " + fileName});
    QVERIFY(!QFile::exists(fileName));
}

void TestAllowedDnsController::textsAreTranslated()
{
    makePair();
    testsupport::ContextMarkingTranslator translator;
    QCoreApplication::installTranslator(&translator);
    // One refused and one accepted address cover both kinds of message. The translator puts the
    // context before each text, which shows that it was looked up under the controller's class
    // name.
    m_controller->addDns("8.8.8");
    m_controller->addDns("8.8.8.8");
    QCoreApplication::removeTranslator(&translator);
    QCOMPARE(m_messages, (QStringList{"error: AllowedDnsController|The address does not look like a valid IP address",
                                      "finished: AllowedDnsController|New DNS server added: 8.8.8.8"}));
}

QTEST_GUILESS_MAIN(TestAllowedDnsController)
#include "tst_alloweddnscontroller.moc"
