/*
 * Runs one program for a client through a QProcess and relays its signals. The client names the
 * program by number, which programPath() turns into a path, so no path is taken from the caller.
 * setProgram() has to come first: the number selects the filter that setArguments() applies, and
 * choosing a program clears earlier arguments. Channel modes follow, then start(), then reading
 * and waiting. Waits asked for by the client are capped by boundedWait(), and unread output is
 * trimmed as it arrives.
 */
#include "ipcserverprocess.h"

#include "permittedprocess.h"
#include "processarguments.h"
#include "utils.h"

#include <QDebug>

using qelv::PermittedProcess;

IpcServerProcess::IpcServerProcess(QObject *parent)
    // A child, so it goes along when the endpoint moves to its own thread.
    : IpcProcessInterfaceSource(parent), m_process(new QProcess(this))
{
    // Registered so that signals carrying these types can be queued between threads and sent to
    // the client.
    qRegisterMetaType<QProcess::ProcessError>();
    qRegisterMetaType<QProcess::ExitStatus>();
    qRegisterMetaType<QProcess::ProcessState>();
    qRegisterMetaType<QProcess::InputChannelMode>();
    qRegisterMetaType<QProcess::ProcessChannelMode>();

    QProcess *process = m_process.data();
    connect(process, &QProcess::errorOccurred, this, &IpcProcessInterfaceSource::errorOccurred);
    connect(process, &QProcess::finished, this, &IpcProcessInterfaceSource::finished);
    connect(process, &QProcess::readyRead, this, &IpcProcessInterfaceSource::readyRead);
    connect(process, &QProcess::readyReadStandardError, this, &IpcProcessInterfaceSource::readyReadStandardError);
    connect(process, &QProcess::readyReadStandardOutput, this, &IpcProcessInterfaceSource::readyReadStandardOutput);
    connect(process, &QProcess::started, this, &IpcProcessInterfaceSource::started);
    // The endpoint listens to this relay as well: NotRunning is its cue to check whether it can be
    // released.
    connect(process, &QProcess::stateChanged, this, &IpcProcessInterfaceSource::stateChanged);
    connect(
        process, &QProcess::errorOccurred, this,
        [](QProcess::ProcessError error) { qDebug() << "IpcServerProcess errorOccurred " << error; },
        Qt::DirectConnection);

    // After the relays, so the client hears of new output before older output is dropped.
    connect(process, &QProcess::readyReadStandardOutput, this,
            [this] { dropOutputBeyondLimit(QProcess::StandardOutput); });
    connect(process, &QProcess::readyReadStandardError, this,
            [this] { dropOutputBeyondLimit(QProcess::StandardError); });
}

IpcServerProcess::~IpcServerProcess()
{
    qDebug() << "IpcServerProcess::~IpcServerProcess";
    // Its last signals have nowhere to go once this object is half gone.
    m_process->disconnect(this);
    // A QProcess destroyed while its program runs does its own kill and a longer wait, so the
    // program is ended here first, within defaultWaitMs.
    if (m_process->state() != QProcess::NotRunning) {
        m_process->kill();
        m_process->waitForFinished(defaultWaitMs);
    }
    m_process.reset();
}

QString IpcServerProcess::programPath(int programId)
{
    // A number that matches no case falls out of the switch and yields an empty path, with which
    // QProcess refuses to start.
    switch (PermittedProcess(programId)) {
    case PermittedProcess::WireguardService:
        return Utils::wireguardServicePath();
    case PermittedProcess::Tun2Socks:
        return Utils::tun2socksPath();
    case PermittedProcess::CertUtil:
        return Utils::certUtilPath();
    }
    return {};
}

void IpcServerProcess::start()
{
    const QString program = m_process->program();
    if (program.isEmpty())
        qDebug() << "IpcServerProcess failed to start, program is empty";
    // A tun2socks left over from an earlier connection still holds the adapter.
    Utils::killProcessByName(program);
    // Has to follow the kill by name, which would otherwise hit the new program as well.
    m_process->start(QIODevice::ReadWrite);
    // Only tun2socks's arguments come from the client, and they are filtered.
    if (m_programId == int(PermittedProcess::Tun2Socks))
        qDebug() << "IpcServerProcess started, " << program << m_process->arguments();
    else
        qDebug() << "IpcServerProcess started, " << program;
    // The result is not returned; the client learns the outcome from the relayed started or
    // errorOccurred signal.
    m_process->waitForStarted(boundedWait(defaultWaitMs));
}

void IpcServerProcess::terminate()
{
    // Only a request, which the program may ignore; kill() cannot be ignored. Neither waits, and
    // the end is reported through finished.
    m_process->terminate();
}

void IpcServerProcess::kill()
{
    m_process->kill();
}

void IpcServerProcess::close()
{
    // Unlike kill(), this also closes the device, so output not read by then is lost.
    m_process->close();
}

void IpcServerProcess::setArguments(const QStringList &arguments)
{
    // Filtered for the program chosen at this moment. What the filter returns is what gets set;
    // the warning below changes nothing.
    const QStringList accepted = qelv::sanitizeArguments(PermittedProcess(m_programId), arguments);
    if (m_programId != int(PermittedProcess::Tun2Socks) && !arguments.isEmpty())
        qWarning() << "IpcServerProcess refused arguments for program" << m_programId << "- it takes none";
    m_process->setArguments(accepted);
}

void IpcServerProcess::setInputChannelMode(QProcess::InputChannelMode mode)
{
    // QProcess applies the mode when it starts the program, so it must be set before start().
    m_process->setInputChannelMode(mode);
}

void IpcServerProcess::setNativeArguments(const QString &arguments)
{
    // Each program named in the switch returns early, so only a number matching no case gets its
    // native arguments stored.
    switch (PermittedProcess(m_programId)) {
    case PermittedProcess::Tun2Socks:
        return; // its arguments go through the filter only
    case PermittedProcess::WireguardService:
    case PermittedProcess::CertUtil:
        qWarning() << "IpcServerProcess refused native arguments for program" << m_programId << "- it takes none";
        return;
    }
    m_nativeArguments = arguments;
    qDebug() << "IpcServerProcess stored native arguments of" << arguments.size()
             << "characters; they reach no program on this system";
}

void IpcServerProcess::setProcessChannelMode(QProcess::ProcessChannelMode mode)
{
    // Takes effect at the next start. With merged channels, error output arrives as standard
    // output and counts towards that channel's limit.
    m_process->setProcessChannelMode(mode);
}

void IpcServerProcess::setProgram(int programId)
{
    m_programId = programId;
    m_process->setProgram(programPath(programId));
    // The old arguments were filtered for the previous program. Kept, a list accepted for
    // tun2socks would be handed to CertUtil after a switch.
    m_process->setArguments({});
    // Native arguments given before would otherwise be caller arguments of the new program.
    m_nativeArguments.clear();
}

void IpcServerProcess::setWorkingDirectory(const QString &dir)
{
    m_process->setWorkingDirectory(dir);
}

QByteArray IpcServerProcess::readAll()
{
    // Reads the current read channel, which is why dropOutputBeyondLimit() puts that channel back
    // when it is done.
    return m_process->readAll();
}

QByteArray IpcServerProcess::readAllStandardError()
{
    return m_process->readAllStandardError();
}

QByteArray IpcServerProcess::readAllStandardOutput()
{
    return m_process->readAllStandardOutput();
}

// With a limit of 5000, for example, -1 and 8000 both become 5000, while 200 stays 200 and 0 stays
// a check without waiting.
int IpcServerProcess::boundedWait(int msecs) const
{
    // QProcess reads a negative limit as "forever", which would stall every client.
    return msecs < 0 || msecs > m_waitLimitMs ? m_waitLimitMs : msecs;
}

bool IpcServerProcess::waitForFinished()
{
    // The default goes through the cap too, so a limit below defaultWaitMs also shortens this
    // wait.
    return m_process->waitForFinished(boundedWait(defaultWaitMs));
}

bool IpcServerProcess::waitForFinished(int msecs)
{
    // False does not prove that the program still runs: QProcess also returns it when the program
    // had already ended. After a timeout the program goes on running.
    return m_process->waitForFinished(boundedWait(msecs));
}

bool IpcServerProcess::waitForStarted()
{
    return m_process->waitForStarted(boundedWait(defaultWaitMs));
}

bool IpcServerProcess::waitForStarted(int msecs)
{
    return m_process->waitForStarted(boundedWait(msecs));
}

void IpcServerProcess::dropOutputBeyondLimit(QProcess::ProcessChannel channel)
{
    const QProcess::ProcessChannel current = m_process->readChannel();
    // bytesAvailable() and skip() work on the current read channel only, so it is switched for the
    // measurement and restored at the end.
    m_process->setReadChannel(channel);
    // With a limit of 1000 and 1300 bytes waiting, the excess is 300: the oldest 300 bytes are
    // skipped and the newest 1000 stay readable. At or below the limit nothing is dropped.
    const qint64 excess = m_process->bytesAvailable() - unreadOutputLimit;
    if (excess > 0) {
        m_process->skip(excess);
        // Warns on the first drop only, so a program that keeps writing unread output does not
        // flood the log.
        if (!m_outputDropped)
            qWarning() << "IpcServerProcess dropped" << excess << "bytes of output the client did not read";
        m_outputDropped = true;
    }
    m_process->setReadChannel(current);
}
