// The tray icon on a real tray: an X display of the test's own (Xvfb) with Debian's
// trayer as the tray host. The program starts them, then runs its cases in a child of
// itself on that display; what the tray host shows is read back from the screen.

#include "contextmarkingtranslator.h"
#include "openedurls.h"
#include "systemtraynotificationhandler.h"
#include "testsupport.h"
#include "virtualdisplay.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLabel>
#include <QMenu>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <memory>

namespace {

// Set in the child: the display (":N"), or why there is none.
constexpr char trayDisplayVariable[] = "VELMORIN_TRAY_TEST_DISPLAY";

// Blinking has no image of its own: lookColour() gives the idle colour for it, and
// menuFollowsTheState() checks the blink timer in its place.
enum class Look { Default, Active, Error, Blinking };

// One pixel, the centre, stands for the whole image. That is enough only while the tray images
// differ there, which initTestCase() checks before any case relies on it.
QRgb imageColour(const QString &file)
{
    const QImage image(QStringLiteral(":/images/tray/") + file);
    return image.pixel(image.width() / 2, image.height() / 2);
}

QRgb lookColour(Look look)
{
    switch (look) {
    case Look::Active:
        return imageColour(QStringLiteral("active.png"));
    case Look::Error:
        return imageColour(QStringLiteral("error.png"));
    default:
        return imageColour(QStringLiteral("default.png"));
    }
}

// The pixmap may come back smaller than the 64 x 64 asked for, so the centre is worked out from
// the real size. An icon without a pixmap gives 0.
QRgb iconColour(QSystemTrayIcon *tray)
{
    const QImage image = tray->icon().pixmap(64, 64).toImage();
    return image.isNull() ? 0 : image.pixel(image.width() / 2, image.height() / 2);
}

// The widget Qt embeds into the tray host (one per visible tray icon).
QWidget *trayWidget()
{
    QWidget *found = nullptr;
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        // The class is private to Qt Widgets, so it can only be known by its name at run time.
        if (qstrcmp(widget->metaObject()->className(), "QSystemTrayIconSys") == 0 && widget->isVisible()) {
            // Two visible icon widgets give null, just as none does. Callers that poll then go on
            // waiting until exactly one is left, instead of picking one by chance.
            if (found)
                return nullptr;
            found = widget;
        }
    }
    return found;
}

// The ids stay the hexadecimal text that xwininfo prints, since they are only compared with each
// other. A default-made value has an empty parent, which the polling code reads as "not there
// yet".
struct XWindow
{
    QString parent;
    QString root;
    QRect geometry;
};

// What the X server itself says of a window.
XWindow describeWindow(WId id)
{
    XWindow window;
    // Two runs of the tool are needed: the one with -children names the root and the parent, the
    // plain one gives the geometry. Text that does not match leaves the ids empty and the numbers
    // 0, so a failed look-up ends as an empty rectangle and not as an error.
    const QString tree = testsupport::toolOutput("xwininfo", {"-children", "-id", QString::number(id)});
    window.root = QRegularExpression("Root window id: (0x[0-9a-f]+)").match(tree).captured(1);
    window.parent = QRegularExpression("Parent window id: (0x[0-9a-f]+)").match(tree).captured(1);
    const QString info = testsupport::toolOutput("xwininfo", {"-id", QString::number(id)});
    // The label is matched with its case, so "Width" does not pick up the "Border width" line. A
    // line "Width: 48" gives 48; the minus sign is allowed for windows that begin left of or above
    // the screen.
    const auto number = [&info](const char *label) {
        return QRegularExpression(QString::fromLatin1(label) + ":\\s+(-?\\d+)").match(info).captured(1).toInt();
    };
    window.geometry = QRect(number("Absolute upper-left X"), number("Absolute upper-left Y"), number("Width"),
                            number("Height"));
    return window;
}

// The visible balloon's texts, empty when none shows.
QStringList balloonTexts()
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        // Also a private Qt class, known by name only. The search ends at the first visible
        // balloon.
        if (qstrcmp(widget->metaObject()->className(), "QBalloonTip") != 0 || !widget->isVisible())
            continue;
        QStringList texts;
        // Labels without text are left out, so that an empty list means no balloon text and
        // callers can poll on it.
        for (const QLabel *label : widget->findChildren<QLabel *>())
            if (!label->text().isEmpty())
                texts << label->text();
        return texts;
    }
    return {};
}

} // namespace

class TestSystemTrayNotificationHandler : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void idleIconInTheTrayHost();
    void menuFollowsTheState_data();
    void menuFollowsTheState();
    void blinksWhileConnecting();
    void connectionNotices_data();
    void connectionNotices();
    void clicksOnTheIcon_data();
    void clicksOnTheIcon();
    void menuEntries();
    void languageChangeRelabelsTheMenu();
    // Qt Test runs the slots in the order they are declared here, not defined below. This one has
    // to stay last, because it ends the application's event loop.
    void quitEndsTheEventLoop();

private:
    SystemTrayNotificationHandler *makeHandler();
    // Separators count as actions too, at 1, 3 and 6, which is why the indices below have gaps. An
    // entry added to the menu or moved in it shifts these numbers; menuFollowsTheState() checks
    // the layout. Needs a handler from makeHandler().
    QAction *entry(int index) const { return m_handler->trayIconForTesting()->contextMenu()->actions().at(index); }
    QAction *serverNameEntry() const { return entry(0); }
    QAction *showEntry() const { return entry(2); }
    QAction *connectEntry() const { return entry(4); }
    QAction *disconnectEntry() const { return entry(5); }
    QAction *websiteEntry() const { return entry(7); }
    QAction *quitEntry() const { return entry(8); }

    // Owns the handler of the running case; the pointers the cases hold are borrowed from it and
    // end with cleanup().
    std::unique_ptr<SystemTrayNotificationHandler> m_handler;
};

// A failure here keeps the cases from running, so what they all depend on is checked once, in this
// place.
void TestSystemTrayNotificationHandler::initTestCase()
{
    VELMORIN_REQUIRE_TOOL("Xvfb");
    VELMORIN_REQUIRE_TOOL("trayer");
    VELMORIN_REQUIRE_TOOL("xwininfo");
    const QString display = qEnvironmentVariable(trayDisplayVariable);
    // When the parent could not set up the desktop, the variable holds a reason such as "no
    // display: ..." in place of ":5". It does not begin with a colon, so the check fails and
    // prints that reason.
    QVERIFY2(display.startsWith(':'), qPrintable(display));
    QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
    // The tray host claims the tray once it is up.
    QTRY_VERIFY_WITH_TIMEOUT(QSystemTrayIcon::isSystemTrayAvailable(), 30000);
    // Three images that tell apart.
    QCOMPARE(QSet<QRgb>({lookColour(Look::Default), lookColour(Look::Active), lookColour(Look::Error)}).size(), 3);
}

// Runs after each case, also after one that returned early on a failed check. Without it the old
// icon would still be there when the next case looks for a single tray widget.
void TestSystemTrayNotificationHandler::cleanup()
{
    m_handler.reset();
}

SystemTrayNotificationHandler *TestSystemTrayNotificationHandler::makeHandler()
{
    // The factory makes the tray's handler on this platform.
    std::unique_ptr<NotificationHandler> made(NotificationHandler::create(nullptr));
    // The cast gives null for a handler of another type. Ownership leaves "made" only after the
    // cast has worked, so the object has exactly one owner either way: m_handler, or "made", which
    // deletes it on return.
    m_handler.reset(qobject_cast<SystemTrayNotificationHandler *>(made.get()));
    if (m_handler)
        made.release();
    return m_handler.get();
}

void TestSystemTrayNotificationHandler::idleIconInTheTrayHost()
{
    SystemTrayNotificationHandler *handler = makeHandler();
    QVERIFY(handler);
    QSignalSpy shown(handler, &NotificationHandler::notificationShown);
    QCOMPARE(NotificationHandler::instance, handler);
    QSystemTrayIcon *tray = handler->trayIconForTesting();
    QVERIFY(tray->isVisible());
    QCOMPARE(iconColour(tray), lookColour(Look::Default));

    // Embedded by the tray host: its window is no longer a child of the root. Qt makes the
    // widget anew when the tray changes, so it is looked up at each use.
    const auto embedded = [] {
        // Between two tray widgets there is nothing to ask the X server about; the empty result
        // makes the caller try again.
        QWidget *widget = trayWidget();
        return widget ? describeWindow(widget->winId()) : XWindow();
    };
    XWindow window;
    // The assignment is part of the polled condition, so each try asks the X server anew. The
    // empty parent is ruled out first, as it would also differ from a valid root id. A width above
    // 0 means there is an area to grab.
    QTRY_VERIFY_WITH_TIMEOUT(!(window = embedded()).parent.isEmpty() && window.parent != window.root
                                 && window.geometry.width() > 0,
                             20000);

    // What the screen shows there: the idle image, then the connected one.
    QDir().mkpath(VELMORIN_TEST_ARTEFACTS);
    const QString shot = QStringLiteral(VELMORIN_TEST_ARTEFACTS) + "/velmorin-tray.png";
    // Grabs the area from the screen and not from the widget, so the colour is what the tray host
    // really lets through. With no area or no image it gives 0, and the polling goes on.
    const auto screenCentre = [&] {
        const QRect area = embedded().geometry;
        if (area.isEmpty())
            return QRgb(0);
        const QImage image =
            QGuiApplication::primaryScreen()->grabWindow(0, area.x(), area.y(), area.width(), area.height()).toImage();
        // Written on each try, so after a timeout the file shows what was on the screen last.
        image.save(shot, "PNG");
        return image.isNull() ? QRgb(0) : image.pixel(image.width() / 2, image.height() / 2);
    };
    // The icon is painted some time after the embedding or the state change, so both colours are
    // waited for and not read once.
    QTRY_COMPARE_WITH_TIMEOUT(screenCentre(), lookColour(Look::Default), 20000);
    handler->setConnectionState(Vpn::Connected);
    QTRY_COMPARE_WITH_TIMEOUT(screenCentre(), lookColour(Look::Active), 20000);
    QVERIFY(QImage(shot).width() > 0);
    // Start-up told nothing; the connection did.
    QCOMPARE(shown.count(), 1);

    // Destroyed here and not left to cleanup(), to see that the handler clears the static pointer.
    // The later reset of an empty pointer does nothing.
    m_handler.reset();
    QCOMPARE(NotificationHandler::instance, nullptr);
}

void TestSystemTrayNotificationHandler::menuFollowsTheState_data()
{
    QTest::addColumn<QList<int>>("states"); // the last one is checked
    QTest::addColumn<QString>("serverName");
    QTest::addColumn<int>("look");
    QTest::addColumn<bool>("connectEnabled");
    QTest::addColumn<bool>("disconnectEnabled");
    QTest::addColumn<bool>("nameShown");
    QTest::addColumn<QString>("nameText");

    const QString name = QStringLiteral("Frankfurt 2");
    // The name text is expected empty although a server name was set: it reaches the menu entry
    // only with a connection.
    QTest::newRow("disconnected") << QList<int>{Vpn::Disconnected} << name << int(Look::Default) << true << false
                                  << false << QString();
    QTest::newRow("connected with a name: shown")
        << QList<int>{Vpn::Connected} << name << int(Look::Active) << false << true << true << name;
    QTest::newRow("connected without a name: stays hidden")
        << QList<int>{Vpn::Connected} << QString() << int(Look::Active) << false << true << false << QString();
    // The two states in turn matter here: an error alone, as in the next row, shows no name, but
    // one that follows a connection leaves the shown name in place.
    QTest::newRow("error after connected: the name stays")
        << QList<int>{Vpn::Connected, Vpn::Error} << name << int(Look::Error) << true << false << true << name;
    QTest::newRow("error from idle") << QList<int>{Vpn::Error} << name << int(Look::Error) << true << false << false
                                     << QString();
    // Hiding does not clear the entry. It is expected invisible while its text is still the name.
    QTest::newRow("disconnected after connected hides the name")
        << QList<int>{Vpn::Connected, Vpn::Disconnected} << name << int(Look::Default) << true << false << false
        << name;
    // Four rows, named after the enumerators, such as "Connecting blinks". In each of them the
    // change under way can be stopped but not started again: connect is off and disconnect is on.
    for (const int state : {Vpn::Preparing, Vpn::Connecting, Vpn::Disconnecting, Vpn::Reconnecting})
        QTest::addRow("%s blinks", QMetaEnum::fromType<Vpn::ConnectionState>().valueToKey(state))
            << QList<int>{state} << name << int(Look::Blinking) << false << true << false << QString();
    // Shares the idle image with the disconnected state but has the entries the other way round,
    // so the image alone does not tell which entry is enabled.
    QTest::newRow("unknown") << QList<int>{Vpn::Unknown} << name << int(Look::Default) << false << true << false
                             << QString();
}

void TestSystemTrayNotificationHandler::menuFollowsTheState()
{
    QFETCH(QList<int>, states);
    QFETCH(QString, serverName);
    QFETCH(int, look);
    QFETCH(bool, connectEnabled);
    QFETCH(bool, disconnectEnabled);
    QFETCH(bool, nameShown);
    QFETCH(QString, nameText);

    SystemTrayNotificationHandler *handler = makeHandler();
    // Set before the states, so that the name is already known when Connected puts it into the
    // menu.
    handler->setServerName(serverName);
    for (const int state : states)
        handler->setConnectionState(Vpn::ConnectionState(state));

    const QList<QAction *> actions = handler->trayIconForTesting()->contextMenu()->actions();
    // Comes before the entry helpers are used, since they index the list without a check of their
    // own.
    QCOMPARE(actions.size(), 9);
    for (const int separator : {1, 3, 6})
        QVERIFY(actions.at(separator)->isSeparator());
    QCOMPARE(connectEntry()->isEnabled(), connectEnabled);
    QCOMPARE(disconnectEntry()->isEnabled(), disconnectEnabled);
    QCOMPARE(serverNameEntry()->isVisible(), nameShown);
    QVERIFY(!serverNameEntry()->isEnabled());
    QCOMPARE(serverNameEntry()->text(), nameText);
    for (QAction *action : actions)
        QVERIFY(action->icon().isNull());

    // The timer has to run in the blinking rows and stand still in the others. A colour is
    // compared only for the latter, because while blinking it depends on the moment.
    QCOMPARE(handler->blinkTimerForTesting()->isActive(), look == int(Look::Blinking));
    if (look != int(Look::Blinking))
        QCOMPARE(iconColour(handler->trayIconForTesting()), lookColour(Look(look)));
}

void TestSystemTrayNotificationHandler::blinksWhileConnecting()
{
    SystemTrayNotificationHandler *handler = makeHandler();
    QSystemTrayIcon *tray = handler->trayIconForTesting();
    handler->setConnectionState(Vpn::Preparing);

    // Each change of the icon, timed by the test's own watch.
    QElapsedTimer clock;
    clock.start();
    QList<qint64> changes;
    // Starts with the colour before the first change, so this list is always one longer than
    // "changes": colours.at(i) is the colour that changes.at(i - 1) brought.
    QList<QRgb> colours{iconColour(tray)};
    QTimer watch;
    watch.setInterval(5);
    // Only a colour that differs from the last one is recorded. The lambda uses locals by
    // reference; the timer is declared after them and so is destroyed first, also when a failed
    // check returns early.
    connect(&watch, &QTimer::timeout, this, [&] {
        const QRgb now = iconColour(tray);
        if (now != colours.last()) {
            colours << now;
            changes << clock.elapsed();
        }
    });
    watch.start();
    // A second state of the change keeps the blink going as it was.
    QTimer::singleShot(700, handler, [handler] { handler->setConnectionState(Vpn::Connecting); });
    // Five changes give four full periods to measure.
    QTRY_VERIFY_WITH_TIMEOUT(changes.size() >= 5, 30000);
    watch.stop();

    // Entries 1, 3 and 5 have to be the active image, 2 and 4 the default one. Entry 0 needs no
    // check of its own: had it been active, the first recorded change could not be to active.
    for (int i = 1; i < colours.size(); ++i)
        QCOMPARE(colours.at(i), i % 2 ? lookColour(Look::Active) : lookColour(Look::Default));
    qint64 total = 0;
    // Begins at 1 because a period needs two changes. The time up to the first change is not
    // counted.
    for (int i = 1; i < changes.size(); ++i) {
        const qint64 period = changes.at(i) - changes.at(i - 1);
        // Never early (a coarse timer may fire 5 % early, the watch looks every 5 ms); late
        // only on a busy machine.
        QVERIFY2(period >= 450, qPrintable(QString::number(period)));
        total += period;
    }
    // The upper limit is on the mean, so a single late tick does not fail the case: periods of
    // 500, 500, 2000 and 500 give 3500 / 4 = 875, which passes. At least five changes were waited
    // for, so the divisor is not 0.
    QVERIFY2(total / (changes.size() - 1) < 1500, qPrintable(QString::number(total)));

    // The blink may stop on either image, so Connected has to set the active one itself as well as
    // stop the timer.
    handler->setConnectionState(Vpn::Connected);
    QVERIFY(!handler->blinkTimerForTesting()->isActive());
    QCOMPARE(iconColour(tray), lookColour(Look::Active));
}

void TestSystemTrayNotificationHandler::connectionNotices_data()
{
    QTest::addColumn<QList<int>>("states");
    QTest::addColumn<QStringList>("notices");

    QTest::newRow("connecting then connected: one notice")
        << QList<int>{Vpn::Preparing, Vpn::Connecting, Vpn::Connected} << QStringList{"VPN Connected"};
    // The second Disconnected in a row must add no further notice.
    QTest::newRow("disconnected after connected")
        << QList<int>{Vpn::Connecting, Vpn::Connected, Vpn::Disconnecting, Vpn::Disconnected, Vpn::Disconnected}
        << QStringList{"VPN Connected", "VPN Disconnected"};
    QTest::newRow("disconnected without a connection: nothing")
        << QList<int>{Vpn::Disconnected, Vpn::Connecting, Vpn::Disconnected} << QStringList{};
    QTest::newRow("an error tells nothing, nor the disconnect after it")
        << QList<int>{Vpn::Connecting, Vpn::Error, Vpn::Disconnected} << QStringList{};
    // Differs from the row above only in the connection that came first: an error does not make
    // the handler forget it.
    QTest::newRow("an error after a connection: the disconnect is still told")
        << QList<int>{Vpn::Connected, Vpn::Error, Vpn::Disconnected} << QStringList{"VPN Connected", "VPN Disconnected"};
}

void TestSystemTrayNotificationHandler::connectionNotices()
{
    QFETCH(QList<int>, states);
    QFETCH(QStringList, notices);

    SystemTrayNotificationHandler *handler = makeHandler();
    QSignalSpy shown(handler, &NotificationHandler::notificationShown);
    QStringList balloons;
    for (const int state : states) {
        // The count is compared directly after the call, so a notice has to be sent from within
        // setConnectionState(); one sent later would miss the balloon check.
        const int before = shown.count();
        handler->setConnectionState(Vpn::ConnectionState(state));
        if (shown.count() > before) {
            // The tray shows the same title and message as a balloon by the icon.
            QStringList texts;
            QTRY_VERIFY_WITH_TIMEOUT(!(texts = balloonTexts()).isEmpty(), 10000);
            // Argument 0 of the signal is the title, argument 1 the message.
            QVERIFY2(texts.contains(shown.last().at(1).toString()), qPrintable(texts.join('|')));
            QVERIFY2(texts.contains("Velmorin"), qPrintable(texts.join('|')));
            // Reached only when both texts were found in the balloon, as a failed check returns.
            // The last comparison therefore proves that each notice had its balloon.
            balloons << shown.last().at(1).toString();
        }
    }
    QStringList messages;
    for (const QList<QVariant> &arguments : std::as_const(shown)) {
        QCOMPARE(arguments.at(0).toString(), QStringLiteral("Velmorin"));
        messages << arguments.at(1).toString();
    }
    QCOMPARE(messages, notices);
    QCOMPARE(balloons, notices);
}

void TestSystemTrayNotificationHandler::clicksOnTheIcon_data()
{
    QTest::addColumn<bool>("doubleClick");
    QTest::addColumn<Qt::MouseButton>("button");
    QTest::addColumn<bool>("raises");

    QTest::newRow("a click") << false << Qt::LeftButton << true;
    QTest::newRow("a double click") << true << Qt::LeftButton << true;
    QTest::newRow("the context click opens the menu only") << false << Qt::RightButton << false;
}

void TestSystemTrayNotificationHandler::clicksOnTheIcon()
{
    QFETCH(bool, doubleClick);
    QFETCH(Qt::MouseButton, button);
    QFETCH(bool, raises);

    SystemTrayNotificationHandler *handler = makeHandler();
    QSignalSpy raised(handler, &NotificationHandler::raiseRequested);
    QWidget *widget = nullptr;
    QTRY_VERIFY_WITH_TIMEOUT((widget = trayWidget()) != nullptr, 20000);
    const QPoint centre = widget->rect().center();
    // The events go straight to the widget, without passing through the X server or the tray host.
    if (doubleClick)
        QTest::mouseDClick(widget, button, {}, centre);
    else
        QTest::mouseClick(widget, button, {}, centre);

    if (raises) {
        // At least one and not exactly one, because a double click also brings the events of a
        // single click.
        QVERIFY(raised.count() >= 1);
    } else {
        QCOMPARE(raised.count(), 0);
        QMenu *menu = handler->trayIconForTesting()->contextMenu();
        QTRY_VERIFY_WITH_TIMEOUT(menu->isVisible(), 10000);
        // An open popup would otherwise still be up when cleanup() deletes the handler.
        menu->hide();
    }
}

void TestSystemTrayNotificationHandler::menuEntries()
{
    SystemTrayNotificationHandler *handler = makeHandler();
    // Has to exist before the first website entry is triggered, so that its list receives the
    // address.
    testsupport::OpenedUrls opened;
    QSignalSpy raised(handler, &NotificationHandler::raiseRequested);
    QSignalSpy connectAsked(handler, &NotificationHandler::connectRequested);
    QSignalSpy disconnectAsked(handler, &NotificationHandler::disconnectRequested);

    QCOMPARE(showEntry()->text(), QStringLiteral("Show Velmorin by QELV"));
    QCOMPARE(connectEntry()->text(), QStringLiteral("Connect"));
    QCOMPARE(disconnectEntry()->text(), QStringLiteral("Disconnect"));
    QCOMPARE(websiteEntry()->text(), QStringLiteral("Visit Website"));
    QCOMPARE(quitEntry()->text(), QStringLiteral("Quit Velmorin by QELV"));

    // Each one while it is enabled.
    showEntry()->trigger();
    // Connect and disconnect are each triggered twice, once idle and once connected. A disabled
    // action ignores trigger(), so connect counts only here and disconnect only after Connected,
    // and each signal comes once.
    connectEntry()->trigger();
    disconnectEntry()->trigger();
    handler->setConnectionState(Vpn::Connected);
    connectEntry()->trigger();
    disconnectEntry()->trigger();
    QCOMPARE(raised.count(), 1);
    QCOMPARE(connectAsked.count(), 1);
    QCOMPARE(disconnectAsked.count(), 1);

    // The language's site, once the shell has told it.
    websiteEntry()->trigger();
    handler->updateWebsiteUrl(QStringLiteral("https://velmorin.example/ru"));
    websiteEntry()->trigger();
    // Of the first address, from before any was told, only the scheme is checked; the second has
    // to be the one just given.
    QCOMPARE(opened.urls.size(), 2);
    QCOMPARE(opened.urls.at(0).scheme(), QStringLiteral("https"));
    QCOMPARE(opened.urls.at(1), QUrl("https://velmorin.example/ru"));
}

void TestSystemTrayNotificationHandler::quitEndsTheEventLoop()
{
    // The application's own loop, as the client runs it; the last case, as it ends it.
    makeHandler();
    QTimer guard;
    guard.setSingleShot(true);
    // Should the quit entry not end the loop, this does so after 20 seconds, and the code 7 fails
    // the comparison with 0 instead of letting the run hang.
    connect(&guard, &QTimer::timeout, this, [] { QCoreApplication::exit(7); });
    guard.start(20000);
    // A quit before exec() would have no loop to end, so the trigger is queued to fire once the
    // loop runs.
    QTimer::singleShot(0, this, [this] { quitEntry()->trigger(); });
    QCOMPARE(QCoreApplication::exec(), 0);
}

void TestSystemTrayNotificationHandler::languageChangeRelabelsTheMenu()
{
    SystemTrayNotificationHandler *handler = makeHandler();
    testsupport::ContextMarkingTranslator translator;
    QVERIFY(QCoreApplication::installTranslator(&translator));
    // Nothing changes before the shell says the language did.
    QCOMPARE(connectEntry()->text(), QStringLiteral("Connect"));
    handler->onTranslationsUpdated();
    // The entries already hold their new texts, so the translator can go before the comparisons,
    // and a failed one does not leave it installed.
    QCoreApplication::removeTranslator(&translator);

    const QString context = QStringLiteral("SystemTrayNotificationHandler|");
    QCOMPARE(showEntry()->text(), context + "Show Velmorin by QELV");
    QCOMPARE(connectEntry()->text(), context + "Connect");
    QCOMPARE(disconnectEntry()->text(), context + "Disconnect");
    QCOMPARE(websiteEntry()->text(), context + "Visit Website");
    QCOMPARE(quitEntry()->text(), context + "Quit Velmorin by QELV");
}

namespace {

// The parent's side: the display and the tray host, then the cases in a child on them.
int runOnTrayDesktop(const QStringList &arguments)
{
    // Each branch below has to set the variable. main() tells the child by it, and a child without
    // it would take itself for the parent and start another one.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Declared before the processes, so it is destroyed after them.
    testsupport::VirtualDisplay display;
    QProcess trayer;
    if (!display.start()) {
        environment.insert(trayDisplayVariable, QStringLiteral("no display: ") + display.errorString());
    } else if (const QString program = testsupport::findTool(QStringLiteral("trayer")); program.isEmpty()) {
        environment.insert(trayDisplayVariable, QStringLiteral("no tray host: trayer not found"));
    } else {
        environment = display.environment(environment);
        environment.insert(trayDisplayVariable, display.display());
        trayer.setProcessEnvironment(environment);
        trayer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        trayer.setStandardOutputFile(QProcess::nullDevice());
        trayer.start(program, {"--edge", "top", "--align", "right", "--widthtype", "request", "--height", "48",
                               "--SetDockType", "false", "--transparent", "false", "--tint", "0x000000"});
        // Tells only that the process runs, not that it has claimed the tray; initTestCase() waits
        // for that. On a failure the reason replaces the display, and the child is still run to
        // report it.
        if (!trayer.waitForStarted(10000))
            environment.insert(trayDisplayVariable, QStringLiteral("no tray host: ") + trayer.errorString());
    }

    QProcess child;
    child.setProcessEnvironment(environment);
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    // The same program with the same arguments, so a case named on the command line is passed on
    // to the run that has the cases.
    child.start(QCoreApplication::applicationFilePath(), arguments);
    child.waitForFinished(-1);
    // After a crash the exit code means nothing, so 1 stands for it.
    const int code = child.exitStatus() == QProcess::NormalExit ? child.exitCode() : 1;

    // Asked to end first and killed only after 5 seconds. The state is NotRunning when no tray
    // host was started or it has already ended.
    if (trayer.state() != QProcess::NotRunning) {
        trayer.terminate();
        if (!trayer.waitForFinished(5000)) {
            trayer.kill();
            trayer.waitForFinished(5000);
        }
    }
    return code;
}

} // namespace

int main(int argc, char *argv[])
{
    // The parent needs no display and makes do with a QCoreApplication; only the child makes the
    // QApplication, which connects to one. The test object comes after the application and so is
    // gone before it.
    if (!qEnvironmentVariableIsSet(trayDisplayVariable)) {
        QCoreApplication app(argc, argv);
        return runOnTrayDesktop(app.arguments().mid(1));
    }
    QApplication app(argc, argv);
    TestSystemTrayNotificationHandler test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_systemtraynotificationhandler.moc"
