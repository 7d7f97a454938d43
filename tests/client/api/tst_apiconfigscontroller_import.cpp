/*
 * Runs the imports of ApiConfigsController against a test gateway and checks the requests sent,
 * the rows stored and the signals emitted. A test sets the gateway's answer for the config path,
 * makes a controller, calls importServiceFromGateway or importSharedConnection, and then reads the
 * recorded requests, the servers model and the signal spies. A service import takes its service
 * from the services model, so offer() has to run before it; a shared import needs just a token.
 * The gateway, settings and models come from the fixture and outlive a single test, so init()
 * resets them before each one.
 */
#include "apicontrollerfixture.h"
#include "configanswers.h"
#include "messagelog.h"

#include <QJsonArray>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

#include <memory>

using configanswers::compact;
using configanswers::configAnswer;
using qelv::ErrorCode;
using testsupport::MessageLog;
using testsupport::TestGateway;
using Reply = TestGateway::Reply;

namespace {

const QString configPath = QStringLiteral("/v1/config");
// Sits where the private key belongs in the gateway's configuration. The import has to put the key
// it generated itself in this place, as the gateway is sent only the public half.
const QString placeholder = QStringLiteral("$WIREGUARD_CLIENT_PRIVATE_KEY");
const QString host = QStringLiteral("198.51.100.40");
// Long and distinctive, so that a search of the log for it cannot hit by chance.
const QString shareToken = QStringLiteral("share-token-77b1e0c4");

QJsonObject configuration(const QString &defaultContainer, const QJsonObject &apiConfig = {})
{
    // "last_config" is JSON text inside a JSON member, not a nested object. Whoever wants the key
    // in it has to parse a second time.
    QJsonObject protocol{{"last_config", QString::fromUtf8(compact({{"client_priv_key", placeholder},
                                                                   {"client_ip", "10.8.0.9/32"},
                                                                   {"hostName", host}}))}};
    // mid(8) cuts off the eight characters of "ostrelo-", so "ostrelo-wireguard" gives the key
    // "wireguard".
    const QString key = defaultContainer == "ostrelo-xray" ? "xray" : defaultContainer.mid(8);
    QJsonObject container{{"container", defaultContainer}, {key, protocol}};
    // An owg container carries the same protocol object under two keys, "owg" and "ostrelo-owg".
    // The tests read the stored key from "owg".
    if (key == "owg")
        container.insert(defaultContainer, protocol);
    // With the default argument "api_config" is empty, so the answer names no protocol there and
    // the import must find it elsewhere.
    return QJsonObject{
        {"containers", QJsonArray{container}},
        {"hostName", host},
        {"dns1", "1.1.1.1"},
        {"config_version", 2},
        {"defaultContainer", defaultContainer},
        {"api_config", apiConfig},
    };
}

// The country's name is its code in capitals, so an entry for "nl" is expected to show "NL" as
// code and as name.
QJsonObject service(const QString &protocol, const QStringList &countries)
{
    QJsonArray available;
    for (const QString &country : countries)
        available.append(QJsonObject{{"country_code", country}, {"country_name", country.toUpper()}});
    return QJsonObject{{"service_type", "qelv-access"},
                       {"service_protocol", protocol},
                       {"service_info", QJsonObject{{"name", "Premium"}}},
                       {"available_countries", available}};
}

// Fails at the request itself, with 404 both as the HTTP status and in the body.
const Reply refused = Reply::json(QByteArray(R"({"http_status": 404})"), 404);
// The request succeeds but the key in it is empty, so the failure comes one step later, when the
// answer is unpacked.
const Reply emptyKey = Reply::json(QByteArray(R"({"config": ""})"));

} // namespace

class TestApiConfigsControllerImport : public QObject, public ApiControllerFixture
{
    Q_OBJECT

private:

    // Fills the model with a single service and then selects it; the index is set second because
    // it refers to the new content.
    void offer(const QJsonObject &offered, const QString &userCountry = "ru")
    {
        m_servicesModel->updateModel(QJsonObject{{"user_country_code", userCountry}, {"services", QJsonArray{offered}}});
        m_servicesModel->setServiceIndex(0);
    }
    // Callers that take value(0) get an empty object if nothing was sent. Their comparisons then
    // fail in the normal way instead of reading past the end.
    QList<QJsonObject> configRequests() const
    {
        QList<QJsonObject> payloads;
        for (const TestGateway::Request &request : m_gateway.requestsTo(configPath))
            payloads.append(request.payloadJson());
        return payloads;
    }

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void allCountriesWhereOnlyTheSecondSucceeds();
    void repeatingAnImportAddsNothing();
    void importForOneCountry_data();
    void importForOneCountry();
    void automaticOwgCountry_data();
    void automaticOwgCountry();
    void failedImportStoresNothing_data();
    void failedImportStoresNothing();

    void sharedConnection_data();
    void sharedConnection();
    void sharedTokenAlreadyPresent();
    void sharedConnectionFilters_data();
    void sharedConnectionFilters();
    void failedSharedConnection_data();
    void failedSharedConnection();
};

void TestApiConfigsControllerImport::initTestCase()
{
    QVERIFY(setUpFixture("apiconfigsimport"));
}

void TestApiConfigsControllerImport::cleanupTestCase()
{
    tearDownFixture();
}

void TestApiConfigsControllerImport::init()
{
    resetFixture();
    // The filter tests leave their values in the settings, and an import of a shared connection
    // may change them, so each test starts with both empty.
    m_settings->setServersEnvFilter(QString());
    m_settings->setServersSubscriptionFilter(QString());
}

void TestApiConfigsControllerImport::allCountriesWhereOnlyTheSecondSucceeds()
{
    // The check at the end uses wg to derive a public key from the stored private one.
    VELMORIN_REQUIRE_TOOL("wg");
    offer(service("owg", {"de", "nl", "fr"}));
    // Queued answers are used up in turn, one for each country in the order offered: "de" is
    // refused, "nl" gets a configuration and "fr" an empty key.
    m_gateway.queueReply(configPath, refused);
    m_gateway.queueReply(configPath, Reply::json(configAnswer(configuration("ostrelo-owg"))));
    m_gateway.queueReply(configPath, emptyKey);

    const auto controller = makeController();
    controller->setImportAllCountries(true);
    // A spy records only what is emitted after its construction, so both are set up before the
    // import runs.
    QSignalSpy finished(controller.get(), &ApiConfigsController::installServerFromApiFinished);
    QSignalSpy errors(controller.get(), &ApiConfigsController::errorOccurred);
    MessageLog log;
    // One country that works is enough: the import returns true, reports success once and emits no
    // error for the other two.
    QVERIFY(controller->importServiceFromGateway());

    QCOMPARE(finished.size(), 1);
    QCOMPARE(finished.first().first().toString(), "Premium installed successfully.");
    QCOMPARE(errors.size(), 0);
    QCOMPARE(m_serversModel->getServersCount(), 1);
    // The two failures are told apart by their messages: "de" failed in the request, "fr" when its
    // answer was unpacked.
    QCOMPARE(log.messages(QtWarningMsg).filter("[API IMPORT] request failed for de").size(), 1);
    QCOMPARE(log.messages(QtWarningMsg).filter("[API IMPORT] failed to fill config for fr").size(), 1);

    const QList<QJsonObject> requests = configRequests();
    QCOMPARE(requests.size(), 3);
    // No subscription id was set on this controller, so the installation id stands in for both
    // members of the authentication. The check for an empty id matters because two empty texts
    // would also compare equal.
    const QString id = m_settings->getInstallationUuid(false);
    QVERIFY(!id.isEmpty());
    const QJsonObject auth{{"api_key", id}, {"id", id}};
    const QStringList countries{"de", "nl", "fr"};
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(requests.at(i).value("server_country_code").toString(), countries.at(i));
        // The request keeps the user's own country "ru" for all three servers. In the stored entry
        // the member of the same name holds the server's country, "nl".
        QCOMPARE(requests.at(i).value("user_country_code").toString(), "ru");
        QCOMPARE(requests.at(i).value("service_type").toString(), "qelv-access");
        QCOMPARE(requests.at(i).value("service_protocol").toString(), "owg");
        QCOMPARE(requests.at(i).value("auth_data").toObject(), auth);
        // One key set serves every country of the run.
        QCOMPARE(requests.at(i).value("public_key"), requests.first().value("public_key"));
    }

    const QJsonObject entry = m_serversModel->getServerConfig(0);
    // The answer carries no label, so the name is the default one made from country and protocol.
    // The description joins protocol and host with a blank here, not with " · ".
    QCOMPARE(entry.value("name").toString(), "quillomarven NL OWG");
    QCOMPARE(entry.value("description").toString(), "OWG " + host);
    QCOMPARE(entry.value("auth_data").toObject(), auth);
    const QJsonObject apiConfig = entry.value("api_config").toObject();
    QCOMPARE(apiConfig.value("user_country_code").toString(), "nl");
    QCOMPARE(apiConfig.value("service_type").toString(), "qelv-access");
    QCOMPARE(apiConfig.value("service_protocol").toString(), "owg");
    QCOMPARE(apiConfig.value("auth_data").toObject(), auth);
    // The whole object is compared, so this import must not add a "connectionLabel" or pool
    // members.
    QCOMPARE(entry.value("displayInfo").toObject(), (QJsonObject{{"countryCode", "NL"},
                                                                  {"countryName", "NL"},
                                                                  {"protocol", "OWG"},
                                                                  {"hostName", host},
                                                                  {"serviceName", "Premium"}}));
    // The stored private key is the half of the public key that was sent.
    const QJsonObject owg = entry.value("containers").toArray().first().toObject().value("owg").toObject();
    // Two parses are needed: the entry gives "last_config" as text, and only that text contains
    // the key.
    const QString privateKey =
        QJsonDocument::fromJson(owg.value("last_config").toString().toUtf8()).object().value("client_priv_key").toString();
    // Request 1 is the one for "nl", the country that was stored. A placeholder left in the entry,
    // or a key from another pair, would not yield the public key sent there.
    QCOMPARE(testsupport::toolOutput("wg", {"pubkey"}, privateKey.toLatin1() + "\n"),
             requests.at(1).value("public_key").toString());
}

void TestApiConfigsControllerImport::repeatingAnImportAddsNothing()
{
    offer(service("wireguard", {"de"}));
    // setReply() answers every request, so a second one would succeed as well. Only the request
    // count further down shows that none was sent.
    m_gateway.setReply(configPath, Reply::json(configAnswer(configuration("ostrelo-wireguard"))));
    const auto controller = makeController();
    // A subscription id set here takes the place of the installation id in both members of the
    // authentication.
    controller->setSubscriptionId("sub-key-3a9c71");
    controller->setSelectedServerCountryCode("de");
    QSignalSpy finished(controller.get(), &ApiConfigsController::installServerFromApiFinished);
    QVERIFY(controller->importServiceFromGateway());
    const QJsonArray stored = m_settings->serversArray();
    QCOMPARE(stored.size(), 1);
    QCOMPARE(stored.first().toObject().value("auth_data").toObject(),
             (QJsonObject{{"api_key", "sub-key-3a9c71"}, {"id", "sub-key-3a9c71"}}));

    // The log starts after the first import, so the single "already exists" message belongs to the
    // repetition.
    MessageLog log;
    QVERIFY(controller->importServiceFromGateway());
    QCOMPARE(m_settings->serversArray(), stored);
    QCOMPARE(m_gateway.requestsTo(configPath).size(), 1);
    // The repetition is a success for the caller too: it returns true and emits the same signal
    // and text, though nothing was requested or stored.
    QCOMPARE(finished.size(), 2);
    QCOMPARE(finished.last().first().toString(), "Premium installed successfully.");
    QCOMPARE(log.messages(QtDebugMsg).filter("[API IMPORT] server already exists for de").size(), 1);
    // The subscription key stays out of the log.
    QVERIFY(!log.all().join('\n').contains("sub-key-3a9c71"));
}

void TestApiConfigsControllerImport::importForOneCountry_data()
{
    QTest::addColumn<QString>("protocol");
    QTest::addColumn<QString>("container");
    // The kind of key follows from the protocol offered, as it has to be made before the gateway
    // answers.
    QTest::addColumn<QString>("key"); // "x25519", "uuid" or "none"
    QTest::addColumn<QString>("gatewayProtocol");
    QTest::addColumn<QString>("name");

    QTest::newRow("wireguard sends its public key") << "wireguard" << "ostrelo-wireguard" << "x25519" << ""
                                                    << "quillomarven DE WIREGUARD";
    QTest::newRow("vless sends its client id") << "vless" << "ostrelo-xray" << "uuid" << ""
                                               << "quillomarven DE VLESS";
    QTest::newRow("hysteria2 sends no key") << "hysteria2" << "ostrelo-xray" << "none" << ""
                                            << "quillomarven DE HYSTERIA2";
    // The gateway may answer with another protocol than the one offered. The entry takes the
    // gateway's, while the key sent still fits "vless". The default name shows "OWG-MOBILE" in
    // plain capitals.
    QTest::newRow("the gateway's protocol names the entry")
        << "vless" << "ostrelo-xray" << "uuid" << "owg-mobile" << "quillomarven DE OWG-MOBILE";
}

void TestApiConfigsControllerImport::importForOneCountry()
{
    QFETCH(QString, protocol);
    QFETCH(QString, container);
    QFETCH(QString, key);
    QFETCH(QString, gatewayProtocol);
    QFETCH(QString, name);

    offer(service(protocol, {"de", "nl"}));
    QJsonObject apiConfig;
    // Without a gateway protocol the member is left out altogether, and the entry then takes the
    // protocol of the service.
    if (!gatewayProtocol.isEmpty())
        apiConfig.insert("service_protocol", gatewayProtocol);
    m_gateway.setReply(configPath, Reply::json(configAnswer(configuration(container, apiConfig))));
    const auto controller = makeController();
    // Two countries are offered and one is chosen, so a single request for "de" must go out.
    controller->setSelectedServerCountryCode("de");
    QVERIFY(controller->importServiceFromGateway());

    const QJsonObject request = configRequests().value(0);
    QCOMPARE(request.value("server_country_code").toString(), "de");
    const QString sent = request.value("public_key").toString();
    // An X25519 public key has 32 bytes. With AbortOnBase64DecodingErrors a malformed text decodes
    // to nothing and gives size 0; the default would skip the bad characters and might still reach
    // 32.
    if (key == "x25519")
        QCOMPARE(QByteArray::fromBase64(sent.toLatin1(), QByteArray::AbortOnBase64DecodingErrors).size(), 32);
    else if (key == "uuid")
        QVERIFY(QRegularExpression("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$")
                    .match(sent)
                    .hasMatch());
    else
        QVERIFY(!request.contains("public_key"));

    const QJsonObject entry = m_serversModel->getServerConfig(0);
    QCOMPARE(entry.value("name").toString(), name);
    QCOMPARE(entry.value("api_config").toObject().value("service_protocol").toString(),
             gatewayProtocol.isEmpty() ? protocol : gatewayProtocol);
    QCOMPARE(entry.value("api_config").toObject().value("user_country_code").toString(), "de");
}

void TestApiConfigsControllerImport::automaticOwgCountry_data()
{
    QTest::addColumn<QString>("userCountry");
    // QJsonObject::value() gives undefined for an absent key, so one comparison covers both a
    // country sent and no country sent.
    QTest::addColumn<QJsonValue>("sentCountry"); // undefined: not sent
    QTest::addColumn<QString>("name");

    // "nl" is among the countries offered, so no server country is sent. None is known for the
    // name either, which leaves the two blanks in "quillomarven  OWG".
    QTest::newRow("the user's country is offered: the gateway chooses")
        << "nl" << QJsonValue(QJsonValue::Undefined) << "quillomarven  OWG";
    // "ru" is not offered, so the import falls back to the first country of the list, "de", and
    // the name can show it.
    QTest::newRow("not offered at home: the first country") << "ru" << QJsonValue("de") << "quillomarven DE OWG";
}

void TestApiConfigsControllerImport::automaticOwgCountry()
{
    QFETCH(QString, userCountry);
    QFETCH(QJsonValue, sentCountry);
    QFETCH(QString, name);

    offer(service("owg", {"de", "nl"}), userCountry);
    m_gateway.setReply(configPath, Reply::json(configAnswer(configuration("ostrelo-owg"))));
    // Neither a country nor the import of all countries is set, which leaves the choice to the
    // controller.
    const auto controller = makeController();
    MessageLog log;
    QVERIFY(controller->importServiceFromGateway());
    QCOMPARE(configRequests().value(0).value("server_country_code"), sentCountry);
    QCOMPARE(m_serversModel->getServerConfig(0).value("name").toString(), name);
    // The message belongs to the fallback alone; it must not appear when the user's own country is
    // on offer.
    QCOMPARE(log.messages(QtDebugMsg).filter("[API IMPORT] owg not available in").size(),
             sentCountry.isUndefined() ? 0 : 1);
}

void TestApiConfigsControllerImport::failedImportStoresNothing_data()
{
    QTest::addColumn<bool>("allCountries");
    QTest::addColumn<Reply>("reply");

    QTest::newRow("gateway error") << false << refused;
    QTest::newRow("answer that does not unpack") << false << emptyKey;
    QTest::newRow("every country fails") << true << refused;
}

void TestApiConfigsControllerImport::failedImportStoresNothing()
{
    QFETCH(bool, allCountries);
    QFETCH(Reply, reply);

    offer(service("wireguard", {"de", "nl"}));
    m_gateway.setReply(configPath, reply);
    const auto controller = makeController();
    // Importing all countries goes before the selected one: with it set, both "de" and "nl" are
    // requested although "nl" is selected.
    controller->setImportAllCountries(allCountries);
    controller->setSelectedServerCountryCode("nl");
    QSignalSpy finished(controller.get(), &ApiConfigsController::installServerFromApiFinished);
    QSignalSpy errors(controller.get(), &ApiConfigsController::errorOccurred);
    QVERIFY(!controller->importServiceFromGateway());
    QCOMPARE(m_gateway.requestsTo(configPath).size(), allCountries ? 2 : 1);
    QCOMPARE(m_serversModel->getServersCount(), 0);
    QCOMPARE(finished.size(), 0);
    // A run reports one error at its end, not one per country.
    QCOMPARE(errors.size(), 1);
    // Even a 404 is reported as an empty configuration here, unlike in a shared import, where it
    // keeps its own code.
    QCOMPARE(errors.first().first().value<ErrorCode>(), ErrorCode::ApiConfigEmptyError);
}

void TestApiConfigsControllerImport::sharedConnection_data()
{
    // Members that the gateway sends along with the configuration: protocol, label and country of
    // the share.
    QTest::addColumn<QJsonObject>("extra");
    QTest::addColumn<QString>("container");
    QTest::addColumn<QString>("protocol");
    QTest::addColumn<QString>("name");

    QTest::newRow("labelled vless share")
        << QJsonObject{{"service_protocol", "vless"}, {"share_label", "Kitchen"}, {"country_code", "nl"},
                       {"country_name", "Netherlands"}}
        << "ostrelo-xray" << "vless" << "Kitchen";
    // An empty label is treated like an absent one, which the next row covers: both give "Shared
    // connection".
    QTest::newRow("empty label: the default name")
        << QJsonObject{{"service_protocol", "wireguard"}, {"share_label", ""}, {"country_code", "de"},
                       {"country_name", "Germany"}}
        << "ostrelo-wireguard" << "wireguard" << "Shared connection";
    // The answer names no protocol, so it is derived from the configuration: the container
    // "ostrelo-owg" gives "owg".
    QTest::newRow("protocol read from the key's owg container")
        << QJsonObject{{"country_code", "fi"}, {"country_name", "Finland"}} << "ostrelo-owg" << "owg"
        << "Shared connection";
}

void TestApiConfigsControllerImport::sharedConnection()
{
    QFETCH(QJsonObject, extra);
    QFETCH(QString, container);
    QFETCH(QString, protocol);
    QFETCH(QString, name);

    // A row is stored beforehand so that the new one lands at index 1. An index that was simply
    // left at 0 would be noticed.
    storeRows({QJsonObject{{"hostName", "192.0.2.50"}, {"name", "Own"}}});
    m_gateway.setReply(configPath, Reply::json(configAnswer(configuration(container), extra)));
    const auto controller = makeController();
    QSignalSpy imported(controller.get(), &ApiConfigsController::sharedConnectionImported);
    MessageLog log;
    QVERIFY(controller->importSharedConnection(shareToken));

    const QJsonObject request = configRequests().value(0);
    // The token is the whole authentication; neither an installation id nor a subscription id goes
    // with it.
    QCOMPARE(request.value("auth_data").toObject(), (QJsonObject{{"share_token", shareToken}}));
    // A share is already bound to a server and a key, so the request must not name a country, a
    // service or a public key. The message names the key at fault, which the loop would otherwise
    // hide.
    for (const QString &key : {"user_country_code", "server_country_code", "service_type", "service_protocol",
                               "public_key"})
        QVERIFY2(!request.contains(key), qPrintable(key));
    QCOMPARE(request.value("app_version").toString(), "4.8.14.219");

    QCOMPARE(imported.size(), 1);
    QCOMPARE(imported.first().at(0).toString(), name + " installed successfully.");
    // The second argument of the signal is the row of the imported connection.
    QCOMPARE(imported.first().at(1).toInt(), 1);
    const QJsonObject entry = m_serversModel->getServerConfig(1);
    QCOMPARE(entry.value("name").toString(), name);
    QCOMPARE(entry.value("description").toString(), protocol.toUpper() + " " + host);
    QCOMPARE(entry.value("auth_data").toObject(), (QJsonObject{{"share_token", shareToken}}));
    const QJsonObject apiConfig = entry.value("api_config").toObject();
    QCOMPARE(apiConfig.value("auth_data").toObject(), (QJsonObject{{"share_token", shareToken}}));
    QCOMPARE(apiConfig.value("service_protocol").toString(), protocol);
    QCOMPARE(apiConfig.value("country_code"), extra.value("country_code"));
    QCOMPARE(apiConfig.value("country_name"), extra.value("country_name"));
    QCOMPARE(apiConfig.value("shared"), QJsonValue(true));
    // "connectionLabel" holds the label as sent, so it is empty where the name fell back to
    // "Shared connection". There is no "serviceName", since no service is involved.
    QCOMPARE(entry.value("displayInfo").toObject(),
             (QJsonObject{{"countryCode", extra.value("country_code").toString().toUpper()},
                          {"countryName", extra.value("country_name")},
                          {"protocol", protocol.toUpper()},
                          {"hostName", host},
                          {"connectionLabel", extra.value("share_label").toString()}}));
    // The token alone is enough to fetch the connection, so it must not be written to the log.
    QVERIFY(!log.all().join('\n').contains(shareToken));
}

void TestApiConfigsControllerImport::sharedTokenAlreadyPresent()
{
    m_gateway.setReply(configPath, Reply::json(configAnswer(configuration("ostrelo-xray"),
                                                            {{"service_protocol", "vless"}, {"share_label", "Office"}})));
    const auto controller = makeController();
    QSignalSpy imported(controller.get(), &ApiConfigsController::sharedConnectionImported);
    QVERIFY(controller->importSharedConnection(shareToken));
    // A row after it, and one without any token, which must not match an empty token.
    QVERIFY(m_serversModel->addServer(QJsonObject{{"hostName", "192.0.2.51"}, {"name", "Own"}}));

    QVERIFY(controller->importSharedConnection(shareToken));
    // The stored row is recognised by its token before anything is sent, so the count stays at
    // one.
    QCOMPARE(m_gateway.requestsTo(configPath).size(), 1);
    QCOMPARE(m_serversModel->getServersCount(), 2);
    QCOMPARE(imported.size(), 2);
    // No new answer was fetched, so "Office" comes from the row stored by the first import.
    QCOMPARE(imported.last().at(0).toString(), "Office installed successfully.");
    // The signal gives the row that was found, index 0, and not the last row, which is now the
    // unrelated one.
    QCOMPARE(imported.last().at(1).toInt(), 0);

    // Another token is another share.
    QVERIFY(controller->importSharedConnection("share-token-other"));
    QCOMPARE(m_serversModel->getServersCount(), 3);
    QCOMPARE(imported.last().at(1).toInt(), 2);
}

void TestApiConfigsControllerImport::sharedConnectionFilters_data()
{
    // The rule for each filter by itself: empty and "all" stay, and any other value becomes "all".
    QTest::addColumn<QString>("envFilter");
    QTest::addColumn<QString>("subscriptionFilter");
    QTest::addColumn<QString>("envAfter");
    QTest::addColumn<QString>("subscriptionAfter");

    QTest::newRow("both empty stay") << "" << "" << "" << "";
    QTest::newRow("both all stay") << "all" << "all" << "all" << "all";
    // The filters are handled separately: "premium" becomes "all", while the empty subscription
    // filter beside it is not touched.
    QTest::newRow("an environment becomes all") << "premium" << "" << "all" << "";
    QTest::newRow("a subscription becomes all") << "all" << "sub-1" << "all" << "all";
    QTest::newRow("both become all") << "private" << "sub-1" << "all" << "all";
}

void TestApiConfigsControllerImport::sharedConnectionFilters()
{
    QFETCH(QString, envFilter);
    QFETCH(QString, subscriptionFilter);
    QFETCH(QString, envAfter);
    QFETCH(QString, subscriptionAfter);

    m_settings->setServersEnvFilter(envFilter);
    m_settings->setServersSubscriptionFilter(subscriptionFilter);
    m_gateway.setReply(configPath,
                       Reply::json(configAnswer(configuration("ostrelo-xray"), {{"service_protocol", "vless"}})));
    // The temporary controller lives until the end of this statement. The results are then read
    // from the settings, where the change has to have arrived.
    QVERIFY(makeController()->importSharedConnection(shareToken));
    QCOMPARE(m_settings->getServersEnvFilter(), envAfter);
    QCOMPARE(m_settings->getServersSubscriptionFilter(), subscriptionAfter);
}

void TestApiConfigsControllerImport::failedSharedConnection_data()
{
    QTest::addColumn<Reply>("reply");
    // Held as a number so that a failed comparison prints the codes.
    QTest::addColumn<int>("error");

    // A refused share reports the gateway's reason, so the caller can tell an unknown token from
    // an unusable answer.
    QTest::newRow("gateway error") << refused << int(ErrorCode::ApiNotFoundError);
    // No protocol is named and there is no container to derive it from: "none" stands for no
    // protocol, so the import must stop without storing a row.
    QTest::newRow("protocol unknown")
        << Reply::json(configAnswer(QJsonObject{{"hostName", host}, {"defaultContainer", "none"}}))
        << int(ErrorCode::ApiConfigEmptyError);
    // The protocol is known in this row, so the failure can only come from the empty key.
    QTest::newRow("answer that does not unpack")
        << Reply::json(QByteArray(R"({"config": "", "service_protocol": "vless"})")) << int(ErrorCode::ApiConfigEmptyError);
}

void TestApiConfigsControllerImport::failedSharedConnection()
{
    QFETCH(Reply, reply);
    QFETCH(int, error);

    // A successful import would turn this filter into "all". Finding "premium" at the end shows
    // that a failure leaves the settings alone.
    m_settings->setServersEnvFilter("premium");
    m_gateway.setReply(configPath, reply);
    const auto controller = makeController();
    QSignalSpy imported(controller.get(), &ApiConfigsController::sharedConnectionImported);
    QSignalSpy errors(controller.get(), &ApiConfigsController::errorOccurred);
    QVERIFY(!controller->importSharedConnection(shareToken));
    QCOMPARE(imported.size(), 0);
    QCOMPARE(errors.size(), 1);
    QCOMPARE(int(errors.first().first().value<ErrorCode>()), error);
    // No half-made row may remain, since a later import with the same token would take it for the
    // finished connection.
    QCOMPARE(m_serversModel->getServersCount(), 0);
    QCOMPARE(m_settings->getServersEnvFilter(), "premium");
}

QTEST_MAIN(TestApiConfigsControllerImport)
#include "tst_apiconfigscontroller_import.moc"
