/*
 * Runs outside programs and further copies of the test program, reads the state of processes and
 * files, and moves the home folders aside for a while. Programs are started in runProgram, which
 * blocks, or in runProgramWithEvents, which keeps an event loop turning; both hand the process to
 * resultOf or notStarted, so callers see one kind of result. A case for a child goes out through
 * environmentWithChildInput, is picked up by runChildIfAsked, and can come back as a line from
 * writeReport that reportIn finds. Failures come back as values, not exceptions.
 */
#include "testsupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QProcess>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>

#include <sys/stat.h>
#include <cstdio>
#include <cstdlib>

#include <unistd.h>

namespace testsupport {

bool toolsRequired()
{
    // Only the variable's presence counts, so a value of "0" turns the requirement on too.
    return qEnvironmentVariableIsSet("VELMORIN_REQUIRE_TOOLS");
}

QString findTool(const QString &name)
{
    QString path = QStandardPaths::findExecutable(name);
    if (path.isEmpty()) // sbin is not on every user's PATH
        path = QStandardPaths::findExecutable(name, {"/usr/sbin", "/sbin", "/usr/local/sbin"});
    return path;
}

bool isRoot()
{
    return geteuid() == 0;
}

namespace {

// What a started process gave once it ended; one still running is killed as timed out.
ProgramResult resultOf(QProcess &process)
{
    ProgramResult result;
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        // Waits for the killed process to be gone before returning; exitCode keeps its default of
        // -1 and any output so far is dropped.
        process.waitForFinished(5000);
        result.err = "timed out";
        return result;
    }
    result.out = process.readAllStandardOutput();
    result.err = process.readAllStandardError();
    // An exit code means nothing after a crash, so -1 stands in and ok() cannot take a crash for
    // success.
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return result;
}

ProgramResult notStarted(const QProcess &process)
{
    ProgramResult result;
    result.err = process.errorString().toUtf8();
    return result;
}

} // namespace

ProgramResult runProgram(const QString &program, const QStringList &arguments, const QByteArray &input,
                         int timeoutMs)
{
    QProcess process;
    process.start(program, arguments);
    // The limit applies to the start and again to the run, so a call may take about twice
    // timeoutMs.
    if (!process.waitForStarted(timeoutMs))
        return notStarted(process);
    process.write(input);
    // Ends the child's stdin once the input is written; a program that reads to end of file would
    // otherwise wait until the timeout.
    process.closeWriteChannel();
    process.waitForFinished(timeoutMs);
    return resultOf(process);
}

ProgramResult runTool(const QString &name, const QStringList &arguments, const QByteArray &input, int timeoutMs)
{
    const QString program = findTool(name);
    if (program.isEmpty())
        return {-1, {}, "tool not found: " + name.toUtf8()};
    return runProgram(program, arguments, input, timeoutMs);
}

QString toolOutput(const QString &name, const QStringList &arguments, const QByteArray &input)
{
    const ProgramResult result = runTool(name, arguments, input);
    // A failed run and a run that printed nothing look the same to the caller.
    return result.ok() ? QString::fromUtf8(result.out).trimmed() : QString();
}

std::optional<QByteArray> secretToolLookup(const QString &storedService, const QString &entry)
{
    const ProgramResult result = runTool("secret-tool", {"lookup", "server", storedService, "user", entry});
    // A missing tool or a timeout gives nullopt as well, not just an entry that was not found.
    if (!result.ok())
        return std::nullopt;
    return result.out.trimmed();
}

QProcessEnvironment environmentWithSessionBusAt(const QString &socketPath)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + socketPath);
    environment.remove("DISPLAY");
    return environment;
}

ProgramResult runProgramWithEvents(const QString &program, const QStringList &arguments,
                                   const QProcessEnvironment &environment, int timeoutMs)
{
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(program, arguments);
    if (!process.waitForStarted(timeoutMs))
        return notStarted(process);
    // The process may already have ended during waitForStarted; its finished signal would then be
    // past, and the loop would sit out the whole timeout.
    if (process.state() != QProcess::NotRunning) {
        QEventLoop loop;
        QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
        // On a timeout the loop just quits; resultOf then finds the process still running and
        // kills it.
        QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return resultOf(process);
}

ProgramResult runSelf(const QStringList &arguments, const QProcessEnvironment &environment, int timeoutMs)
{
    return runProgramWithEvents(QCoreApplication::applicationFilePath(), arguments, environment, timeoutMs);
}

QByteArray failureReport(const QByteArray &output)
{
    QByteArrayList kept;
    bool inFailure = false;
    // A "FAIL!" line opens a block, lines starting with a space continue it, and anything else, an
    // empty line included, closes it. From "FAIL! : a", "   Loc: b", "PASS : c" the first two are
    // kept.
    for (const QByteArray &line : output.split('\n')) {
        if (line.startsWith("FAIL!"))
            inFailure = true;
        else if (!line.startsWith(' '))
            inFailure = false;
        if (inFailure)
            kept.append(line);
    }
    return kept.isEmpty() ? output : kept.join('\n');
}

ProgramResult rerunCurrentTestWithoutSessionBus(const char *marker, int timeoutMs)
{
    QTemporaryDir noBus;
    if (!noBus.isValid())
        return {-1, {}, "no temporary folder: " + noBus.errorString().toUtf8()};
    // Nothing creates "none" in the fresh folder, so a connection to the bus there fails. The
    // folder has to outlive the child's run.
    QProcessEnvironment environment = environmentWithSessionBusAt(noBus.filePath("none"));
    // The test function must check the marker before calling this, or each child would start
    // another.
    environment.insert(QString::fromLatin1(marker), "1");
    ProgramResult result =
        runSelf({QString::fromLatin1(QTest::currentTestFunction())}, environment, timeoutMs);
    result.out += result.err;
    return result;
}

int writeReport(const QJsonObject &report)
{
    QTextStream(stdout) << QJsonDocument(report).toJson(QJsonDocument::Compact) << Qt::endl;
    return 0;
}

QJsonObject reportIn(const QByteArray &output)
{
    const QList<QByteArray> lines = output.trimmed().split('\n');
    // Searches from the end; lines that are not JSON objects parse to an empty object and are
    // passed over. An empty report therefore counts as none.
    for (auto it = lines.crbegin(); it != lines.crend(); ++it) {
        const QJsonObject report = QJsonDocument::fromJson(*it).object();
        if (!report.isEmpty())
            return report;
    }
    return {};
}

QProcessEnvironment environmentWithChildInput(const char *variable, const QJsonObject &input)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(variable),
                       QString::fromUtf8(QJsonDocument(input).toJson(QJsonDocument::Compact)));
    return environment;
}

void runChildIfAsked(const char *variable, const std::function<int(const QJsonObject &input)> &child)
{
    if (!qEnvironmentVariableIsSet(variable))
        return;
    const int code = child(QJsonDocument::fromJson(qgetenv(variable)).object());
    // _Exit does not flush stdio buffers, so output still held there would be lost without this.
    std::fflush(stdout);
    std::_Exit(code);
}

char processState(qint64 processId)
{
    QFile file(QStringLiteral("/proc/%1/stat").arg(processId));
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray stat = file.readAll();
    const qsizetype close = stat.lastIndexOf(')'); // the name may hold one
    // The state letter follows the last ')' and a space: in "42 (a) b) S 1" close is 8 and the
    // letter is at 10. Text cut short before it gives 0.
    return close < 0 || close + 2 >= stat.size() ? 0 : stat.at(close + 2);
}

bool processIsAlive(qint64 processId)
{
    const char state = processState(processId);
    return state != 0 && state != 'Z' && state != 'X';
}

QString processImageName(qint64 processId)
{
    return QFileInfo(QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(processId))).fileName();
}

int lowestFreeDescriptor(qint64 processId)
{
    QDir table(QStringLiteral("/proc/%1/fd").arg(processId));
    if (!table.exists())
        return -1;
    QSet<int> open;
    // Descriptors are links whose targets, such as sockets and pipes, often have no path;
    // QDir::System keeps those in the listing. With 0, 1, 2 and 4 open the result is 3.
    for (const QString &name : table.entryList(QDir::AllEntries | QDir::System | QDir::Hidden | QDir::NoDotAndDotDot))
        open.insert(name.toInt());
    int lowest = 0;
    while (open.contains(lowest))
        ++lowest;
    return lowest;
}

FileState fileState(const QString &path)
{
    struct stat state = {};
    if (lstat(QFile::encodeName(path).constData(), &state) != 0)
        return {};
    // The mask drops the file type bits: mode 0100644 gives 0644.
    return {true,          S_ISLNK(state.st_mode), S_ISDIR(state.st_mode), S_ISREG(state.st_mode),
            quint32(state.st_mode & 07777), quint32(state.st_uid)};
}

QString fileIdentity(const QString &path)
{
    struct stat state = {};
    if (lstat(QFile::encodeName(path).constData(), &state) != 0)
        return QStringLiteral("missing");
    // Meant for comparing as a whole: the nanoseconds are not padded, so 42 ns after second 7
    // reads "7.42".
    return QStringLiteral("%1:%2:%3.%4")
        .arg(state.st_ino)
        .arg(state.st_size)
        .arg(state.st_mtim.tv_sec)
        .arg(state.st_mtim.tv_nsec);
}

TemporaryHome::TemporaryHome()
{
    // The order must match sub below, since both lists are walked by one index; the empty entry
    // puts HOME at the root itself.
    static const char *const names[] = {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME",
                                        "XDG_STATE_HOME"};
    for (const char *name : names)
        m_saved.append({name, qgetenv(name)});
    const QString root = m_dir.path();
    const QStringList sub = {"", ".local/share", ".config", ".cache", ".local/state"};
    for (int i = 0; i < sub.size(); ++i) {
        const QString p = sub[i].isEmpty() ? root : root + "/" + sub[i];
        QDir().mkpath(p);
        qputenv(names[i], QFile::encodeName(p));
    }
    // In test mode QStandardPaths uses its own test folders and ignores the XDG variables just
    // set.
    QStandardPaths::setTestModeEnabled(false);
}

TemporaryHome::~TemporaryHome()
{
    for (const auto &[name, value] : m_saved) {
        // Null means the variable was not set before; putting back an empty value would leave it
        // defined. The folder itself is removed after this body, when m_dir is destroyed.
        if (value.isNull())
            qunsetenv(name.constData());
        else
            qputenv(name.constData(), value);
    }
}

} // namespace testsupport
