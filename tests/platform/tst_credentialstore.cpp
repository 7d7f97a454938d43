// The credential store against the desktop keyring that the test command starts, and,
// in child processes, against no session bus at all and against a bus that never answers.

#include "credentialstore/credentialstore.h"
#include "testsupport.h"

#include <QCoreApplication>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalServer>
#include <QMutex>
#include <QThread>
#include <QProcess>
#include <QTest>

#include <optional>

using qelv::platform::CredentialStore;
using namespace std::chrono_literals;

Q_DECLARE_METATYPE(CredentialStore::Status)

namespace {

// The tests run with a suffix added in initTestCase(); the child process sets none.
const QString service = QStringLiteral("VelmorinCredentialStoreTest");
// Unusual enough to be searched for: unreachableStore() looks for these bytes in every file below
// the test's home.
const QByteArray childSecret = QByteArrayLiteral("child-secret-6b1f0c");

// There is no default branch, so a compiler can warn when a status is added. A value outside the
// enumeration gives a null string.
QString statusName(CredentialStore::Status status)
{
    switch (status) {
    case CredentialStore::Status::Ok: return QStringLiteral("ok");
    case CredentialStore::Status::NotFound: return QStringLiteral("notFound");
    case CredentialStore::Status::TimedOut: return QStringLiteral("timedOut");
    case CredentialStore::Status::Failed: return QStringLiteral("failed");
    }
    return {};
}

// Limit of the child's second and third call. The test wants each back in under half of it, 15000
// ms, so a call that sat out its limit cannot pass.
constexpr std::chrono::milliseconds laterCallLimit = 30000ms;

// Child side: the calls one scenario makes, reported as one JSON line on standard output.
int runChild()
{
    // One store makes all three calls, because the point is how a first call that timed out
    // affects the ones after it.
    CredentialStore store(service);
    QJsonObject report;
    QElapsedTimer timer;
    timer.start();
    report.insert("read", statusName(store.read("entry", 400ms).status));
    // restart() returns the time passed and starts again from zero, so each figure covers one call
    // alone.
    report.insert("readMs", qint64(timer.restart()));
    // The later calls may wait long: only one that does not wait at all passes quickly.
    report.insert("write", statusName(store.write("entry", childSecret, laterCallLimit).status));
    report.insert("writeMs", qint64(timer.restart()));
    report.insert("readAgain", statusName(store.read("entry", laterCallLimit).status));
    report.insert("readAgainMs", qint64(timer.restart()));
    // The return value becomes the child's exit code, which the parent requires to be 0.
    return testsupport::writeReport(report);
}

} // namespace

// The program plays two roles. Normally it runs these tests against the working keyring;
// unreachableStore() starts it again with a variable set, and main() then calls runChild()
// instead. Tests that write in the parent note their entry names in m_entries, so that
// cleanupTestCase() can remove what a failed test left behind.
class TestCredentialStore : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void roundTrip_data();
    void roundTrip();
    void missingEntryIsNotFound();
    void readLaterAnswersInTheStoresThread_data();
    void readLaterAnswersInTheStoresThread();
    void unreachableStore_data();
    void unreachableStore();

private:
    QString secretToolLookup(const QString &entry);

    // Its folder is the one unreachableStore() searches for a leaked secret, so it has to outlive
    // all the tests.
    std::unique_ptr<testsupport::TemporaryHome> m_home;
    // A name can be in here twice, since each row of a test appends it again; removing it a second
    // time does no harm because the result is not looked at.
    QStringList m_entries;
};

void TestCredentialStore::initTestCase()
{
    m_home = std::make_unique<testsupport::TemporaryHome>();
    QVERIFY(m_home->isValid());
    // The process id gives each run a service name of its own, so two runs on one keyring do not
    // meet in the same entries.
    CredentialStore::setServiceSuffixForTesting(QStringLiteral(".%1").arg(QCoreApplication::applicationPid()));
}

// The results are ignored on purpose: roundTrip() has usually removed its entries by now, and a
// missing entry is no failure here.
void TestCredentialStore::cleanupTestCase()
{
    CredentialStore store(service);
    for (const QString &entry : std::as_const(m_entries))
        store.remove(entry, 2000ms);
}

// Looks into the keyring without going through the store's own read, so a write and a read that
// are wrong in the same way still get noticed. It needs the service name as stored, not the plain
// one. No value becomes an empty array, so a missing entry and an empty one look alike.
QString TestCredentialStore::secretToolLookup(const QString &entry)
{
    return QString::fromUtf8(
        testsupport::secretToolLookup(CredentialStore::storedServiceName(service), entry).value_or(QByteArray()));
}

void TestCredentialStore::roundTrip_data()
{
    QTest::addColumn<QString>("entry");
    QTest::addColumn<QByteArray>("first");
    QTest::addColumn<QByteArray>("second");

    QTest::newRow("text entry overwritten") << "plainEntry" << QByteArray("first value") << QByteArray("second");
    // The first value begins and ends with a zero byte and is not valid UTF-8, so passing it
    // through a C string or through text would cut or change it. The second consists of three zero
    // bytes.
    QTest::newRow("binary with zero and high bytes")
        << "binaryEntry" << QByteArray::fromHex("00ff0080fe00") << QByteArray::fromHex("000000");
    QTest::newRow("entry name with a slash")
        << "peers/wg_private_key" << QByteArray(R"({"v":"a"})") << QByteArray(R"({"v":"b"})");
}

void TestCredentialStore::roundTrip()
{
    QFETCH(QString, entry);
    QFETCH(QByteArray, first);
    QFETCH(QByteArray, second);
    VELMORIN_REQUIRE_TOOL("secret-tool");
    // Noted before the first write, so the entry is cleaned up even if a check below returns
    // early.
    m_entries.append(entry);
    CredentialStore store(service);

    // The second round writes to the same entry without removing it, which shows that a write
    // replaces the earlier value.
    for (const QByteArray &data : {first, second}) {
        const CredentialStore::Result written = store.write(entry, data, 5000ms);
        QVERIFY2(written.ok(), qPrintable(written.errorText));
        const CredentialStore::Result read = store.read(entry, 5000ms);
        QVERIFY2(read.ok(), qPrintable(read.errorText));
        QCOMPARE(read.data, data);
        // The keyring itself holds the bytes (qtkeychain stores binary data as Base64).
        QCOMPARE(QByteArray::fromBase64(secretToolLookup(entry).toLatin1()), data);
    }

    // Removal is checked from both sides: the store has to report NotFound and secret-tool has to
    // find nothing.
    QVERIFY(store.remove(entry, 5000ms).ok());
    QCOMPARE(store.read(entry, 5000ms).status, CredentialStore::Status::NotFound);
    QVERIFY(secretToolLookup(entry).isEmpty());
}

void TestCredentialStore::missingEntryIsNotFound()
{
    const CredentialStore::Result read = CredentialStore(service).read("neverWritten", 5000ms);
    QCOMPARE(read.status, CredentialStore::Status::NotFound);
    QVERIFY(read.data.isEmpty());
}

void TestCredentialStore::readLaterAnswersInTheStoresThread_data()
{
    QTest::addColumn<bool>("written");
    QTest::newRow("a stored entry") << true;
    QTest::newRow("a missing entry") << false;
}

void TestCredentialStore::readLaterAnswersInTheStoresThread()
{
    QFETCH(bool, written);
    const QString entry = QStringLiteral("laterEntry");
    m_entries.append(entry);
    CredentialStore store(service);
    // Both rows use one entry name, so the second row first removes what the first one stored.
    if (written)
        QVERIFY(store.write(entry, "later value", 5000ms).ok());
    else
        store.remove(entry, 5000ms);

    // The callback runs in another thread, so the answer and the thread pointer are shared with it
    // under this mutex.
    QMutex mutex;
    std::optional<CredentialStore::Result> answer;
    QThread *answeredIn = nullptr;
    store.readLater(entry, [&](const CredentialStore::Result &result) {
        QMutexLocker locker(&mutex);
        answer = result;
        answeredIn = QThread::currentThread();
    });
    // Locks only for a single look. The macro below polls this while it turns the event loop, and
    // a lock held throughout would keep the callback from ever storing its answer.
    const auto answered = [&] {
        QMutexLocker locker(&mutex);
        return answer.has_value();
    };
    QTRY_VERIFY_WITH_TIMEOUT(answered(), 10000);
    QMutexLocker locker(&mutex);
    QCOMPARE(answer->status, written ? CredentialStore::Status::Ok : CredentialStore::Status::NotFound);
    QCOMPARE(answer->data, written ? QByteArray("later value") : QByteArray());
    // The callback must not arrive in the calling thread; callers therefore have to guard whatever
    // it touches, as this test does.
    QVERIFY(answeredIn && answeredIn != QThread::currentThread());
}

void TestCredentialStore::unreachableStore_data()
{
    QTest::addColumn<bool>("silentBus");
    QTest::addColumn<QString>("expected");

    // Without a session bus every call fails at once and nothing falls back to a file.
    QTest::newRow("no session bus") << false << "failed";
    // A bus that accepts the connection and never answers: the first call gives up at
    // its limit, later calls do not queue behind it.
    QTest::newRow("bus never answers") << true << "timedOut";
}

// The bus address reaches the store through the environment, so each scenario runs in a child
// process and the parent keeps its own working session bus.
void TestCredentialStore::unreachableStore()
{
    QFETCH(bool, silentBus);
    QFETCH(QString, expected);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString socketPath = dir.filePath("bus");
    QLocalServer server;
    // Without the server nothing listens at the path and connecting fails at once. Listening is
    // enough to let the child connect; nothing here ever reads from or answers the connection,
    // which makes the bus silent.
    if (silentBus) {
        server.setSocketOptions(QLocalServer::UserAccessOption);
        QVERIFY(server.listen(socketPath));
    }

    QProcessEnvironment env = testsupport::environmentWithSessionBusAt(socketPath);
    // main() looks for this variable. Without it the child would run all the tests again, this one
    // included, and start further children.
    env.insert("VELMORIN_CREDENTIALSTORE_CHILD", "1");
    const testsupport::ProgramResult child = testsupport::runSelf({}, env);
    QCOMPARE(child.exitCode, 0);

    const QJsonObject report = testsupport::reportIn(child.out);
    QCOMPARE(report.value("read").toString(), expected);
    QCOMPARE(report.value("write").toString(), expected);
    QCOMPARE(report.value("readAgain").toString(), expected);
    if (silentBus) {
        // The first call gives up at its limit of 400 ms, long before the bus's own
        // timeout of 25 s; the next ones fail at once instead of waiting their 30 s.
        const qint64 readMs = report.value("readMs").toInteger();
        // The lower bound shows that the call did wait, with 50 ms to spare for timer inaccuracy.
        // The upper one leaves room for a slow machine but stays below the bus's own timeout.
        QVERIFY2(readMs >= 350 && readMs < 15000, qPrintable(QString::number(readMs)));
        const qint64 writeMs = report.value("writeMs").toInteger();
        QVERIFY2(writeMs < laterCallLimit.count() / 2, qPrintable(QString::number(writeMs)));
        const qint64 readAgainMs = report.value("readAgainMs").toInteger();
        QVERIFY2(readAgainMs < laterCallLimit.count() / 2, qPrintable(QString::number(readAgainMs)));
    }

    // qtkeychain's plain-text fallback would have left the secret in a settings file.
    QDirIterator files(m_home->path(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        QFile file(files.next());
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray content = file.readAll();
        // Both forms count as a leak, the raw bytes and their Base64 text.
        QVERIFY2(!content.contains(childSecret) && !content.contains(childSecret.toBase64()),
                 qPrintable(file.fileName()));
    }
}

// Written out instead of using a QTEST macro because the same binary also serves as the child: the
// role has to be chosen before any test runs. Both roles get the application object first.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (qEnvironmentVariableIsSet("VELMORIN_CREDENTIALSTORE_CHILD"))
        return runChild();
    TestCredentialStore test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_credentialstore.moc"
