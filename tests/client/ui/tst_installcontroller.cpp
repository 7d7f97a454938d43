/*
 * Drives InstallController over a servers model and a settings store filled from JSON rows, and
 * checks which signals it emits and what stays stored. controllerOver builds the model and the
 * controller on the same settings; a test then picks the default or processed server, attaches a
 * SignalRecord and makes its call. The recorder turns signals of several kinds into one list of
 * texts, so a single comparison covers their order, their arguments and the absence of others. The
 * settings are replaced and cleared before each test, so no servers carry over.
 */
#include "installcontroller.h"

#include "serverstesting.h"

#include <QSignalSpy>
#include <QTest>

using serverstesting::json;

namespace {

// The controller's signals in the order it emits them, with their arguments.
class SignalRecord : public QObject
{
public:
    // Attach the recorder after the model is set up, so that the list holds just what the tested
    // call emits. The recorder is the context object of the connections, which therefore end with
    // it, and the lambdas can't run on a destroyed list.
    explicit SignalRecord(InstallController *controller)
    {
        connect(controller, &InstallController::configValidated, this,
                [this](bool valid) { m_entries << QStringLiteral("configValidated(%1)").arg(valid ? "true" : "false"); });
        connect(controller, &InstallController::removeProcessedServerFinished, this,
                [this](const QString &message) { m_entries << QStringLiteral("removed(%1)").arg(message); });
        // The code is recorded as its number, so the expected texts read error(902) or error(101).
        connect(controller, &InstallController::installationErrorOccurred, this,
                [this](qelv::ErrorCode code) { m_entries << QStringLiteral("error(%1)").arg(int(code)); });
        connect(controller, &InstallController::apiConfigRemoved, this,
                [this](const QString &message) { m_entries << QStringLiteral("apiConfigRemoved(%1)").arg(message); });
        connect(controller, &InstallController::noInstalledContainers, this,
                [this] { m_entries << QStringLiteral("noInstalledContainers"); });
    }

    QStringList entries() const { return m_entries; }

private:
    QStringList m_entries;
};

} // namespace

// The fixture base supplies setUpStore, modelOver and m_settings, which this class uses without
// declaring them.
class TestInstallController : public QObject, private serverstesting::ServersModelFixture
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void validateConfig_data();
    void validateConfig();
    void validateConfigWithoutServers();

    void removeProcessedServer_data();
    void removeProcessedServer();
    void removeProcessedServerWithNoneViewed();

    void removeApiConfig();
    void removeApiConfigOfNoServer();

private:
    // Keeps the model in m_model, because the tests choose the default or processed server on it
    // after the controller has been made.
    std::unique_ptr<InstallController> controllerOver(const QJsonArray &rows);

    std::shared_ptr<ServersModel> m_model;
};

void TestInstallController::initTestCase()
{
    QVERIFY(setUpStore("installcontroller"));
}

void TestInstallController::init()
{
    // Qt Test runs init before every data row too, so rows that remove servers don't affect the
    // next ones. It has to come before controllerOver, which hands m_settings to the controller.
    m_settings = std::make_shared<Settings>();
    m_settings->clearSettings();
}

std::unique_ptr<InstallController> TestInstallController::controllerOver(const QJsonArray &rows)
{
    m_model = modelOver(rows);
    return std::make_unique<InstallController>(m_model, m_settings);
}

void TestInstallController::validateConfig_data()
{
    QTest::addColumn<QJsonObject>("server");
    QTest::addColumn<QStringList>("emitted");

    // An empty container list is valid here, while the own server below with the same empty list
    // is refused: the service entry may still get its containers later.
    QTest::newRow("a service server with no containers yet")
        << json("{'config_version': 2, 'name': 'Service', 'containers': [], "
                "'api_config': {'auth_data': {'api_key': 'sub'}}}")
        << QStringList{"configValidated(true)"};
    // This server has no containers key at all and still passes; version 1 of the configuration is
    // enough.
    QTest::newRow("a server of the old service API")
        << json("{'config_version': 1, 'name': 'Telegram'}") << QStringList{"configValidated(true)"};
    // The specific signal comes first and the verdict second; the comparison depends on that
    // order.
    QTest::newRow("an own server with no containers")
        << json("{'hostName': '192.0.2.1', 'containers': []}")
        << QStringList{"noInstalledContainers", "configValidated(false)"};
    // A container is present, so this isn't the case of noInstalledContainers; it is the default
    // of 'none' that is reported, as an error with a code, before the verdict.
    QTest::newRow("installed containers but no default container")
        << json("{'hostName': '192.0.2.1', 'defaultContainer': 'none', 'containers': [{'container': "
                "'ostrelo-wireguard', 'wireguard': {'last_config': '{}'}}]}")
        << QStringList{"error(902)", "configValidated(false)"};
    // From here on, the failing rows expect the verdict alone, with neither an error nor
    // noInstalledContainers.
    QTest::newRow("a default container missing from the list")
        << json("{'hostName': '192.0.2.1', 'defaultContainer': 'ostrelo-xray', 'containers': [{'container': "
                "'ostrelo-wireguard', 'wireguard': {'last_config': '{}'}}]}")
        << QStringList{"configValidated(false)"};
    // The wireguard object exists but holds just a port, so the presence of the protocol's object
    // is not enough.
    QTest::newRow("a default container without its last configuration")
        << json("{'hostName': '192.0.2.1', 'defaultContainer': 'ostrelo-wireguard', 'containers': [{'container': "
                "'ostrelo-wireguard', 'wireguard': {'port': '51820'}}]}")
        << QStringList{"configValidated(false)"};
    // The last_config has to stand under the key that belongs to the container: xray for
    // ostrelo-xray, so one under wireguard doesn't count.
    QTest::newRow("a last configuration under another protocol's key")
        << json("{'hostName': '192.0.2.1', 'defaultContainer': 'ostrelo-xray', 'containers': [{'container': "
                "'ostrelo-xray', 'wireguard': {'last_config': '{}'}}]}")
        << QStringList{"configValidated(false)"};
    // The first container has no last_config, which does no harm because it isn't the default one.
    // The default is second in the list, so checking the first entry instead would fail this row.
    QTest::newRow("a default container with its last configuration")
        << json("{'hostName': '192.0.2.1', 'defaultContainer': 'ostrelo-xray', 'containers': ["
                "{'container': 'ostrelo-wireguard', 'wireguard': {}}, "
                "{'container': 'ostrelo-xray', 'xray': {'last_config': '{}'}}]}")
        << QStringList{"configValidated(true)"};
    QTest::newRow("an owg default container with its last configuration")
        << json("{'hostName': '192.0.2.1', 'defaultContainer': 'ostrelo-owg', 'containers': [{'container': "
                "'ostrelo-owg', 'owg': {'last_config': '{}'}}]}")
        << QStringList{"configValidated(true)"};
}

void TestInstallController::validateConfig()
{
    QFETCH(QJsonObject, server);
    QFETCH(QStringList, emitted);
    // The checked server is the default one, not the first.
    const auto controller = controllerOver({json("{'hostName': '192.0.2.9', 'containers': []}"), server});
    // Server 0 has an empty container list, so a controller that checked it by mistake would
    // report noInstalledContainers and most rows would fail.
    m_model->setDefaultServerIndex(1);
    SignalRecord record(controller.get());

    controller->validateConfig();
    QCOMPARE(record.entries(), emitted);
}

void TestInstallController::validateConfigWithoutServers()
{
    // With no rows there is no default server to look up, and the outcome equals that of an own
    // server without containers.
    const auto controller = controllerOver({});
    SignalRecord record(controller.get());
    controller->validateConfig();
    QCOMPARE(record.entries(), (QStringList{"noInstalledContainers", "configValidated(false)"}));
}

void TestInstallController::removeProcessedServer_data()
{
    QTest::addColumn<QJsonArray>("rows");
    QTest::addColumn<int>("processed");
    QTest::addColumn<QStringList>("emitted");
    QTest::addColumn<QStringList>("namesLeft");

    // An own server is named by its description.
    const QJsonObject first = json("{'description': 'First', 'hostName': '192.0.2.1'}");
    const QJsonObject second = json("{'description': 'Second', 'hostName': '192.0.2.2'}");
    // The index is 1, so a removal that took the first server would leave the wrong name behind
    // and put the wrong one in the message.
    QTest::newRow("the viewed one of two") << QJsonArray{first, second} << 1
                                           << QStringList{"removed(Server 'Second' was removed)"}
                                           << QStringList{"First"};
    QTest::newRow("the only server") << QJsonArray{first} << 0
                                     << QStringList{"removed(Server 'First' was removed)"} << QStringList{};
}

void TestInstallController::removeProcessedServer()
{
    QFETCH(QJsonArray, rows);
    QFETCH(int, processed);
    QFETCH(QStringList, emitted);
    QFETCH(QStringList, namesLeft);
    const auto controller = controllerOver(rows);
    m_model->setProcessedServerIndex(processed);
    SignalRecord record(controller.get());

    controller->removeProcessedServer();
    QCOMPARE(record.entries(), emitted);
    // Read from the settings rather than from the model, which shows that the removal reached the
    // store.
    QStringList stored;
    for (const QJsonValue &row : m_settings->serversArray())
        stored << row.toObject().value("description").toString();
    QCOMPARE(stored, namesLeft);
}

void TestInstallController::removeProcessedServerWithNoneViewed()
{
    const auto controller = controllerOver({json("{'name': 'First', 'hostName': '192.0.2.1'}")});
    // An index of -1 means that no server is being viewed, although one is stored. The call has to
    // end in an error and leave the count at 1.
    m_model->setProcessedServerIndex(-1);
    SignalRecord record(controller.get());

    // Nothing was removed, so the user is not told it was.
    controller->removeProcessedServer();
    QCOMPARE(record.entries(), QStringList{"error(101)"});
    QCOMPARE(m_settings->serversCount(), 1);
}

// Removing the configuration of a service server empties the entry without deleting it: connection
// data and the public key go, while the name and service type stay.
void TestInstallController::removeApiConfig()
{
    const auto controller = controllerOver(
        {json("{'name': 'Own', 'hostName': '192.0.2.1'}"),
         json("{'config_version': 1, 'name': 'Service', 'hostName': 'svc.example.test', 'dns1': '192.0.2.53', "
              "'dns2': '192.0.2.54', 'defaultContainer': 'ostrelo-xray', "
              "'containers': [{'container': 'ostrelo-xray', 'xray': {'last_config': '{}'}}], "
              "'api_config': {'service_type': 'svc', 'public_key': {'expires_at': '2030-01-01T00:00:00Z'}}}")});
    SignalRecord record(controller.get());

    // Server 0 is an own server, so index 1 tells apart the argument and a default of the first
    // row.
    controller->removeApiConfig(1);
    QCOMPARE(record.entries(), QStringList{"apiConfigRemoved(Api config removed)"});
    const QJsonObject stored = m_settings->server(1);
    QCOMPARE(stored.value("name").toString(), "Service");
    for (const char *key : {"hostName", "dns1", "dns2", "containers"})
        QVERIFY2(!stored.contains(key), key);
    // The default container is reset to 'none' rather than dropped, since the container it named
    // has gone with the list.
    QCOMPARE(stored.value("defaultContainer").toString(), "none");
    QVERIFY(!stored.value("api_config").toObject().contains("public_key"));
    QCOMPARE(stored.value("api_config").toObject().value("service_type").toString(), "svc");
}

void TestInstallController::removeApiConfigOfNoServer()
{
    const auto controller = controllerOver({json("{'name': 'Own', 'hostName': '192.0.2.1'}")});
    SignalRecord record(controller.get());
    // One server is stored, so the valid indexes end at 0 and 3 is out of range.
    controller->removeApiConfig(3);
    QCOMPARE(record.entries(), QStringList{"error(101)"});
}

QTEST_MAIN(TestInstallController)
#include "tst_installcontroller.moc"
