/*
 * Runs one child process beside a test and keeps what it prints. start launches it and feeds it
 * input, waitForOutput watches the output grow, and stop or the destructor ends it. Reads go
 * through output(), which moves what has arrived into m_output, so text seen by one wait is still
 * there for the next.
 */
#include "backgroundprogram.h"

#include <QTest>

namespace testsupport {

BackgroundProgram::~BackgroundProgram()
{
    stop();
}

void BackgroundProgram::stop()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.terminate();
    if (!m_process.waitForFinished(3000))
        kill();
}

bool BackgroundProgram::start(const QStringList &command, const QByteArray &input)
{
    if (command.isEmpty())
        return false;
    // A marker of an earlier run must not be taken for this one's.
    m_output.clear();
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    m_process.start(command.first(), command.mid(1));
    if (!m_process.waitForStarted(10000)) {
        m_output += m_process.errorString().toUtf8();
        return false;
    }
    m_process.write(input);
    m_process.closeWriteChannel();
    return true;
}

bool BackgroundProgram::waitForOutput(const QByteArray &marker, int timeoutMs)
{
    // The end of the process also ends the wait, so the marker is looked for once more: a program
    // that printed it and then exited still gives true.
    return QTest::qWaitFor(
               [this, &marker] { return output().contains(marker) || m_process.state() == QProcess::NotRunning; },
               timeoutMs)
           && output().contains(marker);
}

bool BackgroundProgram::startAndWaitFor(const QStringList &command, const QByteArray &marker, int timeoutMs,
                                        const QByteArray &input)
{
    return start(command, input) && waitForOutput(marker, timeoutMs) && isRunning();
}

void BackgroundProgram::kill()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.kill();
    m_process.waitForFinished(5000);
}

QByteArray BackgroundProgram::output()
{
    m_output += m_process.readAll();
    return m_output;
}

} // namespace testsupport
