#include "pagebench.h"

#include "connectioncontroller.h"
#include "corecontroller.h"
#include "ipcendpoints.h"
#include "pagecontroller.h"
#include "serversmodel.h"
#include "servicesocket.h"
#include "settings.h"
#include "settingscontroller.h"
#include "settingskeyring.h"
#include "testsupport.h"
#include "velmorinapplication.h"
#include "vpnconnection.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

namespace {

PageBench *currentBench = nullptr;

constexpr int pageWaitMs = 5000;

QString pagePath(const QString &pageName)
{
    return QStringLiteral("/Pages2/%1.qml").arg(pageName);
}

QQuickItem *stackView(QObject *root)
{
    return PageBench::find(root, QStringLiteral("tabBarStackView"));
}

void collect(QObject *under, const QString &objectName, QList<QQuickItem *> &found)
{
    if (!under)
        return;
    auto *item = qobject_cast<QQuickItem *>(under);
    if (item && item->objectName() == objectName)
        found.append(item);
    // Visual children are what a page shows; object children also hold delegates'
    // owners and popups' content items.
    QList<QObject *> children = under->children();
    if (item) {
        const QList<QQuickItem *> visual = item->childItems();
        for (QQuickItem *child : visual) {
            if (!children.contains(child))
                children.append(child);
        }
    }
    for (QObject *child : std::as_const(children))
        collect(child, objectName, found);
}

bool shownOnScreen(const QQuickItem *item)
{
    return item->isVisible() && item->opacity() > 0 && item->width() > 0 && item->height() > 0;
}

} // namespace

PageBench &PageBench::instance()
{
    Q_ASSERT(currentBench);
    return *currentBench;
}

CoreController *PageBench::core() const
{
    return m_app->coreControllerForTesting();
}

QQmlApplicationEngine *PageBench::engine() const
{
    return m_app->engineForTesting();
}

PageController *PageBench::pages() const
{
    return core()->pageController().data();
}

QQuickWindow *PageBench::window() const
{
    const QList<QObject *> roots = engine()->rootObjects();
    return roots.isEmpty() ? nullptr : qobject_cast<QQuickWindow *>(roots.first());
}

QQuickItem *PageBench::goToPage(PageLoader::PageEnum page)
{
    const QString name = QString::fromLatin1(QMetaEnum::fromType<PageLoader::PageEnum>().valueToKey(page));
    if (page == PageLoader::PageHome)
        emit pages()->goToPageHome();
    else if (page == PageLoader::PageSettings)
        emit pages()->goToPageSettings();
    else
        emit pages()->goToPage(page, false);
    QDeadlineTimer deadline(pageWaitMs);
    while (!showsPage(name) && !deadline.hasExpired())
        QTest::qWait(10);
    if (!showsPage(name))
        return nullptr;
    QQuickItem *shown = currentPage();
    // A pushed page settles its bindings and layouts before the test reads them.
    QCoreApplication::processEvents();
    return shown;
}

QQuickItem *PageBench::currentPage() const
{
    QQuickItem *stack = stackView(window());
    return stack ? stack->property("currentItem").value<QQuickItem *>() : nullptr;
}

bool PageBench::showsPage(const QString &pageName) const
{
    const QQuickItem *page = currentPage();
    return page && page->objectName().endsWith(pagePath(pageName));
}

void PageBench::goToStartPage()
{
    emit pages()->goToStartPage();
    QCoreApplication::processEvents();
}

QQuickItem *PageBench::find(QObject *under, const QString &objectName, bool visibleOnly)
{
    const QList<QQuickItem *> found = findAll(under, objectName);
    for (QQuickItem *item : found) {
        if (!visibleOnly || shownOnScreen(item))
            return item;
    }
    return nullptr;
}

QQuickItem *PageBench::find(const QString &objectName, bool visibleOnly) const
{
    QQuickWindow *shown = window();
    if (!shown)
        return nullptr;
    // Popups and drawers sit on the window's overlay, outside the content item's tree.
    QQuickItem *item = find(shown->contentItem(), objectName, visibleOnly);
    return item ? item : find(shown, objectName, visibleOnly);
}

QList<QQuickItem *> PageBench::findAll(QObject *under, const QString &objectName)
{
    QList<QQuickItem *> found;
    collect(under, objectName, found);
    return found;
}

bool PageBench::click(QQuickItem *item) const
{
    QQuickWindow *shown = window();
    if (!item || !shown || !item->window())
        return false;
    const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
    QTest::mouseClick(item->window(), Qt::LeftButton, Qt::NoModifier, centre.toPoint());
    QCoreApplication::processEvents();
    return true;
}

bool PageBench::typeInto(QQuickItem *field, const QString &text) const
{
    if (!field || !field->window())
        return false;
    field->forceActiveFocus();
    if (field->property("text").isValid())
        field->setProperty("text", QString());
    // The window overload of keyClicks is missing here; text goes in character by character.
    for (const QChar character : text) {
        const Qt::Key key = character.isLetterOrNumber() && character.unicode() < 0x80
                                ? Qt::Key(character.toUpper().unicode())
                                : Qt::Key_unknown;
        QTest::sendKeyEvent(QTest::Click, field->window(), key, QString(character), Qt::NoModifier);
    }
    QCoreApplication::processEvents();
    return true;
}

void PageBench::pressKey(int key) const
{
    if (QQuickWindow *shown = window())
        QTest::keyClick(shown, Qt::Key(key));
    QCoreApplication::processEvents();
}

QString PageBench::artefactFolder() const
{
    return QStringLiteral(PAGEBENCH_ARTEFACTS "/") + QFileInfo(QCoreApplication::applicationFilePath()).baseName();
}

QImage PageBench::screenshot(const QString &name) const
{
    QQuickWindow *shown = window();
    if (!shown)
        return {};
    const QImage image = shown->grabWindow();
    QDir().mkpath(artefactFolder());
    image.save(artefactFolder() + QLatin1Char('/') + name + QStringLiteral(".png"));
    return image;
}

void PageBench::storeServers(const QJsonArray &rows, int defaultIndex)
{
    const std::shared_ptr<Settings> &settings = m_app->settingsForTesting();
    settings->setServersArray(rows);
    auto *servers = published<ServersModel>("ServersModel");
    if (!servers)
        return;
    servers->resetModel();
    if (defaultIndex >= 0 && defaultIndex < rows.size())
        servers->setDefaultServerIndex(defaultIndex);
}

void PageBench::clearServers()
{
    storeServers(QJsonArray(), -1);
}

bool PageBench::reportConnectionState(Vpn::ConnectionState state) const
{
    VpnConnection *vpn = m_app->vpnConnectionForTesting();
    auto *connection = published<ConnectionController>("ConnectionController");
    if (!vpn || !connection)
        return false;
    QSignalSpy taken(connection, &ConnectionController::connectionStateChanged);
    QMetaObject::invokeMethod(
        vpn, [vpn, state] { emit vpn->connectionStateChanged(state); }, Qt::QueuedConnection);
    if (!taken.wait(pageWaitMs))
        return false;
    QCoreApplication::processEvents();
    return true;
}

void PageBench::reportTraffic(quint64 receivedBytes, quint64 sentBytes) const
{
    emit m_app->vpnConnectionForTesting()->bytesChanged(receivedBytes, sentBytes);
    QCoreApplication::processEvents();
}

void PageBench::quietReportedTunnels() const
{
    if (auto *connection = published<ConnectionController>("ConnectionController"))
        connection->setLivenessTargetsForTesting({});
    if (auto *settings = published<SettingsController>("SettingsController")) {
        settings->setPostConnectCheckEnabled(false);
        settings->setTelemetryPromptShown(true);
    }
}

void PageBench::reportConnected() const
{
    reportConnectionState(Vpn::Connecting);
    reportConnectionState(Vpn::Connected);
}

void PageBench::endConnection() const
{
    auto *connection = published<ConnectionController>("ConnectionController");
    if (connection && (connection->isConnected() || connection->isConnectionInProgress()))
        reportConnectionState(Vpn::Disconnected);
}

QObject *PageBench::banner(const QString &name) const
{
    QQuickWindow *shown = window();
    return shown ? shown->findChild<QObject *>(name) : nullptr;
}

QString PageBench::openBannerText(const QString &name) const
{
    QObject *popup = banner(name);
    return popup && popup->property("opened").toBool() ? popup->property("text").toString() : QString();
}

void PageBench::closeBanners() const
{
    for (const QString &name : {QStringLiteral("errorBanner"), QStringLiteral("notificationBanner")}) {
        if (QObject *popup = banner(name))
            QMetaObject::invokeMethod(popup, "close");
    }
}

bool PageBench::start(VelmorinApplication *app, const QString &home)
{
    m_app = app;
    m_home = home;
    currentBench = this;
    if (!serveRecordingService(m_home, m_service, m_host))
        return false;
    // What the program's start-up does after it found no running client.
    m_app->registerTypes();
    QCoreApplication::setApplicationName(QStringLiteral("Velmorin by QELV"));
    QCoreApplication::setOrganizationName(QStringLiteral("QELV"));
    m_app->loadFonts();
    if (!m_app->parseCommands())
        return false;
    m_app->init();
    QQuickWindow *shown = window();
    if (!shown)
        return false;
    QDeadlineTimer deadline(pageWaitMs);
    while (!shown->isVisible() && !deadline.hasExpired())
        QTest::qWait(10);
    return shown->isVisible() && QTest::qWaitForWindowExposed(shown);
}

void PageBench::stop()
{
    currentBench = nullptr;
}

namespace pagebench {

int run(int argc, char **argv, QObject *(*makeTest)())
{
    // This process's client keeps its settings, keyring entries and sockets apart from
    // every other test's.
    testsupport::TemporaryHome home;
    QTemporaryDir sockets;
    if (!home.isValid() || !sockets.isValid())
        return 1;
    ::chmod(QFile::encodeName(sockets.path()).constData(), 01777);
    qputenv("TMPDIR", QFile::encodeName(sockets.path()));
    const QString programName = QFileInfo(QString::fromLocal8Bit(argv[0])).baseName();
    testsupport::useOwnSettingsKeyring(programName);

    int result = 1;
    {
        int appArgc = 1;
        char *appArgv[] = {argv[0], nullptr};
        VelmorinApplication app(appArgc, appArgv);
        PageBench bench;
        if (!bench.start(&app, home.path())) {
            qWarning("The client did not start on the page bench");
        } else {
            QObject *test = makeTest();
            result = QTest::qExec(test, argc, argv);
            delete test;
        }
        bench.stop();
        // The keyring is reached through the application's event loop.
        testsupport::removeSettingsKeyringEntries();
    }
    return result;
}

} // namespace pagebench
