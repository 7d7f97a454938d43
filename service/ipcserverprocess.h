#pragma once

#include "rep_ipc_process_interface_source.h"

#include <QProcess>
#include <QSharedPointer>
#include <QString>

// One privileged process of the client's choosing, mirrored from a QProcess: the client
// picks a permitted program by number and never names a path, and only tun2socks takes
// arguments from it, through the argument filter.
class IpcServerProcess : public IpcProcessInterfaceSource
{
    Q_OBJECT

public:
    // The longest any wait of a caller may block the service's main thread.
    static constexpr int defaultWaitMs = 30000;
    // Output the client has not read yet is kept up to this much per channel; older
    // output is dropped, so a client that never reads cannot grow the service.
    static constexpr qint64 unreadOutputLimit = 1024 * 1024;

    explicit IpcServerProcess(QObject *parent = nullptr);
    ~IpcServerProcess() override;

    void start() override;
    void terminate() override;
    void kill() override;
    void close() override;

    void setArguments(const QStringList &arguments) override;
    void setInputChannelMode(QProcess::InputChannelMode mode) override;
    void setNativeArguments(const QString &arguments) override;
    void setProcessChannelMode(QProcess::ProcessChannelMode mode) override;
    void setProgram(int programId) override;
    void setWorkingDirectory(const QString &dir) override;

    QByteArray readAll() override;
    QByteArray readAllStandardError() override;
    QByteArray readAllStandardOutput() override;

    bool waitForFinished() override;
    bool waitForFinished(int msecs) override;
    bool waitForStarted() override;
    bool waitForStarted(int msecs) override;

    // Whether the chosen program runs (or is starting); the service's own question.
    QProcess::ProcessState state() const { return m_process->state(); }

    // Test hooks: a shorter bound for the waits, and the native arguments as stored.
    void setWaitLimitForTesting(int msecs) { m_waitLimitMs = msecs; }
    QString nativeArgumentsForTesting() const { return m_nativeArguments; }

private:
    static QString programPath(int programId);
    int boundedWait(int msecs) const;
    void dropOutputBeyondLimit(QProcess::ProcessChannel channel);

    int m_programId = 0;
    QSharedPointer<QProcess> m_process;
    // Kept as given: this system has no native command line, so it reaches no program.
    QString m_nativeArguments;
    int m_waitLimitMs = defaultWaitMs;
    bool m_outputDropped = false;
};
