// The application object inside this process (the test program is the client): fonts,
// style and QML types, the single-instance channel and who may reach it, the close of the
// main window. Children of this program run the whole start-up with a main window that
// cannot be created, and the shut-down with a worker thread that does not stop.

#include "corecontroller.h"
#include "publishedobject.h"
#include "importcontroller.h"
#include "ipcendpoints.h"
#include "otheruser.h"
#include "pagecontroller.h"
#include "settingskeyring.h"
#include "systemcontroller.h"
#include "testsupport.h"
#include "velmorinapplication.h"
#include "velmorinmain.h"
#include "vpnconnection.h"

#include <QCloseEvent>
#include <QDir>
#include <QElapsedTimer>
#include <QFontDatabase>
#include <QJsonObject>
#include <QLocalServer>
#include <QLocalSocket>
#include <QMetaEnum>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQuickStyle>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <pthread.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>

namespace {

// Set to a scenario's name by the tests that run this program again as a child. A non-empty value
// makes main() call runScenario() instead of the test slots.
constexpr char scenarioVariable[] = "VELMORIN_TEST_SCENARIO";

// QLocalServer on Unix puts a plain name into the temporary folder, and QDir::tempPath() follows
// TMPDIR. The path is therefore right only once main() has pointed TMPDIR at its own folder.
QString instanceSocketPath()
{
    return QDir::tempPath() + QLatin1Char('/') + QLatin1String(VelmorinApplication::instanceServerName);
}

} // namespace

// The slots run in the order of their declaration on one shared application, so each must leave
// the window as the next expects it. The last two start children instead, because they need a
// start-up that fails or a shut-down.
class TestVelmorinApplication : public QObject
{
    Q_OBJECT

public:
    explicit TestVelmorinApplication(VelmorinApplication &app) : m_app(app) {}

private slots:
    void initTestCase();

    void fontsAreThePlexFaces();
    void qmlTypes_data();
    void qmlTypes();
    void instanceMessage_data();
    void instanceMessage();
    void instanceChannelIsTheUsersOnly();
    void closingTheWindowHidesIt();
    void fileDialogOfTheWindow_data();
    void fileDialogOfTheWindow();
    void mainWindowThatCannotBeCreatedEndsWithMinusOne();
    void workerThatDoesNotStop_data();
    void workerThatDoesNotStop();

private:
    template <typename T>
    T *published(const char *name) const
    {
        return publishedIn<T>(m_app.engineForTesting(), name);
    }
    // Null when the QML did not load or its root is no window. initTestCase() checks for that, and
    // Qt Test skips the other slots when it fails, so they use the result unchecked.
    QQuickWindow *mainWindow() const
    {
        const QList<QObject *> roots = m_app.engineForTesting()->rootObjects();
        return roots.isEmpty() ? nullptr : qobject_cast<QQuickWindow *>(roots.first());
    }

    VelmorinApplication &m_app;
};

void TestVelmorinApplication::initTestCase()
{
    // What the program's start-up does after it found no running client.
    m_app.startLocalServer();
    m_app.registerTypes();
    // Qt derives the default settings location and the data folders from these two names, so they
    // are set before parseCommands() and init().
    QCoreApplication::setApplicationName(QStringLiteral("Velmorin by QELV"));
    QCoreApplication::setOrganizationName(QStringLiteral("QELV"));
    m_app.loadFonts();
    QVERIFY(m_app.parseCommands());
    m_app.init();
    QVERIFY(mainWindow());
    QTRY_VERIFY(mainWindow()->isVisible());
}

void TestVelmorinApplication::fontsAreThePlexFaces()
{
    VELMORIN_REQUIRE_TOOL("fc-scan");
    QCOMPARE(QQuickStyle::name(), QStringLiteral("Basic"));

    // fontconfig reads the faces that setup fetched; the application must have all of them.
    const QString fonts = qEnvironmentVariable("VELMORIN_SOURCE_DIR") + QStringLiteral("/client/resources/fonts");
    QStringList styles;
    for (const char *face : {"Regular", "Medium", "SemiBold", "Bold"}) {
        const testsupport::ProgramResult scan = testsupport::runProgram(
            testsupport::findTool("fc-scan"),
            {"--format", "%{family[0]}|%{style[0]}", QStringLiteral("%1/IBMPlexMono-%2.ttf").arg(fonts, face)});
        QVERIFY2(scan.ok(), scan.err.constData());
        // An output of "IBM Plex Mono|Bold" gives the family as field 0 and the style as field 1.
        // value() returns an empty string for a missing field, so a short output fails the
        // comparison instead of asserting.
        const QStringList fields = QString::fromUtf8(scan.out).split(QLatin1Char('|'));
        QCOMPARE(fields.value(0), QStringLiteral("IBM Plex Mono"));
        styles << fields.value(1);
    }
    QVERIFY(QFontDatabase::families().contains(QStringLiteral("IBM Plex Mono")));
    const QStringList loaded = QFontDatabase::styles(QStringLiteral("IBM Plex Mono"));
    for (const QString &style : std::as_const(styles))
        QVERIFY2(loaded.contains(style), qPrintable(style + " not among " + loaded.join(", ")));
}

void TestVelmorinApplication::qmlTypes_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QVariant>("value"); // of the root's property "v"; invalid: the text of the error

    // For "import PageEnum 1.0" and "PageEnum.PageHowItWorks" the document's last line is
    // "QtObject { property var v: PageEnum.PageHowItWorks }", so the enumeration is looked up by
    // QML itself when the object is created.
    const auto valueOf = [](const char *imports, const char *expression) {
        return QStringLiteral("import QtQml\n%1\nQtObject { property var v: %2 }").arg(imports, expression);
    };
    QTest::newRow("the QR reader is creatable")
        << QStringLiteral("import QRCodeReader 1.0\nQRCodeReader { property bool v: true }") << QVariant(true);
    QTest::newRow("the installed applications model is creatable")
        << QStringLiteral("import InstalledAppsModel 1.0\nInstalledAppsModel { property bool v: true }")
        << QVariant(true);
    // The enumeration rows pin the numbers QML sees. A member inserted ahead of one of these
    // without a value of its own would shift the number and fail the row.
    QTest::newRow("pages by name") << valueOf("import PageEnum 1.0", "PageEnum.PageHowItWorks") << QVariant(38);
    QTest::newRow("the setup wizard start page") << valueOf("import PageEnum 1.0", "PageEnum.PageSetupWizardStart")
                                                 << QVariant(24);
    QTest::newRow("connection states") << valueOf("import ConnectionState 1.0", "ConnectionState.Connected")
                                       << QVariant(4);
    QTest::newRow("error codes") << valueOf("import ErrorCode 1.0", "ErrorCode.NoInstalledContainersError")
                                 << QVariant(902);
    QTest::newRow("the containers filter singleton")
        << valueOf("import ContainersModelFilters 1.0", "ContainersModelFilters !== null") << QVariant(true);
    QTest::newRow("the page enumeration is no object")
        << QStringLiteral("import PageEnum 1.0\nPageEnum {}") << QVariant(QStringLiteral("Error: only enums"));
}

void TestVelmorinApplication::qmlTypes()
{
    QFETCH(QString, source);
    QFETCH(QVariant, value);

    QQmlComponent component(m_app.engineForTesting());
    // The URL only names the document in error texts and serves as the base of relative addresses;
    // the content comes from the data, so no such resource has to exist.
    component.setData(source.toUtf8(), QUrl(QStringLiteral("qrc:/test/types.qml")));
    // create() hands the object to its caller, hence the owning pointer; it is null when the
    // document has errors.
    std::unique_ptr<QObject> object(component.create());
    // The type of the expected value picks the check: a string is a text the error must contain,
    // and anything else is compared with "v". A row can therefore not expect a string as the
    // property's value.
    if (value.typeId() == QMetaType::QString) {
        QVERIFY(!object);
        QVERIFY2(component.errorString().contains(value.toString()), qPrintable(component.errorString()));
        return;
    }
    QVERIFY2(object, qPrintable(component.errorString()));
    QCOMPARE(object->property("v"), value);
}

void TestVelmorinApplication::instanceMessage_data()
{
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<QString>("subscriptionId"); // empty: nothing is imported

    QTest::newRow("a link, with the blanks around it trimmed")
        << QByteArray("  qelv://sub/\xc3\x9cn\xc3\xaf-\xe2\x9c\x93 \n") << QStringLiteral(u"Ünï-✓");
    QTest::newRow("nothing: only the window comes up") << QByteArray() << QString();
}

// Plays the second instance from within the same process. The kernel queues the connection, so
// connecting and writing succeed before this thread's event loop gets to run; QTRY_COMPARE then
// runs the events that let the application answer.
void TestVelmorinApplication::instanceMessage()
{
    QFETCH(QByteArray, message);
    QFETCH(QString, subscriptionId);

    auto *page = m_app.coreControllerForTesting()->pageController().data();
    QSignalSpy raised(page, &PageController::raiseMainWindow);
    QSignalSpy imported(published<ImportController>("ImportController"),
                        &ImportController::qelvSubscriptionLinkDetected);
    QElapsedTimer connected;

    QLocalSocket second;
    second.connectToServer(QString::fromLatin1(VelmorinApplication::instanceServerName));
    QVERIFY(second.waitForConnected(5000));
    // Started as soon as the connection stands and before events run again, so the time measured
    // covers the whole wait for a message and the lower bound of 500 ms holds.
    connected.start();
    if (!message.isEmpty()) {
        second.write(message);
        QVERIFY(second.waitForBytesWritten(5000));
    }
    second.disconnectFromServer();

    QTRY_COMPARE(raised.count(), 1);
    if (subscriptionId.isEmpty()) {
        QVERIFY2(connected.elapsed() >= 500, "the window is raised once the second instance sent nothing for 500 ms");
        QCOMPARE(imported.count(), 0);
    } else {
        // Compared without a retry: the import has to be signalled by the time the raised window
        // is noticed.
        QCOMPARE(imported.count(), 1);
        QCOMPARE(imported.at(0).at(0).toString(), subscriptionId);
    }
}

// Compares two sockets of one folder. The child's exit code 0 on the open one proves that the
// other user gets as far as the folder, so the code 3 on the instance socket comes from that
// socket's own permissions.
void TestVelmorinApplication::instanceChannelIsTheUsersOnly()
{
    VELMORIN_REQUIRE_ROOT();
    const testsupport::OtherUser nobody = testsupport::nobodyUser();
    QVERIFY(nobody.found);

    // A socket of the same folder that anyone may open: the other user can reach the folder.
    QLocalServer open;
    open.setSocketOptions(QLocalServer::WorldAccessOption);
    QVERIFY(open.listen(QStringLiteral("velmorin-test-open")));
    // Blocks until the child ends and gives its exit code, or -1 when the wait failed or a signal
    // ended the child, so a crash matches neither expected code. For the open socket it must come
    // after the connection is deleted, or child and parent would wait for each other.
    const auto exitOfChild = [](pid_t child) {
        int status = 0;
        return waitpid(child, &status, 0) == child && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
    const pid_t reachesOpen = testsupport::connectAsFromChild(QFile::encodeName(open.fullServerName()), nobody.uid,
                                                              nobody.gid);
    QTRY_VERIFY(open.hasPendingConnections());
    delete open.nextPendingConnection(); // the child's wait ends when its peer closes
    QCOMPARE(exitOfChild(reachesOpen), 0);

    struct stat status {};
    QCOMPARE(::stat(QFile::encodeName(instanceSocketPath()).constData(), &status), 0);
    QVERIFY(S_ISSOCK(status.st_mode));
    // The mask 077 keeps the bits of the group and of others: 0700 leaves 0 and passes, while 0755
    // would leave 055 and fail.
    QCOMPARE(status.st_mode & (S_IRWXG | S_IRWXO), mode_t(0));
    const pid_t refused =
        testsupport::connectAsFromChild(QFile::encodeName(instanceSocketPath()), nobody.uid, nobody.gid);
    QCOMPARE(exitOfChild(refused), 3);
}

void TestVelmorinApplication::closingTheWindowHidesIt()
{
    QQuickWindow *window = mainWindow();
    QVERIFY(window->isVisible());
    QSignalSpy hidden(m_app.coreControllerForTesting()->pageController().data(), &PageController::hideMainWindow);

    QCloseEvent close;
    // sendEvent() delivers the event before it returns, so the request to hide is counted at once;
    // the window's own change of visibility is polled.
    QCoreApplication::sendEvent(window, &close);

    QCOMPARE(hidden.count(), 1);
    QTRY_VERIFY(!window->isVisible());
    // Besides checking the way back, this leaves the window visible for the file dialog test that
    // follows.
    emit m_app.coreControllerForTesting()->pageController()->raiseMainWindow();
    QTRY_VERIFY(window->isVisible());
}

void TestVelmorinApplication::fileDialogOfTheWindow_data()
{
    QTest::addColumn<bool>("saveMode");
    QTest::addColumn<bool>("accept");

    QTest::newRow("saving, accepted: the chosen file") << true << true;
    QTest::newRow("opening, cancelled: nothing") << false << false;
}

// The controllers' one file dialog is the main window's, and it answers the controller.
void TestVelmorinApplication::fileDialogOfTheWindow()
{
    QFETCH(bool, saveMode);
    QFETCH(bool, accept);

    QObject *dialog = mainWindow()->findChild<QObject *>(QLatin1String(SystemController::fileDialogName));
    QVERIFY(dialog);
    // Starts as the opposite of the expected value, so the comparison fails if the answering
    // callback never runs.
    bool saveModeWhileOpen = !saveMode;
    bool visibleWhileOpen = false;
    // The user's answer, once the controller waits for it.
    QTimer::singleShot(0, dialog, [&] {
        saveModeWhileOpen = dialog->property("isSaveMode").toBool();
        visibleWhileOpen = dialog->property("visible").toBool();
        QMetaObject::invokeMethod(dialog, accept ? "accept" : "reject");
    });
    const QString file = QDir::temp().filePath(QStringLiteral("chosen.json"));
    // The call returns only after the dialog is answered, so the timer has to be set before it.
    // Its callback runs from the events handled during the call, while the local variables it
    // captures by reference are still alive.
    const QString answer = published<SystemController>("SystemController")
                               ->getFileName(QStringLiteral("Choose"), QStringLiteral("Sites files (*.json)"), file,
                                             saveMode, QStringLiteral("json"));

    QVERIFY(visibleWhileOpen);
    QCOMPARE(saveModeWhileOpen, saveMode);
    QCOMPARE(answer, accept ? file : QString());
    QTRY_VERIFY(!dialog->property("visible").toBool());
}

void TestVelmorinApplication::mainWindowThatCannotBeCreatedEndsWithMinusOne()
{
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(scenarioVariable, QStringLiteral("noMainWindow"));
    environment.insert(QStringLiteral("TMPDIR"), folder.path());
    const testsupport::ProgramResult child = testsupport::runSelf({}, environment, 60000);
    QVERIFY2(child.exitCode == 0, child.err.constData());
    // The fallback -99 keeps a missing or non-numeric report entry from passing for the expected
    // -1.
    QCOMPARE(testsupport::reportIn(child.out).value("exitCode").toInt(-99), -1);
}

void TestVelmorinApplication::workerThatDoesNotStop_data()
{
    QTest::addColumn<QString>("scenario");
    QTest::addColumn<bool>("threadEnds");

    QTest::newRow("stuck in a wait that termination ends") << QStringLiteral("stuckWorker") << true;
    QTest::newRow("refusing termination: left to the process's end") << QStringLiteral("immortalWorker") << false;
}

void TestVelmorinApplication::workerThatDoesNotStop()
{
    QFETCH(QString, scenario);
    QFETCH(bool, threadEnds);

    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(scenarioVariable, scenario);
    // The child creates its socket folders below this one. It leaves through _exit(), which runs
    // no destructors, so removing this folder is what clears them away.
    environment.insert(QStringLiteral("TMPDIR"), folder.path());
    const testsupport::ProgramResult child = testsupport::runSelf({}, environment, 60000);
    QVERIFY2(child.exitCode == 0, child.err.constData());
    const QJsonObject report = testsupport::reportIn(child.out);
    QVERIFY2(report.contains("destructorMs"), child.out.constData());
    const qint64 waited = report.value("destructorMs").toInteger();
    // Asked to stop, waited 3000 ms, terminated, waited at most 500 ms more; the margin
    // is for a loaded machine.
    QVERIFY2(waited >= 3000, qPrintable(QString::number(waited)));
    QVERIFY2(waited < 3500 + 5000, qPrintable(QString::number(waited)));
    QCOMPARE(report.value("threadEnded").toBool(), threadEnds);
}

namespace {

// Written on the worker's side and read by the main thread, hence atomic. The first tells that the
// loop has been entered, the second that the thread has finished.
std::atomic<bool> workerLooping = false;
std::atomic<bool> workerEnded = false;

// A slot of the worker that never returns; it keeps the worker's events going, so the
// shut-down's blocking calls still run, but the thread never ends by itself.
void loopForever(bool refuseTermination)
{
    // QThread::terminate() cancels the thread through pthreads. With cancellation disabled the
    // request stays pending for good; otherwise it takes effect at a cancellation point such as
    // the usleep() below. The setting belongs to the calling thread, so it has to be made here.
    if (refuseTermination)
        pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, nullptr);
    // Set only after the cancel state, because the main thread starts the shut-down as soon as it
    // sees the flag.
    workerLooping = true;
    for (;;) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        usleep(1000);
    }
}

// The child's side of the tests above. A result of 2 means that the set-up failed, which the
// parent sees as a non-zero exit code. The worker scenarios do not return once the application is
// initialised: they end the process themselves.
int runScenario(const QByteArray &scenario, int argc, char **argv)
{
    if (scenario == "noMainWindow") {
        QTemporaryDir folder;
        const QString qml = folder.filePath("broken.qml");
        QFile file(qml);
        // The closing brace is left out on purpose: the syntax error keeps the engine from
        // creating a root object.
        if (!file.open(QIODevice::WriteOnly) || file.write("import QtQuick\nItem {\n") < 0)
            return 2;
        // Closing flushes the text to disk before the engine reads the file.
        file.close();
        VelmorinApplication::setMainQmlUrlForTesting(QUrl::fromLocalFile(qml));
        char *programOnly[] = {argv[0], nullptr};
        const int code = velmorinMain(1, programOnly);
        return testsupport::writeReport({{"exitCode", code}});
    }

    Q_UNUSED(argc)
    int appArgc = 1;
    // Qt's application classes keep referring to argc and argv, so both stay in scope until the
    // application is deleted.
    char *appArgv[] = {argv[0], nullptr};
    // On the heap so that the destructor can be run and timed on its own.
    auto *app = new VelmorinApplication(appArgc, appArgv);
    app->registerTypes();
    if (!app->parseCommands())
        return 2;
    app->init();
    QThread *worker = app->vpnConnectionThreadForTesting();
    // The direct connection sets the flag where the signal is emitted. A queued one would need the
    // main thread's event loop, which does not run between the deletion and the report.
    QObject::connect(worker, &QThread::finished, worker, [] { workerEnded = true; }, Qt::DirectConnection);
    const bool refuse = scenario == "immortalWorker";
    // Queued, so that the endless slot runs in the thread of the connection object and this call
    // returns.
    QMetaObject::invokeMethod(app->vpnConnectionForTesting(), [refuse] { loopForever(refuse); }, Qt::QueuedConnection);
    // Deleting the application before the loop is entered would meet a worker that can still stop
    // normally, and the times would mean nothing.
    while (!workerLooping)
        QThread::msleep(5);

    QElapsedTimer destructor;
    destructor.start();
    delete app;
    const qint64 elapsed = destructor.elapsed();
    testsupport::writeReport({{"destructorMs", elapsed}, {"threadEnded", workerEnded.load()}});
    // _exit() does not flush the standard streams, so a buffered report would be lost.
    std::fflush(stdout);
    // A thread that still runs would meet the process's static destructors.
    _exit(0);
}

} // namespace

int main(int argc, char **argv)
{
    // This process's client keeps its settings, keyring entries and sockets apart from
    // every other test's.
    testsupport::TemporaryHome home;
    // QTemporaryDir creates its folder for the owner alone, which is why the mode is widened
    // below. The second folder stays separate and empty, so that no service is found in it.
    QTemporaryDir sockets;
    QTemporaryDir serviceSockets;
    if (!home.isValid() || !sockets.isValid() || !serviceSockets.isValid())
        return 1;
    // Other users must reach the folder for the socket's own mode to be what stops them.
    ::chmod(QFile::encodeName(sockets.path()).constData(), 01777);
    qputenv("TMPDIR", QFile::encodeName(sockets.path()));
    // The connection object and the log switch look for a service where none runs.
    qputenv(qelv::ipc::socketFolderVariable, QFile::encodeName(serviceSockets.path()));
    testsupport::useOwnSettingsKeyring(QStringLiteral("velmorinapplication"));

    // Read after the set-up, so a child gets a home, socket folders and a keyring of its own as
    // well.
    const QByteArray scenario = qgetenv(scenarioVariable);
    int result = 0;
    if (!scenario.isEmpty()) {
        result = runScenario(scenario, argc, argv);
    } else {
        int appArgc = 1;
        char *appArgv[] = {argv[0], nullptr};
        // Declared before the test, which holds a reference to it, and so destroyed after it. The
        // block ends both before the keyring entries are removed, so the shut-down still has them
        // and cannot add any afterwards.
        VelmorinApplication app(appArgc, appArgv);
        TestVelmorinApplication test(app);
        result = QTest::qExec(&test, argc, argv);
    }
    testsupport::removeSettingsKeyringEntries();
    return result;
}

#include "tst_velmorinapplication.moc"
