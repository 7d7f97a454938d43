/*
 * Checks the log from the outside: text goes in through a logger object or Qt's message functions,
 * and the tests read back what reached the captured console streams and the log file. init() gives
 * a test a fresh home, a machine folder inside it and a start time that isLine() takes as the
 * lower bound for stamps; cleanup() closes the log before those folders go. Rows of the format
 * test carry the writing as a function, so that it runs only while the capture is in place. The
 * last test plays the service with a local source object and watches which calls arrive.
 */
#include "logger.h"

#include "buildconstants.h"
#include "ipcclient.h"
#include "ipcendpoints.h"
#include "knownfolders/knownfolders.h"
#include "recordingsources.h"
#include "systemstate.h"
#include "testsupport.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTimeZone>
#include <QFileInfo>
#include <QTest>

#include <functional>
#include <optional>

#include <cstdio>
#include <time.h>
#include <unistd.h>

using LineWriter = std::function<void()>;
// QTest keeps column values in QVariant, so the function type has to be declared to the metatype
// system before a row can carry it.
Q_DECLARE_METATYPE(LineWriter)

namespace {

// Sends one of the process's console streams to a file while it lives, so the test reads
// exactly what the logger wrote there.
class ConsoleCapture
{
public:
    explicit ConsoleCapture(std::FILE *stream) : m_stream(stream), m_fd(fileno(stream))
    {
        // Text still buffered from before the capture must leave for the real console first;
        // otherwise it would be flushed into the file later and counted as the logger's.
        std::fflush(m_stream);
        m_file.open();
        // The duplicate keeps the real console reachable while dup2 points the stream's descriptor
        // at the file; restore() needs it to switch back.
        m_saved = dup(m_fd);
        dup2(m_file.handle(), m_fd);
    }
    ~ConsoleCapture() { restore(); }

    // Ends the capture before reading, so it gives the complete output once and nothing written
    // afterwards. Empty lines are dropped, which also removes the empty piece after the last line
    // break.
    QStringList lines()
    {
        restore();
        // The redirected descriptor shares its file position with m_file, so after the writes that
        // position is at the end and reading has to start over.
        m_file.seek(0);
        return QString::fromUtf8(m_file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }

private:
    // Runs from lines() and again from the destructor; the second run finds m_saved at -1 and does
    // nothing. The flush comes before the switch, or buffered text would land on the real console
    // instead of in the file.
    void restore()
    {
        if (m_saved < 0)
            return;
        std::fflush(m_stream);
        dup2(m_saved, m_fd);
        close(m_saved);
        m_saved = -1;
    }

    std::FILE *m_stream;
    int m_fd;
    // Holds the real console's descriptor during a capture; a negative value means that there is
    // nothing to put back.
    int m_saved = -1;
    QTemporaryFile m_file;
};

// The single capture group takes the date and time down to milliseconds and leaves out the
// brackets and the Z, which is the form that isLine() hands to QDateTime::fromString.
const QString timePattern = QStringLiteral(R"(\[(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3})Z\] )");

// The start of the running test: every line it checks was written since.
QDateTime testStart;

// True when line is "<UTC time of now> " followed by exactly rest: stamped between the
// start of the test and now.
bool isLine(const QString &line, const QString &rest, QString *why = nullptr)
{
    // The expected text is full of characters with a meaning in patterns, such as the brackets of
    // "[DEBUG]" or the dot in "1.5", so it is escaped to match literally.
    const QRegularExpression re(QStringLiteral("^") + timePattern + QRegularExpression::escape(rest)
                                + QStringLiteral("$"));
    const QRegularExpressionMatch match = re.match(line);
    if (!match.hasMatch()) {
        if (why)
            *why = QStringLiteral("line \"%1\" is not \"<time> %2\"").arg(line, rest);
        return false;
    }
    QDateTime stamp = QDateTime::fromString(match.captured(1), QStringLiteral("yyyy-MM-dd hh:mm:ss.zzz"));
    // fromString yields a local time. Setting the zone keeps the digits and declares them UTC,
    // where a conversion would move them by the three hours that initTestCase() puts between local
    // time and UTC.
    stamp.setTimeZone(QTimeZone::utc());
    // The stamp keeps whole milliseconds.
    if (stamp < testStart.addMSecs(-1) || stamp > QDateTime::currentDateTimeUtc()) {
        if (why)
            *why = QStringLiteral("time of \"%1\" is not the UTC time now").arg(line);
        return false;
    }
    return true;
}

// A file that cannot be opened gives an empty list, just like an empty file; tests that need to
// tell the two apart check for existence as well.
QStringList fileLines(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

} // namespace

class TestLogger : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void lineFormat_data();
    void lineFormat();
    void lineIsInFileWhenWritten();
    void messageHandlerFilters_data();
    void messageHandlerFilters();
    void initTwiceOpensOneFile();
    void clearLogsKeepsState_data();
    void clearLogsKeepsState();
    void cleanUpEmptiesLogsAndRemovesDataFolder();
    void logsAreTheirOwnersAlone();
    void systemLogDir_data();
    void systemLogDir();
    void serviceLogWithoutMachineFolderFails();
    void serviceLogSwitches_data();
    void serviceLogSwitches();

private:
    // Optional, so that init() can build a new home for a test and cleanup() can destroy it, while
    // the object itself lives through the whole run.
    std::optional<testsupport::TemporaryHome> m_home;
    QTemporaryDir m_machine;
    QTemporaryDir m_socketFolder;
    std::optional<testsupport::ScopedEnvironment> m_programData;
    QtMessageHandler m_testHandler = nullptr;
};

void TestLogger::initTestCase()
{
    QCoreApplication::setOrganizationName(QString::fromUtf8(qelv::build::organisationName));
    QCoreApplication::setApplicationName(QString::fromUtf8(qelv::build::applicationName));
    QVERIFY(m_machine.isValid());
    // The service's sockets in a folder of our own, so the real service name never meets a
    // service running on this machine (nor another test's stand-in).
    QVERIFY(m_socketFolder.isValid());
    qputenv(qelv::ipc::socketFolderVariable, QFile::encodeName(m_socketFolder.path()));
    // Local time three hours from UTC, so a stamp in local time cannot pass for UTC.
    qputenv("TZ", "Etc/GMT-3");
    // The C library reads TZ again only when told to; without this call the change could go
    // unnoticed by code that already looked up the zone.
    tzset();
}

void TestLogger::init()
{
    // Taken before anything can be logged, since isLine() refuses a stamp more than a millisecond
    // older than this.
    testStart = QDateTime::currentDateTimeUtc();
    m_home.emplace();
    QVERIFY(m_home->isValid());
    m_programData.emplace(knownfolders::programDataOverride, m_home->path() + QStringLiteral("/machine/ProgramData"));
    // Logger::init installs its own handler; QTest's goes back after every test.
    m_testHandler = qInstallMessageHandler(nullptr);
    // Reading the current handler takes an exchange: passing null returns it but leaves Qt's
    // default handler in force, so it goes straight back in.
    qInstallMessageHandler(m_testHandler);
}

void TestLogger::cleanup()
{
    // The log is closed while its folder still exists; the environment and the home are then
    // undone in the reverse order of init().
    Logger::deInit();
    qInstallMessageHandler(m_testHandler);
    m_programData.reset();
    m_home.reset();
}

void TestLogger::lineFormat_data()
{
    QTest::addColumn<LineWriter>("write");
    QTest::addColumn<bool>("toStandardError");
    QTest::addColumn<QString>("expected");

    // The rows' functions run later, from lineFormat(), when this function has returned. Static
    // objects outlive it and can be used in a lambda without being captured.
    static const Logger named(QStringLiteral("FocusController"));
    // The largest 64-bit value, 2^64 - 1; a stream that went through a signed type would print it
    // as -1.
    static const quint64 big = 18446744073709551615ull;

    QTest::newRow("global logger: empty module gives two spaces before the colon")
        << LineWriter([] { Logger::Instance().debug() << "hello"; }) << false
        << QStringLiteral("[DEBUG] Velmorin  : hello");
    QTest::newRow("named logger: values joined by one space")
        << LineWriter([] { named.warning() << "a" << "b"; }) << false
        << QStringLiteral("[WARNING] Velmorin FocusController : a b");
    // Calling debug() and dropping the result is enough to write a line. The expected text ends in
    // a space, so the trimming seen in the padded row does not reach the part before the message.
    QTest::newRow("nothing streamed: line ends in the colon and one space")
        << LineWriter([] { named.debug(); }) << false << QStringLiteral("[DEBUG] Velmorin FocusController : ");
    QTest::newRow("placeholders in the text are not replaced")
        << LineWriter([] { named.debug() << "%1 and %2" << QStringLiteral("%3"); }) << false
        << QStringLiteral("[DEBUG] Velmorin FocusController : %1 and %2 %3");
    QTest::newRow("values of each kind")
        << LineWriter([] { named.info() << QByteArray("bytes") << big << -7 << qint64(-9) << 1.5 << 'c'; })
        << false << QStringLiteral("[INFO] Velmorin FocusController : bytes 18446744073709551615 -7 -9 1.5 c");
    QTest::newRow("a pointer in the stream's pointer form")
        << LineWriter([] { named.debug() << reinterpret_cast<const void *>(quintptr(0xbeef)); }) << false
        << QStringLiteral("[DEBUG] Velmorin FocusController : 0xbeef");
    QTest::newRow("surrounding white space is trimmed")
        << LineWriter([] { named.debug() << "  padded\t"; }) << false
        << QStringLiteral("[DEBUG] Velmorin FocusController : padded");
    QTest::newRow("errors go to standard error")
        << LineWriter([] { named.error() << "broken"; }) << true
        << QStringLiteral("[ERROR] Velmorin FocusController : broken");
}

// No log file is open here, as init() does not call Logger::init, so the rows also show that
// console output does not depend on one. Both streams are captured to catch a line sent to the
// wrong one or to both.
void TestLogger::lineFormat()
{
    QFETCH(LineWriter, write);
    QFETCH(bool, toStandardError);
    QFETCH(QString, expected);

    QStringList out;
    QStringList err;
    {
        ConsoleCapture captureOut(stdout);
        ConsoleCapture captureErr(stderr);
        write();
        // Both streams are given back before the checks below, so that a failure report from QTest
        // reaches the real console.
        out = captureOut.lines();
        err = captureErr.lines();
    }
    const QStringList &written = toStandardError ? err : out;
    const QStringList &other = toStandardError ? out : err;
    QCOMPARE(written.size(), 1);
    QVERIFY(other.isEmpty());
    QString why;
    QVERIFY2(isLine(written.first(), expected, &why), qPrintable(why));
}

void TestLogger::lineIsInFileWhenWritten()
{
    QVERIFY(Logger::init(false));
    const QString path = Logger::userLogsFilePath();
    QCOMPARE(path, QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + "/log/Velmorin.log");
    // Confirms that the log lies in the temporary home before anything is written, so the user's
    // own log is left alone.
    QVERIFY(path.startsWith(m_home->path()));

    static const Logger named(QStringLiteral("LocalSocketController"));
    for (const QString &text : {QStringLiteral("first"), QStringLiteral("second")}) {
        named.debug() << text;
        // Read behind the logger's back: nothing may wait in a buffer.
        const QStringList lines = fileLines(path);
        QVERIFY(!lines.isEmpty());
        QString why;
        QVERIFY2(isLine(lines.last(), "[DEBUG] Velmorin LocalSocketController : " + text, &why), qPrintable(why));
    }
    // Exactly two lines: opening the log adds none of its own, and a message is written once.
    QCOMPARE(fileLines(path).size(), 2);

    Logger::deInit();
    named.debug() << "after deInit";
    QCOMPARE(fileLines(path).size(), 2);
    // The read still works with the log closed, and "second" remains the newest entry because the
    // later message did not reach the file.
    QVERIFY(Logger::getLogFile().endsWith(": second\n"));
}

void TestLogger::messageHandlerFilters_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected"); // empty: dropped

    // This text and "Unknown property" are dropped at the start of a message; the OpenType text
    // counts at any position. The rows below also fix that case matters and that the same words
    // further in, as in "Note: Populating font", are kept.
    QTest::newRow("warning starting with Populating font is dropped")
        << int(QtWarningMsg) << "Populating font family aliases took 12 ms" << QString();
    QTest::newRow("blank debug message is dropped") << int(QtDebugMsg) << " \t " << QString();
    QTest::newRow("warning starting with Unknown property is dropped")
        << int(QtWarningMsg) << "Unknown property foo" << QString();
    QTest::newRow("the same warning in lower case is written")
        << int(QtWarningMsg) << "unknown property foo" << "[WARNING] Velmorin  : unknown property foo";
    QTest::newRow("OpenType text anywhere is dropped")
        << int(QtWarningMsg) << "qt.text: OpenType support missing for \"Foo\"" << QString();
    QTest::newRow("Could not create pixmap is dropped")
        << int(QtWarningMsg) << "Could not create pixmap from :/x.svg" << QString();
    QTest::newRow("stale focus object is dropped")
        << int(QtWarningMsg) << "stale focus object 0x1, removing" << QString();
    QTest::newRow("a noise text in the middle is kept")
        << int(QtWarningMsg) << "Note: Populating font" << "[WARNING] Velmorin  : Note: Populating font";
    QTest::newRow("debug at DEBUG") << int(QtDebugMsg) << "dbg" << "[DEBUG] Velmorin  : dbg";
    QTest::newRow("info at INFO") << int(QtInfoMsg) << "inf" << "[INFO] Velmorin  : inf";
    QTest::newRow("critical at ERROR on standard error")
        << int(QtCriticalMsg) << "crit" << "[ERROR] Velmorin  : crit";
}

void TestLogger::messageHandlerFilters()
{
    QFETCH(int, type);
    QFETCH(QString, text);
    QFETCH(QString, expected);

    QVERIFY(Logger::init(false)); // installs the handler
    const QString path = Logger::userLogsFilePath();
    // Lines already in the file are counted first, and mid(before) later leaves only what this
    // message added: with 2 lines before and 3 after, one remains.
    const qsizetype before = fileLines(path).size();

    QStringList out;
    QStringList err;
    {
        ConsoleCapture captureOut(stdout);
        ConsoleCapture captureErr(stderr);
        switch (QtMsgType(type)) {
        // The text is passed as an argument to "%s" and not as the format, so a percent sign in a
        // row would stay plain text.
        case QtDebugMsg:
            qDebug("%s", qPrintable(text));
            break;
        case QtInfoMsg:
            qInfo("%s", qPrintable(text));
            break;
        case QtWarningMsg:
            qWarning("%s", qPrintable(text));
            break;
        default:
            qCritical("%s", qPrintable(text));
            break;
        }
        out = captureOut.lines();
        err = captureErr.lines();
    }
    // QTest's handler returns before the checks, so messages raised from here on no longer go
    // through the logger.
    qInstallMessageHandler(m_testHandler);

    const QStringList inFile = fileLines(path).mid(before);
    if (expected.isEmpty()) {
        QVERIFY2(out.isEmpty() && err.isEmpty(), qPrintable((out + err).join('\n')));
        QVERIFY(inFile.isEmpty());
        return;
    }
    // A critical message is the one kind here that goes to standard error. Console and file must
    // each receive the line, exactly once.
    const QStringList &console = type == QtCriticalMsg ? err : out;
    QCOMPARE(console.size(), 1);
    QCOMPARE(inFile.size(), 1);
    QString why;
    QVERIFY2(isLine(console.first(), expected, &why), qPrintable(why));
    QVERIFY2(isLine(inFile.first(), expected, &why), qPrintable(why));
}

void TestLogger::initTwiceOpensOneFile()
{
    QVERIFY(Logger::init(false));
    const QString path = Logger::userLogsFilePath();
    Logger::Instance().debug() << "one";
    // A second open would create a fresh file at the path; the open one must stay in use.
    QVERIFY(QFile::remove(path));
    QVERIFY(Logger::init(false));
    Logger::Instance().debug() << "two";
    // On a POSIX system a removed file lives on while it is open, so "two" goes into the nameless
    // file and the path stays vacant. The second init still reports success.
    QVERIFY(!QFile::exists(path));
}

void TestLogger::clearLogsKeepsState_data()
{
    QTest::addColumn<bool>("open");
    QTest::newRow("open log: emptied and still open") << true;
    QTest::newRow("closed log: emptied and still closed") << false;
}

void TestLogger::clearLogsKeepsState()
{
    QFETCH(bool, open);

    QVERIFY(Logger::init(false));
    const QString path = Logger::userLogsFilePath();
    Logger::Instance().debug() << "old line";
    if (!open)
        Logger::deInit();
    QCOMPARE(fileLines(path).size(), 1);

    // The argument picks the log as in init: false is the client's, true the service's. Clearing
    // empties the file in place and keeps it, open or closed.
    Logger::clearLogs(false);
    QVERIFY(QFile::exists(path));
    QCOMPARE(QFileInfo(path).size(), 0);

    Logger::Instance().debug() << "new line";
    const QStringList lines = fileLines(path);
    if (!open) {
        // With the log closed the new line reaches the console only; clearing must not reopen the
        // file as a side effect.
        QVERIFY(lines.isEmpty());
        return;
    }
    QCOMPARE(lines.size(), 1);
    QString why;
    QVERIFY2(isLine(lines.first(), "[DEBUG] Velmorin  : new line", &why), qPrintable(why));
}

void TestLogger::cleanUpEmptiesLogsAndRemovesDataFolder()
{
    const QString dataFolder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    QVERIFY(dataFolder.startsWith(m_home->path()));
    const QString servicePath = Logger::systemLogDir() + "/velmorin-service.log";
    // cleanUp() below deletes a whole folder, so both locations are checked to lie in the
    // temporary home before anything happens.
    QVERIFY(servicePath.startsWith(m_home->path() + "/machine/ProgramData/Velmorin by QELV/log/"));

    QVERIFY(Logger::init(true));
    Logger::Instance().debug() << "service line";
    // An init with the other argument does switch files, unlike a repeated one with the same
    // argument; the client log must then hold only the line written after the switch.
    QVERIFY(Logger::init(false));
    Logger::Instance().debug() << "client line";
    Logger::deInit();
    QVERIFY(QFile::exists(dataFolder + "/log/Velmorin.log"));
    QVERIFY(Logger::getServiceLogFile().contains("service line"));
    QVERIFY(Logger::getLogFile().contains("client line"));
    QVERIFY(!Logger::getLogFile().contains("service line"));

    Logger::cleanUp();
    QVERIFY(!QFileInfo::exists(dataFolder));
    // The two logs are treated differently: the user's data folder goes completely, while the
    // service log stays in place with size 0.
    QVERIFY(QFile::exists(servicePath));
    QCOMPARE(QFileInfo(servicePath).size(), 0);
    QCOMPARE(Logger::getLogFile(), QString());
}

void TestLogger::logsAreTheirOwnersAlone()
{
    // Files an earlier run left readable by everyone, and the folders as a plain mkpath makes them.
    const QString serviceFolder = Logger::systemLogDir();
    const QString servicePath = serviceFolder + "/velmorin-service.log";
    const QString clientPath = Logger::userLogsFilePath();
    for (const QString &path : {servicePath, clientPath}) {
        QVERIFY(QDir().mkpath(QFileInfo(path).path()));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Append));
        file.close();
        // Qt's permission digits are hexadecimal: owner, current user, group, others. 0x6644 thus
        // means read and write for the owner and reading for everybody else.
        QVERIFY(file.setPermissions(QFile::Permissions(0x6644)));
    }
    QVERIFY(QFile::setPermissions(serviceFolder, QFile::Permissions(0x7755)));
    // The mask drops the owner digit and keeps current user, group and others, so 0x0600 means
    // that only this user can read and write.
    const auto mode = [](const QString &path) { return int(QFileInfo(path).permissions() & 0x0777); };

    QVERIFY(Logger::init(false));
    QCOMPARE(mode(clientPath), 0x0600);
    QVERIFY(Logger::init(true));
    if (getuid() != 0) {
        QCOMPARE(mode(servicePath), 0x0600);
    } else { // the service's folder is the service's: its group, when there is one, else root's
        const int folder = mode(serviceFolder);
        QVERIFY2(folder == 0x0700 || folder == 0x0750, qPrintable(QString::number(folder, 16)));
        // Folder and file have to agree: a folder open to a group (0x0750) holds a file which that
        // group can read (0x0640), and a closed folder (0x0700) holds a file for the owner alone.
        QCOMPARE(mode(servicePath), folder == 0x0750 ? 0x0640 : 0x0600);
    }
    Logger::deInit();

    // Emptied or made by a clear, they stay so.
    QVERIFY(QFile::remove(clientPath));
    // The log is closed and its file is gone, so here the clear itself creates the file and the
    // mode checked next comes from that path alone.
    Logger::clearLogs(false);
    QCOMPARE(mode(clientPath), 0x0600);
}

void TestLogger::systemLogDir_data()
{
    QTest::addColumn<QString>("programData"); // relative to the temporary home
    QTest::addColumn<QString>("dataDirs");    // XDG_DATA_DIRS, relative entries
    QTest::addColumn<QString>("expected");

    QTest::newRow("machine-wide folder")
        << "var/ProgramData" << "usr/share" << "var/ProgramData/Velmorin by QELV/log";
    // Folders from XDG_DATA_DIRS are considered ahead of the machine-wide one: "opt/ProgramData"
    // is found first, although "var/ProgramData" would fit too.
    QTest::newRow("first data location that names ProgramData wins")
        << "var/ProgramData" << "opt/ProgramData:usr/share" << "opt/ProgramData/Velmorin by QELV/log";
    QTest::newRow("the comparison is case-sensitive") << "var/programdata" << "usr/share" << QString();
    QTest::newRow("no ProgramData anywhere: empty") << "var/machine" << "usr/share" << QString();
}

void TestLogger::systemLogDir()
{
    QFETCH(QString, programData);
    QFETCH(QString, dataDirs);
    QFETCH(QString, expected);

    const QString root = m_home->path() + "/";
    QStringList dirs;
    // Turns the relative entries into absolute folders under the temporary home:
    // "opt/ProgramData:usr/share" becomes two paths, which are joined with a colon again for the
    // variable.
    for (const QString &dir : dataDirs.split(':'))
        dirs << root + dir;
    // Replaces the value that init() set, for this test only; it ends with the function, before
    // cleanup() undoes the outer one.
    testsupport::ScopedEnvironment machine(knownfolders::programDataOverride, root + programData);
    testsupport::ScopedEnvironment xdg("XDG_DATA_DIRS", dirs.join(':'));

    QCOMPARE(Logger::systemLogDir(), expected.isEmpty() ? QString() : root + expected);
}

void TestLogger::serviceLogWithoutMachineFolderFails()
{
    testsupport::ScopedEnvironment machine(knownfolders::programDataOverride, m_home->path() + "/var/machine");
    QCOMPARE(Logger::systemLogDir(), QString());
    // An empty folder name followed by "/velmorin-service.log" would name a file in the root
    // folder. Remembering whether one was there keeps an existing file from failing the last
    // check.
    const bool rootFileBefore = QFile::exists("/velmorin-service.log");

    QStringList err;
    bool opened = true;
    {
        ConsoleCapture captureErr(stderr);
        opened = Logger::init(true);
        // Clearing without a known folder has to stay silent on standard error: the single line
        // expected below is the one from init.
        Logger::clearLogs(true);
        err = captureErr.lines();
    }
    QVERIFY(!opened);
    QCOMPARE(err.size(), 1);
    QString why;
    QVERIFY2(isLine(err.first(),
                    "[ERROR] Velmorin  : Logger::init(): The machine-wide data folder is unknown, "
                    "the service log stays closed",
                    &why),
             qPrintable(why));
    QCOMPARE(Logger::getServiceLogFile(), QString());
    if (!rootFileBefore)
        QVERIFY(!QFile::exists("/velmorin-service.log"));
}

void TestLogger::serviceLogSwitches_data()
{
    QTest::addColumn<bool>("serviceRunning");
    QTest::addColumn<int>("request"); // 1: enable, 0: disable, -1: clear
    QTest::addColumn<QStringList>("calls");
    QTest::addColumn<QString>("line");

    // The two blanks before "enabled" belong to the expected text, since isLine() compares the
    // message character by character.
    QTest::newRow("enable reaches the service")
        << true << 1 << QStringList{"setLogsEnabled(true)"}
        << "[DEBUG] Velmorin  : Logger::setServiceLogsEnabled(): Logs transitioned to be  enabled";
    QTest::newRow("disable reaches the service")
        << true << 0 << QStringList{"setLogsEnabled(false)"}
        << "[DEBUG] Velmorin  : Logger::setServiceLogsEnabled(): Logs transitioned to be  disabled";
    QTest::newRow("clear reaches the service")
        << true << -1 << QStringList{"clearLogs()"} << "[DEBUG] Velmorin  : Logger::clearServiceLogs(): Logs cleared";
    QTest::newRow("enable without service: warning after the wait")
        << false << 1 << QStringList()
        << "[WARNING] Velmorin  : Logger::setServiceLogsEnabled(): Service is not running";
    QTest::newRow("clear without service: warning after the wait")
        << false << -1 << QStringList() << "[WARNING] Velmorin  : Logger::clearServiceLogs(): Service is not running";
}

void TestLogger::serviceLogSwitches()
{
    QFETCH(bool, serviceRunning);
    QFETCH(int, request);
    QFETCH(QStringList, calls);
    QFETCH(QString, line);

    // The node notices the service of the previous row gone only as events run.
    if (const IpcClient::InterfacePointer replica = IpcClient::currentInterface())
        QTRY_VERIFY_WITH_TIMEOUT(!replica->isReplicaValid(), 3000);

    // Declared before the host, so the host that serves it is destroyed first and never holds a
    // source that is gone.
    RecordingIpcInterface source;
    std::optional<TestHost> host;
    if (serviceRunning) {
        host.emplace(QStringLiteral("local:VelmorinIpcInterface"), &source);
        QVERIFY(host->isListening());
    }

    QStringList out;
    bool result = false;
    QElapsedTimer timer;
    {
        // Only standard output is captured, because warnings go there as well as debug lines; see
        // the named warning row of the format test.
        ConsoleCapture captureOut(stdout);
        timer.start();
        if (request >= 0)
            result = Logger::setServiceLogsEnabled(request == 1);
        else
            Logger::clearServiceLogs();
        out = captureOut.lines();
    }
    const qint64 elapsed = timer.elapsed();

    // The return value tells whether the service was reached, not the state asked for: disabling
    // with a running service gives true as well. A clear returns nothing, so it is judged by its
    // line alone.
    if (request >= 0)
        QCOMPARE(result, serviceRunning);
    QCOMPARE(out.size(), 1);
    QString why;
    QVERIFY2(isLine(out.first(), line, &why), qPrintable(why));
    if (serviceRunning) {
        QTRY_COMPARE_WITH_TIMEOUT(source.calls, calls, 2000); // one-way: sent as the loop runs
    } else {
        // The framework times the wait with a coarse timer, which may fire 5% early; the
        // wait ends with the source wait, far short of a reply wait however loaded the machine.
        QVERIFY2(elapsed >= IpcClient::sourceWaitMs * 9 / 10 && elapsed < IpcClient::replyWaitMs / 2,
                 qPrintable(QString::number(elapsed)));
    }
}

// The service tests need a running event loop for sockets and timers, which takes an application
// object but no display.
QTEST_GUILESS_MAIN(TestLogger)
#include "tst_logger.moc"
