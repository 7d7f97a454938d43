/*
 * Checks ContainersModel, a list with a fixed set of rows that updateModel() fills from a server's
 * container array. Most tests feed such arrays to a model directly and read the rows back through
 * roles, or through the methods that take a row number. The last test instead connects two models
 * to a ServersModel and changes the selected server, so that the arrays arrive through its
 * signals. The row number is also the DockerContainer value, which is why the tests use plain
 * numbers and enum values for the same thing.
 */
#include "containersmodel.h"

#include "serverstesting.h"

#include <QAbstractItemModelTester>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

using qelv::DockerContainer;

namespace {

// Every single quote becomes a double quote, so fixture text can't contain an apostrophe. Text
// that doesn't parse gives an empty array, so a typo here looks like a server with nothing
// installed.
QJsonArray containers(const char *text)
{
    return QJsonDocument::fromJson(QByteArray(text).replace('\'', '"')).array();
}

} // namespace

class TestContainersModel : public QObject
{
    Q_OBJECT

private slots:
    // followsTheServerStore() creates Settings, so the test's own keyring entries are chosen
    // before any test runs. cleanupTestCase() removes them.
    void initTestCase()
    {
        testsupport::useOwnSettingsKeyring("containers");
    }
    void cleanupTestCase()
    {
        testsupport::removeSettingsKeyringEntries();
    }
    void roleNames();
    void rows_data();
    void rows();
    void installedKinds_data();
    void installedKinds();
    void processedContainer();
    void followsTheServerStore();
};

// Pins the role numbers as well as the names. They start at 257, which is Qt::UserRole + 1, and a
// role inserted in the middle would shift the ones after it and fail here.
void TestContainersModel::roleNames()
{
    ContainersModel model;
    const QHash<int, QByteArray> names = model.roleNames();
    const QList<QPair<int, QByteArray>> expected = {
        {257, "name"},          {258, "description"},          {259, "detailedDescription"},
        {260, "serviceType"},   {261, "config"},               {262, "isThirdPartyConfig"},
        {263, "dockerContainer"}, {264, "isEasySetupContainer"}, {265, "easySetupHeader"},
        {266, "easySetupDescription"}, {267, "easySetupOrder"}, {268, "isInstallationAllowed"},
        {269, "isInstalled"},   {270, "isCurrentlyProcessed"}, {272, "isSupported"},
        {273, "isShareable"},   {274, "installPageOrder"},
    };
    // Comparing the sizes first catches an additional role, which the loop over the expected ones
    // wouldn't notice.
    QCOMPARE(names.size(), expected.size());
    for (const auto &[role, name] : expected)
        QCOMPARE(names.value(role), name);
    // 271 is a gap in the numbering: it has no name and gives no data.
    QVERIFY(!names.contains(271));
    QVERIFY(!model.data(model.index(3, 0), 271).isValid());
}

// One row per container kind, whatever the server has; the row is the container value.
void TestContainersModel::rows_data()
{
    QTest::addColumn<QJsonArray>("installed");
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("role");
    QTest::addColumn<QVariant>("expected");

    const QJsonArray none;
    // An entry without isThirdPartyConfig is the legacy kind; thirdPartyOwg differs by that flag,
    // and with it the row's name loses "Legacy".
    const QJsonArray legacyOwg = containers("[{'container': 'ostrelo-owg', 'owg': {'port': '51820'}}]");
    const QJsonArray thirdPartyOwg = containers("[{'container': 'ostrelo-owg', 'owg': {'isThirdPartyConfig': true}}]");
    const QJsonArray twice = containers("[{'container': 'ostrelo-xray', 'xray': {'n': 1}},"
                                        " {'container': 'ostrelo-xray', 'xray': {'n': 2}}]");
    const QJsonArray unknown = containers("[{'container': 'ostrelo-unknown', 'x': 1}]");
    using R = ContainersModel;

    QTest::newRow("nothing installed: not installed") << none << 3 << int(R::IsInstalledRole) << QVariant(false);
    QTest::newRow("nothing installed: empty config") << none << 3 << int(R::ConfigRole) << QVariant(QJsonObject());
    // The role gives an int and not the enum, so the expected value is cast to match.
    QTest::newRow("row is the container value") << none << 4 << int(R::DockerContainerRole)
                                                << QVariant(int(DockerContainer::Xray));
    QTest::newRow("legacy owg name") << legacyOwg << 1 << int(R::NameRole) << QVariant(QString("OstreloWG Legacy"));
    QTest::newRow("legacy owg description")
        << legacyOwg << 1 << int(R::DescriptionRole)
        << QVariant(QString("OstreloWG Legacy is a outdated version of OstreloWG protocol. To upgrade, install "
                            "OstreloWG and recreate users."));
    // The legacy name depends on the missing third-party flag, not on an installed container, so
    // an empty server shows it too.
    QTest::newRow("owg not installed is legacy too") << none << 1 << int(R::NameRole) << QVariant(QString("OstreloWG Legacy"));
    QTest::newRow("third-party owg name") << thirdPartyOwg << 1 << int(R::NameRole) << QVariant(QString("OstreloWG"));
    QTest::newRow("third-party flag") << thirdPartyOwg << 1 << int(R::IsThirdPartyConfigRole) << QVariant(true);
    // Rows 1 and 2 are separate kinds: a legacy container in row 1 leaves the name in row 2 alone.
    QTest::newRow("owg2 keeps its name") << legacyOwg << 2 << int(R::NameRole) << QVariant(QString("OstreloWG"));
    QTest::newRow("legacy owg config") << legacyOwg << 1 << int(R::ConfigRole) << QVariant(legacyOwg.first().toObject());
    QTest::newRow("owg may not be installed") << none << 1 << int(R::IsInstallationAllowedRole) << QVariant(false);
    QTest::newRow("others may") << none << 3 << int(R::IsInstallationAllowedRole) << QVariant(true);
    // Two elements with the same name share row 4, and the config with n = 2 replaces the one with
    // n = 1.
    QTest::newRow("later element wins") << twice << 4 << int(R::ConfigRole) << QVariant(twice.at(1).toObject());
    // A name that matches no kind isn't dropped but marks row 0 as installed. The next case shows
    // that its config stays hidden, so 'x' can't be read from the model.
    QTest::newRow("unknown container lands in row 0") << unknown << 0 << int(R::IsInstalledRole) << QVariant(true);
    QTest::newRow("row 0 never shows a config") << unknown << 0 << int(R::ConfigRole) << QVariant(QJsonObject());
    QTest::newRow("Dns is a service") << none << 7 << int(R::ServiceTypeRole) << QVariant(int(qelv::ServiceType::Other));
    QTest::newRow("supported") << none << 9 << int(R::IsSupportedRole) << QVariant(true);
    QTest::newRow("not processed before one is chosen") << none << 0 << int(R::IsCurrentlyProcessedRole)
                                                        << QVariant(false);
    // With 10 rows the last is 9, so index(10, 0) is invalid and data() must give an invalid
    // variant.
    QTest::newRow("past the last row") << none << 10 << int(R::NameRole) << QVariant();
    QTest::newRow("unknown role") << none << 3 << 300 << QVariant();
}

void TestContainersModel::rows()
{
    QFETCH(QJsonArray, installed);
    QFETCH(int, row);
    QFETCH(int, role);
    QFETCH(QVariant, expected);

    ContainersModel model;
    // Attached before the update so that it watches the reset. In this mode a broken model rule is
    // reported as a test failure.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
    model.updateModel(installed);
    // The whole array is taken over in one reset, so a view rebuilds its rows once per update.
    QCOMPARE(reset.size(), 1);
    QCOMPARE(model.rowCount(), 10);

    const QVariant value = model.data(model.index(row, 0), role);
    // An invalid expected value means that data() has to return nothing at all, which is not the
    // same as an empty string or object.
    QCOMPARE(value.isValid(), expected.isValid());
    if (expected.isValid())
        QCOMPARE(value, expected);
    // getContainerConfig() takes a row number and must agree with the role, including the empty
    // object for row 0 and for a container that isn't installed.
    if (role == ContainersModel::ConfigRole)
        QCOMPARE(model.getContainerConfig(row), expected.toJsonObject());
}

void TestContainersModel::installedKinds_data()
{
    QTest::addColumn<QJsonArray>("installed");
    QTest::addColumn<bool>("protocols");
    QTest::addColumn<bool>("services");

    QTest::newRow("nothing") << QJsonArray() << false << false;
    QTest::newRow("xray is a protocol") << containers("[{'container': 'ostrelo-xray'}]") << true << false;
    // Counting as neither means that an installed container can leave both answers false, so two
    // false answers don't prove that the server is empty.
    QTest::newRow("ssxray counts as neither") << containers("[{'container': 'ostrelo-ssxray'}]") << false << false;
    QTest::newRow("an unknown container counts as neither") << containers("[{'container': 'nope'}]") << false << false;
    for (const char *service : {"ostrelo-torwebsite", "ostrelo-dns", "ostrelo-sftp", "ostrelo-socks5proxy"}) {
        QTest::newRow(service) << QJsonArray{QJsonObject{{"container", service}}} << false << true;
    }
    QTest::newRow("both") << containers("[{'container': 'ostrelo-dns'}, {'container': 'ostrelo-owg2'}]") << true << true;
}

void TestContainersModel::installedKinds()
{
    QFETCH(QJsonArray, installed);
    QFETCH(bool, protocols);
    QFETCH(bool, services);

    ContainersModel model;
    model.updateModel(installed);
    QCOMPARE(model.hasInstalledProtocols(), protocols);
    QCOMPARE(model.hasInstalledServices(), services);
}

void TestContainersModel::processedContainer()
{
    ContainersModel model;
    // Before a container is chosen the name is empty, and the same holds below for numbers outside
    // the list.
    QCOMPARE(model.getProcessedContainerName(), QString());
    // 7 is the DNS service and 4 is Xray, a protocol. A number outside the list, such as 42, is no
    // service.
    QVERIFY(model.isServiceContainer(7));
    QVERIFY(!model.isServiceContainer(4));
    QVERIFY(!model.isServiceContainer(42));
    QVERIFY(model.isSupportedByCurrentPlatform(3));
    QVERIFY(!model.isSupportedByCurrentPlatform(-1));
    // isInstallationAllowed() is called with the enum here and with plain numbers in the loop
    // below, where numbers outside the rows must be refused.
    QVERIFY(!model.isInstallationAllowed(DockerContainer::Owg));
    QVERIFY(model.isInstallationAllowed(DockerContainer::Owg2));
    // -1 and 10 are the values just outside the rows 0 to 9.
    for (const int unknown : {-1, 10, 999}) {
        // The expectation must come before the call that logs. QTest fails the test if the warning
        // doesn't appear, so the message is checked along with the result.
        QTest::ignoreMessage(QtWarningMsg,
                             QRegularExpression(QStringLiteral("unknown container number %1").arg(unknown)));
        QVERIFY(!model.isInstallationAllowed(unknown));
    }

    model.setProcessedContainerIndex(int(DockerContainer::WireGuard));
    QCOMPARE(model.getProcessedContainerIndex(), int(DockerContainer::WireGuard));
    QCOMPARE(model.getProcessedContainerName(), QString("WireGuard"));
    // Going through all the rows shows that the flag is set for the chosen container and for no
    // other.
    for (int row = 0; row < model.rowCount(); ++row)
        QCOMPARE(model.data(model.index(row, 0), ContainersModel::IsCurrentlyProcessedRole).toBool(),
                 row == int(DockerContainer::WireGuard));
    // An index that matches no container is accepted without a warning being expected, and gives
    // an empty name.
    model.setProcessedContainerIndex(99);
    QCOMPARE(model.getProcessedContainerName(), QString());
    model.setProcessedContainerIndex(-7);
    QCOMPARE(model.getProcessedContainerName(), QString());
}

// The two instances of the application follow the processed and the default server.
void TestContainersModel::followsTheServerStore()
{
    // Made before Settings, so that the store is created under the temporary home, and declared
    // first, so that it is destroyed last.
    testsupport::TemporaryHome home;
    auto settings = std::make_shared<Settings>();
    const QJsonObject own{{"hostName", "203.0.113.1"},
                          {"containers", containers("[{'container': 'ostrelo-wireguard', 'wireguard': {}}]")}};
    const QJsonObject other{{"hostName", "203.0.113.2"},
                            {"containers", containers("[{'container': 'ostrelo-dns'}, {'container': 'ostrelo-xray'}]")}};
    settings->setServersArray({own, other});

    ServersModel servers(settings);
    ContainersModel processed;
    ContainersModel defaultServer;
    QAbstractItemModelTester processedTester(&processed, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QAbstractItemModelTester defaultTester(&defaultServer, QAbstractItemModelTester::FailureReportingMode::QtTest);
    // Connected before the server rows are loaded and the indexes set, because the models get
    // their containers from the signals these calls cause.
    ContainersModel::connectToServers(&servers, &processed, &defaultServer);
    QCOMPARE(QByteArray(ContainersModel::processedServerContextName), QByteArray("ContainersModel"));
    QCOMPARE(QByteArray(ContainersModel::defaultServerContextName), QByteArray("DefaultServerContainersModel"));

    servers.resetModel();
    servers.setDefaultServerIndex(0);
    servers.setProcessedServerIndex(0);
    // Row 3 is WireGuard, which the first server has. Both models show it, as both indexes point
    // to that server.
    QVERIFY(defaultServer.data(defaultServer.index(3, 0), ContainersModel::IsInstalledRole).toBool());
    QVERIFY(processed.data(processed.index(3, 0), ContainersModel::IsInstalledRole).toBool());

    // Moving the processed server changes one model: it now shows DNS and Xray from the second
    // server, while the other still has no service.
    servers.setProcessedServerIndex(1);
    QVERIFY(!processed.data(processed.index(3, 0), ContainersModel::IsInstalledRole).toBool());
    QVERIFY(processed.hasInstalledServices());
    QVERIFY(processed.hasInstalledProtocols());
    QVERIFY(!defaultServer.hasInstalledServices());

    // With no processed server its model is emptied instead of keeping the old containers, and the
    // default server's model is untouched.
    servers.setProcessedServerIndex(-1);
    QVERIFY(!processed.hasInstalledProtocols());
    QVERIFY(defaultServer.hasInstalledProtocols());
}

// Nothing here needs a window system, so the main function without a GUI is enough and the test
// runs without a display.
QTEST_GUILESS_MAIN(TestContainersModel)
#include "tst_containersmodel.moc"
