#pragma once

#include <QByteArray>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace testsupport {

// A program that runs beside the test (a server, a daemon, a process to look at) and is
// always stopped and reaped when the object goes, whatever the test does: asked to end
// first, killed when it does not within three seconds.
class BackgroundProgram
{
public:
    BackgroundProgram() = default;
    ~BackgroundProgram();
    BackgroundProgram(const BackgroundProgram &) = delete;
    BackgroundProgram &operator=(const BackgroundProgram &) = delete;

    // Starts the command (program first) with both output channels merged, writes input
    // to it and closes its standard input; false when it did not start. What an earlier run
    // wrote is dropped.
    bool start(const QStringList &command, const QByteArray &input = {});
    // Waits, with events flowing, until its output holds marker; false when the program
    // ended first or timeoutMs passed.
    bool waitForOutput(const QByteArray &marker, int timeoutMs);
    // start and waitForOutput, and still running after.
    bool startAndWaitFor(const QStringList &command, const QByteArray &marker, int timeoutMs,
                         const QByteArray &input = {});
    // Asks it to end and waits for it; kills it when it has not ended within three seconds.
    void stop();
    // Ends it now and waits for it (kill, as a crash would).
    void kill();

    void setEnvironment(const QProcessEnvironment &environment) { m_process.setProcessEnvironment(environment); }
    bool isRunning() const { return m_process.state() == QProcess::Running; }
    qint64 processId() const { return m_process.processId(); }
    // All it has written so far.
    QByteArray output();

private:
    QProcess m_process;
    QByteArray m_output;
};

} // namespace testsupport
