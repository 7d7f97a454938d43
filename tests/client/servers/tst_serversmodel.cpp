/*
 * Exercises ServersModel against a fixed five-row server list held in Settings: role values,
 * renames, selection signals, pool and subscription keys, derived lists, the stored default server
 * and the dial target. Tests that need a filled model obtain it from modelOver, while tests that
 * watch the first load construct ServersModel themselves and call resetModel when ready. The
 * data-driven tests pair a _data slot, which fills a table, with a slot of the same name that runs
 * once per table row. One Settings object is shared by all of them, so init puts the language and
 * the DNS switch back before a test starts.
 */
#include "serverstesting.h"

#include <QAbstractItemModelTester>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>

using serverstesting::json;

namespace {

// Xray configurations are stored in a row as JSON text inside a string field, not as nested
// objects, so the fixtures serialise them first. The model has to parse that text again to find
// the outbounds.
QString compact(const QJsonObject &object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// The enumerators double as row numbers in the array returned by fixtureRows, so both must keep
// the same order. Adding a row also affects the tests that use literal positions, such as row 5
// standing for the first position past the end.
enum FixtureRow { OwnWireGuard, ServiceWithPool, PeerRow, OwnProxy, LegacyService };

// One row per kind the roles tell apart.
QJsonArray fixtureRows()
{
    // The first outbound differs from the second by its capital H and carries an address that must
    // not be picked. The expected host [2001:db8::5] shows that the protocol is matched with case,
    // the port 443 is cut off and the IPv6 brackets stay.
    const QJsonObject hysteria = json("{'outbounds': [ "
        "{'protocol': 'Hysteria2', 'settings': {'address': 'wrong.example.test:1'}}, "
        "{'protocol': 'hysteria2', 'settings': {'address': '[2001:db8::5]:443'}}]}");
    // The freedom outbound comes first and has to be passed over. The vless one gives both an
    // address and a serverName, and the expected host proxy.example.test shows that the name is
    // preferred to 192.0.2.7.
    const QJsonObject proxy = json("{'outbounds': [ "
        "{'protocol': 'freedom'}, "
        "{'protocol': 'vless', 'settings': {'servers': [ "
            "{'address': '192.0.2.7', 'serverName': 'proxy.example.test'}]}}]}");

    // The stored name differs from the pool name, so a NameRole test can tell which one was read.
    // The two variants share the pool key pool-b but differ in protocol, and the capital spelling
    // VLESS is deliberate input for protocolsForEnv.
    QJsonObject peerRow = json("{ "
        "'config_version': 2, 'name': 'Peer pool', 'peerCardId': 'pool-b:hysteria2', "
        "'peerPoolKey': 'pool-b', 'peerSubscriptionId': 'sub-2', 'auth_data': {'id': 'sub-2'}, "
        "'displayInfo': {'pool': 'Pool B', 'protocol': 'Hysteria2', 'countryCode': ' uk '}, "
        "'api_config': {'env': 'customer', 'service_type': 'svc-b'}, "
        "'peerVariants': [{'cardId': 'pool-b:hysteria2', 'protocol': 'hysteria2'}, "
                         "{'cardId': 'pool-b:vless', 'protocol': 'VLESS'}]}");
    // Here the configuration text sits in the nested xray object, while ownProxy puts it straight
    // into the container entry. Together the two rows cover both places the model reads it from.
    peerRow.insert("containers", QJsonArray{QJsonObject{
        {"container", "ostrelo-xray"}, {"xray", QJsonObject{{"config", compact(hysteria)}}}}});

    QJsonObject ownProxy = json("{'description': 'My box', 'defaultContainer': 'ostrelo-xray'}");
    // This row has no userName, password or dns1, so it has neither write access nor a built-in
    // DNS address. Its protocol can be learned from the container alone.
    ownProxy.insert("containers", QJsonArray{QJsonObject{{"container", "ostrelo-xray"}, {"config", compact(proxy)}}});

    return {
        json("{'hostName': '203.0.113.10', 'userName': 'root', 'password': 'pw', 'port': 22, "
                 "'dns1': '172.29.172.254', 'defaultContainer': 'ostrelo-wireguard', "
                 "'containers': [{'container': 'ostrelo-wireguard', 'wireguard': {}}, "
                                "{'container': 'ostrelo-dns'}]}"),
        json("{'config_version': 2, 'name': 'srv-1', 'description': 'second line', "
                 "'displayInfo': {'pool': ' Tallinn ', 'countryCode': 'ee', 'countryName': 'Display', "
                                 "'poolTranslation': {'en': ' Tallinn Old Town ', 'ru': 'Таллин'}}, "
                 "'api_config': {'service_protocol': 'OWG-Mobile', 'env': 'custompremium-eu', "
                                "'user_country_code': ' tallinn ', 'country_name': 'Eesti', "
                                "'service_type': 'svc-a', 'available_countries': ['EE', 'FI'], "
                                "'auth_data': {'api_key': 'sub-1'}, "
                                "'service_info': {'is_ad_visible': true, 'ad_header': 'Hdr', "
                                                 "'ad_description': 'Desc', 'ad_endpoint': 'https://ads.example.test'}}, "
                 "'endpoints': [{'ip': ' 198.51.100.1 ', 'port': 443}, {'ip': '198.51.100.2'}, "
                               "{'ip': '198.51.100.1'}, {'ip': ''}]}"),
        peerRow,
        ownProxy,
        json("{'config_version': 1, 'name': 'Legacy', "
                 "'api_config': {'env': 'Custom', 'server_country_code': 'ee', 'server_country_name': 'Estonia', "
                                "'service_protocol': 'vless', 'shared': true, "
                                "'auth_data': {'api_key': 'sub-x'}}}"),
    };
}

} // namespace

// Q_OBJECT and the private slots let Qt Test find the test functions by name at run time. The
// fixture base is inherited as protected, so modelOver, setUpStore and m_settings are available to
// the slots without becoming part of the public interface.
class TestServersModel : public QObject, protected serverstesting::ServersModelFixture
{
    Q_OBJECT

private slots:
    // Runs once before the first test. The store is set up before Settings is constructed, and a
    // failed QVERIFY here makes Qt Test skip the test functions instead of running them without a
    // store.
    void initTestCase()
    {
        QVERIFY(setUpStore("serversmodel"));
        m_settings = std::make_shared<Settings>();
    }

    // Runs before every test function and again before each data row. nameFollowsLanguage changes
    // the language and descriptions changes the DNS switch; without this reset the expected
    // English pool name and the DNS prefix would depend on which test ran earlier.
    void init()
    {
        m_settings->setAppLanguage(QLocale(QLocale::English, QLocale::UnitedStates));
        m_settings->setUseOstreloDns(true);
    }

    // Filled settings alone do not fill the model: until resetModel is called there are no rows
    // and the generation is 0. Reading and writing row 0 must therefore fail cleanly, with an
    // invalid QVariant and false.
    void newModelIsEmpty()
    {
        m_settings->setServersArray(fixtureRows());
        ServersModel model(m_settings);
        QCOMPARE(model.rowCount(), 0);
        QCOMPARE(model.getServersCount(), 0);
        QCOMPARE(model.rowsGeneration(), 0ull);
        QVERIFY(!model.data(0, ServersModel::NameRole).isValid());
        QVERIFY(!model.setData(model.index(0, 0), "x", ServersModel::NameRole));
    }

    // Pins role numbers to names. The numbers run from 257 to 290 with a hole at 280, which gives
    // 34 - 1 = 33 entries, the size checked in roleNames. The list is not in numeric order: 287
    // and 288 stand next to hostName.
    void roleNames_data()
    {
        QTest::addColumn<int>("role");
        QTest::addColumn<QByteArray>("name");

        const QList<QPair<int, QByteArray>> expected = {
            {257, "name"}, {258, "serverDescription"}, {259, "collapsedServerDescription"},
            {260, "expandedServerDescription"}, {261, "hostName"}, {287, "endpointHost"}, {288, "endpointDomain"},
            {262, "credentials"}, {263, "credentialsLogin"}, {264, "isDefault"}, {265, "isCurrentlyProcessed"},
            {266, "hasWriteAccess"}, {267, "containsOstreloDns"}, {268, "defaultContainer"},
            {269, "hasInstalledContainers"}, {270, "isServerFromTelegramApi"}, {271, "isServerFromGatewayApi"},
            {272, "apiConfig"}, {273, "isCountrySelectionAvailable"}, {274, "apiAvailableCountries"},
            {275, "apiServerCountryCode"}, {276, "isAdVisible"}, {277, "adHeader"}, {278, "adDescription"},
            {279, "adEndpoint"}, {281, "serviceProtocol"}, {282, "serviceProtocolFilter"}, {283, "connectionEnv"},
            {284, "countryCode"}, {285, "countryName"}, {286, "nodeIps"}, {289, "healthPing"},
            {290, "healthLatency"},
        };
        for (const auto &[role, name] : expected)
            QTest::newRow(name.constData()) << role << name;
    }

    // The size check and the per-row lookups work together: if all 33 listed roles are found and
    // the hash has 33 entries, no unlisted role can exist. A missing role would yield an empty
    // QByteArray and fail the comparison.
    void roleNames()
    {
        QFETCH(int, role);
        QFETCH(QByteArray, name);

        ServersModel model(m_settings);
        const QHash<int, QByteArray> names = model.roleNames();
        QCOMPARE(names.size(), 33);
        QVERIFY(!names.contains(280));
        QCOMPARE(names.value(role), name);
    }

    // Keeps Qt's model tester attached while rows are edited, replaced and removed, so broken
    // begin/end notifications or inconsistent indexes are reported as ordinary test failures. The
    // tester listens to the model's signals, which is why it is created before the first change.
    void modelTesterThroughResetsAndEdits()
    {
        auto model = modelOver(fixtureRows());
        QAbstractItemModelTester tester(model.get(), QAbstractItemModelTester::FailureReportingMode::QtTest);

        model->setSelectionForTesting(1, 1);
        QVERIFY(model->setData(model->index(1, 0), "Renamed", ServersModel::NameRole));
        QVERIFY(model->setData(model->index(0, 0), "Own box", ServersModel::NameRole));
        QVERIFY(model->setProcessedServerData("name", "Again"));
        model->onTranslationsUpdated();
        model->setHealthResult(2, 40);
        model->clearHealthResults();

        // Shrinks the list from five rows to four and then to none, so the tester sees a reset
        // over fewer rows and one that leaves the model empty. The model picks up the new array at
        // resetModel, not at setServersArray.
        QJsonArray fewer = fixtureRows();
        fewer.removeAt(1);
        m_settings->setServersArray(fewer);
        model->resetModel();
        QCOMPARE(model->rowCount(), fewer.size());
        m_settings->setServersArray({});
        model->resetModel();
        QCOMPARE(model->rowCount(), 0);
        // Two of the three generations come from the resets just above, which leaves room for one
        // more. The three renames, the translation update and the health results therefore cannot
        // each have raised the counter.
        QCOMPARE(model->rowsGeneration(), 3ull);
    }

    // Table of row, role and expected value. An invalid QVariant() as the expected value means
    // that data must return nothing at all, which is not the same as an empty string: the
    // login-less proxy row expects a valid QString() for its description.
    void roles_data()
    {
        QTest::addColumn<int>("row");
        QTest::addColumn<int>("role");
        QTest::addColumn<QVariant>("expected");

        using M = ServersModel;
        // Taking row and role as int converts the enumerators before they reach the table. This
        // matters because QTestData's stream operator records the type it is given, and an enum
        // would not match a column declared as int.
        const auto add = [](const char *what, int row, int role, const QVariant &expected) {
            QTest::newRow(what) << row << role << expected;
        };

        // The user's own WireGuard server with write access and the built-in DNS.
        add("own: no description, the host is the name", OwnWireGuard, M::NameRole, QString("203.0.113.10"));
        // The prefix depends on three things here: a login, an ostrelo-dns container and the DNS
        // switch that init turns on. With the switch off the same kind of row yields an empty
        // description, as descriptions_data shows.
        add("own: DNS prefix with write access and a Dns container", OwnWireGuard, M::ServerDescriptionRole,
            QString("Velmorin DNS | "));
        add("own: collapsed description has no value", OwnWireGuard, M::CollapsedServerDescriptionRole, QVariant());
        add("own: expanded description has no value", OwnWireGuard, M::ExpandedServerDescriptionRole, QVariant());
        add("own: login", OwnWireGuard, M::CredentialsLoginRole, QString("root"));
        add("own: write access", OwnWireGuard, M::HasWriteAccessRole, true);
        add("own: built-in DNS address", OwnWireGuard, M::ContainsOstreloDnsRole, true);
        add("own: default container as number", OwnWireGuard, M::DefaultContainerRole,
            int(qelv::DockerContainer::WireGuard));
        add("own: VPN container installed", OwnWireGuard, M::HasInstalledContainersRole, true);
        add("own: is default", OwnWireGuard, M::IsDefaultRole, true);
        add("own: is not processed", OwnWireGuard, M::IsCurrentlyProcessedRole, false);
        add("own: not from the API", OwnWireGuard, M::IsServerFromGatewayApiRole, false);
        add("own: no service protocol", OwnWireGuard, M::ServiceProtocolRole, QString());
        add("own: filter falls back to the container's protocol", OwnWireGuard, M::ServiceProtocolFilterRole,
            QString("wireguard"));
        // The choice between ping and handshake follows the service protocol, not the filter
        // protocol. This row has wireguard as its filter value but no service protocol, so it is
        // pinged.
        add("own: pinged, the service protocol is empty", OwnWireGuard, M::HealthPingRole, true);
        add("own: endpoint host is the host name", OwnWireGuard, M::EndpointHostRole, QString("203.0.113.10"));
        // Without a result from setHealthResult the latency is -2, a valid number and not an
        // invalid QVariant, so a reader of the role has to treat it apart from measured values.
        add("own: no latency measured", OwnWireGuard, M::HealthLatencyRole, -2);
        add("own: no countries", OwnWireGuard, M::IsCountrySelectionAvailableRole, false);

        // A service row with a translated pool name.
        add("service: translated pool name", ServiceWithPool, M::NameRole, QString("Tallinn Old Town"));
        add("service: description without server country", ServiceWithPool, M::ServerDescriptionRole,
            QString("second line"));
        add("service: gateway row", ServiceWithPool, M::IsServerFromGatewayApiRole, true);
        add("service: not a telegram row", ServiceWithPool, M::IsServerFromTelegramApiRole, false);
        add("service: no login, no write access", ServiceWithPool, M::HasWriteAccessRole, false);
        add("service: countries to choose", ServiceWithPool, M::IsCountrySelectionAvailableRole, true);
        add("service: country list", ServiceWithPool, M::ApiAvailableCountriesRole, QJsonArray{"EE", "FI"});
        add("service: ad visible", ServiceWithPool, M::IsAdVisibleRole, true);
        add("service: ad header", ServiceWithPool, M::AdHeaderRole, QString("Hdr"));
        add("service: ad description", ServiceWithPool, M::AdDescriptionRole, QString("Desc"));
        add("service: ad endpoint", ServiceWithPool, M::AdEndpointRole, QString("https://ads.example.test"));
        // Two roles read the same stored text OWG-Mobile in different ways. ServiceProtocolRole
        // folds the mobile spelling into owg, while ServiceProtocolFilterRole merely lower-cases
        // it to owg-mobile, so the two values must not be compared with each other.
        add("service: mobile spelling folds to owg", ServiceWithPool, M::ServiceProtocolRole, QString("owg"));
        add("service: filter keeps the spelling, lower-cased", ServiceWithPool, M::ServiceProtocolFilterRole,
            QString("owg-mobile"));
        add("service: owg is checked by handshake", ServiceWithPool, M::HealthPingRole, false);
        // custompremium-eu also begins with custom, the prefix that turns the peer row's customer
        // into private. The longer prefix therefore has to win; testing custom first would make
        // this row private.
        add("env: custompremium prefix is premium", ServiceWithPool, M::ConnectionEnvRole, QString("premium"));
        add("service: user country, aliased", ServiceWithPool, M::CountryCodeRole, QString("EE"));
        // The row holds two names, Eesti in api_config and Display in displayInfo, and the one in
        // api_config takes precedence.
        add("service: older country name field", ServiceWithPool, M::CountryNameRole, QString("Eesti"));
        add("service: node addresses trimmed, once, empty ones left out", ServiceWithPool, M::NodeIpsRole,
            QStringList{"198.51.100.1", "198.51.100.2"});
        add("service: no host anywhere", ServiceWithPool, M::EndpointHostRole, QString());

        // A peer-card row dialled through a Hysteria outbound.
        add("peer: untranslated pool name", PeerRow, M::NameRole, QString("Pool B"));
        add("peer: display protocol, lower-cased", PeerRow, M::ServiceProtocolRole, QString("hysteria2"));
        add("peer: pinged", PeerRow, M::HealthPingRole, true);
        add("env: custom prefix is private", PeerRow, M::ConnectionEnvRole, QString("private"));
        add("peer: display country uk is GB", PeerRow, M::CountryCodeRole, QString("GB"));
        add("peer: host of the hysteria outbound, protocol case matters", PeerRow, M::EndpointHostRole,
            QString("[2001:db8::5]"));
        add("peer: no TLS name, no domain", PeerRow, M::EndpointDomainRole, QString());
        add("peer: xray container installed", PeerRow, M::HasInstalledContainersRole, true);

        // The user's own server dialled through a proxy outbound.
        add("proxy: description is the name", OwnProxy, M::NameRole, QString("My box"));
        // Without a login the dns1 address decides about the prefix, and this row has no dns1
        // either, so the description is a valid but empty string.
        add("proxy: no DNS prefix without write access", OwnProxy, M::ServerDescriptionRole, QString());
        add("proxy: server name of the proxy outbound", OwnProxy, M::EndpointHostRole,
            QString("proxy.example.test"));
        add("proxy: filter from the container", OwnProxy, M::ServiceProtocolFilterRole, QString("xray"));
        add("proxy: processed", OwnProxy, M::IsCurrentlyProcessedRole, true);
        add("env: none", OwnProxy, M::ConnectionEnvRole, QString());

        // A service row of the older API.
        add("legacy: stored name", LegacyService, M::NameRole, QString("Legacy"));
        add("legacy: country and protocol", LegacyService, M::ServerDescriptionRole, QString("Estonia · VLESS"));
        add("legacy: telegram row", LegacyService, M::IsServerFromTelegramApiRole, true);
        // The environment prefixes are matched with case. Lower-case custom would become private,
        // while Custom passes through and later appears as an environment of its own in
        // availableEnvs.
        add("env: capital C is kept", LegacyService, M::ConnectionEnvRole, QString("Custom"));
        add("legacy: server country code as stored", LegacyService, M::ApiServerCountryCodeRole, QString("ee"));
        add("legacy: server country code upper-cased", LegacyService, M::CountryCodeRole, QString("EE"));
        add("legacy: api object", LegacyService, M::ApiConfigRole, fixtureRows().at(LegacyService)["api_config"]
                                                                        .toObject());
        // The last four entries cover the edges: the gap in the role numbers, the number after the
        // last role 290, the first row past the fixture's 0 to 4, and a negative row. All must
        // give an invalid QVariant.
        add("role 280 has no value", LegacyService, 280, QVariant());
        add("past the last role", LegacyService, 291, QVariant());
        add("row past the end", 5, M::NameRole, QVariant());
        add("negative row", -1, M::HostNameRole, QVariant());
    }

    // Row 0 is made the default server and row 3 the processed one, which is what the IsDefault
    // and IsCurrentlyProcessed entries rely on. Validity is compared first so that an entry
    // expecting no value fails if the model returns an empty but valid one.
    void roles()
    {
        QFETCH(int, row);
        QFETCH(int, role);
        QFETCH(QVariant, expected);

        auto model = modelOver(fixtureRows());
        model->setSelectionForTesting(OwnWireGuard, OwnProxy);
        const QVariant value = model->data(row, role);
        QCOMPARE(value.isValid(), expected.isValid());
        if (expected.isValid())
            QCOMPARE(value, expected);
    }

    void credentialsRole_data()
    {
        QTest::addColumn<int>("row");
        QTest::addColumn<QString>("hostName");
        QTest::addColumn<QString>("userName");
        QTest::addColumn<QString>("password");
        QTest::addColumn<int>("port");

        // The int() casts are needed because the column is declared as int and the stream operator
        // keeps the argument's own type.
        QTest::newRow("own server") << int(OwnWireGuard) << "203.0.113.10" << "root" << "pw" << 22;
        QTest::newRow("service row without login") << int(ServiceWithPool) << "" << "" << "" << 0;
    }

    // A row without login still yields a ServerCredentials value, with empty strings and port 0,
    // so callers cannot use the QVariant's validity to learn whether credentials exist.
    void credentialsRole()
    {
        QFETCH(int, row);
        QFETCH(QString, hostName);
        QFETCH(QString, userName);
        QFETCH(QString, password);
        QFETCH(int, port);

        auto model = modelOver(fixtureRows());
        const QVariant value = model->data(row, ServersModel::CredentialsRole);
        QVERIFY(value.canConvert<ServerCredentials>());
        const ServerCredentials credentials = value.value<ServerCredentials>();
        QCOMPARE(credentials.hostName, hostName);
        QCOMPARE(credentials.userName, userName);
        QCOMPARE(credentials.password, password);
        QCOMPARE(credentials.port, port);
    }

    // The service row has translations for en and ru. Russian takes its own, while Ukrainian falls
    // back to the trimmed pool name and not to the Russian or English text.
    void nameFollowsLanguage_data()
    {
        QTest::addColumn<QLocale>("locale");
        QTest::addColumn<QString>("name");
        QTest::newRow("Russian") << QLocale(QLocale::Russian) << QString("Таллин");
        QTest::newRow("Ukrainian without a translation: the pool") << QLocale(QLocale::Ukrainian)
                                                                    << QString("Tallinn");
    }

    // The language is set before the model is built, so this covers the name chosen on loading. A
    // language change on a live model goes through onTranslationsUpdated instead.
    void nameFollowsLanguage()
    {
        QFETCH(QLocale, locale);
        QFETCH(QString, name);
        m_settings->setAppLanguage(locale);
        auto model = modelOver(fixtureRows());
        QCOMPARE(model->data(ServiceWithPool, ServersModel::NameRole).toString(), name);
    }

    // The key that receives a new name depends on the kind of row: name for a service row,
    // description for the user's own server. Writing the wrong key would store a text that
    // NameRole does not show for that row.
    void renameThroughSetData_data()
    {
        QTest::addColumn<int>("row");
        QTest::addColumn<QString>("storedKey");

        QTest::newRow("service row: name, translation no longer used") << int(ServiceWithPool) << "name";
        QTest::newRow("own server: description") << int(OwnWireGuard) << "description";
    }

    // The renamed row is also the default server, so the default-name signal is expected too. For
    // the service row, reading back Mine instead of Tallinn Old Town proves that a user's name
    // outranks the pool translation.
    void renameThroughSetData()
    {
        QFETCH(int, row);
        QFETCH(QString, storedKey);

        auto model = modelOver(fixtureRows());
        model->setSelectionForTesting(row, -1);
        QSignalSpy changed(model.get(), &QAbstractItemModel::dataChanged);
        QSignalSpy defaultName(model.get(), &ServersModel::defaultServerNameChanged);

        QVERIFY(model->setData(model->index(row, 0), "Mine", ServersModel::NameRole));

        QCOMPARE(model->data(row, ServersModel::NameRole).toString(), QString("Mine"));
        const QJsonObject stored = m_settings->serversArray().at(row).toObject();
        QCOMPARE(stored.value(storedKey).toString(), QString("Mine"));
        // The flag is stored with both kinds of row and marks the name as chosen by the user. It
        // has to reach the settings, because the model is filled from there on the next reset.
        QCOMPARE(stored.value("nameOverriddenByUser").toBool(), true);
        QCOMPARE(model->data(row, ServersModel::NameRole).toString(), QString("Mine"));
        QCOMPARE(changed.count(), 1);
        QCOMPARE(changed.at(0).at(0).value<QModelIndex>().row(), row);
        // An empty role list in dataChanged tells Qt views that any role may have changed, so they
        // refresh the whole row.
        QVERIFY(changed.at(0).at(2).value<QList<int>>().isEmpty());
        // Once from setData, once from the model's own dataChanged handler.
        QCOMPARE(defaultName.count(), 2);
    }

    // A role that cannot be edited is accepted with true but leaves the stored array and the views
    // untouched, so true does not prove that something was written. A false result is kept for
    // indexes that name no row.
    void setDataOtherRoleChangesNothing()
    {
        auto model = modelOver(fixtureRows());
        const QJsonArray before = m_settings->serversArray();
        QSignalSpy changed(model.get(), &QAbstractItemModel::dataChanged);

        QVERIFY(model->setData(model->index(ServiceWithPool, 0), "x", ServersModel::HostNameRole));
        QVERIFY(!model->setData(model->index(99, 0), "x", ServersModel::NameRole));
        QVERIFY(!model->setData(QModelIndex(), "x", ServersModel::NameRole));

        QCOMPARE(m_settings->serversArray(), before);
        QCOMPARE(changed.count(), 0);
    }

    // The role is given by its QML name and the row by the processed index. An unknown role name
    // or a processed index of -1 gives false; a known name goes the same way as setData, which for
    // the peer row means the name key.
    void setProcessedServerData()
    {
        auto model = modelOver(fixtureRows());
        model->setSelectionForTesting(-1, PeerRow);

        QVERIFY(!model->setProcessedServerData("noSuchRole", "x"));
        QVERIFY(model->setProcessedServerData("name", "Chosen"));
        QCOMPARE(m_settings->serversArray().at(PeerRow).toObject().value("name").toString(), QString("Chosen"));

        model->setSelectionForTesting(-1, -1);
        QVERIFY(!model->setProcessedServerData("name", "Nowhere"));
    }

    // Emits the model's signals by hand to test the connections made in its constructor. The spies
    // exist before the selection is set, so the counts are running totals for the whole test and
    // each check builds on the one before it.
    void announcementsOfTheConstructor()
    {
        auto model = modelOver(fixtureRows());
        QSignalSpy name(model.get(), &ServersModel::defaultServerNameChanged);
        QSignalSpy description(model.get(), &ServersModel::defaultServerDescriptionChanged);
        QSignalSpy container(model.get(), &ServersModel::defaultServerDefaultContainerChanged);
        QSignalSpy containers(model.get(), &ServersModel::defaultServerContainersUpdated);
        QSignalSpy processed(model.get(), &ServersModel::processedServerChanged);

        model->setSelectionForTesting(OwnWireGuard, -1);
        emit model->defaultServerIndexChanged(OwnWireGuard);
        // One index change within the rows announces the name twice, but the default container and
        // the container list once each. The list has two entries, WireGuard and DNS, as stored in
        // row 0.
        QCOMPARE(name.count(), 2);
        QCOMPARE(container.count(), 1);
        QCOMPARE(container.at(0).at(0).toInt(), int(qelv::DockerContainer::WireGuard));
        QCOMPARE(containers.count(), 1);
        QCOMPARE(containers.at(0).at(0).toJsonArray().size(), 2);

        // An index outside the rows only renames.
        emit model->defaultServerIndexChanged(42);
        QCOMPARE(name.count(), 3);
        QCOMPARE(container.count(), 1);

        // Changes of other rows announce only the processed server.
        emit model->dataChanged(model->index(ServiceWithPool, 0), model->index(LegacyService, 0));
        QCOMPARE(description.count(), 0);
        QCOMPARE(processed.count(), 1);
        // A translation update does reach the default server: its description is announced once,
        // the name total rises from 3 to 5 and the processed server is announced a second time.
        model->onTranslationsUpdated();
        QCOMPARE(description.count(), 1);
        QCOMPARE(name.count(), 5);
        QCOMPARE(processed.count(), 2);
    }

    // With no rows there is no valid first and last index to put into dataChanged, so the update
    // must stay silent and not announce a range that does not exist.
    void translationsOnEmptyModel()
    {
        auto model = modelOver({});
        QSignalSpy changed(model.get(), &QAbstractItemModel::dataChanged);
        QSignalSpy name(model.get(), &ServersModel::defaultServerNameChanged);
        model->onTranslationsUpdated();
        QCOMPARE(changed.count(), 0);
        QCOMPARE(name.count(), 0);
    }

    // Both mobile spellings are recognised whatever their case and share the key owg. Other text
    // keeps its case here; the lower-casing seen in ServiceProtocolRole is a separate step. Plain
    // owg gets no display name of its own, so the mobile name appears for the mobile spellings
    // alone.
    void protocolKeys_data()
    {
        QTest::addColumn<QString>("protocol");
        QTest::addColumn<QString>("canonical");
        QTest::addColumn<QString>("displayName");

        QTest::newRow("owg-mobile in capitals") << "OWG-MOBILE" << "owg" << "OstreloWG Mobile";
        QTest::newRow("OstreloWgMobile in lower case") << "ostrelowgmobile" << "owg" << "OstreloWG Mobile";
        QTest::newRow("other text unchanged") << "Vless" << "Vless" << "Vless";
        QTest::newRow("owg itself") << "owg" << "owg" << "owg";
        QTest::newRow("empty") << "" << "" << "";
    }

    void protocolKeys()
    {
        QFETCH(QString, protocol);
        QFETCH(QString, canonical);
        QFETCH(QString, displayName);
        QCOMPARE(ServersModel::canonicalProtocolKey(protocol), canonical);
        QCOMPARE(ServersModel::serviceProtocolDisplayName(protocol), displayName);
    }

    // Lookup order by language: Ukrainian tries uk, then ua; Russian tries ru; English and German
    // read en. A value of blanks counts as missing, and the last resort is the trimmed pool name,
    // not another language's text.
    void localizedPoolName_data()
    {
        QTest::addColumn<QString>("pool");
        QTest::addColumn<QJsonObject>("translation");
        QTest::addColumn<QLocale>("locale");
        QTest::addColumn<QString>("name");

        const QLocale uk(QLocale::Ukrainian);
        QTest::newRow("Ukrainian: empty uk, ua taken and trimmed")
            << "Pool" << json("{'uk': ' ', 'ua': ' Київ '}") << uk << "Київ";
        QTest::newRow("Ukrainian: uk wins over ua") << "Pool" << json("{'uk': 'A', 'ua': 'B'}") << uk << "A";
        QTest::newRow("English without en: the pool, trimmed")
            << " Pool " << json("{'ru': 'Пул'}") << QLocale(QLocale::English) << "Pool";
        QTest::newRow("German reads en") << "Pool" << json("{'en': 'Berlin'}") << QLocale(QLocale::German)
                                         << "Berlin";
        QTest::newRow("Russian: ua is no fallback") << "Pool" << json("{'ua': 'B'}") << QLocale(QLocale::Russian)
                                                    << "Pool";
    }

    void localizedPoolName()
    {
        QFETCH(QString, pool);
        QFETCH(QJsonObject, translation);
        QFETCH(QLocale, locale);
        QFETCH(QString, name);
        QCOMPARE(ServersModel::localizedPoolName(pool, translation, locale), name);
    }

    // Compares three keys that look alike but read different fields. poolProtocolKey joins the
    // stored peerSubscriptionId and peerPoolKey with a bar, whereas subscriptionIdOf looks at the
    // auth data and ignores peerSubscriptionId.
    void rowKeys_data()
    {
        QTest::addColumn<QJsonObject>("row");
        QTest::addColumn<QString>("poolKey");
        QTest::addColumn<QString>("subscriptionId");
        QTest::addColumn<QString>("poolProtocolKey");

        // The stored pool key is used with its blanks, so ' p ' gives 's| p '. Trimming in one
        // place alone would stop keys from matching.
        QTest::newRow("stored pool key, untrimmed") << json("{'peerPoolKey': ' p ', 'peerSubscriptionId': 's'}")
                                                    << " p " << "" << "s| p ";
        // A card id is trimmed and cut at its last colon: ' pool:a:vless ' becomes pool:a. A pool
        // key derived this way does not feed poolProtocolKey, which stays empty without a stored
        // peerPoolKey.
        QTest::newRow("pool from the card id") << json("{'peerCardId': ' pool:a:vless '}") << "pool:a" << ""
                                               << "";
        // The search goes on until a card id gives a non-empty pool: plain has no colon, ':x' has
        // nothing before it, and 'v:owg' finally gives v.
        QTest::newRow("card id without ':' and a variant that has one")
            << json("{'peerCardId': 'plain', 'peerVariants': [{'cardId': ':x'}, {'cardId': 'v:owg'}]}") << "v"
            << "" << "";
        QTest::newRow("card id beginning with ':'") << json("{'peerCardId': ':vless'}") << "" << "" << "";
        // The result begins with the bar because peerSubscriptionId is missing. The id k found in
        // the auth data is not put in its place.
        QTest::newRow("empty subscription id still joins")
            << json("{'peerPoolKey': 'p', 'api_config': {'auth_data': {'api_key': 'k'}}}") << "p" << "k" << "|p";
        // Within the auth data a non-empty api_key comes first and id second. An empty auth object
        // in api_config does not block the one stored on the row itself, as the next entry shows.
        QTest::newRow("id when the key is empty") << json("{'api_config': {'auth_data': {'api_key': '', 'id': 'i'}}}")
                                                  << "" << "i" << "";
        QTest::newRow("row's own auth data when the api one is empty")
            << json("{'api_config': {'auth_data': {}}, 'auth_data': {'api_key': 'own'}}") << "" << "own" << "";
        // Shared rows report no subscription although a key is present, which is why the legacy
        // row's sub-x is absent from availableSubscriptions. For share_token the mere presence of
        // the field is enough, even with an empty value.
        QTest::newRow("shared connection") << json("{'api_config': {'shared': true, 'auth_data': {'api_key': 'k'}}}")
                                           << "" << "" << "";
        QTest::newRow("share token") << json("{'auth_data': {'api_key': 'k', 'share_token': ''}}") << "" << ""
                                     << "";
    }

    void rowKeys()
    {
        QFETCH(QJsonObject, row);
        QFETCH(QString, poolKey);
        QFETCH(QString, subscriptionId);
        QFETCH(QString, poolProtocolKey);
        QCOMPARE(ServersModel::peerPoolKeyOf(row), poolKey);
        QCOMPARE(ServersModel::subscriptionIdOf(row), subscriptionId);
        QCOMPARE(ServersModel::poolProtocolKey(row), poolProtocolKey);
    }

    // The lists are sorted with case, so Custom stands before premium, and rows without an
    // environment add nothing. The peer row contributes its own hysteria2 but not the VLESS of its
    // second variant, unlike in availableProtocolsForEnv.
    void derivedLists()
    {
        auto model = modelOver(fixtureRows());
        QCOMPARE(model->availableEnvs(), QStringList({"Custom", "premium", "private"}));
        QCOMPARE(model->availableProtocols(), QStringList({"hysteria2", "owg", "vless", "wireguard", "xray"}));
        QCOMPARE(model->availableSubscriptions(), QStringList({"sub-1", "sub-2"}));
        QCOMPARE(model->property("availableSubscriptions").toStringList(), model->availableSubscriptions());
    }

    // Empty arguments mean no restriction, and __other__ selects the rows for which no
    // subscription id is found, including the shared legacy row. Variant protocols keep their
    // spelling, so VLESS from the peer row and vless from the legacy row both appear. Two filters
    // must hold for the same row: premium belongs to sub-1, so with sub-2 nothing is left.
    void protocolsForEnv_data()
    {
        QTest::addColumn<QString>("env");
        QTest::addColumn<QString>("subscriptionId");
        QTest::addColumn<QStringList>("protocols");

        QTest::newRow("all rows") << "" << "" << QStringList{"VLESS", "hysteria2", "owg", "vless", "wireguard", "xray"};
        QTest::newRow("private env with the variants' protocols") << "private" << "" << QStringList{"VLESS", "hysteria2"};
        QTest::newRow("one subscription") << "" << "sub-1" << QStringList{"owg"};
        QTest::newRow("rows without a subscription") << "" << "__other__" << QStringList{"vless", "wireguard", "xray"};
        QTest::newRow("env and subscription that do not meet") << "premium" << "sub-2" << QStringList{};
    }

    // When the subscription is empty, the call is repeated with the environment alone, to hold the
    // shorter form to the same result.
    void protocolsForEnv()
    {
        QFETCH(QString, env);
        QFETCH(QString, subscriptionId);
        QFETCH(QStringList, protocols);
        auto model = modelOver(fixtureRows());
        QCOMPARE(model->availableProtocolsForEnv(env, subscriptionId), protocols);
        if (subscriptionId.isEmpty())
            QCOMPARE(model->availableProtocolsForEnv(env), protocols);
    }

    // The model is built directly and not through modelOver, so that the spies are connected
    // before the first reset. Their counts are totals for the whole test: a value that stays the
    // same means that the last reset sent no further signal.
    void recomputeSignalsOnlyOnChange()
    {
        m_settings->setServersArray(fixtureRows());
        ServersModel model(m_settings);
        QSignalSpy envs(&model, &ServersModel::availableEnvsChanged);
        QSignalSpy protocols(&model, &ServersModel::availableProtocolsChanged);
        QSignalSpy subscriptions(&model, &ServersModel::availableSubscriptionsChanged);
        QSignalSpy expanded(&model, &ServersModel::gatewayStacksExpanded);
        QSignalSpy hasGateway(&model, &ServersModel::hasServersFromGatewayApiChanged);

        model.resetModel();
        for (QSignalSpy *spy : {&envs, &protocols, &subscriptions, &expanded, &hasGateway})
            QCOMPARE(spy->count(), 1);

        // Loading identical rows again must be silent, since listeners would otherwise rebuild
        // their filters on every reset.
        model.resetModel();
        for (QSignalSpy *spy : {&envs, &protocols, &subscriptions, &expanded, &hasGateway})
            QCOMPARE(spy->count(), 1);

        // A new environment on a row that keeps its protocol and subscription; its new
        // service type expands the stacks, which were not empty before.
        QJsonArray rows = fixtureRows();
        // QJsonObject and QJsonArray hand out copies, so the edit has to be written back level by
        // level: api into service, service into rows, rows into the settings. Leaving out one step
        // would reload the old data.
        QJsonObject service = rows.at(ServiceWithPool).toObject();
        QJsonObject api = service.value("api_config").toObject();
        api.insert("env", "staging");
        api.insert("service_type", "svc-new");
        service.insert("api_config", api);
        rows.replace(ServiceWithPool, service);
        m_settings->setServersArray(rows);
        model.resetModel();
        QCOMPARE(envs.count(), 2);
        QCOMPARE(model.availableEnvs(), QStringList({"Custom", "private", "staging"}));
        QCOMPARE(protocols.count(), 1);
        QCOMPARE(subscriptions.count(), 1);
        QCOMPARE(expanded.count(), 2);
        QCOMPARE(hasGateway.count(), 1);

        // Dropping the gateway rows empties the stacks.
        rows.removeAt(PeerRow);
        rows.removeAt(ServiceWithPool);
        m_settings->setServersArray(rows);
        model.resetModel();
        // Losing stacks is not an expansion, so this count stays at 2, while the gateway flag
        // turns from true to false and the subscription list becomes empty.
        QCOMPARE(expanded.count(), 2);
        QCOMPARE(hasGateway.count(), 2);
        QCOMPARE(model.availableSubscriptions(), QStringList());
        QCOMPARE(subscriptions.count(), 2);
    }

    // The identity of a peer row is 'peer:' followed by its card id. An index outside the rows is
    // stored as -1 and not as given.
    void persistDefaultServer_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<int>("storedIndex");
        QTest::addColumn<QString>("identity");

        QTest::newRow("peer row") << int(PeerRow) << int(PeerRow) << "peer:pool-b:hysteria2";
        QTest::newRow("own server has no identity") << int(OwnWireGuard) << int(OwnWireGuard) << "";
        QTest::newRow("outside the rows") << 7 << -1 << "";
    }

    // A stale identity is stored first to prove that saving overwrites it even when the new server
    // has none. If it stayed, the index and the identity would point to different servers.
    void persistDefaultServer()
    {
        QFETCH(int, index);
        QFETCH(int, storedIndex);
        QFETCH(QString, identity);

        auto model = modelOver(fixtureRows());
        m_settings->setDefaultServerIdentity("uuid:stale");
        model->persistDefaultServerForTesting(index);
        QCOMPARE(m_settings->defaultServerIndex(), storedIndex);
        QCOMPARE(m_settings->defaultServerIdentity(), identity);
    }

    // Each entry isolates one rule for choosing the host to dial and its domain: a TLS name ranks
    // above an address, a hysteria outbound is looked for before other proxies, and an outbound
    // such as freedom gives no host.
    void dialTargets_data()
    {
        QTest::addColumn<QJsonObject>("configuration");
        QTest::addColumn<QString>("hostName");
        QTest::addColumn<QString>("endpointHost");
        QTest::addColumn<QString>("endpointDomain");

        QTest::newRow("server list: name before address, TLS name as domain")
            << json("{'outbounds': [{'protocol': 'hysteria2', 'settings': {'servers': [ "
                    "{'address': '198.51.100.9', 'serverName': 'sni.example.test'}]}}]}")
            << "" << "sni.example.test" << "sni.example.test";
        // The domain is reported when it adds something to the host name. Here both would be
        // h.example.test, so the domain stays empty while the host is still filled in.
        QTest::newRow("domain equal to the host name is left out")
            << json("{'outbounds': [{'protocol': 'hysteria', 'settings': {'servers': [{'address': 'a', "
                    "'serverName': 'h.example.test'}]}}]}")
            << "h.example.test" << "h.example.test" << "";
        QTest::newRow("TLS settings name")
            << json("{'outbounds': [{'protocol': 'hysteria2', 'settings': {'address': '1.2.3.4:443'}, "
                    "'streamSettings': {'tlsSettings': {'serverName': 'tls.example.test'}}}]}")
            << "" << "tls.example.test" << "tls.example.test";
        QTest::newRow("address whose tail is no port stays whole")
            << json("{'outbounds': [{'protocol': 'hysteria2', 'settings': {'address': 'host.example.test:x'}}]}")
            << "" << "host.example.test:x" << "";
        QTest::newRow("no hysteria outbound: the proxy's first server address")
            << json("{'outbounds': [{'protocol': 'trojan', 'settings': {'servers': [{'address': '192.0.2.1'}]}}]}")
            << "" << "192.0.2.1" << "";
        QTest::newRow("nothing to dial") << json("{'outbounds': [{'protocol': 'freedom'}]}") << "" << "" << "";
    }

    // The nested xray config holds a lone brace, which does not parse as JSON. The expected hosts
    // can thus come only from the container's own config field, so the test also covers falling
    // back past unreadable text.
    void dialTargets()
    {
        QFETCH(QJsonObject, configuration);
        QFETCH(QString, hostName);
        QFETCH(QString, endpointHost);
        QFETCH(QString, endpointDomain);

        const QJsonObject row{
            {"hostName", hostName},
            {"containers", QJsonArray{QJsonObject{{"container", "ostrelo-xray"}, {"xray", QJsonObject{{"config", "{"}}},
                                                   {"config", compact(configuration)}}}}};
        auto model = modelOver({row});
        QCOMPARE(model->data(0, ServersModel::EndpointHostRole).toString(), endpointHost);
        QCOMPARE(model->data(0, ServersModel::EndpointDomainRole).toString(), endpointDomain);
    }

    // Service rows join the country and the upper-cased protocol with a dot and leave out
    // whichever is missing; the upper-cased code stands in for a missing country name. The user's
    // own servers get the DNS prefix or nothing.
    void descriptions_data()
    {
        QTest::addColumn<QJsonObject>("row");
        QTest::addColumn<bool>("useOstreloDns");
        QTest::addColumn<QString>("description");

        QTest::newRow("country name and protocol")
            << json("{'config_version': 2, 'api_config': {'server_country_code': 'ee', "
                    "'server_country_name': 'Estonia', 'service_protocol': 'vless'}}")
            << true << "Estonia · VLESS";
        QTest::newRow("code when the name is missing")
            << json("{'config_version': 2, 'api_config': {'server_country_code': 'ee', 'service_protocol': 'vless'}}")
            << true << "EE · VLESS";
        QTest::newRow("name alone without protocol")
            << json("{'config_version': 2, 'api_config': {'server_country_code': 'ee', 'server_country_name': 'Estonia'}}")
            << true << "Estonia";
        QTest::newRow("code alone") << json("{'config_version': 2, 'api_config': {'server_country_code': 'ee'}}")
                                    << true << "EE";
        QTest::newRow("own server, DNS setting off")
            << json("{'userName': 'u', 'password': 'p', 'containers': [{'container': 'ostrelo-dns'}]}") << false
            << "";
        // With no login the DNS switch plays no part: the prefix appears although the setting is
        // off, because dns1 holds the built-in address. With a login, as in the entry above, the
        // switch decides.
        QTest::newRow("own server without login: the dns1 address decides")
            << json("{'dns1': '172.29.172.254'}") << false << "Velmorin DNS | ";
    }

    // The switch is set before the model is built and stays changed in the shared settings until
    // init restores it.
    void descriptions()
    {
        QFETCH(QJsonObject, row);
        QFETCH(bool, useOstreloDns);
        QFETCH(QString, description);

        m_settings->setUseOstreloDns(useOstreloDns);
        auto model = modelOver({row});
        QCOMPARE(model->data(0, ServersModel::ServerDescriptionRole).toString(), description);
    }

    // Codes are trimmed and compared without regard to case before the alias is looked up, so ' uk
    // ' gives GB and swe gives SE. City and country names are accepted as well. Text without an
    // alias is returned in upper case.
    void countryCodeAlias_data()
    {
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("alias");
        QTest::newRow("uk with spaces") << " uk " << "GB";
        QTest::newRow("tallinn") << "tallinn" << "EE";
        QTest::newRow("Estonia") << "Estonia" << "EE";
        QTest::newRow("SWE") << "swe" << "SE";
        QTest::newRow("HEL") << "HEL" << "FI";
        QTest::newRow("de is only upper-cased") << "de" << "DE";
        QTest::newRow("empty") << "" << "";
    }

    void countryCodeAlias()
    {
        QFETCH(QString, code);
        QFETCH(QString, alias);
        QCOMPARE(ServersModel::countryCodeAlias(code), alias);
    }
};

// The guiless main creates a QCoreApplication, so the test runs without a display. The moc output
// is included afterwards because the Q_OBJECT class is defined in this source file and not in a
// header.
QTEST_GUILESS_MAIN(TestServersModel)
#include "tst_serversmodel.moc"
