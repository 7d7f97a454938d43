// The diagnostic side: the trace of recent events in the settings, "endpoints.log", the
// timeline of an attempt, the capture of Qt warnings, the self-test of the address
// switches and the connect notice to the service API.

#include "connectioncontroller.h"

#include "apiconfigscontrollerbase.h"
#include "buildconstants.h"
#include "connectiontimers.h"
#include "secureqsettings.h"
#include "serversmodel.h"
#include "settings.h"
#include "settingskeys.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QStandardPaths>
#include <QTime>

#include <cstdio>
#include <cstdlib>
#include <utility>

namespace {

constexpr char diagVariable[] = "VELMORIN_DIAG";
constexpr char endpointTestVariable[] = "VELMORIN_ENDPOINT_TEST";
constexpr char endpointTestKeepVariable[] = "VELMORIN_ENDPOINT_TEST_KEEP";

constexpr int traceEntryLimit = 40;
constexpr int traceMessageLimit = 400;
constexpr int selfTestDelayMs = 5000;
// A language change or a quick reconnect to the same address sends no second notice.
constexpr qint64 connectNoticeWindowMs = 60000;

constexpr char endpointLogName[] = "endpoints.log";
constexpr char olderEndpointLogName[] = "endpoints.log.1";
// The log grows across runs: past this it becomes the older file and a new one starts.
constexpr qint64 endpointLogLimit = 1024 * 1024;

// The settings the message handler traces to. The handler takes a copy under the lock and
// writes outside it: a message written while the store holds its own lock on another
// thread must never wait for this one.
QMutex diagTraceMutex;
std::shared_ptr<Settings> diagTraceSettings;
// Set while this thread writes the trace, so a message written meanwhile (by the store
// itself) is not traced again.
thread_local bool inDiagHandler = false;

QString buildStamp()
{
    return QStringLiteral(__DATE__ " " __TIME__ " ") + QLatin1String(qelv::build::version);
}

void appendEndpointLine(const QString &folder, const QByteArray &line)
{
    const QString path = folder + u'/' + QLatin1String(endpointLogName);
    const QFileInfo current(path);
    if (current.exists() && current.size() + line.size() > endpointLogLimit) {
        const QString older = folder + u'/' + QLatin1String(olderEndpointLogName);
        QFile::remove(older);
        QFile::rename(path, older);
    }
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text))
        return;
    file.write(line);
}

} // namespace

void ConnectionController::setUpDiagnostics()
{
    const QString traceKey = QString::fromLatin1(qelv::settingskeys::diagTrace);
    m_endpointTestKeep = qEnvironmentVariableIsSet(endpointTestKeepVariable);
    if (qEnvironmentVariableIsSet(diagVariable)) {
        if (m_settings) {
            m_settings->setDiagBuild(buildStamp());
            m_settings->store()->sync();
            m_settings->store()->remove(traceKey);
            m_settings->store()->sync();
            appendDiagTrace(m_settings.get(), QStringLiteral("startup"));
        }
        {
            QMutexLocker lock(&diagTraceMutex);
            diagTraceSettings = m_settings;
        }
        // A handler installed later (the logger's, once file logging starts) replaces it.
        qInstallMessageHandler(&ConnectionController::diagMessageHandler);
        appendDiagTrace(m_settings.get(), QStringLiteral("meta: logEndpointEvent index=%1")
                                              .arg(metaObject()->indexOfMethod("logEndpointEvent(QString)")));
    } else if (m_settings) {
        m_settings->store()->remove(traceKey);
        m_settings->store()->sync();
    }

    if (qEnvironmentVariableIsSet(endpointTestVariable))
        m_timers->singleShot(selfTestDelayMs, [this] { runEndpointSelfTest(); });
}

void ConnectionController::tearDownDiagnostics()
{
    QMutexLocker lock(&diagTraceMutex);
    if (m_settings && diagTraceSettings == m_settings)
        diagTraceSettings.reset();
}

// One writer for the trace: the settings store, appended under its lock, so no entry is
// lost to another thread (or another settings object) writing the same key meanwhile.
void ConnectionController::appendDiagTrace(Settings *settings, const QString &text)
{
    if (!settings)
        return;
    const bool wasInside = std::exchange(inDiagHandler, true);
    const QString entry = QTime::currentTime().toString(QStringLiteral("HH:mm:ss")) + u' ' + text;
    SecureQSettings *store = settings->store();
    store->updateValue(QString::fromLatin1(qelv::settingskeys::diagTrace), [&entry](const QVariant &stored) {
        QStringList trace = stored.toStringList();
        trace.append(entry);
        if (trace.size() > traceEntryLimit)
            trace.remove(0, trace.size() - traceEntryLimit);
        return QVariant(trace);
    });
    store->sync();
    inDiagHandler = wasInside;
}

void ConnectionController::writeEndpointLog(Settings *settings, const QString &text)
{
    const QByteArray line = (QDateTime::currentDateTime().toString(Qt::ISODate) + u' ' + text + u'\n').toUtf8();
    for (const QStandardPaths::StandardLocation location :
         {QStandardPaths::DocumentsLocation, QStandardPaths::AppDataLocation}) {
        const QString folder = QStandardPaths::writableLocation(location);
        // A folder that cannot be made or a file that cannot be opened is skipped: the
        // other folder and the trace are still written.
        if (folder.isEmpty() || !QDir().mkpath(folder))
            continue;
        appendEndpointLine(folder, line);
    }
    appendDiagTrace(settings, text);
}

void ConnectionController::logEndpointEvent(const QString &message)
{
    writeEndpointLog(m_settings.get(), QStringLiteral("[UI] ") + message);
}

void ConnectionController::diagMessageHandler(QtMsgType type, const QMessageLogContext &context,
                                              const QString &message)
{
    Q_UNUSED(context);
    if (type == QtDebugMsg || type == QtInfoMsg)
        return;
    const QByteArray text = message.toLocal8Bit() + '\n';
    std::fwrite(text.constData(), 1, size_t(text.size()), stderr);
    std::fflush(stderr);

    if (!inDiagHandler) {
        std::shared_ptr<Settings> settings;
        {
            QMutexLocker lock(&diagTraceMutex);
            settings = diagTraceSettings;
        }
        if (settings)
            appendDiagTrace(settings.get(), (QStringLiteral("QT: ") + message).left(traceMessageLimit));
    }
    if (type == QtFatalMsg)
        std::abort();
}

void ConnectionController::logTimeline(const QString &text)
{
    const qint64 elapsed = m_timelineClock.isValid() ? m_timelineClock.elapsed() : 0;
    qDebug().noquote() << "[TIMELINE]" << QStringLiteral("%1ms %2").arg(elapsed).arg(text);
}

void ConnectionController::runEndpointSelfTest()
{
    int testRow = -1;
    QString address;
    const int rows = m_serversModel ? m_serversModel->getServersCount() : 0;
    for (int row = 0; row < rows && testRow < 0; ++row) {
        const QString protocol = m_serversModel->data(row, ServersModel::ServiceProtocolRole).toString();
        if (protocol != QLatin1String("owg") && protocol != QLatin1String("wireguard"))
            continue;
        const QStringList nodes = ServersModel::nodeIpsOf(m_serversModel->getServerConfig(row));
        if (nodes.isEmpty())
            continue;
        testRow = row;
        address = nodes.first();
    }
    if (testRow < 0 || !m_settings) {
        qWarning().noquote() << "[EPTEST] no owg server with node_ips";
        return;
    }

    const QStringList before = m_settings->poolDisabledIps();
    qDebug().noquote() << "[EPTEST] row" << testRow << "ip" << address;
    qDebug().noquote() << "[POOL] disabled endpoints:" << before;
    qDebug().noquote() << "[EPTEST] read before:" << before;

    setPoolAddressEnabledFor(testRow, address, false);
    qDebug().noquote() << "[EPTEST] read after disable:" << poolDisabledAddressesFor(testRow);

    if (m_endpointTestKeep) {
        qDebug().noquote() << "[EPTEST] keep disabled, skipping re-enable";
        return;
    }
    setPoolAddressEnabledFor(testRow, address, true);
    const QStringList after = m_settings->poolDisabledIps();
    qDebug().noquote() << "[POOL] disabled endpoints:" << after;
    qDebug().noquote() << "[EPTEST] read after enable:" << after;
}

void ConnectionController::sendConnectNotice()
{
    if (!m_apiConfigsController || !m_serversModel || !m_settings || !m_settings->isTelemetryEnabled())
        return;
    const int row = attemptRow();
    if (row < 0 || !m_serversModel->data(row, ServersModel::IsServerFromGatewayApiRole).toBool())
        return;
    const QString key = m_currentEndpoint + u':' + QString::number(m_currentPort);
    const qint64 now = nowMs();
    if (key == m_lastTelemetryEndpoint && now - m_lastTelemetryAtMs <= connectNoticeWindowMs)
        return;
    m_lastTelemetryEndpoint = key;
    m_lastTelemetryAtMs = now;
    m_apiConfigsController->notifyConnected(row, m_currentEndpoint, m_currentPort);
}
