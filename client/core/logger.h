#pragma once

#include <QObject>
#include <QString>

#include <memory>

class QByteArray;
class QMessageLogContext;

// The logging facility of both programs. A line is made on a logger object, values are
// streamed into it, and it is written when the line object goes out of scope:
//     logger.debug() << "[CONNECT]" << "started";
// Lines go to the console (errors to standard error) and, while file logging is on, to
// the program's log file, flushed as written. Qt's own messages reach the same writer
// through messageHandler once file logging has started.
class Logger : public QObject
{
    Q_OBJECT

public:
    enum class LogLevel { Trace = 0, Debug = 1, Info = 2, Warning = 3, Error = 4 };

    class LogLine
    {
    public:
        LogLine(const Logger *logger, LogLevel level);
        LogLine(LogLine &&other) noexcept;
        LogLine(const LogLine &) = delete;
        LogLine &operator=(const LogLine &) = delete;
        LogLine &operator=(LogLine &&) = delete;
        ~LogLine();

        LogLine &operator<<(const QString &value);
        LogLine &operator<<(const QByteArray &value);
        LogLine &operator<<(const char *value);
        LogLine &operator<<(const void *value);
        LogLine &operator<<(char value);
        LogLine &operator<<(int value);
        LogLine &operator<<(unsigned int value);
        LogLine &operator<<(long value);
        LogLine &operator<<(unsigned long value);
        LogLine &operator<<(long long value);
        LogLine &operator<<(unsigned long long value);
        LogLine &operator<<(double value);

    private:
        struct Buffer;

        const Logger *m_logger;
        LogLevel m_level;
        std::unique_ptr<Buffer> m_buffer;
    };

    explicit Logger(const QString &module, QObject *parent = nullptr);
    ~Logger() override;

    static Logger &Instance();

    LogLine debug() const { return LogLine(this, LogLevel::Debug); }
    LogLine info() const { return LogLine(this, LogLevel::Info); }
    LogLine warning() const { return LogLine(this, LogLevel::Warning); }
    LogLine error() const { return LogLine(this, LogLevel::Error); }

    QString module() const { return m_module; }

    // What a line shows of a value the service masks (addresses, network names and
    // identifiers): eight "X", whatever the value.
    static QString sensitive(const QString &value);

    static bool init(bool isServiceLog);
    static void deInit();
    static void clearLogs(bool isServiceLog);
    static void cleanUp();

    static QString getLogFile();
    static QString getServiceLogFile();
    static bool openLogsFolder(bool isServiceLog);

    // The service's own log, switched over the calling thread's IPC client; these wait at
    // most IpcClient::sourceWaitMs for the service.
    static bool setServiceLogsEnabled(bool enabled);
    static void clearServiceLogs();

    static QString systemLogDir();
    static QString userLogsFilePath();

    static void messageHandler(QtMsgType type, const QMessageLogContext &context, const QString &message);

private:
    void write(LogLevel level, const QString &text) const;

    const QString m_module;
};
