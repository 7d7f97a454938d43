/*
 * Runs the real client inside a test program and drives it as a user would. run() prepares a home,
 * a socket folder and keyring entries of its own, starts the client through a PageBench, hands
 * control to the test object, then takes it all down. In between, the test moves by
 * PageController's signals, finds items by objectName, and sends mouse and key events to the
 * window. Connection states and traffic are raised as signals of the client's VpnConnection. Most
 * helpers look the window and page up afresh and wait with a time limit, so a failure comes back
 * as null, false or empty text.
 */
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
#include "systemcontroller.h"
#include "vpnconnection.h"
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
#include <QTimer>

#include <sys/stat.h>

namespace {

// The bench between start() and stop(). Not owned: the bench itself lives on run()'s stack.
PageBench *currentBench = nullptr;

// Limits one wait, not one helper: answerQuestion() chains several and can take a multiple of this
// before it gives up.
constexpr int pageWaitMs = 5000;

// The leading slash makes a suffix match cover the whole file name: PageHome gives
// "/Pages2/PageHome.qml".
QString pagePath(const QString &pageName)
{
    return QStringLiteral("/Pages2/%1.qml").arg(pageName);
}

QQuickItem *stackView(QObject *root)
{
    return PageBench::find(root, QStringLiteral("tabBarStackView"));
}

// Depth first, a parent before its descendants, so the first entry found is the outermost match on
// the first branch that has one.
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
            // An item is often both object child and visual child of the same parent; without this
            // check its whole branch would be collected twice.
            if (!children.contains(child))
                children.append(child);
        }
    }
    for (QObject *child : std::as_const(children))
        collect(child, objectName, found);
}

// isVisible() already takes hidden ancestors into account, while opacity() is the item's own.
// Position is not looked at, so an item scrolled out of view still counts as shown.
bool shownOnScreen(const QQuickItem *item)
{
    return item->isVisible() && item->opacity() > 0 && item->width() > 0 && item->height() > 0;
}

} // namespace

// Valid only between start() and stop().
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

// The first root object the engine loaded, or null while nothing is loaded or when that object is
// no window.
QQuickWindow *PageBench::window() const
{
    const QList<QObject *> roots = engine()->rootObjects();
    return roots.isEmpty() ? nullptr : qobject_cast<QQuickWindow *>(roots.first());
}

// The enum key doubles as the page's file name, which is how the arrival is recognised. Home and
// settings have signals of their own. Null if the page has not settled in time.
QQuickItem *PageBench::goToPage(PageLoader::PageEnum page)
{
    const QString name = QString::fromLatin1(QMetaEnum::fromType<PageLoader::PageEnum>().valueToKey(page));
    if (page == PageLoader::PageHome)
        emit pages()->goToPageHome();
    else if (page == PageLoader::PageSettings)
        emit pages()->goToPageSettings();
    else
        emit pages()->goToPage(page, false);
    return waitForPage(name);
}

QQuickItem *PageBench::waitForPage(const QString &pageName) const
{
    // The stack takes no input while a transition runs, and a page moves the focus once
    // it has shown for a moment: both are over before the test clicks or types.
    const bool settled = QTest::qWaitFor(
        [&] {
            QQuickItem *page = currentPage();
            // showsPage() has to come first: it is false without a stack or a current page, so
            // neither pointer is null in what follows.
            if (!showsPage(pageName) || stackView(window())->property("busy").toBool())
                return false;
            // Direct children only, so that a timer deeper in the page is not mistaken for the
            // page's own. A page without the timer counts as settled.
            auto *focusTimer = page->findChild<QObject *>(QStringLiteral("pageFocusTimer"), Qt::FindDirectChildrenOnly);
            return !focusTimer || !focusTimer->property("running").toBool();
        },
        pageWaitMs);
    if (!settled)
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

// Relies on a page's objectName ending with the path of its QML file.
bool PageBench::showsPage(const QString &pageName) const
{
    const QQuickItem *page = currentPage();
    return page && page->objectName().endsWith(pagePath(pageName));
}

// Empties the stack first, so pages left by an earlier test do not stay beneath the new one.
QQuickItem *PageBench::startFrom(PageLoader::PageEnum page)
{
    QQuickItem *stack = stackView(window());
    if (!stack || !QMetaObject::invokeMethod(stack, "clear"))
        return nullptr;
    return goToPage(page);
}

// Handles only the events already pending; a caller that needs the page settled follows with
// waitForPage().
void PageBench::goToStartPage()
{
    emit pages()->goToStartPage();
    QCoreApplication::processEvents();
}

// With visibleOnly, hidden matches are passed over, which matters where several items share one
// objectName.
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

// True means the click was sent, not that the item took it: whatever lies on top at that point
// gets it. An item of 100 by 40 at scene position (20, 10) is clicked at (70, 30).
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

// A banner that does not exist counts as closed. When the wait runs out the caller goes on
// regardless.
void PageBench::closeBanners() const
{
    static const char *const names[] = {"notificationBanner", "errorBanner"};
    for (const char *name : names) {
        if (QObject *popup = banner(QLatin1String(name)))
            QMetaObject::invokeMethod(popup, "close");
    }
    // A closing popup still takes the clicks on its place until its exit transition ends.
    (void)QTest::qWaitFor([&] {
        for (const char *name : names) {
            QObject *popup = banner(QLatin1String(name));
            if (popup && popup->property("visible").toBool())
                return false;
        }
        return true;
    }, pageWaitMs);
}

void PageBench::drawOnce() const
{
    QQuickWindow *shown = window();
    if (!shown)
        return;
    // The spy must exist before the frame is asked for, or a quick frame would be missed. An idle
    // window draws nothing by itself, so without update() the wait could run to its limit.
    QSignalSpy drawn(shown, &QQuickWindow::frameSwapped);
    shown->update();
    drawn.wait(pageWaitMs);
}

bool PageBench::clickShown(QQuickItem *item) const
{
    if (!item)
        return false;
    closeBanners();
    // Rows that just appeared take their places when the window lays out its next frame.
    drawOnce();
    // The page body (FlickableType) scrolls an item into view on request.
    for (QQuickItem *body = item->parentItem(); body; body = body->parentItem()) {
        // Parameters of a QML function are QVariant in the meta-object, hence this exact
        // signature. Only the nearest ancestor that has the method is asked to scroll.
        if (body->metaObject()->indexOfMethod("ensureVisible(QVariant)") >= 0) {
            QMetaObject::invokeMethod(body, "ensureVisible", Q_ARG(QVariant, QVariant::fromValue(item)));
            drawOnce();
            break;
        }
    }
    QCoreApplication::processEvents();
    return click(item);
}

// The state property alone is not enough, as the panel may still be sliding. In a drawer 600 high
// with an expandedHeight of 400 the panel rests at y = 200, and anything within half a pixel of
// that is accepted.
bool PageBench::waitForDrawer(QQuickItem *drawer, bool open)
{
    QQuickItem *panel = drawer ? find(drawer, QStringLiteral("drawerPanel")) : nullptr;
    if (!panel)
        return false;
    return QTest::qWaitFor(
        [&] {
            const char *state = open ? "isExpanded" : "isCollapsed";
            const char *height = open ? "expandedHeight" : "collapsedHeight";
            const qreal restingY = drawer->height() - drawer->property(height).toReal();
            return drawer->property(state).toBool() && qAbs(panel->y() - restingY) < 0.5;
        },
        pageWaitMs);
}

// Returns the question's header, so the caller can check which question was answered; empty if the
// drawer did not open, the button did not appear or the drawer did not close.
QString PageBench::answerQuestion(bool yes) const
{
    QQuickItem *drawer = find(QStringLiteral("questionDrawer"));
    if (!waitForDrawer(drawer, true))
        return {};
    const QString buttonName = yes ? QStringLiteral("yesButton") : QStringLiteral("noButton");
    QQuickItem *button = nullptr;
    // The drawer's content is loaded apart from the drawer.
    if (!QTest::qWaitFor([&] { return (button = find(drawer, buttonName, true)) != nullptr; }, pageWaitMs))
        return {};
    // Read while the question is still open; the answer may change what the drawer holds.
    const QString header = drawer->property("headerText").toString();
    // The next click must not land on the drawer going down.
    if (!clickShown(button) || !waitForDrawer(drawer, false))
        return {};
    return header;
}

// Texts of the visible Text items, a parent's before its children's. Only visual children are
// followed.
QStringList PageBench::textsOf(QQuickItem *item)
{
    QStringList texts;
    if (!item)
        return texts;
    if (item->isVisible() && item->inherits("QQuickText"))
        texts << item->property("text").toString();
    const QList<QQuickItem *> children = item->childItems();
    for (QQuickItem *child : children)
        texts << textsOf(child);
    return texts;
}

// The first argument of each recorded emission, in order; a signal without arguments yields an
// empty string.
QStringList PageBench::textsCaught(const QSignalSpy &spy)
{
    QStringList texts;
    for (const QList<QVariant> &arguments : spy)
        texts << arguments.value(0).toString();
    return texts;
}

// Returns at once; the answer is given later from the event loop, when the dialog shows. Call it
// before the step that opens the dialog and read the request afterwards: opened stays false if no
// dialog appeared in time. An empty file name cancels the dialog.
std::shared_ptr<PageBench::FileDialogRequest> PageBench::answerFileDialog(const QString &file) const
{
    auto request = std::make_shared<FileDialogRequest>();
    QQuickWindow *shown = window();
    QObject *dialog = shown ? shown->findChild<QObject *>(QLatin1String(SystemController::fileDialogName)) : nullptr;
    if (!dialog)
        return request;
    // Child of the dialog, so it cannot outlive what it watches. The lambda's copy of the shared
    // pointer keeps the request alive even if the caller drops it.
    auto *watch = new QTimer(dialog);
    watch->setInterval(10);
    const QDeadlineTimer deadline(pageWaitMs);
    QObject::connect(watch, &QTimer::timeout, dialog, [=] {
        if (deadline.hasExpired()) {
            watch->deleteLater();
            return;
        }
        if (!dialog->property("visible").toBool())
            return;
        // Stopped at once because deleteLater() waits for the event loop, and another tick could
        // answer the dialog a second time.
        watch->stop();
        watch->deleteLater();
        request->opened = true;
        request->acceptLabel = dialog->property("acceptLabel").toString();
        request->nameFilters = dialog->property("nameFilters").toStringList();
        request->defaultSuffix = dialog->property("defaultSuffix").toString();
        request->saveMode = dialog->property("isSaveMode").toBool();
        // What the program proposed, read before the test's own choice replaces it below.
        request->selectedFile = dialog->property("selectedFile").toUrl();
        if (file.isEmpty()) {
            QMetaObject::invokeMethod(dialog, "reject");
            return;
        }
        // The dialog's accept() takes the selection as it stands.
        dialog->setProperty("selectedFile", QUrl::fromLocalFile(file));
        QMetaObject::invokeMethod(dialog, "accept");
    });
    watch->start();
    return request;
}

bool PageBench::typeInto(QQuickItem *field, const QString &text) const
{
    if (!field || !field->window())
        return false;
    field->forceActiveFocus();
    // Setting a property the item lacks would only create a dynamic one, so the old text is
    // cleared just where "text" exists.
    if (field->property("text").isValid())
        field->setProperty("text", QString());
    // The window overload of keyClicks is missing here; text goes in character by character.
    for (const QChar character : text) {
        // Qt's key codes for ASCII letters and digits equal the upper-case character: 'a' gives
        // 0x41, Key_A, and '7' gives 0x37, Key_7. Other characters go as Key_unknown and are
        // carried by the event's text alone.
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

// One folder for each test program, so equal screenshot names in two programs do not overwrite
// each other.
QString PageBench::artefactFolder() const
{
    return QStringLiteral(PAGEBENCH_ARTEFACTS "/") + QFileInfo(QCoreApplication::applicationFilePath()).baseName();
}

QImage PageBench::screenshot(const QString &name) const
{
    QQuickWindow *shown = window();
    if (!shown)
        return {};
    // The picture is kept once it has stayed the same for a few of the waits' rounds
    // (longer than an animation's step): a switch or a drawer that was just moved has
    // finished its animation by then.
    QImage image = shown->grabWindow();
    // Counts equal grabs in a row. Pictures A, B, B, B, B give 0, 1, 2, 3 and end the wait; any
    // change starts again from 0. If the window never rests, the last grab is kept.
    int unchanged = 0;
    (void)QTest::qWaitFor(
        [&] {
            const QImage next = shown->grabWindow();
            unchanged = next == image ? unchanged + 1 : 0;
            image = next;
            return unchanged >= 3;
        },
        pageWaitMs);
    QDir().mkpath(artefactFolder());
    image.save(artefactFolder() + QLatin1Char('/') + name + QStringLiteral(".png"));
    return image;
}

// The settings are written first, since resetModel() is what brings the model in line with them.
// An index outside the rows, such as -1, leaves the default server unset by this call.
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

// True once ConnectionController has announced a change. Which state it announced is not compared,
// so a test that cares checks the controller itself.
bool PageBench::reportConnectionState(Vpn::ConnectionState state) const
{
    VpnConnection *vpn = m_app->vpnConnectionForTesting();
    auto *connection = published<ConnectionController>("ConnectionController");
    if (!vpn || !connection)
        return false;
    QSignalSpy taken(connection, &ConnectionController::connectionStateChanged);
    // Queued, so the signal is emitted from the thread the VpnConnection lives in; the spy above
    // is already listening by then.
    QMetaObject::invokeMethod(
        vpn, [vpn, state] { emit vpn->connectionStateChanged(state); }, Qt::QueuedConnection);
    if (!taken.wait(pageWaitMs))
        return false;
    QCoreApplication::processEvents();
    return true;
}

// Emitted directly from the calling thread, and needs the client's VpnConnection to exist.
void PageBench::reportTraffic(quint64 receivedBytes, quint64 sentBytes) const
{
    emit m_app->vpnConnectionForTesting()->bytesChanged(receivedBytes, sentBytes);
    QCoreApplication::processEvents();
}

// A reported connection has no tunnel behind it. Call this before reportConnected(), so that
// liveness checks, the check after connecting and the telemetry prompt do not disturb the test.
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

// Returns at once when nothing is connected or in progress, rather than waiting for a change that
// may not come.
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

// "opened" turns true only when the enter transition is over, so a banner still appearing gives an
// empty string, as a missing one does.
QString PageBench::openBannerText(const QString &name) const
{
    QObject *popup = banner(name);
    return popup && popup->property("opened").toBool() ? popup->property("text").toString() : QString();
}

// The order follows the program's start: the recording service, types, names, fonts and command
// line all come before init(). Neither the application nor the home is owned here; both must
// outlive the bench.
bool PageBench::start(VelmorinApplication *app, const QString &home)
{
    m_app = app;
    m_home = home;
    currentBench = this;
    if (!serveRecordingService(m_home, m_service, m_host))
        return false;
    // What the program's start-up does after it found no running client.
    m_app->registerTypes();
    // Qt derives default settings and data locations from these two names, so they are set before
    // init().
    QCoreApplication::setApplicationName(QStringLiteral("Velmorin by QELV"));
    QCoreApplication::setOrganizationName(QStringLiteral("QELV"));
    m_app->loadFonts();
    if (!m_app->parseCommands())
        return false;
    m_app->init();
    QQuickWindow *shown = window();
    if (!shown)
        return false;
    // Two waits in turn: first until the client shows its window, then until the window system has
    // exposed it and it can take input.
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

// Takes a factory rather than a test object because the test may only be built once the client
// runs. Returns qExec's result, or 1 if the surroundings or the client could not be set up.
int run(int argc, char **argv, QObject *(*makeTest)())
{
    // This process's client keeps its settings, keyring entries and sockets apart from
    // every other test's.
    testsupport::TemporaryHome home;
    QTemporaryDir sockets;
    if (!home.isValid() || !sockets.isValid())
        return 1;
    ::chmod(QFile::encodeName(sockets.path()).constData(), 01777);
    // On Unix Qt takes its temporary folder from TMPDIR, and local sockets with plain names are
    // created there. The folder has the usual mode of /tmp, open to other users with the sticky
    // bit.
    qputenv("TMPDIR", QFile::encodeName(sockets.path()));
    const QString programName = QFileInfo(QString::fromLocal8Bit(argv[0])).baseName();
    testsupport::useOwnSettingsKeyring(programName);

    // Stays 1 unless the test runs. The inner scope destroys the bench and the application while
    // the home and socket folders still exist.
    int result = 1;
    {
        // The client sees only the program name; the test options go to qExec and would otherwise
        // reach parseCommands(). The count is a variable because QCoreApplication keeps a
        // reference to it.
        int appArgc = 1;
        char *appArgv[] = {argv[0], nullptr};
        VelmorinApplication app(appArgc, appArgv);
        PageBench bench;
        if (!bench.start(&app, home.path())) {
            qWarning("The client did not start on the page bench");
        } else {
            QObject *test = makeTest();
            result = QTest::qExec(test, argc, argv);
            // Deleted while the client is still alive, as the test may hold objects that refer to
            // it.
            delete test;
        }
        bench.stop();
        // The keyring is reached through the application's event loop.
        testsupport::removeSettingsKeyringEntries();
    }
    return result;
}

} // namespace pagebench
