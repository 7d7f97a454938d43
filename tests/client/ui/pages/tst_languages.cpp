// Switching the language as the language drawer does re-labels the shown page and the tray
// menu at once, and English comes back the same way; the screenshots stay among the test
// artefacts.

#include "corecontroller.h"
#include "languagemodel.h"
#include "pagebench.h"
#include "systemtraynotificationhandler.h"

#include <QAction>
#include <QJsonArray>
#include <QJsonObject>
#include <QMenu>
#include <QQuickItem>
#include <QSystemTrayIcon>
#include <QTest>

namespace {

// Gives the menu's labels in menu order. Without a system tray handler or a context menu the list
// is empty, so comparing it with the expected labels fails instead of crashing.
QStringList trayTexts()
{
    // The cast gives null for a missing handler as well as for one of another class, so the single
    // check below covers both.
    auto *tray = qobject_cast<SystemTrayNotificationHandler *>(
        PageBench::instance().core()->notificationHandlerForTesting());
    QStringList texts;
    if (!tray || !tray->trayIconForTesting()->contextMenu())
        return texts;
    const QList<QAction *> actions = tray->trayIconForTesting()->contextMenu()->actions();
    // The first entry names the chosen server, empty while there is none.
    for (const QAction *action : actions)
        if (!action->isSeparator() && !action->text().isEmpty())
            texts << action->text();
    return texts;
}

} // namespace

// Both tests drive the same application through `PageBench::instance()`, so a language set by one
// row is still in force when the next row starts.
class TestLanguages : public QObject
{
    Q_OBJECT

private slots:
    void relabelsPageAndTray_data();
    void relabelsPageAndTray();
    void sloganStaysEnglish_data();
    void sloganStaysEnglish();
    void cleanupTestCase();
};

// The rows run in this order, which matters for the last one: English is chosen while Ukrainian is
// active, so that row proves a real switch back.
void TestLanguages::relabelsPageAndTray_data()
{
    QTest::addColumn<int>("language");
    QTest::addColumn<QString>("header");
    QTest::addColumn<QString>("menuEntry");
    QTest::addColumn<QStringList>("tray");
    QTest::addColumn<QString>("shot");
    // The enum travels as an int because the column is declared as int; the test casts it back
    // before handing it to the model.
    QTest::newRow("Russian") << int(LanguageSettings::Russian) << QStringLiteral("Настройки")
                             << QStringLiteral("Приложение")
                             << QStringList{"Показать Velmorin by QELV", "Подключиться", "Отключиться", "Открыть сайт",
                                            "Выход Velmorin by QELV"}
                             << QStringLiteral("settings-ru");
    QTest::newRow("Ukrainian") << int(LanguageSettings::Ukrainian) << QStringLiteral("Налаштування")
                               << QStringLiteral("Застосунок")
                               << QStringList{"Показати Velmorin by QELV", "Підключитися", "Відключитися",
                                              "Відкрити сайт", "Вийти Velmorin by QELV"}
                               << QStringLiteral("settings-uk");
    QTest::newRow("English again") << int(LanguageSettings::English) << QStringLiteral("Settings")
                                   << QStringLiteral("Application")
                                   << QStringList{"Show Velmorin by QELV", "Connect", "Disconnect", "Visit Website",
                                                  "Quit Velmorin by QELV"}
                                   << QStringLiteral("settings-en");
}

// The page is opened first and the language changed afterwards, so the check is that texts already
// on show are replaced, not that a newly opened page is translated.
void TestLanguages::relabelsPageAndTray()
{
    QFETCH(int, language);
    QFETCH(QString, header);
    QFETCH(QString, menuEntry);
    QFETCH(QStringList, tray);
    QFETCH(QString, shot);
    PageBench &bench = PageBench::instance();
    QQuickItem *page = bench.goToPage(PageLoader::PageSettings);
    QVERIFY(page);

    auto *languages = bench.published<LanguageModel>("LanguageModel");
    QVERIFY(languages);
    languages->changeLanguage(LanguageSettings::AvailableLanguageEnum(language));

    // The current page is read again at each try, and its texts are joined with bars for the
    // failure message. Once the header has changed, the remaining labels are compared without
    // further waiting.
    QTRY_VERIFY2(PageBench::textsOf(bench.currentPage()).contains(header), qPrintable(PageBench::textsOf(bench.currentPage()).join(u'|')));
    QVERIFY(PageBench::textsOf(bench.currentPage()).contains(menuEntry));
    // The whole list is compared, so a missing, extra or reordered entry fails as well as an
    // untranslated one.
    QCOMPARE(trayTexts(), tray);
    QVERIFY(!bench.screenshot(shot).isNull());

    auto *handler = qobject_cast<SystemTrayNotificationHandler *>(bench.core()->notificationHandlerForTesting());
    QVERIFY(handler && handler->trayIconForTesting()->contextMenu());
    QMenu *menu = handler->trayIconForTesting()->contextMenu();
    // Fits the menu to its new labels before it is drawn into an image; their widths differ from
    // language to language.
    menu->adjustSize();
    // `grab()` renders the menu without opening it on the screen, and `save()` returns false if
    // the file can't be written. The Russian row gives `tray-settings-ru.png`.
    QVERIFY(menu->grab().save(bench.artefactFolder() + QStringLiteral("/tray-") + shot + QStringLiteral(".png")));
}

// Only the connect label varies here; the slogan is the same in both rows and therefore stands in
// the test itself.
void TestLanguages::sloganStaysEnglish_data()
{
    QTest::addColumn<int>("language");
    QTest::addColumn<QString>("connect");
    QTest::newRow("Russian") << int(LanguageSettings::Russian) << QStringLiteral("Подключиться");
    QTest::newRow("Ukrainian") << int(LanguageSettings::Ukrainian) << QStringLiteral("Підключитися");
}

void TestLanguages::sloganStaysEnglish()
{
    QFETCH(int, language);
    // This local name hides `QObject::connect` inside the function, so a signal connection added
    // here needs the qualified name.
    QFETCH(QString, connect);
    PageBench &bench = PageBench::instance();
    // The home page with its connect button needs a stored server. This row carries just enough
    // for that: a name, a host and one container that is also the default.
    bench.storeServers(QJsonArray{QJsonObject{
                           {"description", "Lisbon"},
                           {"hostName", "127.0.0.2"},
                           {"defaultContainer", "ostrelo-wireguard"},
                           {"containers", QJsonArray{QJsonObject{{"container", "ostrelo-wireguard"},
                                                                 {"wireguard", QJsonObject{{"last_config", "{}"}}}}}}}},
                       0);
    QVERIFY(bench.goToPage(PageLoader::PageHome));
    bench.published<LanguageModel>("LanguageModel")->changeLanguage(LanguageSettings::AvailableLanguageEnum(language));

    // Waiting for the translated button first gives the slogan check its meaning: read before the
    // switch had reached the page, the slogan would be English anyway.
    QTRY_VERIFY2(PageBench::textsOf(bench.currentPage()).contains(connect), qPrintable(PageBench::textsOf(bench.currentPage()).join(u'|')));
    QVERIFY(PageBench::textsOf(bench.currentPage()).contains(QStringLiteral("PRIVACY IS OUR RELIGION")));
    QVERIFY(!bench.screenshot(QStringLiteral("home-") + QString::number(language)).isNull());
}

// Qt Test calls this after failed tests too, so the application doesn't keep the last row's
// language. The null check covers a run that ended before the model was available.
void TestLanguages::cleanupTestCase()
{
    if (auto *languages = PageBench::instance().published<LanguageModel>("LanguageModel"))
        languages->changeLanguage(LanguageSettings::English);
}

VELMORIN_PAGE_TEST_MAIN(TestLanguages)
#include "tst_languages.moc"
