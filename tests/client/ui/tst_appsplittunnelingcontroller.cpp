// Application-based split tunnelling through the controller the page calls and the model
// it fills, over a store of the test's own; and the installed-applications list of the
// drawer.

#include "appsplittunnelingcontroller.h"
#include "appsplittunnelingmodel.h"
#include "installedappsmodel.h"

#include "contextmarkingtranslator.h"
#include "secureqsettings.h"
#include "listpair.h"
#include "settingsfixture.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

namespace {

using Apps = QList<qelv::InstalledAppInfo>;
using Pairs = QList<std::pair<QString, QString>>;

// The fields are name, package and path in that order, while the arguments take the path first. A
// program chosen by file has no package.
qelv::InstalledAppInfo program(const QString &path, const QString &name)
{
    return {name, QString(), path};
}

// The rows as the page shows them.
QStringList shown(const AppSplitTunnelingModel &model)
{
    QStringList names;
    // Role 257 is called "appPath" in roleNames(), but its value is the name to show, such as
    // "game.exe" for "C:/Games/game.exe".
    for (int row = 0; row < model.rowCount(); ++row)
        names << model.data(model.index(row), 257).toString();
    return names;
}

} // namespace

// The route mode decides which stored list the model shows and the controller changes, so most
// functions set the mode, fill that mode's list and only then call makePair(). Programs picked by
// file carry a path and no package, those from the drawer a package and no path.
// InstalledAppsModel is tested by itself, without the store.
class TestAppSplitTunnelingController : public QObject, private uitesting::SettingsFixture
{
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY(useOwnStore("appsplittunneling")); }
    void init()
    {
        QVERIFY(freshSettings());
        m_messages.clear();
    }
    void cleanup()
    {
        // The controller works on the model, so it is let go first, and both go before init()
        // makes new settings.
        m_controller.reset();
        m_model.reset();
    }

    void addApp_data();
    void addApp();
    void storedAsTheConnectionReadsIt();
    void addAppsFromTheDrawer();
    void removeApp();
    void routeModesKeepTheirLists();
    void storedRouteModeZeroReadsAsTwo();
    void installedApps();
    void textsAreTranslated();

private:
    // The model takes its mode and rows from m_settings, so seed both before this call.
    void makePair() { uitesting::makeListPair(m_settings, m_model, m_controller, m_messages); }

    std::shared_ptr<AppSplitTunnelingModel> m_model;
    std::shared_ptr<AppSplitTunnelingController> m_controller;
    QStringList m_messages;
};

void TestAppSplitTunnelingController::addApp_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QStringList>("messages");
    QTest::addColumn<QStringList>("rows"); // "C:/Tools/app.exe" is listed before

    QTest::newRow("a program is listed by its file name")
        << "C:/Games/game.exe" << QStringList{"finished: Application added: game.exe"}
        << QStringList{"app.exe", "game.exe"};
    // The full path matches a listed one, so nothing is added.
    QTest::newRow("the same program again is refused")
        << "C:/Tools/app.exe" << QStringList{"error: The application has already been added"}
        << QStringList{"app.exe"};
    // Duplicates are told by path, not by file name, so two rows may show the same text.
    QTest::newRow("another program of the same file name is listed too")
        << "D:/Other/app.exe" << QStringList{"finished: Application added: app.exe"}
        << QStringList{"app.exe", "app.exe"};
    // The name must be cut after the last backslash, otherwise the whole path would be shown.
    QTest::newRow("a path written with backslashes")
        << "C:\\Program Files\\Browser\\browser.exe" << QStringList{"finished: Application added: browser.exe"}
        << QStringList{"app.exe", "browser.exe"};
}

void TestAppSplitTunnelingController::addApp()
{
    QFETCH(QString, path);
    QFETCH(QStringList, messages);
    QFETCH(QStringList, rows);

    // The mode and the list must belong together: a list stored for another mode would not be
    // shown.
    m_settings->setAppsRouteMode(Settings::VpnAllExceptApps);
    m_settings->setVpnApps(Settings::VpnAllExceptApps, {program("C:/Tools/app.exe", "app.exe")});
    makePair();
    QSignalSpy inserted(m_model.get(), &QAbstractItemModel::rowsInserted);
    m_controller->addApp(path);

    QCOMPARE(m_messages, messages);
    QCOMPARE(shown(*m_model), rows);
    // One program is listed beforehand, so an accepted path gives 2 - 1 = 1 insertion and a
    // refused one 1 - 1 = 0.
    QCOMPARE(inserted.size(), rows.size() - 1);
    // A new model over the same settings shows that the change was stored.
    QCOMPARE(shown(AppSplitTunnelingModel(m_settings)), rows);
}

// The connection engine takes the list from the store: the path as chosen, no package.
void TestAppSplitTunnelingController::storedAsTheConnectionReadsIt()
{
    // Nothing is seeded here: with no mode chosen, the program must land under "Conf/ExceptApps".
    makePair();
    m_controller->addApp("C:/Program Files/Mail/mail.exe");
    const QVariant stored = m_settings->store()->value("Conf/ExceptApps");
    // The store may hand the value back as a QJsonArray or as a plain variant list. Both are
    // brought to one type before comparing.
    const QJsonArray array = stored.metaType() == QMetaType::fromType<QJsonArray>()
                                 ? stored.toJsonArray()
                                 : QJsonArray::fromVariantList(stored.toList());
    // "packageName" must be there as an empty string; an object without the key would not compare
    // equal.
    QCOMPARE(array, (QJsonArray{QJsonObject{{"appName", "mail.exe"},
                                            {"packageName", ""},
                                            {"appPath", "C:/Program Files/Mail/mail.exe"}}}));
}

void TestAppSplitTunnelingController::addAppsFromTheDrawer()
{
    m_settings->setAppsRouteMode(Settings::VpnOnlyForwardApps);
    m_settings->setVpnApps(Settings::VpnOnlyForwardApps, {{"Mail", "org.example.mail", ""}});
    makePair();
    // "Mail again" has the package of the listed "Mail". Entries without a path are compared by
    // package, so it is skipped despite its new name.
    m_controller->addApps({{"Browser", "org.example.browser"}, {"Mail again", "org.example.mail"}});

    // The whole selection gets one message, even when part of it was skipped.
    QCOMPARE(m_messages, QStringList{"finished: The selected applications have been added"});
    QCOMPARE(shown(*m_model), (QStringList{"Mail", "Browser"}));
    QCOMPARE(m_settings->vpnApps(Settings::VpnOnlyForwardApps),
             (Apps{{"Mail", "org.example.mail", ""}, {"Browser", "org.example.browser", ""}}));
}

void TestAppSplitTunnelingController::removeApp()
{
    m_settings->setAppsRouteMode(Settings::VpnAllExceptApps);
    m_settings->setVpnApps(Settings::VpnAllExceptApps,
                           {program("C:/a/one.exe", "one.exe"), program("C:/b/two.exe", "two.exe")});
    makePair();
    m_controller->removeApp(0);
    // One row is left by now, so 5 is past the end: nothing is removed and no message is sent.
    m_controller->removeApp(5);
    QCOMPARE(m_messages, QStringList{"finished: Application removed: one.exe"});
    QCOMPARE(m_settings->vpnApps(Settings::VpnAllExceptApps), (Apps{program("C:/b/two.exe", "two.exe")}));

    // Clearing must empty the stored list as well as the rows.
    m_model->clearAppsList();
    QCOMPARE(m_model->rowCount(), 0);
    QVERIFY(m_settings->vpnApps(Settings::VpnAllExceptApps).isEmpty());
}

void TestAppSplitTunnelingController::routeModesKeepTheirLists()
{
    m_settings->setAppsRouteMode(Settings::VpnAllExceptApps);
    makePair();
    // Created after makePair(), so only the two switches below can count.
    QSignalSpy modeChanged(m_model.get(), &AppSplitTunnelingModel::routeModeChanged);
    m_controller->addApp("C:/a/one.exe");
    // The other mode has a list of its own, still empty, so "one.exe" must vanish from the rows
    // without being deleted.
    m_model->setRouteMode(Settings::VpnOnlyForwardApps);
    QCOMPARE(m_model->property("routeMode").toInt(), 1);
    QCOMPARE(m_model->rowCount(), 0);
    m_controller->addApp("C:/b/two.exe");
    m_model->setRouteMode(Settings::VpnAllExceptApps);

    // Switching back brings the first list in again, while "two.exe" stays stored under the other
    // mode.
    QCOMPARE(shown(*m_model), QStringList{"one.exe"});
    QCOMPARE(modeChanged.size(), 2);
    QCOMPARE(m_settings->vpnApps(Settings::VpnOnlyForwardApps), (Apps{program("C:/b/two.exe", "two.exe")}));
    QCOMPARE(m_settings->appsRouteMode(), Settings::VpnAllExceptApps);

    QSignalSpy toggled(m_model.get(), &AppSplitTunnelingModel::splitTunnelingToggled);
    m_model->toggleSplitTunneling(true);
    QCOMPARE(toggled.size(), 1);
    QVERIFY(m_model->property("isTunnelingEnabled").toBool());
    QVERIFY(m_settings->isAppsSplitTunnelingEnabled());
}

void TestAppSplitTunnelingController::storedRouteModeZeroReadsAsTwo()
{
    // Mode 0 has no list to show. The model takes it as 2, VpnAllExceptApps, and writes that back
    // to the settings, so the list stored for mode 2 appears.
    m_settings->setAppsRouteMode(Settings::VpnAllApps);
    m_settings->setVpnApps(Settings::VpnAllExceptApps, {program("C:/a/one.exe", "one.exe")});
    makePair();
    QCOMPARE(m_model->getRouteMode(), 2);
    QCOMPARE(m_settings->appsRouteMode(), Settings::VpnAllExceptApps);
    QCOMPARE(shown(*m_model), QStringList{"one.exe"});
    QCOMPARE(m_model->roleNames(), (QHash<int, QByteArray>{{257, "appPath"}}));
}

void TestAppSplitTunnelingController::installedApps()
{
    InstalledAppsModel model;
    // The tester checks the model's signals and indexes at every change and fails the test on a
    // contradiction. Being a child of the model, it is deleted with it.
    new QAbstractItemModelTester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest, &model);
    QCOMPARE(model.roleNames(), (QHash<int, QByteArray>{
                                    {257, "appName"}, {258, "packageName"}, {259, "appIcon"}, {260, "isAppSelected"}}));

    // This platform lists no installed applications: the drawer stays empty.
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
    model.updateModel();
    // The reset is signalled even though there is nothing to list.
    QCOMPARE(reset.size(), 1);
    QCOMPARE(model.rowCount(), 0);

    model.setInstalledAppsForTesting({QJsonObject{{"name", "Mail"}, {"package", "org.example.mail"}},
                                      QJsonObject{{"name", ""}, {"package", "org.example.nameless"}},
                                      QJsonObject{{"name", "Maps"}, {"package", "org.example.maps"}}});
    // An application without a name is shown by its package.
    QCOMPARE(model.data(model.index(1), 257).toString(), QStringLiteral("org.example.nameless"));
    // The icon role gives the package name, not an image.
    QCOMPARE(model.data(model.index(0), 259).toString(), QStringLiteral("org.example.mail"));
    // Row 2 is chosen before row 1, row 0 is chosen and dropped again, and row 9 does not exist.
    // Rows 1 and 2 are left selected.
    model.selectedStateChanged(2, true);
    model.selectedStateChanged(1, true);
    model.selectedStateChanged(0, true);
    model.selectedStateChanged(0, false);
    model.selectedStateChanged(9, true);
    QVERIFY(model.data(model.index(2), 260).toBool());
    QVERIFY(!model.data(model.index(0), 260).toBool());

    // The pairs come in row order, not in the order of choosing, and the nameless application has
    // its package in both places.
    QCOMPARE(model.getSelectedAppsInfo(),
             (Pairs{{"org.example.nameless", "org.example.nameless"}, {"Maps", "org.example.maps"}}));
    // Reading the selection also clears it, so a second call gives nothing. Call it once and keep
    // the result.
    QCOMPARE(model.getSelectedAppsInfo(), Pairs());
    QVERIFY(!model.data(model.index(2), 260).toBool());
}

void TestAppSplitTunnelingController::textsAreTranslated()
{
    makePair();
    testsupport::ContextMarkingTranslator translator;
    QCoreApplication::installTranslator(&translator);
    // Adding the same path twice gives the success text first and the duplicate error second, so
    // both kinds are checked for their context.
    m_controller->addApp("C:/a/one.exe");
    m_controller->addApp("C:/a/one.exe");
    QCoreApplication::removeTranslator(&translator);
    QCOMPARE(m_messages, (QStringList{"finished: AppSplitTunnelingController|Application added: one.exe",
                                      "error: AppSplitTunnelingController|The application has already been added"}));
}

QTEST_GUILESS_MAIN(TestAppSplitTunnelingController)
#include "tst_appsplittunnelingcontroller.moc"
