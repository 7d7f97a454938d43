/*
 * Decides which connection states produce a notice and passes it on twice: as a signal, then to
 * the notify of the concrete handler. Creating a handler also registers it as the shared instance.
 */
#include "notificationhandler.h"

#include "systemtraynotificationhandler.h"

namespace {

constexpr int connectionNoticeMsecs = 2000;

} // namespace

NotificationHandler *NotificationHandler::instance = nullptr;

NotificationHandler *NotificationHandler::create(QObject *parent)
{
    return new SystemTrayNotificationHandler(parent);
}

NotificationHandler::NotificationHandler(QObject *parent) : QObject(parent)
{
    instance = this;
}

NotificationHandler::~NotificationHandler()
{
    // Only the registered handler clears the pointer, so destroying an older one leaves its
    // successor reachable.
    if (instance == this)
        instance = nullptr;
}

void NotificationHandler::setConnectionState(Vpn::ConnectionState state)
{
    switch (state) {
    case Vpn::Connected:
        m_connectedShown = true;
        showNotification(ConnectionMessage, tr("Velmorin"), tr("VPN Connected"), connectionNoticeMsecs);
        break;
    case Vpn::Disconnected:
        // Only a connection that was announced is announced as gone.
        if (m_connectedShown) {
            m_connectedShown = false;
            showNotification(ConnectionMessage, tr("Velmorin"), tr("VPN Disconnected"), connectionNoticeMsecs);
        }
        break;
    // Other states leave the flag alone, so a disconnect reached through intermediate states is
    // still announced, once.
    default:
        break;
    }
}

void NotificationHandler::onTranslationsUpdated()
{
}

void NotificationHandler::showNotification(Message type, const QString &title, const QString &message, int timerMsec)
{
    emit notificationShown(title, message);
    notify(type, title, message, timerMsec);
}
