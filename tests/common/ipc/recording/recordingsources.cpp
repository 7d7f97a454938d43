#include "recordingsources.h"

#include "ipcendpoints.h"

#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QtCore/qtestsupport_core.h>

#include <utility>

namespace {
QString boolText(bool value)
{
    return value ? QStringLiteral("true") : QStringLiteral("false");
}
} // namespace

bool RecordingIpcInterface::record(const QString &call)
{
    calls.append(call);
    if (onCall)
        onCall(call);
    return answers.value(call.left(call.indexOf('(')), 1) != 0;
}

// The wait runs the event loop, which lets calls from replicas come in meanwhile. Its result is
// dropped: on a timeout the caller gets the shorter list, and calls beyond the expected number are
// handed over too.
QStringList RecordingIpcInterface::takeCalls(int expected, int waitMs)
{
    (void)QTest::qWaitFor([&] { return calls.size() >= expected; }, waitMs);
    return std::exchange(calls, {});
}

// The number comes from nextProcessNumber alone; an entry in answers has no effect here. Starting
// at 1, successive calls return 1, 2, 3; a test that sets -1 gets -1 back first.
int RecordingIpcInterface::createPrivilegedProcess()
{
    record(QStringLiteral("createPrivilegedProcess()"));
    return nextProcessNumber++;
}

int RecordingIpcInterface::routeAddList(const QString &gw, const QStringList &ips)
{
    record(QStringLiteral("routeAddList(%1,%2)").arg(gw, ips.join(' ')));
    // The bool from record() would lose the count, so the answer is looked up again here. Without
    // an entry every address counts as added: two addresses give 2.
    return answers.value(QStringLiteral("routeAddList"), int(ips.size()));
}

bool RecordingIpcInterface::clearSavedRoutes() { return record(QStringLiteral("clearSavedRoutes()")); }

bool RecordingIpcInterface::routeDeleteList(const QString &gw, const QStringList &ip)
{
    return record(QStringLiteral("routeDeleteList(%1,%2)").arg(gw, ip.join(' ')));
}

bool RecordingIpcInterface::flushDns() { return record(QStringLiteral("flushDns()")); }
void RecordingIpcInterface::resetIpStack() { record(QStringLiteral("resetIpStack()")); }
bool RecordingIpcInterface::checkAndInstallDriver() { return record(QStringLiteral("checkAndInstallDriver()")); }

QStringList RecordingIpcInterface::getTapList()
{
    record(QStringLiteral("getTapList()"));
    return {};
}

void RecordingIpcInterface::cleanUp() { record(QStringLiteral("cleanUp()")); }

void RecordingIpcInterface::setLogsEnabled(bool enabled)
{
    record(QStringLiteral("setLogsEnabled(%1)").arg(boolText(enabled)));
}

void RecordingIpcInterface::clearLogs() { record(QStringLiteral("clearLogs()")); }

bool RecordingIpcInterface::createTun(const QString &dev, const QString &subnet)
{
    return record(QStringLiteral("createTun(%1,%2)").arg(dev, subnet));
}

bool RecordingIpcInterface::deleteTun(const QString &dev) { return record(QStringLiteral("deleteTun(%1)").arg(dev)); }
bool RecordingIpcInterface::StartRoutingIpv6() { return record(QStringLiteral("StartRoutingIpv6()")); }
bool RecordingIpcInterface::StopRoutingIpv6() { return record(QStringLiteral("StopRoutingIpv6()")); }
bool RecordingIpcInterface::disableKillSwitch() { return record(QStringLiteral("disableKillSwitch()")); }
bool RecordingIpcInterface::disableAllTraffic() { return record(QStringLiteral("disableAllTraffic()")); }

bool RecordingIpcInterface::refreshKillSwitch(bool enabled)
{
    return record(QStringLiteral("refreshKillSwitch(%1)").arg(boolText(enabled)));
}

bool RecordingIpcInterface::addKillSwitchAllowedRange(const QStringList &ranges)
{
    return record(QStringLiteral("addKillSwitchAllowedRange(%1)").arg(ranges.join(' ')));
}

bool RecordingIpcInterface::resetKillSwitchAllowedRange(const QStringList &ranges)
{
    return record(QStringLiteral("resetKillSwitchAllowedRange(%1)").arg(ranges.join(' ')));
}

bool RecordingIpcInterface::enablePeerTraffic(const QJsonObject &configStr)
{
    // QJsonObject keeps its keys sorted, so the recorded text does not depend on the order in
    // which they were inserted.
    return record(QStringLiteral("enablePeerTraffic(%1)")
                      .arg(QString::fromUtf8(QJsonDocument(configStr).toJson(QJsonDocument::Compact))));
}

bool RecordingIpcInterface::enableKillSwitch(const QJsonObject &excludeAddr, int vpnAdapterIndex)
{
    return record(QStringLiteral("enableKillSwitch(%1,%2)")
                      .arg(QString::fromUtf8(QJsonDocument(excludeAddr).toJson(QJsonDocument::Compact)))
                      .arg(vpnAdapterIndex));
}

bool RecordingIpcInterface::updateResolvers(const QString &ifname, const QList<QHostAddress> &resolvers)
{
    QStringList texts;
    for (const QHostAddress &address : resolvers)
        texts << address.toString();
    return record(QStringLiteral("updateResolvers(%1,%2)").arg(ifname, texts.join(' ')));
}

bool RecordingIpcInterface::restoreResolvers() { return record(QStringLiteral("restoreResolvers()")); }

bool RecordingIpcInterface::xrayStart(const QString &config)
{
    return record(QStringLiteral("xrayStart(%1)").arg(config));
}

bool RecordingIpcInterface::xrayStop() { return record(QStringLiteral("xrayStop()")); }

bool RecordingIpcInterface::startNetworkCheck(const QString &serverIpv4Gateway, const QString &deviceIpv4Address)
{
    return record(QStringLiteral("startNetworkCheck(%1,%2)").arg(serverIpv4Gateway, deviceIpv4Address));
}

bool RecordingIpcInterface::stopNetworkCheck() { return record(QStringLiteral("stopNetworkCheck()")); }

RecordingProcess::~RecordingProcess()
{
    if (m_process) {
        // Disconnected first, because the kill and the wait below would otherwise relay the
        // child's last signals through an object already being destroyed.
        m_process->disconnect(this);
        m_process->kill();
        m_process->waitForFinished(5000);
    }
}

void RecordingProcess::addStandardOutput(const QByteArray &chunk)
{
    // Appended before the signal, so a slot that reads at once finds the chunk. Chunks not yet
    // read add up and come back in one read.
    m_output.append(chunk);
    emit readyReadStandardOutput();
}

void RecordingProcess::runOnStart(const QString &program, const QProcessEnvironment &environment)
{
    m_program = program;
    m_environment = environment;
}

void RecordingProcess::start()
{
    calls << QStringLiteral("start()");
    // m_process is never reset, so an object runs its program at most once; a later start() is
    // only recorded, even after the program has ended.
    if (m_program.isEmpty() || m_process)
        return;
    m_process = std::make_unique<QProcess>();
    m_process->setProcessEnvironment(m_environment);
    // Connected before the start so that no early output or exit goes unnoticed.
    connect(m_process.get(), &QProcess::readyReadStandardOutput, this, &RecordingProcess::readyReadStandardOutput);
    connect(m_process.get(), &QProcess::finished, this, &RecordingProcess::finished);
    m_process->start(m_program, m_arguments);
}

void RecordingProcess::terminate()
{
    calls << QStringLiteral("terminate()");
    if (m_process)
        m_process->terminate();
}

void RecordingProcess::kill()
{
    calls << QStringLiteral("kill()");
    if (m_process)
        m_process->kill();
}

void RecordingProcess::close()
{
    calls << QStringLiteral("close()");
    if (m_process)
        m_process->close();
}

void RecordingProcess::setArguments(const QStringList &arguments)
{
    calls << QStringLiteral("setArguments(%1)").arg(arguments.join(' '));
    m_arguments = arguments;
}

void RecordingProcess::setInputChannelMode(QProcess::InputChannelMode mode)
{
    calls << QStringLiteral("setInputChannelMode(%1)").arg(int(mode));
}

void RecordingProcess::setNativeArguments(const QString &arguments)
{
    calls << QStringLiteral("setNativeArguments(%1)").arg(arguments);
}

void RecordingProcess::setProcessChannelMode(QProcess::ProcessChannelMode mode)
{
    // Recorded as the enum's number and not applied to the child, which keeps QProcess's default
    // mode.
    calls << QStringLiteral("setProcessChannelMode(%1)").arg(int(mode));
}

void RecordingProcess::setProgram(int programId)
{
    // The id is only recorded; what start() launches is the program given to runOnStart().
    // Arguments set before this call are lost.
    calls << QStringLiteral("setProgram(%1)").arg(programId);
    m_arguments.clear();
}

void RecordingProcess::setWorkingDirectory(const QString &dir)
{
    calls << QStringLiteral("setWorkingDirectory(%1)").arg(dir);
}

QByteArray RecordingProcess::readAll()
{
    // Leaves queued output untouched for readAllStandardOutput().
    calls << QStringLiteral("readAll()");
    return {};
}

QByteArray RecordingProcess::readAllStandardError()
{
    calls << QStringLiteral("readAllStandardError()");
    return {};
}

QByteArray RecordingProcess::readAllStandardOutput()
{
    calls << QStringLiteral("readAllStandardOutput()");
    QByteArray output;
    if (m_process) {
        output = m_process->readAllStandardOutput();
        // An empty read sends nothing, so the child gets one line per read that brought output.
        if (!output.isEmpty())
            m_process->write("\n");
    } else {
        output = std::exchange(m_output, {});
    }
    // The output is already taken, so a chunk that onRead adds waits for the next read.
    if (onRead)
        onRead();
    return output;
}

bool RecordingProcess::waitForFinished()
{
    // Answers without looking at m_process, which may still be running.
    calls << QStringLiteral("waitForFinished()");
    return true;
}

bool RecordingProcess::waitForFinished(int msecs)
{
    calls << QStringLiteral("waitForFinished(%1)").arg(msecs);
    return true;
}

bool RecordingProcess::waitForStarted()
{
    calls << QStringLiteral("waitForStarted()");
    return true;
}

bool RecordingProcess::waitForStarted(int msecs)
{
    calls << QStringLiteral("waitForStarted(%1)").arg(msecs);
    return true;
}

TestHost::TestHost(const QString &serverName, QObject *source)
{
    // A host without URL has nothing to publish on until its first connection arrives.
    QObject::connect(&m_server, &QLocalServer::newConnection, &m_server, [this, source] {
        // One signal can stand for several waiting connections, so the queue is emptied each time.
        while (QLocalSocket *socket = m_server.nextPendingConnection()) {
            m_host.addHostSideConnection(socket);
            // A failed attempt leaves the flag false and is repeated at the next connection. The
            // source is held as a plain pointer, so it must still exist when the first client
            // arrives.
            if (!m_published)
                m_published = m_host.enableRemoting(source);
        }
    });
    // The service's endpoint names go where the programs find them; other names stay names.
    const QString mapped = qelv::ipc::socketPath(serverName);
    const QString path = mapped.isEmpty() ? serverName : mapped;
    QLocalServer::removeServer(path); // a socket file left by a crashed run
    // A failure here shows only through isListening().
    m_server.listen(path);
}
