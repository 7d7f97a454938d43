/*
 * Checks what ServersModel reports about a server for display: the map from getServerDisplayData,
 * the default-server properties, single values by role name and the list of installed services.
 * Three JSON rows, an own server, a service row and a peer pool, feed most of the tables; smaller
 * rows written in place cover single rules. Each test builds a model from rows, sets the default
 * index through the local modelOver and compares the answers with the table. The language and the
 * DNS choice are set before each data row, because expected texts depend on the settings.
 */
#include "serverstesting.h"

#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>

using serverstesting::json;

namespace {

QVariantMap variantEntry(const QString &cardId, const QString &proto, const QString &protocol)
{
    return {{"cardId", cardId}, {"proto", proto}, {"protocol", protocol}};
}

const char *const ownServerJson =
    "{'hostName': '203.0.113.10', 'userName': 'root', 'password': 'pw', 'dns1': '172.29.172.254',"
    " 'defaultContainer': 'ostrelo-wireguard',"
    " 'containers': [{'container': 'ostrelo-wireguard', 'wireguard': {}}, {'container': 'ostrelo-sftp'},"
    "                {'container': 'ostrelo-dns'}, {'container': 'ostrelo-torwebsite'}]}";

// Several values are given twice or in an odd form, so that the expectations show which one wins:
// the id in api_config's auth_data beats the key on the row, and 'est' has to come out as EE.
const char *const serviceRowJson =
    "{'config_version': 2, 'name': 'srv', 'description': 'second line',"
    " 'displayInfo': {'pool': ' Tallinn ', 'poolTranslation': {'en': ' Tallinn Old Town '}},"
    " 'auth_data': {'api_key': 'row-level-key'},"
    " 'api_config': {'service_protocol': 'OWG-Mobile', 'env': 'custompremium-x', 'connection_uuid': 'uuid-1',"
    "                'server_country_code': 'est', 'server_country_name': 'Estonia', 'plan': 'qelv-premium',"
    "                'auth_data': {'id': 'sub-id-1'},"
    "                'service_info': {'is_ad_visible': true, 'ad_header': 'Hdr', 'ad_description': 'Desc',"
    "                                 'ad_endpoint': 'https://ads.example.test'}}}";

// The variants cover the rules of the two derived lists. 'riga:mob' appears in peerVariants with
// protocol "owg" but adds "owg-mobile" to peerProtocols; 'riga:owg2' is an entry of its own but
// adds no second "owg"; the entry with the empty card id is left out of both, so "trojan" is not
// listed.
const char *const peerRowJson =
    "{'config_version': 2, 'name': 'Riga | Fast', 'nameOverriddenByUser': true, 'peerCardId': 'riga:owg',"
    " 'peerSubscriptionId': 'sub-key-2', 'peerPoolKey': 'riga', 'auth_data': {'api_key': 'sub-key-2'},"
    " 'displayInfo': {'pool': 'Riga', 'protocol': 'owg', 'countryCode': 'lv'},"
    " 'api_config': {'env': 'customer'},"
    " 'peerVariants': [{'cardId': 'riga:owg', 'proto': 'ostrelo', 'protocol': 'owg'},"
    "                  {'cardId': 'riga:vless', 'proto': 'vless', 'protocol': 'vless'},"
    "                  {'cardId': 'riga:mob', 'proto': 'ostrelo-m', 'protocol': 'owg-mobile'},"
    "                  {'cardId': 'riga:owg2', 'proto': 'ostrelo', 'protocol': 'owg'},"
    "                  {'cardId': '', 'proto': 'x', 'protocol': 'trojan'}]}";

} // namespace

class TestServerDisplayData : public QObject, protected serverstesting::ServersModelFixture
{
    Q_OBJECT

private:
    // Hides the fixture's function of the same name, so the base version has to be called with its
    // class name; an unqualified call would find only this two-argument one and not compile.
    std::unique_ptr<ServersModel> modelOver(const QJsonArray &rows, int defaultIndex)
    {
        auto model = ServersModelFixture::modelOver(rows);
        model->setDefaultServerIndex(defaultIndex);
        return model;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(setUpStore("displaydata"));
        m_settings = std::make_shared<Settings>();
    }
    void init()
    {
        // The clear comes first so that the two choices after it hold. English matters for the
        // service row: its pool is " Tallinn ", but the expected name is the 'en' translation.
        m_settings->clearSettings();
        m_settings->setAppLanguage(QLocale(QLocale::English, QLocale::UnitedStates));
        m_settings->setUseOstreloDns(true);
    }

    void displayData_data();
    void displayData();
    void defaultServerProperties_data();
    void defaultServerProperties();
    void defaultServerData();
    void installedServices_data();
    void installedServices();
};

void TestServerDisplayData::displayData_data()
{
    QTest::addColumn<int>("row");
    QTest::addColumn<QVariantMap>("expected");

    // Fifteen keys with the values they take when a row supplies nothing for them. Each expected
    // map adds the six that are not here, such as sourceIndex and name, and inserting a map
    // overwrites the keys that are, so each one ends up with 21 keys.
    const QVariantMap common{{"pool", ""},           {"subscriptionId", ""},  {"connectionUuid", ""},
                             {"env", ""},            {"countryCode", ""},     {"countryName", ""},
                             {"healthLatency", -2},  {"healthPing", true},    {"isServerFromGatewayApi", false},
                             {"isPeerPool", false},  {"peerCardId", ""},      {"peerSubscriptionId", ""},
                             {"poolKey", ""},        {"peerVariants", QVariantList()},
                             {"peerProtocols", QStringList()}};

    QVariantMap own = common;
    own.insert({{"sourceIndex", 0},
                {"name", "203.0.113.10"},
                {"groupName", "203.0.113.10"},
                {"protocol", "wireguard"},
                {"protocolRaw", "wireguard"},
                {"serverDescription", "Velmorin DNS | "}});
    QTest::newRow("own WireGuard server") << 0 << own;

    // Name and group use the translated pool, trimmed, while "pool" keeps the raw text with its
    // spaces. "protocol" is the reduced "owg", "protocolRaw" just lower-cases 'OWG-Mobile', and
    // the description upper-cases it. The env 'custompremium-x' is reported as "premium".
    QVariantMap service = common;
    service.insert({{"sourceIndex", 1},
                    {"name", "Tallinn Old Town"},
                    {"groupName", "Tallinn Old Town"},
                    {"pool", " Tallinn "},
                    {"subscriptionId", "sub-id-1"},
                    {"connectionUuid", "uuid-1"},
                    {"protocol", "owg"},
                    {"protocolRaw", "owg-mobile"},
                    {"env", "premium"},
                    {"countryCode", "EE"},
                    {"countryName", "Estonia"},
                    {"healthPing", false},
                    {"isServerFromGatewayApi", true},
                    {"serverDescription", "Estonia · OWG-MOBILE"}});
    QTest::newRow("service row: translated pool, key from the api object, aliased country") << 1 << service;

    // The name set by the user is kept whole, but the group still comes from the pool, so a
    // renamed row stays in its group. The latency of 35 comes from the setHealthResult call in
    // displayData(); the other rows get no result and report -2.
    QVariantMap peer = common;
    peer.insert({{"sourceIndex", 2},
                 {"name", "Riga | Fast"},
                 {"groupName", "Riga"},
                 {"pool", "Riga"},
                 {"subscriptionId", "sub-key-2"},
                 {"protocol", "owg"},
                 {"protocolRaw", "owg"},
                 {"env", "private"},
                 {"countryCode", "LV"},
                 {"healthLatency", 35},
                 {"healthPing", false},
                 {"isServerFromGatewayApi", true},
                 {"isPeerPool", true},
                 {"peerCardId", "riga:owg"},
                 {"peerSubscriptionId", "sub-key-2"},
                 {"poolKey", "riga"},
                 {"peerVariants", QVariantList{variantEntry("riga:owg", "ostrelo", "owg"),
                                               variantEntry("riga:vless", "vless", "vless"),
                                               variantEntry("riga:mob", "ostrelo-m", "owg"),
                                               variantEntry("riga:owg2", "ostrelo", "owg")}},
                 {"peerProtocols", QStringList{"owg", "vless", "owg-mobile"}},
                 {"serverDescription", ""}});
    QTest::newRow("peer pool: user's name, pool as group, variants without an id left out") << 2 << peer;

    QTest::newRow("row past the end") << 3 << QVariantMap();
    QTest::newRow("negative row") << -1 << QVariantMap();
}

void TestServerDisplayData::displayData()
{
    QFETCH(int, row);
    QFETCH(QVariantMap, expected);

    auto model = modelOver({json(ownServerJson), json(serviceRowJson), json(peerRowJson)}, 0);
    model->setHealthResult(2, 35);
    const QVariantMap data = model->getServerDisplayData(row);
    // Both key lists are sorted, so this catches missing and extra keys alike; the loop over the
    // expected keys would miss an extra one. For an index out of range both lists are empty.
    QCOMPARE(data.keys(), expected.keys());
    for (auto it = expected.constBegin(); it != expected.constEnd(); ++it)
        QVERIFY2(data.value(it.key()) == it.value(),
                 qPrintable(it.key() + ": " + data.value(it.key()).toString() + " != " + it.value().toString()));
    if (!expected.isEmpty())
        QCOMPARE(data.size(), 21);
}

void TestServerDisplayData::defaultServerProperties_data()
{
    QTest::addColumn<QJsonObject>("row");
    QTest::addColumn<QByteArray>("property");
    QTest::addColumn<QVariant>("expected");

    // The type held by "expected" matters as well as its value: the test uses it to choose the
    // matching empty value and requires the property to keep that type when there is no row.
    const auto add = [](const char *what, const QJsonObject &row, const char *property, const QVariant &expected) {
        QTest::newRow(what) << row << QByteArray(property) << expected;
    };
    const QJsonObject own = json(ownServerJson);
    const QJsonObject service = json(serviceRowJson);

    add("service: country name and protocol", json("{'config_version': 2, 'api_config': {'server_country_code': 'ee',"
                                                  "'server_country_name': 'Estonia', 'service_protocol': 'vless'}}"),
        "defaultServerDescriptionCollapsed", QString("Estonia · VLESS"));
    // The country name is preferred and the upper-cased code is the fallback; the next row shows
    // that the separator is left out when no protocol follows.
    add("service: code without a country name",
        json("{'config_version': 2, 'api_config': {'server_country_code': 'ee', 'service_protocol': 'vless'}}"),
        "defaultServerDescriptionExpanded", QString("EE · VLESS"));
    add("service: country name without a protocol",
        json("{'config_version': 2, 'api_config': {'server_country_code': 'ee', 'server_country_name': 'Estonia'}}"),
        "defaultServerDescriptionCollapsed", QString("Estonia"));
    // The prefix "Velmorin DNS | " brings its own separator. The collapsed form then adds the
    // container name, " | " and the host; the expanded form adds just the host.
    add("own: collapsed is prefix, container name, separator and host", own, "defaultServerDescriptionCollapsed",
        QString("Velmorin DNS | WireGuard | 203.0.113.10"));
    add("own: expanded is prefix and host without separator", own, "defaultServerDescriptionExpanded",
        QString("Velmorin DNS | 203.0.113.10"));
    add("own: protocol name is the container's", own, "defaultServerProtocolName", QString("WireGuard"));
    add("own: container name", own, "defaultServerDefaultContainerName", QString("WireGuard"));

    // Without 'isThirdPartyConfig' an owg container is named "Legacy", even with version 2. The
    // version suffix comes from 'protocol_version' and is left off when the container has none, as
    // in the last of these three rows.
    add("owg set up by the client is the legacy protocol",
        json("{'hostName': 'h', 'defaultContainer': 'ostrelo-owg',"
             "'containers': [{'container': 'ostrelo-owg', 'owg': {'protocol_version': '2'}}]}"),
        "defaultServerDefaultContainerName", QString("OstreloWG Legacy (version 2)"));
    add("third-party owg keeps its name",
        json("{'hostName': 'h', 'defaultContainer': 'ostrelo-owg',"
             "'containers': [{'container': 'ostrelo-owg', 'owg': {'protocol_version': '1.5', 'isThirdPartyConfig': true}}]}"),
        "defaultServerDefaultContainerName", QString("OstreloWG (version 1.5)"));
    add("legacy owg in the collapsed description",
        json("{'hostName': 'h', 'defaultContainer': 'ostrelo-owg', 'containers': [{'container': 'ostrelo-owg', 'owg': {}}]}"),
        "defaultServerDescriptionCollapsed", QString("OstreloWG Legacy | h"));

    add("protocol: hysteria2", json("{'config_version': 2, 'api_config': {'service_protocol': 'hysteria2'}}"),
        "defaultServerProtocolName", QString("Hysteria2"));
    add("protocol: unknown is upper-cased", json("{'config_version': 2, 'api_config': {'service_protocol': 'trojan'}}"),
        "defaultServerProtocolName", QString("TROJAN"));
    add("protocol: display protocol when the service has none",
        json("{'config_version': 2, 'displayInfo': {'protocol': 'vless'}}"), "defaultServerProtocolName",
        QString("VLESS"));
    add("protocol: mobile owg spelling", service, "defaultServerProtocolName", QString("OstreloWG Mobile"));

    // The name splits at the last " | " and both parts are trimmed. The separator counts only with
    // text on both sides: " | Fast" and "Riga | " stay whole, spaces included, and their maps have
    // no "kind" key at all.
    add("title: pool and kind", json("{'config_version': 2, 'name': ' Riga  |  Fast ', 'nameOverriddenByUser': true}"),
        "defaultServerTitleParts", QVariantMap{{"name", "Riga"}, {"kind", "Fast"}});
    add("title: last separator counts", json("{'config_version': 2, 'name': 'a | b | c', 'nameOverriddenByUser': true}"),
        "defaultServerTitleParts", QVariantMap{{"name", "a | b"}, {"kind", "c"}});
    add("title: separator at the start", json("{'config_version': 2, 'name': ' | Fast', 'nameOverriddenByUser': true}"),
        "defaultServerTitleParts", QVariantMap{{"name", " | Fast"}});
    add("title: separator at the end", json("{'config_version': 2, 'name': 'Riga | ', 'nameOverriddenByUser': true}"),
        "defaultServerTitleParts", QVariantMap{{"name", "Riga | "}});

    add("name", service, "defaultServerName", QString("Tallinn Old Town"));
    add("flag of the aliased country", service, "defaultServerImagePathCollapsed",
        QString("qrc:/countriesFlags/images/flagKit/EE.svg"));
    add("no flag without a country", own, "defaultServerImagePathCollapsed", QString());
    add("host", own, "defaultServerHostName", QString("203.0.113.10"));
    add("node addresses", json("{'endpoints': [{'ip': ' 192.0.2.1 '}, {'ip': '192.0.2.2'}]}"), "defaultServerNodeIps",
        QStringList{"192.0.2.1", "192.0.2.2"});
    add("ad visible", service, "isAdVisible", true);
    add("ad header", service, "adHeader", QString("Hdr"));
    add("ad description", service, "adDescription", QString("Desc"));
    add("premium plan", service, "processedServerIsPremium", true);
    add("own server is not premium", own, "processedServerIsPremium", false);
}

void TestServerDisplayData::defaultServerProperties()
{
    QFETCH(QJsonObject, row);
    QFETCH(QByteArray, property);
    QFETCH(QVariant, expected);

    auto model = modelOver({QJsonObject{{"description", "first"}}, row}, 1);
    QCOMPARE(model->property(property.constData()), expected);

    // Without a default row every property reads empty or false.
    model->setDefaultServerIndex(5);
    // Both indexes go past the two rows, because the table mixes properties of the default server
    // with one of the processed server.
    model->setProcessedServerIndex(5);
    const QVariant empty = model->property(property.constData());
    if (property == "defaultServerDefaultContainerName" || property == "defaultServerDescriptionCollapsed")
        return; // both name the container of an absent row, as for a row without one
    if (expected.metaType() == QMetaType::fromType<bool>())
        QCOMPARE(empty.toBool(), false);
    else if (expected.metaType() == QMetaType::fromType<QString>())
        QCOMPARE(empty.toString(), QString());
    else if (expected.metaType() == QMetaType::fromType<QStringList>())
        QCOMPARE(empty.toStringList(), QStringList());
    else
        QCOMPARE(empty.toMap(), QVariantMap());
    // Needed besides the value checks: an invalid QVariant also converts to false or to an empty
    // text, list or map, so a property that returned nothing at all would pass without this line.
    QCOMPARE(empty.metaType(), expected.metaType());
}

void TestServerDisplayData::defaultServerData()
{
    auto model = modelOver({json(ownServerJson), json(serviceRowJson)}, 1);
    QCOMPARE(model->getDefaultServerData("adEndpoint"), QVariant(QString("https://ads.example.test")));
    QCOMPARE(model->getDefaultServerData("isServerFromTelegramApi"), QVariant(false));
    // An unknown name gives an invalid QVariant, which a caller can tell from the valid false
    // above. Names are matched with case, so "AdEndpoint" is unknown too.
    QVERIFY(!model->getDefaultServerData("noSuchRole").isValid());
    QVERIFY(!model->getDefaultServerData("AdEndpoint").isValid());
}

void TestServerDisplayData::installedServices_data()
{
    QTest::addColumn<QJsonObject>("row");
    QTest::addColumn<QStringList>("expected");

    // The WireGuard container is left out of the list, and the order is not that of the row: sftp,
    // dns, torwebsite become DNS, SFTP, TOR.
    QTest::newRow("own server: its service containers, sorted") << json(ownServerJson) << QStringList{"DNS", "SFTP", "TOR"};
    QTest::newRow("service row: its protocol") << json(serviceRowJson) << QStringList{"OWG-MOBILE"};
    // The DNS container is ignored here: with an api_config the list is made from the protocol
    // alone, and without a protocol it is empty.
    QTest::newRow("service row without a protocol")
        << json("{'api_config': {'env': 'x'}, 'containers': [{'container': 'ostrelo-dns'}]}") << QStringList();
    QTest::newRow("VPN containers only") << json("{'containers': [{'container': 'ostrelo-xray'}, {'container': 'ostrelo-ssxray'}]}")
                                         << QStringList();
}

void TestServerDisplayData::installedServices()
{
    QFETCH(QJsonObject, row);
    QFETCH(QStringList, expected);

    auto model = modelOver({row}, 0);
    QCOMPARE(model->getAllInstalledServicesName(0), expected);
    // The model has one row, so index 1 is past the end and yields an empty list, the same answer
    // as for a row without services.
    QCOMPARE(model->getAllInstalledServicesName(1), QStringList());
}

QTEST_GUILESS_MAIN(TestServerDisplayData)
#include "tst_serverdisplaydata.moc"
