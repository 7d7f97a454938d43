/*
 * Carries requests between the C++ side and the pages mainly as signals, holding only a few
 * counters and flags itself. Calls to busyOn and busyOff must pair up, with a timer as the
 * fallback when they don't. The drawer depth is shared between the drawers, which report opening
 * and closing, and the key handler, which uses it to choose between closing a drawer and passing
 * Escape on. Error codes arrive through one overload of showErrorMessage and leave as text through
 * the other.
 */
#include "pagecontroller.h"

#include "logger.h"
#include "serversmodel.h"
#include "settings.h"

#include <QCoreApplication>
#include <QMetaEnum>
#include <QTimer>

#include <algorithm>

namespace {

Logger logger("PageController");

constexpr int busyWatchdogMs = 30000;
constexpr char pagesFolder[] = "qrc:/ui/qml/Pages2/";
constexpr unsigned int navigationBarWithServers = 0xFF1C1D21;
constexpr unsigned int navigationBarWithoutServers = 0xFF0E0E11;

} // namespace

PageController::PageController(std::shared_ptr<ServersModel> serversModel, std::shared_ptr<Settings> settings,
                               QObject *parent)
    : QObject(parent), m_serversModel(std::move(serversModel)), m_settings(std::move(settings))
{
    // The overload has to be named because the signal exists for codes and for text. The slot
    // emits the text one, so it does not trigger itself again.
    connect(this, qOverload<qelv::ErrorCode>(&PageController::showErrorMessage), this,
            &PageController::onShowErrorMessage);
}

void PageController::notifyServersLoaded()
{
    emit showServersAddedBanner(1);
}

bool PageController::isStartPageVisible()
{
    if (m_serversModel->getServersCount() == 0)
        return true;
    // Not a pure query: when servers exist but none is the default, the first becomes it.
    if (m_serversModel->getDefaultServerIndex() < 0)
        m_serversModel->setDefaultServerIndex(0);
    return false;
}

QString PageController::getPagePath(PageLoader::PageEnum page) const
{
    // The enum key is the file name, so PageHome gives "qrc:/ui/qml/Pages2/PageHome.qml".
    const char *key = QMetaEnum::fromType<PageLoader::PageEnum>().valueToKey(page);
    return QLatin1String(pagesFolder) + QLatin1String(key) + QLatin1String(".qml");
}

void PageController::busyOn()
{
    ++m_busyRefCount;
    if (!m_busyWatchdog) {
        m_busyWatchdog = new QTimer(this);
        m_busyWatchdog->setSingleShot(true);
        m_busyWatchdog->setInterval(busyWatchdogMs);
        connect(m_busyWatchdog, &QTimer::timeout, this, &PageController::onBusyWatchdogTimeout);
    }
    // Restarts a running timer, so the 30 seconds count from the latest busyOn, not the first.
    m_busyWatchdog->start();
    if (m_busyRefCount == 1)
        emit showBusyIndicator(true);
}

void PageController::busyOff()
{
    if (m_busyRefCount < 0)
        return;
    // The count stops at zero, so a busyOff that comes after the watchdog has reset it cannot make
    // it negative and upset the next busyOn.
    if (m_busyRefCount > 0)
        --m_busyRefCount;
    if (m_busyRefCount == 0) {
        if (m_busyWatchdog)
            m_busyWatchdog->stop();
        emit showBusyIndicator(false);
    }
}

void PageController::onBusyWatchdogTimeout()
{
    if (m_busyRefCount == 0)
        return;
    logger.warning() << "[BUSY] watchdog released a stuck busy indicator, refs:" << m_busyRefCount;
    m_busyRefCount = 0;
    emit showBusyIndicator(false);
}

void PageController::closeWindow()
{
    emit hideMainWindow();
}

void PageController::hideWindow()
{
    // The page stack's last page has nothing to go back to on this platform.
}

void PageController::keyPressEvent(Qt::Key key)
{
    if (key != Qt::Key_Escape && key != Qt::Key_Back)
        return;
    if (m_drawerDepth == 0) {
        emit escapePressed();
        return;
    }
    // The top drawer closes itself and lowers the depth from its closing handler; that
    // and this are one closing, so the depth drops once, and only after every drawer
    // has compared its index with the depth of this key press.
    m_closingTopDrawer = true;
    emit closeTopDrawer();
    m_closingTopDrawer = false;
    decrementDrawerDepth();
}

unsigned int PageController::getInitialPageNavigationBarColor() const
{
    return m_serversModel->getServersCount() > 0 ? navigationBarWithServers : navigationBarWithoutServers;
}

void PageController::updateNavigationBarColor(int color)
{
    Q_UNUSED(color) // the window has no navigation bar on this platform
}

void PageController::showOnStartup()
{
    if (m_settings->isStartMinimized())
        emit hideMainWindow();
    else
        emit raiseMainWindow();
}

bool PageController::isTriggeredByConnectButton() const
{
    return m_triggeredByConnectButton;
}

void PageController::setTriggeredByConnectButton(bool trigger)
{
    m_triggeredByConnectButton = trigger;
}

void PageController::closeApplication()
{
    QCoreApplication::quit();
}

void PageController::setDrawerDepth(int depth)
{
    if (depth >= 0)
        m_drawerDepth = depth;
}

int PageController::getDrawerDepth() const
{
    return m_drawerDepth;
}

int PageController::incrementDrawerDepth()
{
    return ++m_drawerDepth;
}

int PageController::decrementDrawerDepth()
{
    // The caller gets the depth to come while the stored one holds still: with two drawers open,
    // the closing handler is told 1, m_drawerDepth stays 2, and keyPressEvent then lowers it to 1.
    if (m_closingTopDrawer)
        return std::max(m_drawerDepth - 1, 0);
    m_drawerDepth = std::max(m_drawerDepth - 1, 0);
    return m_drawerDepth;
}

void PageController::onShowErrorMessage(qelv::ErrorCode errorCode)
{
    const QString text = qelv::errorString(errorCode);
    // Drops the text up to the first full stop followed by a space, since the linked code takes
    // its place; a text without one is kept whole.
    const qsizetype separator = text.indexOf(QLatin1String(". "));
    const QString rest = separator < 0 ? text : text.mid(separator + 1);

    const int code = static_cast<int>(errorCode);
    const QString key = QString::fromLatin1(QMetaEnum::fromType<qelv::ErrorCode>().valueToKey(errorCode)).toLower();
    const QString link = QStringLiteral("troubleshooting/error-codes/#error-%1-%2").arg(code).arg(key);

    // One arg call with three values fills the places in a single pass, so a percent sign in the
    // error text is not taken for a placeholder.
    emit showErrorMessage(
        QStringLiteral("<a href=\"%1\" style=\"color: #FBB26A;\">ErrorCode: %2</a>. %3").arg(link, QString::number(code), rest));
}
