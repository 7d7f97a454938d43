#pragma once

#include "notificationhandler.h"

#include <QMenu>
#include <QString>
#include <QSystemTrayIcon>
#include <QTimer>

class QAction;

// The notices in the system tray: an icon that shows the connection state (steady,
// blinking while a change is under way, error), a menu to show the window, connect,
// disconnect, open the website and quit, and a balloon when the VPN connects and when
// it disconnects after having connected.
class SystemTrayNotificationHandler : public NotificationHandler
{
    Q_OBJECT

public:
    // How often the icon changes while it blinks.
    static constexpr int blinkIntervalMsecs = 500;

    explicit SystemTrayNotificationHandler(QObject *parent);
    ~SystemTrayNotificationHandler() override;

    void setConnectionState(Vpn::ConnectionState state) override;
    void onTranslationsUpdated() override;

    QSystemTrayIcon *trayIconForTesting() { return &m_systemTrayIcon; }
    QTimer *blinkTimerForTesting() { return &m_blinkTimer; }
    QString websiteUrlForTesting() const { return m_websiteUrl; }

public slots:
    void updateWebsiteUrl(const QString &newWebsiteUrl);
    void setServerName(const QString &serverName);

protected:
    void notify(Message type, const QString &title, const QString &message, int timerMsec) override;

private:
    void setTrayState(Vpn::ConnectionState state);
    void setTrayIcon(const QString &iconFileName);
    void startBlinking();
    void stopBlinking();
    void onBlinkTick();
    void onTrayActivated(QSystemTrayIcon::ActivationReason reason);
    void setMenuTexts();

    QMenu m_menu;
    QSystemTrayIcon m_systemTrayIcon;

    QAction *m_trayActionServerName = nullptr;
    QAction *m_trayActionShow = nullptr;
    QAction *m_trayActionConnect = nullptr;
    QAction *m_trayActionDisconnect = nullptr;
    QAction *m_trayActionVisitWebsite = nullptr;
    QAction *m_trayActionQuit = nullptr;

    QString m_serverName;
    const QString m_trayActiveIcon = QStringLiteral("active.png");
    const QString m_trayDefaultIcon = QStringLiteral("default.png");
    const QString m_trayErrorIcon = QStringLiteral("error.png");

    QTimer m_blinkTimer;
    bool m_blinkState = false;
    QString m_websiteUrl;
};
