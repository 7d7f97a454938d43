// Coalesced edits of the server list: the first edit after a quiet spell is written at
// once, the edits that follow closely are held and written together, and nothing held is
// lost (written before a backup, a sync, another store opening, a write of the whole
// list, the facade's end and the application's quit). What the file holds is judged by
// Qt's INI reader and openssl (settingsfiletesting.h).

#include "secureqsettings.h"
#include "settings.h"
#include "settingsfiletesting.h"
#include "settingskeyring.h"
#include "testsupport.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <functional>

using namespace settingsfiletesting;
using namespace std::chrono_literals;

namespace {

const char quitChild[] = "VELMORIN_LIST_WRITES_QUIT_CHILD";

QJsonObject server(const QString &name)
{
    return QJsonObject{{"description", name}, {"hostName", "192.0.2.40"}};
}

const QJsonArray threeServers{server("one"), server("two"), server("three")};
const QJsonArray editedServers{server("one, edited twice"), server("two, edited"), server("three")};

// Edits of the first two rows, in the way a burst of them comes.
void editBurst(Settings &settings)
{
    settings.editServer(0, server("one, edited"), Settings::ListWrite::Coalesced);
    settings.editServer(1, server("two, edited"), Settings::ListWrite::Coalesced);
    settings.editServer(0, server("one, edited twice"), Settings::ListWrite::Coalesced);
}

// Child: a burst of edits, then the application quits through its event loop and the
// process ends without destroying anything, so only the quit can write them.
int runQuitChild()
{
    qelv::platform::CredentialStore::setServiceSuffixForTesting(qEnvironmentVariable(quitChild));
    Settings::setCoalescedWriteWindowForTesting(60s);
    auto *settings = new Settings;
    if (!settings->setServersArray(threeServers))
        return 3;
    editBurst(*settings);
    if (listOnDisk() != threeServers)
        return 4;
    QTimer::singleShot(0, QCoreApplication::instance(), &QCoreApplication::quit);
    QCoreApplication::exec();
    std::fflush(stdout);
    std::_Exit(0);
}

using Trigger = std::function<void(std::unique_ptr<Settings> &settings)>;

} // namespace

Q_DECLARE_METATYPE(Trigger)

class TestServerListWrites : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void firstEditIsWrittenAtOnce();
    void heldEditsAreWritten_data();
    void heldEditsAreWritten();
    void windowEndWritesThem();
    void applicationQuitWritesThem();
    void otherThreadsWriteAtOnce();

private:
    std::unique_ptr<testsupport::TemporaryHome> m_home;
};

void TestServerListWrites::initTestCase()
{
    m_home = std::make_unique<testsupport::TemporaryHome>();
    QVERIFY(m_home->isValid());
    testsupport::useOwnSettingsKeyring(QStringLiteral("listwrites"));
    VELMORIN_REQUIRE_TOOL("secret-tool");
    VELMORIN_REQUIRE_TOOL("openssl");
}

void TestServerListWrites::init()
{
    // A window no test step comes near: what is held stays held until the test lets go.
    Settings::setCoalescedWriteWindowForTesting(60s);
    QFile::remove(settingsFile());
}

void TestServerListWrites::cleanupTestCase()
{
    Settings::setCoalescedWriteWindowForTesting(Settings::coalescedWriteWindow);
    testsupport::removeSettingsKeyringEntries();
}

// A facade that has not written the list in this session writes the first edit at once,
// and reports it; the edits right after it are held.
void TestServerListWrites::firstEditIsWrittenAtOnce()
{
    {
        Settings first;
        QVERIFY(first.setServersArray(threeServers));
    }
    Settings settings;
    QVERIFY(settings.editServer(1, server("two, edited"), Settings::ListWrite::Coalesced));
    const QJsonArray afterFirst{server("one"), server("two, edited"), server("three")};
    QCOMPARE(listOnDisk().value_or(QJsonArray()), afterFirst);
    QVERIFY(settings.editServer(2, server("three, edited"), Settings::ListWrite::Coalesced));
    QCOMPARE(listOnDisk().value_or(QJsonArray()), afterFirst);
    QVERIFY(!settings.editServer(3, server("past the end"), Settings::ListWrite::Coalesced));
    QVERIFY(settings.flushServers());
    QCOMPARE(listOnDisk().value_or(QJsonArray()),
             (QJsonArray{server("one"), server("two, edited"), server("three, edited")}));
}

void TestServerListWrites::heldEditsAreWritten_data()
{
    QTest::addColumn<Trigger>("trigger");
    QTest::addColumn<QJsonArray>("stored");

    QTest::newRow("a backup, which holds them") << Trigger([](std::unique_ptr<Settings> &settings) {
        const QJsonObject backup = QJsonDocument::fromJson(settings->store()->backupAppConfig()).object();
        QCOMPARE(QJsonDocument::fromJson(backup.value("Servers/serversList").toString().toUtf8()).array(),
                 editedServers);
    }) << editedServers;
    QTest::newRow("a sync of the store") << Trigger([](std::unique_ptr<Settings> &settings) {
        settings->store()->sync();
    }) << editedServers;
    QTest::newRow("another store opening the settings") << Trigger([](std::unique_ptr<Settings> &) {
        SecureQSettings other(QString::fromUtf8(qelv::build::organisationName),
                              QString::fromUtf8(qelv::build::applicationName));
    }) << editedServers;
    QTest::newRow("a write of the whole list, which carries them") << Trigger([](std::unique_ptr<Settings> &settings) {
        QVERIFY(settings->addServer(server("four")));
    }) << (QJsonArray(editedServers) << server("four"));
    QTest::newRow("the facade's end") << Trigger([](std::unique_ptr<Settings> &settings) {
        settings.reset();
    }) << editedServers;
}

void TestServerListWrites::heldEditsAreWritten()
{
    QFETCH(Trigger, trigger);
    QFETCH(QJsonArray, stored);
    auto settings = std::make_unique<Settings>();
    QVERIFY(settings->setServersArray(threeServers));
    editBurst(*settings);
    QCOMPARE(settings->serversArray(), editedServers);
    QCOMPARE(listOnDisk().value_or(QJsonArray()), threeServers);

    trigger(settings);
    QCOMPARE(listOnDisk().value_or(QJsonArray()), stored);
}

void TestServerListWrites::windowEndWritesThem()
{
    Settings::setCoalescedWriteWindowForTesting(1500ms);
    Settings settings;
    QVERIFY(settings.setServersArray(threeServers));
    const QByteArray before = fileBytes(settingsFile());
    editBurst(settings);
    QCOMPARE(listOnDisk().value_or(QJsonArray()), threeServers);
    QTRY_VERIFY_WITH_TIMEOUT(fileBytes(settingsFile()) != before, 10000);
    QCOMPARE(listOnDisk().value_or(QJsonArray()), editedServers);
}

void TestServerListWrites::applicationQuitWritesThem()
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(quitChild, QStringLiteral("-tst-listwrites-child-%1").arg(QCoreApplication::applicationPid()));
    const testsupport::ProgramResult child = testsupport::runSelf({}, env);
    QVERIFY2(child.exitCode == 0, child.err.constData());
    // The child's keyring entries are under a service of its own.
    qelv::platform::CredentialStore::setServiceSuffixForTesting(env.value(quitChild));
    QCOMPARE(listOnDisk().value_or(QJsonArray()), editedServers);
    testsupport::removeSettingsKeyringEntries();
    testsupport::useOwnSettingsKeyring(QStringLiteral("listwrites"));
}

// The timer that writes held edits belongs to the facade's thread: an edit from another
// thread is written at once.
void TestServerListWrites::otherThreadsWriteAtOnce()
{
    Settings settings;
    QVERIFY(settings.setServersArray(threeServers));
    bool stored = false;
    std::unique_ptr<QThread> worker(QThread::create(
        [&] { stored = settings.editServer(0, server("from a worker"), Settings::ListWrite::Coalesced); }));
    worker->start();
    QVERIFY(worker->wait(10000));
    QVERIFY(stored);
    QCOMPARE(listOnDisk().value_or(QJsonArray()).at(0).toObject(), server("from a worker"));
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (qEnvironmentVariableIsSet(quitChild))
        return runQuitChild();
    TestServerListWrites test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_serverlistwrites.moc"
