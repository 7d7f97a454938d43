/*
 * Steers a server test pass from request to summary: runPoolTest resets the state, has the node
 * directory fetched, builds the targets, and then leaves the pass to provisioning or a resync or
 * goes on to startPass. From there nextStage picks the stage by what is left: handshakes, then
 * downloads, then finishPass. The running flag ties this together: nextStage, finishPass and the
 * directory callback of a pass return when it is false, and stop clears it before tearing down
 * probes and transfers. A change of filter stops the pass before targets is rebuilt, since the
 * handshake queue refers to targets by index.
 */
#include "servertestcontroller.h"

#include "buildconstants.h"
#include "files/appendfile.h"
#include "handshakeprobe.h"
#include "peersimportcontroller.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QSet>
#include <QStandardPaths>

namespace {

constexpr int resultsNotifyDelayMs = 200;

const char autoPassVariable[] = "VELMORIN_SERVERTEST";
const char noSpeedVariable[] = "VELMORIN_SERVERTEST_NOSPEED";
const char poolVariable[] = "VELMORIN_SERVERTEST_POOL";
const char protocolVariable[] = "VELMORIN_SERVERTEST_PROTOCOL";
const char logFileVariable[] = "VELMORIN_SERVERTEST_OUT";

const char logFileName[] = "velmorin-servertest.log";
// A log that would grow past this keeps only its newer half.
constexpr qint64 logFileCap = 1024 * 1024;

const char pagePath[] = ":/ui/qml/Pages2/PageServerTest.qml";

QString flagDigit(bool value)
{
    return value ? QStringLiteral("1") : QStringLiteral("0");
}

QString orStar(const QString &value)
{
    // An empty filter shows as a star in the log, so a run with neither pool nor protocol chosen
    // reads filters=[*|*].
    return value.isEmpty() ? QStringLiteral("*") : value;
}

} // namespace

ServerTestController::ServerTestController(std::shared_ptr<ServersModel> servers,
                                           std::shared_ptr<Settings> appSettings, QObject *parent)
    : QObject(parent), serversModel(std::move(servers)), settings(std::move(appSettings)),
      userAgent(QStringLiteral("Velmorin/%1 server-test").arg(QLatin1String(qelv::build::version))),
      m_buildTag(QStringLiteral(__DATE__ " " __TIME__)), m_apiHost(QString::fromLatin1(qelv::build::apiHost))
{
    m_handshakeProbe = probeWgHandshake;
    resultsTimer.setSingleShot(true);
    resultsTimer.setInterval(resultsNotifyDelayMs);
    connect(&resultsTimer, &QTimer::timeout, this, &ServerTestController::resultsChanged);
    speedWatchdog.setSingleShot(true);
    // The directory and the bench servers are measured as the user's network reaches them.
    network.setProxy(QNetworkProxy(QNetworkProxy::NoProxy));

    if (auto *application = qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        connect(application, &QGuiApplication::applicationStateChanged, this,
                &ServerTestController::onApplicationStateChanged);

    // Being set is enough: an empty value or 0 starts the automatic pass too. Without the variable
    // the constructor ends here.
    if (!qEnvironmentVariableIsSet(autoPassVariable))
        return;
    const bool noSpeed = qEnvironmentVariableIsSet(noSpeedVariable);
    appendLog(
        QStringLiteral("[SERVERTEST] controller ready (build %1), waiting for the tunnel to be off").arg(m_buildTag));
    QFile page(QString::fromLatin1(pagePath));
    if (page.open(QIODevice::ReadOnly)) {
        const QString text = QString::fromUtf8(page.readAll());
        appendLog(QStringLiteral("[SERVERTEST] embedded qml %1 bytes, hasSpeedTest=%2")
                      .arg(text.size())
                      .arg(flagDigit(text.contains(QStringLiteral("Speed Test")))));
    } else {
        appendLog(QStringLiteral("[SERVERTEST] embedded qml NOT FOUND in resources"));
    }
    appendLog(QStringLiteral("[SERVERTEST] tr(PageServerTest, 'Speed Test') = '%1'")
                  .arg(QCoreApplication::translate("PageServerTest", "Speed Test")));
    // The filters are assigned directly, because the setters go through reloadTargets, which would
    // ask for the directory a second time beside the pass started below.
    const QString pool = qEnvironmentVariable(poolVariable);
    if (!pool.isEmpty())
        m_poolFilter = pool;
    const QString protocol = qEnvironmentVariable(protocolVariable);
    if (!protocol.isEmpty())
        m_protocolFilter = protocol;
    queuedIncludeSpeed = !noSpeed;
    queued = false;
    runPoolTest(queuedIncludeSpeed);
}

ServerTestController::~ServerTestController()
{
    abortSpeedLookup();
    if (speedReply) {
        QNetworkReply *reply = speedReply;
        // abort() can emit finished() before it returns. With speedReply already null, a slot run
        // by that signal finds no current transfer to carry on with.
        speedReply = nullptr;
        reply->abort();
    }
}

void ServerTestController::runPoolTest(bool withSpeed)
{
    appendLog(QStringLiteral("[SERVERTEST] run requested: tunnel=%1 running=%2 sub=[%3] filters=[%4|%5]")
                  .arg(flagDigit(m_tunnelActive), flagDigit(running), orStar(m_subscriptionFilter),
                       orStar(m_poolFilter), orStar(m_protocolFilter)));
    if (running) {
        appendLog(QStringLiteral("[SERVERTEST] already running"));
        return;
    }
    if (m_tunnelActive) {
        appendLog(QStringLiteral("[SERVERTEST] skipped: tunnel is active (probes would go through the exit)"));
        return;
    }
    if (!serversModel)
        return;

    targets.clear();
    handshakeQueue.clear();
    cancelHandshakes();
    speedCache.clear();
    handshakesInFlight = 0;
    speedIndex = 0;
    transferBytes = 0;
    includeSpeed = withSpeed;
    resyncAsked = false;
    resyncing = false;
    provisionTried = false;
    // Set before the signals and the fetch: a slot that asks for another pass is turned away, and
    // the callback below can take a false flag to mean that the pass was stopped while the
    // directory was loading.
    running = true;
    queued = false;
    m_status.clear();
    emit runningChanged();
    emit resultsChanged();

    fetchNodeDirectory([this, withSpeed] {
        if (!running)
            return;
        buildTargets();
        emit resultsChanged();
        // An empty pass still goes through finishPass, so listeners get runningChanged and
        // finished as after a full one.
        if (targets.isEmpty()) {
            appendLog(QStringLiteral("[SERVERTEST] no pool targets in this subscription"));
            finishPass();
            return;
        }
        // The resync is tried only when provisioning had nothing to start. When either returns
        // true the pass stays running but is not started here.
        if (startProvisioning(true) || startResync())
            return;
        startPass(withSpeed);
    });
}

void ServerTestController::runWhenTunnelOff(bool withSpeed)
{
    // There is one waiting place, not a list: a second call while the tunnel is on only replaces
    // the speed choice. setTunnelActive(false) then starts the pass.
    queuedIncludeSpeed = withSpeed;
    if (m_tunnelActive) {
        queued = true;
        m_status = QStringLiteral("waitingForTunnelOff");
        appendLog(QStringLiteral("[SERVERTEST] queued: waiting for the tunnel to go off"));
        emit resultsChanged();
        return;
    }
    queued = false;
    runPoolTest(withSpeed);
}

void ServerTestController::startPass(bool withSpeed)
{
    m_status.clear();
    handshakeQueue.clear();
    if (!targets.isEmpty() && targets.first().proxyOnly)
        appendLog(QStringLiteral("[SERVERTEST] %1: proxy — speed only").arg(m_protocolFilter));
    // The queue holds indexes into targets, so targets must not be rebuilt while it is in use.
    // With three targets of which the second is speedOnly, it becomes 0, 2.
    for (int i = 0; i < targets.size(); ++i) {
        const Target &target = targets.at(i);
        if (target.speedOnly)
            appendLog(QStringLiteral("[SERVERTEST] %1: %2, download only")
                          .arg(target.label.isEmpty() ? target.hostname : target.label,
                               target.proxyOnly ? QStringLiteral("proxy") : QStringLiteral("no config")));
        else
            handshakeQueue.append(i);
    }
    appendLog(QStringLiteral("[SERVERTEST] start: %1 endpoints, protocol %2, speed pass %3")
                  .arg(targets.size())
                  .arg(m_protocolFilter, withSpeed ? QStringLiteral("on") : QStringLiteral("off")));
    if (running)
        nextStage();
}

void ServerTestController::nextStage()
{
    if (!running)
        return;
    // Probes in flight count as well as queued ones, so no download begins while a round trip is
    // still being measured. With includeSpeed and 3 targets, speedIndex 0 to 2 leads to the speed
    // pass and 3 to the end.
    if (handshakesInFlight > 0 || !handshakeQueue.isEmpty())
        startHandshakes();
    else if (includeSpeed && speedIndex < targets.size())
        startSpeedPass();
    else
        finishPass();
}

void ServerTestController::finishPass()
{
    if (!running)
        return;
    running = false;
    directoryLoaded = false;
    // A status set during the pass is kept; only an empty one becomes done.
    if (m_status.isEmpty())
        m_status = QStringLiteral("done");
    emit runningChanged();
    emit resultsChanged();
    // Built after the signals above, so a slot that changes targets in them changes the report
    // too. It is logged line by line to give each line its own time stamp.
    const QString summary = buildSummary();
    for (const QString &line : summary.split(QLatin1Char('\n')))
        appendLog(line);
    emit finished(summary);
}

void ServerTestController::stop()
{
    // Nothing happens when idle, and a pass queued for the tunnel to go off stays queued. Unlike
    // finishPass, stopping emits no finished signal and leaves m_status as the caller set it.
    if (!running)
        return;
    running = false;
    directoryLoaded = false;
    handshakeQueue.clear();
    cancelHandshakes();
    handshakesInFlight = 0;
    // One past the last target, the same position as after a completed speed stage.
    speedIndex = int(targets.size());
    speedWatchdog.stop();
    abortSpeedLookup();
    if (speedReply) {
        QNetworkReply *reply = speedReply;
        speedReply = nullptr;
        reply->abort();
        reply->deleteLater();
    }
    qDebug().noquote() << "[SERVERTEST] stopped";
    provisioning = false;
    runAfterProvisioning = false;
    emit runningChanged();
    emit resultsChanged();
}

void ServerTestController::cancelHandshakes()
{
    // Tasks already running are not interrupted. Their tokens lose their entries in the table, and
    // the raised serial keeps later tokens apart from theirs.
    ++probeSerial;
    probeTokens.clear();
}

void ServerTestController::setTunnelActive(bool active)
{
    m_tunnelActive = active;
    if (active && running) {
        // Set before stop, whose resultsChanged is also the notification for the status property.
        // The stopped pass is not queued again.
        m_status = QStringLiteral("stoppedTunnel");
        stop();
    } else if (!active && queued && !running) {
        qDebug().noquote() << "[SERVERTEST] tunnel off, starting the queued pass";
        queued = false;
        runPoolTest(queuedIncludeSpeed);
    }
}

void ServerTestController::onApplicationStateChanged(Qt::ApplicationState state)
{
    // Any state but active ends the pass, including the inactive one a desktop window gets when it
    // loses focus. An automatic pass is exempt and runs on in the background.
    if (state == Qt::ApplicationActive || !running || qEnvironmentVariableIsSet(autoPassVariable))
        return;
    appendLog(QStringLiteral("[SERVERTEST] app went to the background, stopping the pass"));
    m_status = QStringLiteral("stoppedBackground");
    stop();
}

void ServerTestController::setPoolFilter(const QString &pool)
{
    if (pool == m_poolFilter)
        return;
    m_poolFilter = pool;
    reloadTargets();
}

void ServerTestController::setProtocolFilter(const QString &protocol)
{
    if (protocol == m_protocolFilter)
        return;
    m_protocolFilter = protocol;
    provisionTried = false;
    reloadTargets();
}

void ServerTestController::reloadTargets()
{
    stop();
    // stop returns early when no pass is running, so the tokens are dropped here as well: an index
    // held by an old task means nothing once targets is cleared.
    cancelHandshakes();
    targets.clear();
    m_availablePools.clear();
    m_availableProtocols.clear();
    provisionTried = false;
    fetchNodeDirectory([this] {
        buildTargets();
        emit resultsChanged();
        emit filtersChanged();
        emit resultsChanged();
    });
}

void ServerTestController::selectProtocol(const QString &protocol)
{
    if (protocol.isEmpty())
        return;
    // Both are read before stop, which clears running; without the copy the restart at the end
    // would never happen.
    const bool wasRunning = running;
    const bool withSpeed = includeSpeed;
    stop();
    m_protocolFilter = protocol;
    provisionTried = false;
    targets.clear();
    m_availableProtocols.clear();
    buildTargets();
    emit resultsChanged();
    emit filtersChanged();
    // When provisioning starts, wasRunning tells it whether a pass should follow, so none is
    // started here. Otherwise a new pass begins only if one was interrupted.
    if (!startProvisioning(wasRunning) && wasRunning)
        runPoolTest(withSpeed);
}

int ServerTestController::targetCount() const
{
    // Counts nodes, not endpoints: targets on hosts a, a and b give 2.
    QSet<QString> hosts;
    for (const Target &target : targets)
        hosts.insert(target.hostname);
    return int(hosts.size());
}

int ServerTestController::measuredCount() const
{
    // One measured endpoint is enough for its host. A speedOnly target has no handshake samples to
    // show, so it counts once its rate is above 0.
    QSet<QString> hosts;
    for (const Target &target : targets)
        if (!target.samples.isEmpty() || (target.speedOnly && target.mbps > 0))
            hosts.insert(target.hostname);
    return int(hosts.size());
}

QString ServerTestController::logFilePath()
{
    const QString configured = qEnvironmentVariable(logFileVariable);
    if (!configured.isEmpty())
        return configured;
    // A fixed name in the shared temporary folder could be planted by another account.
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QLatin1Char('/') +
           QLatin1String(logFileName);
}

void ServerTestController::appendLog(const QString &line)
{
    qDebug().noquote() << line;
    const QString path = logFilePath();
    // Only the folder of the default path is created; a path given by the variable is used as it
    // stands.
    if (qEnvironmentVariable(logFileVariable).isEmpty())
        QDir().mkpath(QFileInfo(path).absolutePath());
    const QString stamped =
        QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss")) + QLatin1Char(' ') + line;
    files::appendPrivateLine(path, stamped.toUtf8(), logFileCap);
}
