#pragma once

#include "connectionstate.h"

#include <QObject>
#include <QString>

// The notices the user gets of the connection: what is shown when, independent of where
// it is shown. The one instance is made through create(); GUI thread only.
class NotificationHandler : public QObject
{
    Q_OBJECT

public:
    enum Message {
        ConnectionMessage = 0
    };
    Q_ENUM(Message)

    static NotificationHandler *create(QObject *parent);
    static NotificationHandler *instance;

    ~NotificationHandler() override;

signals:
    void notificationShown(const QString &title, const QString &message);
    // Declared for the platforms whose notices can be clicked; never emitted here.
    void notificationClicked(NotificationHandler::Message message);
    void raiseRequested();
    void connectRequested();
    void disconnectRequested();

public slots:
    virtual void setConnectionState(Vpn::ConnectionState state);
    virtual void onTranslationsUpdated();

protected:
    explicit NotificationHandler(QObject *parent);

    virtual void notify(Message type, const QString &title, const QString &message, int timerMsec) = 0;
    virtual void showNotification(Message type, const QString &title, const QString &message, int timerMsec);

private:
    // A "VPN Connected" notice was shown and no "VPN Disconnected" since.
    bool m_connectedShown = false;
};
