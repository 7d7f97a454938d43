#include "logger.h"

#include "buildconstants.h"
#include "ipcclient.h"
#include "knownfolders/knownfolders.h"
#include "localsocket/peercheck.h"

#include <QDateTime>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QStandardPaths>
#include <QTextStream>
#include <QUrl>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr char clientLogFileName[] = "Velmorin.log";
constexpr char serviceProgramName[] = "velmorin-service";

// The file, its stream and the lock are shared by every logger and every thread. They are
// never destroyed, so that lines written by static objects during exit still find them.
struct LogFileState
{
    QMutex mutex;
    QFile file;
    QTextStream stream;
    bool isServiceLog = false;
    QString path; // of the open file, which is opened by its descriptor
};

LogFileState &logFile()
{
    static LogFileState *const state = new LogFileState;
    return *state;
}

QString levelTag(Logger::LogLevel level)
{
    switch (level) {
    case Logger::LogLevel::Trace:
        return QStringLiteral("[TRACE]");
    case Logger::LogLevel::Debug:
        return QStringLiteral("[DEBUG]");
    case Logger::LogLevel::Info:
        return QStringLiteral("[INFO]");
    case Logger::LogLevel::Warning:
        return QStringLiteral("[WARNING]");
    case Logger::LogLevel::Error:
        return QStringLiteral("[ERROR]");
    }
    return {};
}

QString formatLine(Logger::LogLevel level, const QString &module, const QString &text)
{
    // One multi-argument replacement, so placeholders inside the text stay as they are.
    return QStringLiteral("%1 %2 Velmorin %3 : %4")
        .arg(QDateTime::currentDateTimeUtc().toString(QStringLiteral("[yyyy-MM-dd hh:mm:ss.zzz'Z']")),
             levelTag(level), module, text);
}

QString appDataFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}

QString userLogsFolder()
{
    return appDataFolder() + QStringLiteral("/log");
}

QString serviceLogFileName()
{
    return QStringLiteral("%1.log").arg(QLatin1String(serviceProgramName));
}

// Empty when the machine-wide data folder is unknown: the service log then has no place,
// and must not fall back to a file at the filesystem root.
QString serviceLogFilePath()
{
    const QString folder = Logger::systemLogDir();
    if (folder.isEmpty())
        return {};
    return folder + QDir::separator() + serviceLogFileName();
}

// Who may read a log. The service's is root's and shown by the client of a member of the
// service's group, so that group reads it and nobody else does; the client's log is its
// user's alone. Key material never goes into a log, but other people's addresses, names
// and ids do.
struct LogAccess
{
    bool changeOwner = false;
    gid_t group = 0;
    mode_t fileMode = 0600;
    mode_t folderMode = 0700;
};

LogAccess logAccess(bool isServiceLog)
{
    LogAccess access;
    if (!isServiceLog || geteuid() != 0)
        return access;
    access.changeOwner = true;
    std::vector<char> buffer(16384);
    group entry{};
    group *found = nullptr;
    if (getgrnam_r(localsocket::serviceGroupName, &entry, buffer.data(), buffer.size(), &found) == 0 && found) {
        access.group = found->gr_gid;
        access.fileMode = 0640;
        access.folderMode = 0750;
    }
    return access;
}

bool restrictFolder(const QString &folder, const LogAccess &access)
{
    const QByteArray path = QFile::encodeName(folder);
    if (access.changeOwner && lchown(path.constData(), 0, access.group) != 0)
        return false;
    // A folder the service made stays the service's; the client's folder is its own business.
    return !access.changeOwner || chmod(path.constData(), access.folderMode) == 0;
}

// Opens (creating when missing) a log file with the access it must have, also when an
// earlier run left it readable by everyone. -1 on failure.
int openLogFile(const QString &path, int flags, const LogAccess &access)
{
    const int fd = ::open(QFile::encodeName(path).constData(), flags | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return -1;
    struct stat info {};
    const bool fixed = fstat(fd, &info) == 0 && S_ISREG(info.st_mode)
                       && (!access.changeOwner || fchown(fd, 0, access.group) == 0)
                       && fchmod(fd, access.fileMode) == 0;
    if (!fixed) {
        ::close(fd);
        errno = EACCES;
        return -1;
    }
    return fd;
}

QString readWholeFile(const QString &path)
{
    {
        LogFileState &state = logFile();
        QMutexLocker lock(&state.mutex);
        if (state.file.isOpen())
            state.stream.flush();
    }
    if (path.isEmpty())
        return {};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

bool isNoise(const QString &message)
{
    static const QLatin1String noisyStarts[] = {
        QLatin1String("Unknown property"),
        QLatin1String("Could not create pixmap"),
        QLatin1String("Populating font"),
        QLatin1String("stale focus object"),
    };
    if (message.simplified().isEmpty())
        return true;
    if (message.contains(QLatin1String("OpenType support missing for")))
        return true;
    for (const QLatin1String &start : noisyStarts) {
        if (message.startsWith(start))
            return true;
    }
    return false;
}

} // namespace

struct Logger::LogLine::Buffer
{
    QString text;
    QTextStream stream{&text, QIODevice::WriteOnly};
};

Logger::LogLine::LogLine(const Logger *logger, LogLevel level)
    : m_logger(logger), m_level(level), m_buffer(std::make_unique<Buffer>())
{
}

Logger::LogLine::LogLine(LogLine &&other) noexcept
    : m_logger(other.m_logger), m_level(other.m_level), m_buffer(std::move(other.m_buffer))
{
}

Logger::LogLine::~LogLine()
{
    if (!m_buffer)
        return;
    m_buffer->stream.flush();
    const QString text = m_buffer->text.trimmed();
    m_buffer.reset();
    m_logger->write(m_level, text);
}

#define VELMORIN_LOGLINE_STREAM(Type)                                                              \
    Logger::LogLine &Logger::LogLine::operator<<(Type value)                                       \
    {                                                                                              \
        m_buffer->stream << value << ' ';                                                          \
        return *this;                                                                              \
    }

VELMORIN_LOGLINE_STREAM(const QString &)
VELMORIN_LOGLINE_STREAM(const QByteArray &)
VELMORIN_LOGLINE_STREAM(const char *)
VELMORIN_LOGLINE_STREAM(const void *)
VELMORIN_LOGLINE_STREAM(char)
VELMORIN_LOGLINE_STREAM(int)
VELMORIN_LOGLINE_STREAM(unsigned int)
VELMORIN_LOGLINE_STREAM(long)
VELMORIN_LOGLINE_STREAM(unsigned long)
VELMORIN_LOGLINE_STREAM(long long)
VELMORIN_LOGLINE_STREAM(unsigned long long)
VELMORIN_LOGLINE_STREAM(double)

#undef VELMORIN_LOGLINE_STREAM

Logger::Logger(const QString &module, QObject *parent) : QObject(parent), m_module(module)
{
}

Logger::~Logger() = default;

Logger &Logger::Instance()
{
    // Never destroyed: Qt messages emitted during exit are still written through it.
    static Logger *const instance = new Logger(QString());
    return *instance;
}

void Logger::write(LogLevel level, const QString &text) const
{
    const QString line = formatLine(level, m_module, text);
    {
        LogFileState &state = logFile();
        QMutexLocker lock(&state.mutex);
        if (state.file.isOpen()) {
            state.stream << line << '\n';
            state.stream.flush();
        }
    }
    // One write per line, so lines of different threads interleave only as whole lines.
    const QByteArray bytes = (line + QLatin1Char('\n')).toUtf8();
    std::FILE *console = level == LogLevel::Error ? stderr : stdout;
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), console);
    std::fflush(console);
}

bool Logger::init(bool isServiceLog)
{
    const QString folder = isServiceLog ? systemLogDir() : userLogsFolder();
    if (folder.isEmpty()) {
        Instance().error() << "Logger::init(): The machine-wide data folder is unknown, the service log stays closed";
        return false;
    }
    const QString path = folder + QLatin1Char('/')
                         + (isServiceLog ? serviceLogFileName() : QString::fromLatin1(clientLogFileName));
    LogFileState &state = logFile();
    {
        QMutexLocker lock(&state.mutex);
        if (state.file.isOpen() && state.path == path)
            return true;
    }
    const LogAccess access = logAccess(isServiceLog);
    if (!QDir().mkpath(folder) || !restrictFolder(folder, access))
        return false;

    bool opened = false;
    {
        QMutexLocker lock(&state.mutex);
        if (state.file.isOpen()) {
            // Moving over from the other log: finish it before the switch.
            state.stream.flush();
            state.stream.setDevice(nullptr);
            state.file.close();
        }
        const int fd = openLogFile(path, O_WRONLY | O_APPEND, access);
        opened = fd >= 0
                 && state.file.open(fd, QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text,
                                    QFileDevice::AutoCloseHandle);
        if (fd >= 0 && !opened)
            ::close(fd);
        if (opened) {
            state.stream.setDevice(&state.file);
            state.isServiceLog = isServiceLog;
            state.path = path;
        }
    }
    if (!opened) {
        Instance().warning() << "Cannot open log file:" << path;
        return false;
    }
    qInstallMessageHandler(messageHandler);
    return true;
}

void Logger::deInit()
{
    LogFileState &state = logFile();
    QMutexLocker lock(&state.mutex);
    if (state.file.isOpen())
        state.stream.flush();
    state.stream.setDevice(nullptr);
    state.file.close();
}

void Logger::clearLogs(bool isServiceLog)
{
    LogFileState &state = logFile();
    bool wasOpen = false;
    bool wasServiceLog = false;
    {
        QMutexLocker lock(&state.mutex);
        wasOpen = state.file.isOpen();
        wasServiceLog = state.isServiceLog;
        if (wasOpen)
            state.stream.flush();
        state.stream.setDevice(nullptr);
        state.file.close();
    }

    const QString path = isServiceLog ? serviceLogFilePath() : userLogsFilePath();
    // A missing folder stays missing; a missing file is made with the access of a log.
    if (!path.isEmpty() && QFileInfo(path).dir().exists()) {
        const int fd = openLogFile(path, O_WRONLY | O_TRUNC, logAccess(isServiceLog));
        if (fd >= 0)
            ::close(fd);
    }

    if (wasOpen)
        init(wasServiceLog);
}

void Logger::cleanUp()
{
    clearLogs(false);
    // An empty location would make QDir name the working directory.
    const QString folder = appDataFolder();
    if (!folder.isEmpty())
        QDir(folder).removeRecursively();
    clearLogs(true);
}

QString Logger::getLogFile()
{
    return readWholeFile(userLogsFilePath());
}

QString Logger::getServiceLogFile()
{
    return readWholeFile(serviceLogFilePath());
}

bool Logger::openLogsFolder(bool isServiceLog)
{
    const QUrl url = QUrl::fromLocalFile(isServiceLog ? systemLogDir() : userLogsFolder());
    if (!QDesktopServices::openUrl(url)) {
        Instance().warning() << "Can't open url:" << url.toString();
        return false;
    }
    return true;
}

bool Logger::setServiceLogsEnabled(bool enabled)
{
    return IpcClient::withInterface(
        [enabled](const IpcClient::InterfacePointer &service) {
            service->setLogsEnabled(enabled); // one-way: nothing to wait for
            Instance().debug() << "Logger::setServiceLogsEnabled(): Logs transitioned to be "
                               << (enabled ? "enabled" : "disabled");
            return true;
        },
        [] {
            Instance().warning() << "Logger::setServiceLogsEnabled(): Service is not running";
            return false;
        });
}

void Logger::clearServiceLogs()
{
    IpcClient::withInterface(
        [](const IpcClient::InterfacePointer &service) {
            service->clearLogs();
            Instance().debug() << "Logger::clearServiceLogs(): Logs cleared";
        },
        [] { Instance().warning() << "Logger::clearServiceLogs(): Service is not running"; });
}

QString Logger::sensitive(const QString &)
{
    return QStringLiteral("XXXXXXXX");
}

QString Logger::systemLogDir()
{
    for (const QString &location : knownfolders::genericDataLocations()) {
        if (location.contains(QLatin1String("ProgramData")))
            return QStringLiteral("%1/%2/log").arg(location, QString::fromUtf8(qelv::build::applicationName));
    }
    return {};
}

QString Logger::userLogsFilePath()
{
    return userLogsFolder() + QDir::separator() + QLatin1String(clientLogFileName);
}

void Logger::messageHandler(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (isNoise(message))
        return;
    const Logger &global = Instance();
    switch (type) {
    case QtDebugMsg:
        global.debug() << message;
        break;
    case QtInfoMsg:
        global.info() << message;
        break;
    case QtWarningMsg:
        global.warning() << message;
        break;
    case QtCriticalMsg:
        global.error() << message;
        break;
    case QtFatalMsg:
        global.error() << message;
        std::abort();
    }
}
