// The service's start-up check, run off this thread, and what follows it.

#include "connectioncontroller.h"

#include "errorcodes.h"
#include "servicestartupcheck.h"

#include <QDebug>
#include <QFutureWatcher>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <utility>

using qelv::ErrorCode;

void ConnectionController::checkServiceThen(AfterServiceCheck then)
{
    m_afterServiceCheck = then;
    m_serviceCheckCloses = m_userCloses;
    if (!m_serviceCheckShown) {
        m_textBeforeServiceCheck = m_stateTextSource;
        m_inProgressBeforeServiceCheck = m_isConnectionInProgress;
    }
    m_isConnectionInProgress = true;
    setStateText(QT_TR_NOOP("Connecting…"));
    m_serviceCheckShown = true;
    emit connectionStateChanged();
    if (m_serviceCheck) {
        qDebug().noquote() << "ConnectionController: the service start-up check is under way already";
        return;
    }

    // The task holds its own copy of the check: it may outlive this controller, and the
    // program's exit waits for it (the global pool's), bounded by the check's own limits.
    std::function<bool()> check = m_ensureRunningForTesting;
    if (!check)
        check = &ensureVelmorinServiceRunning;
    // A child: destroyed with the controller, it delivers nothing to a controller that is gone.
    m_serviceCheck = new QFutureWatcher<bool>(this);
    connect(m_serviceCheck, &QFutureWatcherBase::finished, this, [this] {
        QFutureWatcher<bool> *watcher = std::exchange(m_serviceCheck, nullptr);
        watcher->deleteLater();
        onServiceCheckFinished(watcher->result());
    });
    m_serviceCheck->setFuture(QtConcurrent::run(QThreadPool::globalInstance(), std::move(check)));
}

void ConnectionController::onServiceCheckFinished(bool running)
{
    if (m_serviceCheckCloses != m_userCloses) {
        qDebug().noquote() << "ConnectionController: the service start-up check ended after the user's close;"
                           << "nothing follows it";
        return;
    }
    // The attempt goes on from where it was before the check, unless a state report took over.
    if (m_serviceCheckShown) {
        m_isConnectionInProgress = m_inProgressBeforeServiceCheck;
        setStateText(m_textBeforeServiceCheck);
        emit connectionStateChanged();
    }
    if (m_afterServiceCheck == AfterServiceCheck::Retry) {
        if (!running) {
            qDebug().noquote() << "[RETRY] the service is not running and could not be started";
            handleConnectFailure(ErrorCode::VelmorinServiceNotRunning);
            return;
        }
        qDebug().noquote() << "ConnectionController: service recovered, proceeding with connect";
        continueRetry();
        return;
    }
    if (!running) {
        emit connectionErrorOccurred(ErrorCode::VelmorinServiceNotRunning);
        return;
    }
    qDebug().noquote() << "ConnectionController: service recovered, proceeding with connect";
    continueOpenConnection();
}
