// The pages as a person uses them, in the whole client: the file chooser at the window's
// size and the focus after it, the row icons in both palettes, the keyboard's reach below
// the fold, Escape over an open drop-down, and texts shown whole where there is room.
// Screenshots stay among the test artefacts.

#include "pagebench.h"

#include "languagemodel.h"
#include "pagecontroller.h"
#include "settings.h"
#include "systemcontroller.h"
#include "velmorinapplication.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QQuickItem>
#include <QQuickWindow>
#include <QStandardPaths>
#include <QTimer>
#include <QtTest>

#include <functional>

namespace {

// A shorthand for the single bench that the helpers and tests below share. Window, pages and
// settings therefore carry over from one test to the next.
PageBench &bench()
{
    return PageBench::instance();
}

// The nearest item at or above the focused one whose object name is among the names.
QString focusedName(const QStringList &names)
{
    // The focus often sits on an inner control of a row, so the walk climbs through the visual
    // parents until a wanted name turns up. With no focused item the loop does not run.
    for (QQuickItem *item = bench().window()->activeFocusItem(); item; item = item->parentItem()) {
        if (names.contains(item->objectName()))
            return item->objectName();
    }
    // An empty string means that the focus is nowhere or outside the named items, and callers
    // compare against it or skip it.
    return QString();
}

// The page body that holds the item.
QQuickItem *bodyOf(QQuickItem *item)
{
    // The search begins at the parent, so an item is not taken for its own body, and a null item
    // simply gives null.
    for (QQuickItem *parent = item ? item->parentItem() : nullptr; parent; parent = parent->parentItem()) {
        // A body is recognised by the QML function it offers. An untyped QML parameter appears in
        // the meta object as QVariant, so the signature must be spelled exactly like this or no
        // body is found.
        if (parent->metaObject()->indexOfMethod("ensureVisible(QVariant)") >= 0)
            return parent;
    }
    return nullptr;
}

// Whether the whole item shows in the window.
bool showsWhole(QQuickItem *item)
{
    // The item's own rectangle is carried into window coordinates. In a window 600 high, an item
    // at y 560 with a height of 48 ends at 608 and does not count as whole.
    const QRectF rect = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
    const QRectF window(0, 0, bench().window()->width(), bench().window()->height());
    // Touching the window's edge still counts as inside, which lets an item that fills the window
    // pass.
    return item->isVisible() && window.contains(rect);
}

// How many pixels of the image's part differ clearly from the window's background: an
// icon that shows has many, one drawn in the background's colour none.
int contrastingPixels(const QImage &image, const QRect &part, const QColor &background)
{
    int count = 0;
    // An icon partly outside the picture is cut to it first, because pixelColor must only be asked
    // for positions within the image. With no overlap the loops do not run and the count is 0.
    const QRect inside = part.intersected(image.rect());
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
        for (int x = inside.left(); x <= inside.right(); ++x) {
            const QColor pixel = image.pixelColor(x, y);
            // The distance is the sum over the three channels, from 0 to 765. Against black, a
            // grey of 50, 50, 50 gives exactly 150 and is left out, while 51, 51, 51 gives 153 and
            // counts.
            const int difference = qAbs(pixel.red() - background.red()) + qAbs(pixel.green() - background.green())
                                   + qAbs(pixel.blue() - background.blue());
            if (difference > 150)
                ++count;
        }
    }
    return count;
}

// Turns an item's place in the window into pixels of a screenshot, whose scale is the picture's
// width over the window's. At scale 1.5 a left edge of 10 becomes 15 and a width of 24 becomes 36.
QRect sceneRect(QQuickItem *item, qreal scale)
{
    const QRectF rect = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
    return QRect(qFloor(rect.left() * scale), qFloor(rect.top() * scale), qCeil(rect.width() * scale),
                 qCeil(rect.height() * scale));
}

// Sets the palette through the switch a person would use, and clicks only when the state differs,
// since a click toggles. A missing page or switch changes nothing here, so the caller has to check
// the window's colour itself.
void setDarkMode(bool dark)
{
    QQuickItem *page = bench().goToPage(PageLoader::PageSettingsApplication);
    QQuickItem *darkSwitch = page ? PageBench::find(page, QStringLiteral("darkModeSwitch")) : nullptr;
    if (darkSwitch && darkSwitch->property("checked").toBool() != dark)
        bench().clickShown(darkSwitch);
    bench().goToStartPage();
}

// What the file chooser showed while it was open, taken from inside the wait of the page
// that opened it.
struct ChooserSeen
{
    // The defaults are the failing answers: if the chooser never shows, the record stays as it is
    // and the test's first check on it fails.
    bool opened = false;
    bool fitsWindow = false;
    bool buttonsShow = false;
    bool acceptNamed = false;
    bool titleIsTheCallersWords = false;
    // Stays 0 when no name field was found. Only the save chooser is held to a minimum width.
    qreal nameFieldWidth = 0;
    bool entriesClear = false;
    // The font family of the entry's name, filled in only when the entry has exactly its two
    // visible texts.
    QString font;
    bool focusInside = false;
    bool bannerCameUp = false;
    bool closedByEscape = false;
};

// Watches for the chooser; once it shows, looks at it and presses Escape in it.
std::shared_ptr<ChooserSeen> watchChooser(const QString &expectedTitle, const QString &fileName)
{
    // The record is shared between the caller and the timer's lambda, so it stays valid for a late
    // tick even if the test function has already returned.
    auto seen = std::make_shared<ChooserSeen>();
    QQuickWindow *window = bench().window();
    QObject *dialog = window->findChild<QObject *>(QStringLiteral("mainFileDialog"));
    // Without the dialog nothing is watched, and the untouched record makes the test fail on its
    // opened check.
    if (!dialog)
        return seen;
    auto *chooser = qobject_cast<QQuickItem *>(dialog);
    // The timer is a child of the dialog, so it cannot outlive the item its lambda looks at.
    auto *watch = new QTimer(dialog);
    watch->setInterval(20);
    // Ten seconds, counted from the moment the watch is set up and not from the opening of the
    // chooser.
    const QDeadlineTimer deadline(10000);
    QObject::connect(watch, &QTimer::timeout, dialog, [=] {
        // A dialog that never showed what was looked for must not keep the page waiting.
        if (deadline.hasExpired()) {
            watch->deleteLater();
            // Rejecting the dialog ends the wait of the page that opened it. The test then goes on
            // and reports a chooser that was not seen.
            QMetaObject::invokeMethod(dialog, "reject");
            return;
        }
        if (!chooser)
            return;
        QQuickItem *entry = PageBench::find(chooser, QStringLiteral("fileChooserEntry_") + fileName, true);
        // Being visible is not enough: the folder's entries may arrive later, so the look waits
        // for the tick at which the expected file is listed.
        if (!chooser->isVisible() || !entry)
            return;
        // Stopping comes before the look, so that no further tick repeats it or sends a second
        // Escape, which would go to the page beneath.
        watch->stop();
        // The timer is still emitting the signal that runs this lambda, so it is deleted only once
        // control is back in the event loop.
        watch->deleteLater();
        seen->opened = true;
        const QRectF rect = chooser->mapRectToScene(QRectF(0, 0, chooser->width(), chooser->height()));
        // The chooser must match the window's rectangle exactly. Merely lying inside it is not
        // enough.
        seen->fitsWindow = rect == QRectF(0, 0, window->width(), window->height());
        QQuickItem *accept = PageBench::find(chooser, QStringLiteral("fileChooserAccept"));
        QQuickItem *cancel = PageBench::find(chooser, QStringLiteral("fileChooserCancel"));
        seen->buttonsShow = accept && cancel && showsWhole(accept) && showsWhole(cancel) && accept->width() >= 100
                            && cancel->width() >= 100;
        const QString acceptText = accept ? accept->property("text").toString() : QString();
        // These are the English labels. The check depends on cleanup() setting the language back
        // to English after a test that changed it.
        seen->acceptNamed = acceptText == QLatin1String("Save") || acceptText == QLatin1String("Open");
        QQuickItem *title = PageBench::find(chooser, QStringLiteral("fileChooserTitle"));
        seen->titleIsTheCallersWords = title && title->property("text").toString() == expectedTitle;
        QQuickItem *name = PageBench::find(chooser, QStringLiteral("fileChooserName"), true);
        seen->nameFieldWidth = name ? name->width() : 0;
        // Each entry's name and its size and date lie one above the other, within the row.
        const QList<QQuickItem *> texts = [&] {
            QList<QQuickItem *> found;
            // Collects depth first, a parent before its children and siblings in their child
            // order, so the entry's name is expected at index 0 and its size and date at index 1.
            std::function<void(QQuickItem *)> collect = [&](QQuickItem *item) {
                if (item->inherits("QQuickText") && item->isVisible())
                    found << item;
                for (QQuickItem *child : item->childItems())
                    collect(child);
            };
            collect(entry);
            return found;
        }();
        // Any other number of visible texts leaves entriesClear false and the font empty, so a
        // changed row layout shows up as a failure and not as a crash on a missing index.
        if (texts.size() == 2) {
            // Both rectangles are mapped into the entry's coordinates, so they can be compared
            // with each other and with the entry's height. The half pixel allowed below absorbs
            // rounding.
            const QRectF nameRect = texts[0]->mapRectToItem(entry, QRectF(0, 0, texts[0]->width(), texts[0]->height()));
            const QRectF metaRect = texts[1]->mapRectToItem(entry, QRectF(0, 0, texts[1]->width(), texts[1]->height()));
            // A long name is shortened in its middle, never drawn over its neighbours.
            seen->entriesClear = nameRect.bottom() <= metaRect.top() + 0.5 && metaRect.bottom() <= entry->height()
                                 && texts[0]->property("contentWidth").toReal() <= texts[0]->width() + 0.5
                                 && texts[1]->property("contentWidth").toReal() <= texts[1]->width() + 0.5
                                 && !texts[1]->property("truncated").toBool();
            seen->font = texts[0]->property("font").value<QFont>().family();
        }
        // The first word of the title tells the pictures apart: "Open backup file" gives
        // file-chooser-Open and "Save backup file" gives file-chooser-Save.
        bench().screenshot(QStringLiteral("file-chooser-") + expectedTitle.section(QLatin1Char(' '), 0, 0));
        // The focus counts as inside when the chooser is the focused item or one of its ancestors.
        for (QQuickItem *item = window->activeFocusItem(); item; item = item->parentItem())
            seen->focusInside = seen->focusInside || item == chooser;
        // A banner that came up meanwhile holds the focus for its close button.
        seen->bannerCameUp = !bench().openBannerText(QStringLiteral("notificationBanner")).isEmpty()
                             || !bench().openBannerText(QStringLiteral("errorBanner")).isEmpty();
        QTest::keyClick(window, Qt::Key_Escape);
        // Read straight after the key press with no waiting, so the chooser has to hide while it
        // handles the key.
        seen->closedByEscape = !chooser->isVisible();
    });
    // Ticks come only while an event loop runs. The watch is therefore started first, and the
    // chooser is opened after this function has returned.
    watch->start();
    return seen;
}

} // namespace

// Qt Test runs the private slots in the order they are declared, with a _data slot supplying the
// rows of the test it is named after. The tests share one window, so they navigate to their page
// themselves and do not rely on where the previous one ended.
class TestPagesInUse : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    // Runs after every test row, including a failed one, which is why the shared state is reset
    // here and not at the end of the tests.
    void cleanup();

    void fileChooserFitsAndGivesTheFocusBack_data();
    void fileChooserFitsAndGivesTheFocusBack();
    void fileChooserAnswersWithTheChosenFile();

    void rowIconsShowInBothPalettes_data();
    void rowIconsShowInBothPalettes();

    void tabReachesBelowTheFold_data();
    void tabReachesBelowTheFold();
    void upAndDownScrollThePageBody();

    void escapeClosesAnOpenDropDownFirst();

    void connectButtonShowsEveryStateWhole_data();
    void connectButtonShowsEveryStateWhole();
    void homeCardShowsTheWholeNameAtOnce();
    void applicationLastRowWhole_data();
    void applicationLastRowWhole();
    void pagesOpenAtTheirTop_data();
    void pagesOpenAtTheirTop();
};

void TestPagesInUse::initTestCase()
{
    bench().quietReportedTunnels();
    // One stored server gives the home page a card to show. The name is in two parts on purpose:
    // homeCardShowsTheWholeNameAtOnce() expects only "Amsterdam" as the title, with a pill beside
    // it.
    bench().storeServers(QJsonArray{QJsonObject{
                             {"description", "Amsterdam | premium"},
                             {"hostName", "127.0.0.2"},
                             {"defaultContainer", "ostrelo-wireguard"},
                             {"containers", QJsonArray{QJsonObject{{"container", "ostrelo-wireguard"},
                                                                   {"wireguard", QJsonObject{{"last_config", "{}"}}}}}}}},
                         0);
    // The choosers open in the (temporary) home and, to save a backup, in its documents
    // folder: a file in each to look at.
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    // mkpath also succeeds when the folder already exists, so a failure here means that it could
    // not be created.
    QVERIFY(QDir().mkpath(documents));
    for (const QString &folder : {QDir::homePath(), documents}) {
        // The name must stay the same as the one passed to watchChooser(), which waits for exactly
        // this entry. Its length is what puts the shortening of long names to the test.
        QFile file(folder + QStringLiteral("/velmorin-settings-with-a-rather-long-name.backup"));
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QByteArray(3000, 'x'));
    }
}

void TestPagesInUse::cleanup()
{
    bench().closeBanners();
    // Several checks compare English words, so a test that switched the language must not leave it
    // switched for the next one.
    if (auto *languages = bench().published<LanguageModel>("LanguageModel"))
        languages->changeLanguage(LanguageSettings::English);
    // escapeClosesAnOpenDropDownFirst() expects a depth of 0 once its list has closed. A test that
    // stopped with something open must not pass its depth on.
    bench().pages()->setDrawerDepth(0);
    bench().goToStartPage();
}

// The two rows share the page and differ in the button, the title the caller hands to the chooser,
// and whether there is a file name to type.
void TestPagesInUse::fileChooserFitsAndGivesTheFocusBack_data()
{
    QTest::addColumn<int>("page");
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("title");
    QTest::addColumn<bool>("saveMode");
    QTest::newRow("open a backup") << int(PageLoader::PageSettingsBackup) << "restoreBackupButton" << "Open backup file"
                                   << false;
    QTest::newRow("save a backup") << int(PageLoader::PageSettingsBackup) << "makeBackupButton" << "Save backup file"
                                   << true;
}

void TestPagesInUse::fileChooserFitsAndGivesTheFocusBack()
{
    QFETCH(int, page);
    QFETCH(QString, button);
    QFETCH(QString, title);
    QFETCH(bool, saveMode);
    // The settings menu is visited first so that the backup page has it to go back to. The last
    // check of this test relies on that.
    QVERIFY(bench().goToPage(PageLoader::PageSettings));
    QQuickItem *shown = bench().goToPage(PageLoader::PageEnum(page));
    QVERIFY(shown);
    QQuickItem *opener = PageBench::find(shown, button, true);
    QVERIFY2(opener, qPrintable(button));

    // Opened from the keyboard: the focus on the button, then Enter.
    bench().closeBanners();
    // The watch has to be in place before Enter is pressed, because the page waits for the
    // chooser's answer within that key press.
    const std::shared_ptr<ChooserSeen> seen =
        watchChooser(title, QStringLiteral("velmorin-settings-with-a-rather-long-name.backup"));
    opener->forceActiveFocus(Qt::TabFocusReason);
    // By the time this returns the chooser has been looked at and closed, or the deadline has
    // rejected it, so the record is read below without retrying.
    QTest::keyClick(bench().window(), Qt::Key_Return);

    QVERIFY(seen->opened);
    QVERIFY(seen->fitsWindow);
    QVERIFY(seen->buttonsShow);
    QVERIFY(seen->acceptNamed);
    QVERIFY(seen->titleIsTheCallersWords);
    QVERIFY(seen->entriesClear);
    QCOMPARE(seen->font, QStringLiteral("IBM Plex Mono"));
    if (saveMode)
        QVERIFY2(seen->nameFieldWidth >= 300, qPrintable(QString::number(seen->nameFieldWidth)));
    QVERIFY(seen->focusInside || seen->bannerCameUp);
    QVERIFY(seen->closedByEscape);
    // The Escape sent inside the chooser must be used up there. Had it travelled on to the page,
    // the settings menu would be showing now.
    QVERIFY(bench().showsPage(QStringLiteral("PageSettingsBackup")));

    // The focus is back on the page: the next Escape leaves it at once.
    QTRY_VERIFY(bench().window()->activeFocusItem());
    // A single Escape has to be enough. If the focus were still in the closed chooser, the page
    // would not receive the key and the next check would time out.
    QTest::keyClick(bench().window(), Qt::Key_Escape);
    QTRY_VERIFY(bench().showsPage(QStringLiteral("PageSettings")));
}

// Follows a typed name through to the answer: getFileName() blocks until the chooser is done,
// while a timer fills in the name and accepts it.
void TestPagesInUse::fileChooserAnswersWithTheChosenFile()
{
    QQuickItem *page = bench().goToPage(PageLoader::PageSettingsBackup);
    QVERIFY(page);
    auto *chooser = qobject_cast<QQuickItem *>(bench().window()->findChild<QObject *>(QStringLiteral("mainFileDialog")));
    QVERIFY(chooser);
    // A name typed into the save chooser, with the suffix the caller asked for, in the
    // folder of the file proposed.
    const QString folder = QDir::homePath();
    QString answered;
    auto *watch = new QTimer(chooser);
    watch->setInterval(20);
    // The lambda refers to this function's local variables. That holds because it fires during the
    // blocking getFileName() call and the timer is deleted right after it.
    connect(watch, &QTimer::timeout, chooser, [&] {
        QQuickItem *name = PageBench::find(chooser, QStringLiteral("fileChooserName"), true);
        if (!chooser->isVisible() || !name)
            return;
        // Stopped before the click, so that no second tick types and accepts again.
        watch->stop();
        name->setProperty("textFieldText", QStringLiteral("typed-name"));
        QQuickItem *accept = PageBench::find(chooser, QStringLiteral("fileChooserAccept"));
        bench().click(accept);
    });
    watch->start();
    auto *system = bench().published<SystemController>("SystemController");
    QVERIFY(system);
    answered = system->getFileName(QStringLiteral("Save it"), QStringLiteral("Backup files (*.backup)"),
                                   folder + QStringLiteral("/proposed"), true, QStringLiteral(".backup"));
    // The timer can be deleted directly here, since its signal is no longer being handled.
    delete watch;
    // The answer is built from three sources: the folder from the proposed path, the name from the
    // typed text, and the suffix from the last argument, as nobody typed ".backup".
    QCOMPARE(answered, folder + QStringLiteral("/typed-name.backup"));
    QVERIFY(!chooser->isVisible());
}

// Three pages in two palettes make six rows, and the palette's name in the tag tells which of the
// two failed.
void TestPagesInUse::rowIconsShowInBothPalettes_data()
{
    QTest::addColumn<bool>("dark");
    QTest::addColumn<int>("page");
    QTest::addColumn<QStringList>("rows");
    const QStringList settingsRows{"subscriptionRow", "applicationRow", "connectionRow", "howItWorksRow",
                                   "splitTunnelingRow", "diagnosticsRow", "supportRow", "aboutRow"};
    const QStringList applicationRows{"reloadServersRow", "resetSettingsRow"};
    const QStringList sourceCards{"option_file"};
    for (const bool dark : {false, true}) {
        const QString palette = dark ? QStringLiteral("dark") : QStringLiteral("light");
        QTest::addRow("settings menu, %s", qPrintable(palette)) << dark << int(PageLoader::PageSettings) << settingsRows;
        QTest::addRow("application, %s", qPrintable(palette))
            << dark << int(PageLoader::PageSettingsApplication) << applicationRows;
        QTest::addRow("connection sources, %s", qPrintable(palette))
            << dark << int(PageLoader::PageSetupWizardConfigSource) << sourceCards;
    }
}

void TestPagesInUse::rowIconsShowInBothPalettes()
{
    QFETCH(bool, dark);
    QFETCH(int, page);
    QFETCH(QStringList, rows);
    // The palette is set before going to the page, because setDarkMode() ends on the start page.
    setDarkMode(dark);
    QQuickItem *shown = bench().goToPage(PageLoader::PageEnum(page));
    QVERIFY(shown);
    const QColor background = bench().window()->color();
    // Confirms that the switch really took effect. Otherwise the icons would be measured twice
    // against the same palette.
    QCOMPARE(background, dark ? QColor(Qt::black) : QColor(Qt::white));
    for (const QString &name : rows) {
        QQuickItem *row = PageBench::find(shown, name, true);
        QVERIFY2(row, qPrintable(name));
        // The row's first image is its left icon.
        QQuickItem *icon = nullptr;
        std::function<void(QQuickItem *)> firstImage = [&](QQuickItem *item) {
            // Ends the search once an icon is found and leaves out hidden branches, so an image
            // that is not showing is not taken for the icon.
            if (icon || !item->isVisible())
                return;
            if (item->inherits("QQuickImage")) {
                icon = item;
                return;
            }
            for (QQuickItem *child : item->childItems())
                firstImage(child);
        };
        firstImage(row);
        QVERIFY2(icon, qPrintable(name));
        bench().closeBanners();
        // A row below the fold would lie outside the screenshot and count no pixels, so it is
        // scrolled into view first. A row outside a page body has nothing to scroll.
        if (QQuickItem *body = bodyOf(row))
            QMetaObject::invokeMethod(body, "ensureVisible", Q_ARG(QVariant, QVariant::fromValue(row)));
        const QImage shot = bench().screenshot(QStringLiteral("icons-%1-%2").arg(dark ? "dark" : "light", name));
        // On a display with scaling the picture has more pixels than the window has units: 1500
        // pixels for a width of 1000 gives 1.5.
        const qreal scale = shot.width() / qreal(bench().window()->width());
        const int contrasting = contrastingPixels(shot, sceneRect(icon, scale), background);
        // Twenty pixels is a low bar that thin outlines can pass: a 24 by 24 icon at scale 1
        // covers 576 pixels. An icon in the background's colour gives 0.
        QVERIFY2(contrasting >= 20, qPrintable(QStringLiteral("%1: %2 pixels").arg(name).arg(contrasting)));
    }
    // The light rows would otherwise leave their palette to the tests that follow.
    setDarkMode(true);
}

// The names are listed in the order Tab should meet them, since the test compares the order as
// well as the names.
void TestPagesInUse::tabReachesBelowTheFold_data()
{
    QTest::addColumn<int>("page");
    QTest::addColumn<QStringList>("wanted");
    QTest::newRow("application")
        << int(PageLoader::PageSettingsApplication)
        << QStringList{"autoConnectSwitch", "languageRow", "darkModeSwitch", "reloadServersRow", "resetSettingsRow"};
    QTest::newRow("settings") << int(PageLoader::PageSettings) << QStringList{"supportRow", "closeApplicationButton"};
}

void TestPagesInUse::tabReachesBelowTheFold()
{
    QFETCH(int, page);
    QFETCH(QStringList, wanted);
    QQuickItem *shown = bench().goToPage(PageLoader::PageEnum(page));
    QVERIFY(shown);
    QStringList reached;
    // The limit of 40 presses ends the loop when a wanted item cannot be reached. The comparison
    // after it then shows which ones are missing.
    for (int press = 0; press < 40 && reached.size() < wanted.size(); ++press) {
        QTest::keyClick(bench().window(), Qt::Key_Tab);
        const QString name = focusedName(wanted);
        // Stops on other items, and further stops within a row already counted, are passed over.
        if (name.isEmpty() || reached.contains(name))
            continue;
        reached << name;
        // What takes the focus is scrolled into view.
        QQuickItem *item = PageBench::find(shown, name, true);
        // A frame is drawn before measuring, so that the positions reflect the scrolling caused by
        // the new focus.
        bench().drawOnce();
        QVERIFY2(showsWhole(item), qPrintable(name));
    }
    bench().screenshot(QStringLiteral("tab-") + shown->objectName().section(QLatin1Char('/'), -1));
    QCOMPARE(reached, wanted);

    // Past the last item the walk starts over at the top, scrolled back into view.
    QQuickItem *body = bodyOf(PageBench::find(shown, wanted.last(), true));
    QVERIFY(body);
    const qreal scrolled = body->property("contentY").toReal();
    // Proves that the page is longer than the window. On a page that fits, the checks above would
    // say nothing about the fold.
    QVERIFY(scrolled > 0);
    // The focus may pass a few more items before it wraps round, so up to ten presses are allowed
    // until the body moves back up.
    for (int press = 0; press < 10 && body->property("contentY").toReal() >= scrolled; ++press)
        QTest::keyClick(bench().window(), Qt::Key_Tab);
    // Not exactly 0, because the first item to take the focus may sit a little below the top of
    // the body.
    QVERIFY(body->property("contentY").toReal() < 100);
    bench().drawOnce();
    QVERIFY(showsWhole(bench().window()->activeFocusItem()));
}

void TestPagesInUse::upAndDownScrollThePageBody()
{
    QQuickItem *page = bench().goToPage(PageLoader::PageSettingsApplication);
    QVERIFY(page);
    QQuickItem *last = PageBench::find(page, QStringLiteral("resetSettingsRow"), true);
    QQuickItem *body = bodyOf(last);
    QVERIFY(body);
    QCOMPARE(body->property("contentY").toReal(), 0.0);

    // Down walks (and scrolls) all the way to the last row.
    bool reachedLast = false;
    qreal lowest = 0;
    for (int press = 0; press < 60 && !reachedLast; ++press) {
        QTest::keyClick(bench().window(), Qt::Key_Down);
        // Keeps the largest contentY seen, that is, the furthest the body was scrolled down.
        lowest = qMax(lowest, body->property("contentY").toReal());
        reachedLast = focusedName({"resetSettingsRow"}) == QLatin1String("resetSettingsRow");
    }
    QVERIFY(reachedLast);
    QVERIFY(lowest > 0);
    bench().drawOnce();
    QVERIFY(showsWhole(last));

    // Up goes back the same way, to the top.
    for (int press = 0; press < 60 && body->property("contentY").toReal() > 0; ++press)
        QTest::keyClick(bench().window(), Qt::Key_Up);
    // Stricter than after the Tab walk: Up has to bring the body all the way back, so that
    // whatever lies above the first focusable row shows again.
    QCOMPARE(body->property("contentY").toReal(), 0.0);
}

void TestPagesInUse::escapeClosesAnOpenDropDownFirst()
{
    // Gives the speed test page a page to return to, which the second Escape at the end needs.
    QVERIFY(bench().goToPage(PageLoader::PageSettings));
    QQuickItem *page = bench().goToPage(PageLoader::PageServerTest);
    QVERIFY(page);
    QQuickItem *pools = PageBench::find(page, QStringLiteral("poolFilter"));
    QVERIFY(pools);
    // The pools a subscription would offer.
    pools->setProperty("entries", QVariantList{QVariantMap{{"name", "Europe"}, {"value", "eu"}},
                                               QVariantMap{{"name", "America"}, {"value", "us"}}});
    // The filter is shown by hand and given its entries directly, so the test needs no
    // subscription. An entry's value becomes part of its object name, as "eu" does in
    // filterEntry_eu.
    pools->setProperty("visible", true);
    bench().drawOnce();

    // Opened from the keyboard, the list takes the walk: Tab moves between its entries.
    pools->forceActiveFocus(Qt::TabFocusReason);
    QTest::keyClick(bench().window(), Qt::Key_Return);
    QTRY_VERIFY(pools->property("isOpened").toBool());
    // Retried, because the focus may reach the first entry only after the list has opened.
    QTRY_COMPARE(focusedName({"filterEntry_eu", "filterEntry_us"}), QStringLiteral("filterEntry_eu"));
    QTest::keyClick(bench().window(), Qt::Key_Tab);
    QCOMPARE(focusedName({"filterEntry_eu", "filterEntry_us"}), QStringLiteral("filterEntry_us"));
    bench().screenshot(QStringLiteral("speed-test-pools-open"));

    // The first Escape closes only the list, and the focus is back on its pill.
    QTest::keyClick(bench().window(), Qt::Key_Escape);
    QTRY_VERIFY(!pools->property("isOpened").toBool());
    // Lets queued work run first, so that a page change set off by the same Escape would be
    // noticed by the check that follows.
    QCoreApplication::processEvents();
    QVERIFY(bench().showsPage(QStringLiteral("PageServerTest")));
    QCOMPARE(bench().pages()->getDrawerDepth(), 0);
    // The focus must be on the pill itself, not just somewhere in the page, so that Enter would
    // open the list again.
    QCOMPARE(bench().window()->activeFocusItem(), pools);

    // The second leaves the page.
    QTest::keyClick(bench().window(), Qt::Key_Escape);
    QTRY_VERIFY(bench().showsPage(QStringLiteral("PageSettings")));
}

void TestPagesInUse::connectButtonShowsEveryStateWhole_data()
{
    QTest::addColumn<int>("language");
    const QList<std::pair<const char *, LanguageSettings::AvailableLanguageEnum>> languages{
        {"English", LanguageSettings::English},
        {"Russian", LanguageSettings::Russian},
        {"Ukrainian", LanguageSettings::Ukrainian}};
    // The language travels as an int and is cast back to its enum in the test.
    // applicationLastRowWhole_data() uses these rows too.
    for (const auto &[name, language] : languages)
        QTest::newRow(name) << int(language);
}

void TestPagesInUse::connectButtonShowsEveryStateWhole()
{
    QFETCH(int, language);
    QQuickItem *page = bench().goToPage(PageLoader::PageHome);
    QVERIFY(page);
    bench().published<LanguageModel>("LanguageModel")->changeLanguage(LanguageSettings::AvailableLanguageEnum(language));
    QQuickItem *label = PageBench::find(page, QStringLiteral("connectButtonText"), true);
    QVERIFY(label);
    // Texts with three dots and with the ellipsis character are both listed, because a translation
    // is looked up by its exact source text. "Connecting..." and "Connecting…" are two separate
    // entries.
    const char *const states[] = {"Connect", "Connecting...", "Connecting…", "Disconnecting...", "Reconnecting...",
                                  "Reconnecting…", "Preparing...", "Connected", "Connected — no internet",
                                  "Waiting for network…", "Server is not responding, retrying…",
                                  "Calculating the best server…", "Setting up your access…"};
    for (const char *state : states) {
        // Gives the source text back when the language has no translation for it, so the English
        // words are measured in that case.
        const QString text = QCoreApplication::translate("ConnectionController", state);
        // The text is put on the label directly, so the states can be measured without making a
        // connection.
        label->setProperty("text", text);
        QCoreApplication::processEvents();
        // The width also serves the ring check below, which takes half the box's diagonal as the
        // distance from centre to corner. A box of 140 by 60 gives about 76 and fits within 91,
        // while 160 by 100 gives about 94 and does not.
        const qreal width = label->width();
        QVERIFY2(!label->property("truncated").toBool(), qPrintable(text));
        // Looks for text that spills over without being marked as truncated, first sideways and
        // then, in the next check, downwards.
        QVERIFY2(label->property("contentWidth").toReal() <= width + 0.5, qPrintable(text));
        QVERIFY2(label->property("contentHeight").toReal() <= label->height() + 0.5, qPrintable(text));
        // A text on one line shows at its whole natural width.
        if (label->property("lineCount").toInt() == 1 && label->property("wrapMode").toInt() == 0)
            QVERIFY2(label->implicitWidth() <= width + 0.5, qPrintable(text));
        // The box lies inside the ring.
        QVERIFY2(std::hypot(width / 2, label->height() / 2) <= 91, qPrintable(text));
        // Compares the source text and not the translation, so the same two states are pictured in
        // each language.
        if (qstrcmp(state, "Disconnecting...") == 0 || qstrcmp(state, "Connected — no internet") == 0)
            bench().screenshot(QStringLiteral("connect-button-%1-%2").arg(language).arg(text.size()));
    }
}

void TestPagesInUse::homeCardShowsTheWholeNameAtOnce()
{
    // The home page as it first shows: the card's title at its whole width, beside the pill.
    QQuickItem *page = bench().startFrom(PageLoader::PageHome);
    QVERIFY(page);
    QQuickItem *title = PageBench::find(page, QStringLiteral("serverTitleText"), true);
    QVERIFY(title);
    // The stored name is "Amsterdam | premium". The title must show only the part before the bar.
    QCOMPARE(title->property("text").toString(), QStringLiteral("Amsterdam"));
    QVERIFY(PageBench::find(page, QStringLiteral("serverKindPill"), true));
    QVERIFY2(!title->property("truncated").toBool(), qPrintable(QString::number(title->width())));
    // implicitWidth is the width the text would take if nothing limited it, so a larger value
    // would mean that the card squeezes the title.
    QVERIFY(title->implicitWidth() <= title->width() + 0.5);
    bench().screenshot(QStringLiteral("home-card-at-start"));
}

void TestPagesInUse::applicationLastRowWhole_data()
{
    // Reuses the language rows, so a language added there is tested here as well.
    connectButtonShowsEveryStateWhole_data();
}

void TestPagesInUse::applicationLastRowWhole()
{
    QFETCH(int, language);
    bench().published<LanguageModel>("LanguageModel")->changeLanguage(LanguageSettings::AvailableLanguageEnum(language));
    QQuickItem *page = bench().goToPage(PageLoader::PageSettingsApplication);
    QVERIFY(page);
    for (const QString &name : {QStringLiteral("reloadServersRow"), QStringLiteral("resetSettingsRow")}) {
        QQuickItem *row = PageBench::find(page, name, true);
        QVERIFY(row);
        bool anyCut = false;
        // Goes through the row's whole tree, so a shortened description counts as much as a
        // shortened title. Hidden texts are left out.
        std::function<void(QQuickItem *)> look = [&](QQuickItem *item) {
            if (item->inherits("QQuickText") && item->isVisible() && item->property("truncated").toBool())
                anyCut = true;
            for (QQuickItem *child : item->childItems())
                look(child);
        };
        look(row);
        QVERIFY2(!anyCut, qPrintable(name));
    }
    QQuickItem *last = PageBench::find(page, QStringLiteral("resetSettingsRow"), true);
    bench().closeBanners();
    QMetaObject::invokeMethod(bodyOf(last), "ensureVisible", Q_ARG(QVariant, QVariant::fromValue(last)));
    bench().drawOnce();
    QVERIFY(showsWhole(last));
    bench().screenshot(QStringLiteral("application-last-row-%1").arg(language));
}

// An empty row name stands for the route without a click, by the page controller's signal.
// Otherwise the name is that of the settings row to click.
void TestPagesInUse::pagesOpenAtTheirTop_data()
{
    QTest::addColumn<QString>("row");
    QTest::addColumn<QString>("page");
    QTest::newRow("connection sources") << "" << "PageSetupWizardConfigSource";
    QTest::newRow("connection settings") << "connectionRow" << "PageSettingsConnection";
}

void TestPagesInUse::pagesOpenAtTheirTop()
{
    QFETCH(QString, row);
    QFETCH(QString, page);
    // Reached as a person reaches them: a click on the settings menu's row, or the way an
    // import from outside comes.
    QQuickItem *settings = bench().goToPage(PageLoader::PageSettings);
    QVERIFY(settings);
    if (row.isEmpty())
        emit bench().pages()->goToPageConfigSource();
    else
        QVERIFY(bench().clickShown(PageBench::find(settings, row, true)));
    // Both routes meet here, and the page is awaited by name because neither of them hands it
    // over.
    QQuickItem *shown = bench().waitForPage(page);
    QVERIFY(shown);
    bench().drawOnce();
    // The page's top row: its back button (or, first in the wizard, its menu button).
    QQuickItem *back = PageBench::find(shown, QStringLiteral("backButton"));
    QVERIFY(back);
    // Climbs from the button to the nearest flickable. Unlike bodyOf(), this goes by type, so a
    // list view counts too, with or without an ensureVisible function.
    QQuickItem *body = back->parentItem();
    while (body && !body->inherits("QQuickFlickable"))
        body = body->parentItem();
    QVERIFY(body);
    // The message subtracts originY because a list's content need not start at 0: a contentY of
    // -80 with an originY of -80 means scrolled by 0 pixels.
    QVERIFY2(body->property("atYBeginning").toBool(),
             qPrintable(QStringLiteral("scrolled %1 px").arg(body->property("contentY").toReal()
                                                             - body->property("originY").toReal())));
    // Being at the beginning does not say where the content is drawn, so the button's top edge is
    // also measured in the window and must keep 16 units of room above it.
    const qreal topY = back->mapToScene(QPointF(0, 0)).y();
    QVERIFY2(topY >= 16, qPrintable(QString::number(topY)));
    bench().screenshot(QStringLiteral("top-of-") + page);
}

// The moc file is included after this because a class with Q_OBJECT that is defined in a .cpp file
// needs its generated code in the same translation unit.
VELMORIN_PAGE_TEST_MAIN(TestPagesInUse)
#include "tst_pagesinuse.moc"
