// The watch over a connection that is up. Not built yet: no speeds, no liveness probes and
// no post-connect check.

#include "connectioncontroller.h"

#include <QHostInfo>

void ConnectionController::onBytesChanged(quint64 receivedBytes, quint64 sentBytes)
{
    Q_UNUSED(receivedBytes);
    Q_UNUSED(sentBytes);
}

void ConnectionController::probeLiveness()
{
}

void ConnectionController::onLivenessFailure()
{
}

void ConnectionController::startPostConnectCheck()
{
}

void ConnectionController::onPostConnectLookupFinished(const QHostInfo &info)
{
    Q_UNUSED(info);
}

void ConnectionController::onPostConnectCheckTimeout()
{
}

void ConnectionController::reportNoData(const QString &reason)
{
    Q_UNUSED(reason);
}

QString ConnectionController::formatSpeed(quint64 bytesPerSecond)
{
    Q_UNUSED(bytesPerSecond);
    return QString();
}
