/*
 * Mirrors the connection state in a tray icon and its menu, and turns clicks into signals or, for
 * the website and quit entries, acts at once. The constructor builds the menu, fills in its texts
 * and applies the Disconnected look before the icon is shown. From then on each state goes through
 * setTrayState, which sets a steady icon or starts the blink timer. The menu owns its actions, so
 * the pointers to them hold as long as m_menu lives.
 */
#include "systemtraynotificationhandler.h"

#include "buildconstants.h"

#include <QAction>
#include <QCoreApplication>
#include <QDebug>
#include <QDesktopServices>
#include <QIcon>
#include <QPixmap>
#include <QUrl>

namespace {

const QString trayImagePattern = QStringLiteral(":/images/tray/%1");
constexpr int trayImageSize = 128;

} // namespace

SystemTrayNotificationHandler::SystemTrayNotificationHandler(QObject *parent)
    : NotificationHandler(parent),
      m_systemTrayIcon(parent),
      m_websiteUrl(QString::fromUtf8(qelv::build::siteUrl))
{
    connect(&m_systemTrayIcon, &QSystemTrayIcon::activated, this, &SystemTrayNotificationHandler::onTrayActivated);

    // A label, not a command: it stays disabled, and hidden until a Connected state arrives with a
    // server name set.
    m_trayActionServerName = m_menu.addAction(QString());
    m_trayActionServerName->setEnabled(false);
    m_trayActionServerName->setVisible(false);
    m_menu.addSeparator();
    m_trayActionShow = m_menu.addAction(QString(), this, [this] { emit raiseRequested(); });
    m_menu.addSeparator();
    m_trayActionConnect = m_menu.addAction(QString(), this, [this] { emit connectRequested(); });
    m_trayActionDisconnect = m_menu.addAction(QString(), this, [this] { emit disconnectRequested(); });
    m_menu.addSeparator();
    // m_websiteUrl is read at the click, so an address set later by updateWebsiteUrl needs no
    // change to the menu.
    m_trayActionVisitWebsite =
        m_menu.addAction(QString(), this, [this] { QDesktopServices::openUrl(QUrl(m_websiteUrl)); });
    m_trayActionQuit = m_menu.addAction(QString(), this, [] { QCoreApplication::quit(); });
    // Must follow the last addAction, since it uses the action pointers without a null check.
    setMenuTexts();

    m_blinkTimer.setInterval(blinkIntervalMsecs);
    connect(&m_blinkTimer, &QTimer::timeout, this, &SystemTrayNotificationHandler::onBlinkTick);
    // The icon does not own the menu. m_menu is declared before m_systemTrayIcon and so is
    // destroyed after it.
    m_systemTrayIcon.setContextMenu(&m_menu);

    setTrayState(Vpn::Disconnected);
    // Shown once it has its image, so the tray never gets an empty one.
    m_systemTrayIcon.show();
}

SystemTrayNotificationHandler::~SystemTrayNotificationHandler()
{
    m_blinkTimer.stop();
}

void SystemTrayNotificationHandler::setMenuTexts()
{
    const QString application = QString::fromUtf8(qelv::build::applicationName);
    m_trayActionShow->setText(tr("Show") + QLatin1Char(' ') + application);
    m_trayActionConnect->setText(tr("Connect"));
    m_trayActionDisconnect->setText(tr("Disconnect"));
    m_trayActionVisitWebsite->setText(tr("Visit Website"));
    m_trayActionQuit->setText(tr("Quit") + QLatin1Char(' ') + application);
}

void SystemTrayNotificationHandler::setConnectionState(Vpn::ConnectionState state)
{
    setTrayState(state);
    NotificationHandler::setConnectionState(state);
}

void SystemTrayNotificationHandler::onTranslationsUpdated()
{
    setMenuTexts();
}

void SystemTrayNotificationHandler::updateWebsiteUrl(const QString &newWebsiteUrl)
{
    qDebug() << "Updated website URL:" << newWebsiteUrl;
    m_websiteUrl = newWebsiteUrl;
}

void SystemTrayNotificationHandler::setServerName(const QString &serverName)
{
    m_serverName = serverName;
    // While the entry is hidden the name is only kept; the next Connected state puts it into the
    // menu.
    if (m_trayActionServerName->isVisible())
        m_trayActionServerName->setText(serverName);
}

void SystemTrayNotificationHandler::notify(Message type, const QString &title, const QString &message, int timerMsec)
{
    Q_UNUSED(type)
    m_systemTrayIcon.showMessage(title, message, QIcon(QPixmap(trayImagePattern.arg(m_trayActiveIcon))), timerMsec);
}

void SystemTrayNotificationHandler::setTrayState(Vpn::ConnectionState state)
{
    // In each case exactly one of connect and disconnect is enabled. A steady state stops the
    // timer, or its next tick would overwrite the icon. Only Disconnected hides the server name,
    // so it stays in view through a Reconnecting.
    switch (state) {
    case Vpn::Disconnected:
        stopBlinking();
        setTrayIcon(m_trayDefaultIcon);
        m_trayActionConnect->setEnabled(true);
        m_trayActionDisconnect->setEnabled(false);
        m_trayActionServerName->setVisible(false);
        break;
    case Vpn::Connected:
        stopBlinking();
        setTrayIcon(m_trayActiveIcon);
        m_trayActionConnect->setEnabled(false);
        m_trayActionDisconnect->setEnabled(true);
        if (!m_serverName.isEmpty()) {
            m_trayActionServerName->setText(m_serverName);
            m_trayActionServerName->setVisible(true);
        }
        break;
    case Vpn::Error:
        stopBlinking();
        setTrayIcon(m_trayErrorIcon);
        m_trayActionConnect->setEnabled(true);
        m_trayActionDisconnect->setEnabled(false);
        break;
    case Vpn::Preparing:
    case Vpn::Connecting:
    case Vpn::Disconnecting:
    case Vpn::Reconnecting:
        startBlinking();
        m_trayActionConnect->setEnabled(false);
        m_trayActionDisconnect->setEnabled(true);
        break;
    case Vpn::Unknown:
        stopBlinking();
        setTrayIcon(m_trayDefaultIcon);
        m_trayActionConnect->setEnabled(false);
        m_trayActionDisconnect->setEnabled(true);
        break;
    }
}

// Stretches the image to 128 by 128 whatever its proportions: one of 64 by 32 grows twice in width
// and four times in height.
void SystemTrayNotificationHandler::setTrayIcon(const QString &iconFileName)
{
    // An image that does not load leaves an empty icon.
    const QPixmap pixmap = QPixmap(trayImagePattern.arg(iconFileName))
                               .scaled(trayImageSize, trayImageSize, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    m_systemTrayIcon.setIcon(QIcon(pixmap));
}

// Starting a running QTimer restarts its interval, so without the check states arriving less than
// 500 ms apart would keep putting off the tick.
void SystemTrayNotificationHandler::startBlinking()
{
    // A blink under way goes on undisturbed.
    if (m_blinkTimer.isActive())
        return;
    // The first tick flips this to true: active image at 500 ms, default at 1000 ms. Until then
    // the previous icon stays.
    m_blinkState = false;
    m_blinkTimer.start();
}

void SystemTrayNotificationHandler::stopBlinking()
{
    m_blinkTimer.stop();
}

void SystemTrayNotificationHandler::onBlinkTick()
{
    m_blinkState = !m_blinkState;
    setTrayIcon(m_blinkState ? m_trayActiveIcon : m_trayDefaultIcon);
}

void SystemTrayNotificationHandler::onTrayActivated(QSystemTrayIcon::ActivationReason reason)
{
    // Trigger is a plain click. Context is passed over, since it asks for the menu.
    if (reason == QSystemTrayIcon::DoubleClick || reason == QSystemTrayIcon::Trigger)
        emit raiseRequested();
}
