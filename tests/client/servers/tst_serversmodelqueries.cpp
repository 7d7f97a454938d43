// Per-server queries of the server list model: DNS pairs, credentials, the port search
// over every config shape, usable configurations, expiry edges on an injected clock,
// the already-exists checks and the split-tunnel test.

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

#include "containerprops.h"
#include "serverstesting.h"
#include "systemstate.h"

#include <memory>

using qelv::ContainerProps;
using qelv::DockerContainer;

namespace {

// Returns compact JSON text, not an object. The rows need it because "last_config" and Xray's
// "config" hold their JSON as a string inside the outer JSON.
QString json(const QJsonObject &object)
{
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// Builds one element of a row's "containers" array. The name is inserted after the copy of
// members, so it replaces a "container" key passed in by mistake. With no members the element
// carries only its name, which is how a container without any settings is written here.
QJsonObject container(DockerContainer type, const QJsonObject &members = {})
{
    QJsonObject element = members;
    element.insert("container", ContainerProps::containerToString(type));
    return element;
}

// Wraps outbounds in the object whose "outbounds" key the Xray cases use. The result still has to
// go through json() before it is put under "config" or "last_config".
QJsonObject outboundsConfig(const QJsonArray &outbounds)
{
    return QJsonObject{{"outbounds", outbounds}};
}

// Pass text with a "Z" or an explicit offset. Qt reads ISO text without one as local time, so the
// instant would then depend on the zone of the machine that runs the test.
qint64 utcMs(const QString &iso)
{
    return QDateTime::fromString(iso, Qt::ISODate).toMSecsSinceEpoch();
}

} // namespace

// Each test function loads rows through the settings and asks the model about them, usually once
// for a valid index and once for an index without a row. Qt Test pairs a function with its table
// by name, so renaming dnsPair() without dnsPair_data() would leave it without data. QObject has
// to stay the first base class because moc requires it.
class TestServersModelQueries : public QObject, protected serverstesting::ServersModelFixture
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void dnsPair_data();
    void dnsPair();
    void credentials_data();
    void credentials();
    void serverPort_data();
    void serverPort();
    void processedNodePort();
    void usableConfig_data();
    void usableConfig();

    void apiKeyGetsOneDayOfGrace();
    void apiKeyExpiry_data();
    void apiKeyExpiry();
    void subscriptionExpiry_data();
    void subscriptionExpiry();

    void alreadyExistsByChecksum_data();
    void alreadyExistsByChecksum();
    void alreadyExistsByService_data();
    void alreadyExistsByService();
    void alreadyExistsByUuidAndName();
    void vpnKeyLookup_data();
    void vpnKeyLookup();

    void splitTunneling_data();
    void splitTunneling();
    void rowFlagsAndLookups();

private:
    // Replaces the whole list with rows. Anything that must be in force at load time, such as the
    // DNS settings or the time zone, is set before the call.
    void loadRows(const QJsonArray &rows);

    // Current time in milliseconds since the epoch, as the model sees it. The model gets a
    // callback to this field, so a test can move time forward after the rows are loaded by
    // assigning to it.
    qint64 m_now = 0;
    // Rebuilt for each test function and each data row, so indexes set by one case do not reach
    // the next.
    std::unique_ptr<ServersModel> m_model;
};

void TestServersModelQueries::initTestCase()
{
    // A failed check in initTestCase() makes Qt Test skip all the test functions, so none of them
    // runs without its store.
    QVERIFY(setUpStore("queries"));
}

void TestServersModelQueries::init()
{
    QVERIFY(m_home.isValid());
    // Real time is only a starting value. The expiry tests overwrite it with fixed instants before
    // they ask the model anything.
    m_now = QDateTime::currentMSecsSinceEpoch();
    m_settings = std::make_shared<Settings>();
    // The store is emptied before the model is built on it, so the model starts with no rows.
    // rowFlagsAndLookups() depends on this when it queries the model before loading anything.
    m_settings->clearSettings();
    m_model = std::make_unique<ServersModel>(m_settings);
    // The lambda captures this and reads m_now at each call. Capturing the value instead would
    // freeze the clock at the time of init().
    m_model->setClockForTesting([this] { return m_now; });
}

void TestServersModelQueries::cleanup()
{
    // The model goes first because it was built on the settings object; this is the reverse of the
    // order in init().
    m_model.reset();
    m_settings.reset();
}

// The checks in here return from this helper only, not from the test that called it. After a
// failed load the caller runs on, so the first reported failure is the one to look at.
void TestServersModelQueries::loadRows(const QJsonArray &rows)
{
    QVERIFY(m_settings->setServersArray(rows));
    // The rows were written straight to the settings, past the model, so the model has to be told
    // to read them again.
    m_model->resetModel();
    // Confirms that the model shows one row per array element, since the tests address rows by
    // their position in the array.
    QCOMPARE(m_model->rowCount(), rows.size());
}

void TestServersModelQueries::dnsPair_data()
{
    QTest::addColumn<QJsonObject>("row");
    QTest::addColumn<bool>("override");
    QTest::addColumn<QString>("secondarySetting");
    QTest::addColumn<bool>("builtInDns");
    QTest::addColumn<QString>("primary");
    QTest::addColumn<QString>("secondary");

    // The primary setting is always 9.9.9.9 here; the default secondary is 1.0.0.1.
    const QJsonObject withDnsContainer{{"dns1", "dns.example"},
                                       {"containers", QJsonArray{container(DockerContainer::WireGuard),
                                                                 container(DockerContainer::Dns)}}};
    // Each half of the pair is resolved on its own: dns1 comes from the row, while the absent dns2
    // is filled from the secondary setting.
    QTest::newRow("own dns1, no dns2") << QJsonObject{{"dns1", "8.8.8.8"}} << false << "1.0.0.1" << false
                                       << "8.8.8.8" << "1.0.0.1";
    QTest::newRow("both own") << QJsonObject{{"dns1", "8.8.8.8"}, {"dns2", "8.8.4.4"}} << false << "1.0.0.1"
                              << false << "8.8.8.8" << "8.8.4.4";
    QTest::newRow("no IPv4 dns1, Dns container, built-in DNS on")
        << withDnsContainer << false << "1.0.0.1" << true << "172.29.172.254" << "1.0.0.1";
    QTest::newRow("no IPv4 dns1, Dns container, built-in DNS off")
        << withDnsContainer << false << "1.0.0.1" << false << "9.9.9.9" << "1.0.0.1";
    QTest::newRow("built-in DNS on without the Dns container")
        << QJsonObject{{"containers", QJsonArray{container(DockerContainer::WireGuard)}}} << false << "1.0.0.1"
        << true << "9.9.9.9" << "1.0.0.1";
    QTest::newRow("override with two IPv4 addresses wins")
        << QJsonObject{{"dns1", "8.8.8.8"}, {"dns2", "8.8.4.4"}} << true << "149.112.112.112" << false << "9.9.9.9"
        << "149.112.112.112";
    QTest::newRow("override with a host name is ignored")
        << QJsonObject{{"dns1", "8.8.8.8"}, {"dns2", "8.8.4.4"}} << true << "dns.quad9.net" << false << "8.8.8.8"
        << "8.8.4.4";
    QTest::newRow("ignored override still fills a missing dns2 from the setting")
        << QJsonObject{{"dns1", "8.8.8.8"}} << true << "dns.quad9.net" << false << "8.8.8.8" << "dns.quad9.net";
}

void TestServersModelQueries::dnsPair()
{
    QFETCH(QJsonObject, row);
    QFETCH(bool, override);
    QFETCH(QString, secondarySetting);
    QFETCH(bool, builtInDns);
    QFETCH(QString, primary);
    QFETCH(QString, secondary);

    m_settings->setPrimaryDns("9.9.9.9");
    m_settings->setSecondaryDns(secondarySetting);
    m_settings->setDnsOverrideEnabled(override);
    loadRows({row});

    // The spy is created after loadRows(), so the count covers the toggle alone. One signal is
    // expected whether the switch is set to true or to false.
    QSignalSpy descriptions(m_model.get(), &ServersModel::defaultServerDescriptionChanged);
    m_model->toggleOstreloDns(builtInDns);
    QCOMPARE(descriptions.count(), 1);

    const auto pair = m_model->getDnsPair(0);
    QCOMPARE(pair.first, primary);
    QCOMPARE(pair.second, secondary);
    // Row 1 does not exist; the answer is a pair of empty strings and not the global DNS settings.
    QCOMPARE(m_model->getDnsPair(1), (std::pair<QString, QString>()));
}

void TestServersModelQueries::credentials_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("hostName");
    QTest::addColumn<QString>("userName");
    QTest::addColumn<int>("port");

    QTest::newRow("full login") << 0 << "192.0.2.10" << "root" << 2222;
    // A missing port in an existing row reads 0, while an index without a row gives 22. The two
    // cases must stay distinct, so the 22 cannot simply become the fallback for absent values.
    QTest::newRow("no port reads 0") << 1 << "192.0.2.11" << "" << 0;
    // The row holds the text "22". Only a JSON number counts as a port here, so the result is 0;
    // it also shows that the 22 in the rows below does not come from this text.
    QTest::newRow("text port reads 0") << 2 << "" << "" << 0;
    QTest::newRow("outside the rows: port 22") << -1 << "" << "" << 22;
    QTest::newRow("past the end: port 22") << 3 << "" << "" << 22;
}

void TestServersModelQueries::credentials()
{
    QFETCH(int, index);
    QFETCH(QString, hostName);
    QFETCH(QString, userName);
    QFETCH(int, port);

    loadRows({QJsonObject{{"hostName", "192.0.2.10"}, {"userName", "root"}, {"password", "pw"}, {"port", 2222}},
              QJsonObject{{"hostName", "192.0.2.11"}}, QJsonObject{{"port", "22"}}});
    // The indexes -1 and 3 are set as well, so the processed-server getter must give the same
    // answer as the indexed one even when no such row exists.
    m_model->setProcessedServerIndex(index);
    for (const ServerCredentials &credentials :
         {m_model->getServerCredentials(index), m_model->getProcessedServerCredentials()}) {
        QCOMPARE(credentials.hostName, hostName);
        QCOMPARE(credentials.userName, userName);
        QCOMPARE(credentials.port, port);
    }
}

void TestServersModelQueries::serverPort_data()
{
    QTest::addColumn<QJsonObject>("row");
    QTest::addColumn<int>("port");

    const auto lastConfig = [](const QJsonObject &object) { return json(object); };
    const QString owg = ContainerProps::containerToString(DockerContainer::Owg);
    const QString wireguard = ContainerProps::containerToString(DockerContainer::WireGuard);
    const QString xray = ContainerProps::containerToString(DockerContainer::Xray);

    // The row's own numeric port ends the search: 8443 is returned although the default container
    // offers 51820.
    QTest::newRow("row port wins") << QJsonObject{{"port", 8443},
                                                  {"defaultContainer", owg},
                                                  {"containers", QJsonArray{container(DockerContainer::Owg,
                                                                                      {{"owg", QJsonObject{{"port", 51820}}}})}}}
                                   << 8443;
    // A row port of 0 counts as no port, so the search goes on into the default container. Inside
    // last_config the port may be text, and "51820" becomes 51820.
    QTest::newRow("owg last_config port as text")
        << QJsonObject{{"port", 0},
                       {"defaultContainer", owg},
                       {"containers", QJsonArray{container(DockerContainer::Owg,
                                                           {{"owg", QJsonObject{{"last_config", lastConfig({{"port", "51820"}})}}}})}}}
        << 51820;
    QTest::newRow("text row port does not count")
        << QJsonObject{{"port", "22"},
                       {"defaultContainer", wireguard},
                       {"containers", QJsonArray{container(DockerContainer::WireGuard,
                                                           {{"wireguard", QJsonObject{{"port", 51000}}}})}}}
        << 51000;
    // Text is accepted inside last_config but not in the protocol object itself. With "51820" as
    // text there and no other source, the search ends at 0.
    QTest::newRow("protoConfig text port does not count")
        << QJsonObject{{"defaultContainer", wireguard},
                       {"containers", QJsonArray{container(DockerContainer::WireGuard,
                                                           {{"wireguard", QJsonObject{{"port", "51820"}}}})}}}
        << 0;
    // QJsonObject iterates its keys in sorted order, so "owg" comes before "wireguard" whatever
    // the order written here. Taking the first key would give 2222; the expected 1111 proves that
    // the default container's own protocol is asked first.
    QTest::newRow("default container's protocol first, then key order")
        << QJsonObject{{"defaultContainer", wireguard},
                       {"containers", QJsonArray{container(DockerContainer::WireGuard,
                                                           {{"owg", QJsonObject{{"port", 2222}}},
                                                            {"wireguard", QJsonObject{{"port", 1111}}}})}}}
        << 1111;
    // The default names WireGuard, which is not in the array. The search then walks the containers
    // that are there: Dns has no port, and the Owg entry supplies 2222.
    QTest::newRow("other members of a later container")
        << QJsonObject{{"defaultContainer", wireguard},
                       {"containers", QJsonArray{container(DockerContainer::Dns),
                                                 container(DockerContainer::Owg, {{"owg", QJsonObject{{"port", 2222}}}})}}}
        << 2222;
    // Text that does not parse as JSON must not end the search. The numeric port beside it in the
    // same protocol object is used instead.
    QTest::newRow("damaged last_config falls to the protoConfig port")
        << QJsonObject{{"defaultContainer", owg},
                       {"containers", QJsonArray{container(DockerContainer::Owg,
                                                           {{"owg", QJsonObject{{"last_config", "{broken"}, {"port", 3333}}}})}}}
        << 3333;
    // The config text is parsed and followed down through outbounds, settings and vnext to the
    // port of the first server entry.
    QTest::newRow("xray config vnext port")
        << QJsonObject{{"defaultContainer", xray},
                       {"containers", QJsonArray{container(DockerContainer::Xray,
                                                           {{"xray", QJsonObject{{"config", json(outboundsConfig(
                                                                 {QJsonObject{{"settings", QJsonObject{{"vnext", QJsonArray{
                                                                     QJsonObject{{"address", "192.0.2.1"}, {"port", 443}}}}}}}}))}}}})}}}
        << 443;
    // The "freedom" outbound has no settings, so the search must move on to the next one. There
    // the port sits directly under settings, without a vnext list.
    QTest::newRow("xray config settings port after an outbound without one")
        << QJsonObject{{"defaultContainer", xray},
                       {"containers", QJsonArray{container(DockerContainer::Xray,
                                                           {{"xray", QJsonObject{{"config", json(outboundsConfig(
                                                                 {QJsonObject{{"protocol", "freedom"}},
                                                                  QJsonObject{{"settings", QJsonObject{{"port", 8388}}}}}))}}}})}}}
        << 8388;
    // This has the same vnext shape as the case that gives 443, only stored under last_config. For
    // Xray that key is not searched for outbounds, hence 0.
    QTest::newRow("xray configuration only under last_config gives 0")
        << QJsonObject{{"defaultContainer", xray},
                       {"containers", QJsonArray{container(DockerContainer::Xray,
                                                           {{"xray", QJsonObject{{"last_config", json(outboundsConfig(
                                                                 {QJsonObject{{"settings", QJsonObject{{"vnext", QJsonArray{
                                                                     QJsonObject{{"port", 443}}}}}}}}))}}}})}}}
        << 0;
    // Here the port lies under settings.servers, a third place beside vnext and settings.port, and
    // the row names hysteria2 in its api_config as well as in the outbound.
    QTest::newRow("hysteria2 row dials its outbound's server port")
        << QJsonObject{{"defaultContainer", xray},
                       {"api_config", QJsonObject{{"service_protocol", "hysteria2"}}},
                       {"containers", QJsonArray{container(DockerContainer::Xray,
                                                           {{"xray", QJsonObject{{"config", json(outboundsConfig(
                                                                 {QJsonObject{{"protocol", "hysteria2"},
                                                                              {"settings", QJsonObject{{"servers", QJsonArray{
                                                                                  QJsonObject{{"address", "192.0.2.5"}, {"port", 8443}}}}}}}}))}}}})}}}
        << 8443;
    QTest::newRow("nothing anywhere") << QJsonObject{{"hostName", "192.0.2.1"}} << 0;
}

void TestServersModelQueries::serverPort()
{
    QFETCH(QJsonObject, row);
    QFETCH(int, port);

    loadRows({row});
    QCOMPARE(m_model->serverPort(0), port);
    m_model->setProcessedServerIndex(0);
    QCOMPARE(m_model->getProcessedServerPort(), port);
    // Indexes past the end and below zero give 0, the same value as a row where no port was found.
    QCOMPARE(m_model->serverPort(1), 0);
    QCOMPARE(m_model->serverPort(-1), 0);
}

void TestServersModelQueries::processedNodePort()
{
    loadRows({QJsonObject{{"port", 443},
                          {"node_ips", QJsonArray{"192.0.2.1", "192.0.2.2"}},
                          {"node_ports", QJsonObject{{"192.0.2.2", 51820}}}}});
    // With no processed server the address cannot be resolved against any row, so the result is 0
    // even for an address that row 0 lists.
    m_model->setProcessedServerIndex(-1);
    QCOMPARE(m_model->getProcessedNodePort("192.0.2.2"), 0);
    m_model->setProcessedServerIndex(0);
    QCOMPARE(m_model->getProcessedNodePort("192.0.2.2"), 51820);
    QCOMPARE(m_model->getProcessedNodePort("192.0.2.1"), 443);
    m_model->setProcessedServerIndex(5);
    QCOMPARE(m_model->getProcessedNodePort("192.0.2.2"), 0);
}

void TestServersModelQueries::usableConfig_data()
{
    QTest::addColumn<QJsonArray>("containers");
    QTest::addColumn<bool>("usable");

    const auto wg = [](const QJsonObject &members) { return container(DockerContainer::WireGuard, members); };
    QTest::newRow("only a port") << QJsonArray{wg({{"wireguard", QJsonObject{{"port", "51820"}}}})} << false;
    // The text "{}" is enough to count as usable, so the query asks whether a configuration is
    // there and not whether it could start a connection.
    QTest::newRow("protoConfig with last_config")
        << QJsonArray{wg({{"wireguard", QJsonObject{{"port", "51820"}, {"last_config", "{}"}}}})} << true;
    QTest::newRow("protoConfig with a delivered config")
        << QJsonArray{wg({{"wireguard", QJsonObject{{"config", "[Interface]"}}}})} << true;
    // The configuration may also sit on the container element itself, outside the protocol object.
    QTest::newRow("config text on the container itself") << QJsonArray{wg({{"config", "{}"}})} << true;
    // Both elements are WireGuard. The first has no configuration and decides the answer, so the
    // complete second one does not help.
    QTest::newRow("only the first matching container counts")
        << QJsonArray{wg({}), wg({{"wireguard", QJsonObject{{"last_config", "{}"}}}})} << false;
    // The Owg container has a configuration, but the row's default is WireGuard. Other containers
    // are not tried, unlike in the port search.
    QTest::newRow("no container of the default") << QJsonArray{container(DockerContainer::Owg,
                                                                          {{"owg", QJsonObject{{"last_config", "{}"}}}})}
                                                 << false;
}

void TestServersModelQueries::usableConfig()
{
    QFETCH(QJsonArray, containers);
    QFETCH(bool, usable);

    loadRows({QJsonObject{{"defaultContainer", ContainerProps::containerToString(DockerContainer::WireGuard)},
                          {"containers", containers}}});
    QCOMPARE(m_model->serverHasUsableConfig(0), usable);
    QVERIFY(!m_model->serverHasUsableConfig(1));
}

void TestServersModelQueries::apiKeyGetsOneDayOfGrace()
{
    const qint64 t0 = utcMs("2024-03-01T10:00:00Z");
    // The clock must be set before the first question, because that question stores an expiry
    // counted from it: 10:00 on 1 March becomes 10:00 on 2 March.
    m_now = t0;
    loadRows({QJsonObject{{"config_version", 2}, {"api_config", QJsonObject{{"pool", "fi-1"}}}}});
    QSignalSpy dataChanged(m_model.get(), &QAbstractItemModel::dataChanged);

    // This query also writes. The row has no public_key, so the model adds one with an expiry and
    // announces it with a single dataChanged.
    QVERIFY(!m_model->isApiKeyExpired(0));
    QCOMPARE(dataChanged.count(), 1);
    const QJsonObject stored = m_settings->server(0);
    QCOMPARE(stored.value("api_config").toObject().value("public_key").toObject().value("expires_at").toString(),
             QStringLiteral("2024-03-02T10:00:00Z"));
    // The new key is merged into api_config; "pool" must survive the write.
    QCOMPARE(stored.value("api_config").toObject().value("pool").toString(), QStringLiteral("fi-1"));
    // The model's copy and the stored row must match after the write, otherwise a later save could
    // bring back the row without its expiry.
    QCOMPARE(m_model->getServerConfig(0), stored);

    // One day is 24 * 3600 * 1000 = 86,400,000 ms, which fits in an int before it is added to the
    // 64-bit time.
    m_now = t0 + 24 * 3600 * 1000 - 1;
    QVERIFY(!m_model->isApiKeyExpired(0));
    m_now = t0 + 24 * 3600 * 1000 + 1;
    QVERIFY(m_model->isApiKeyExpired(0));
    QCOMPARE(dataChanged.count(), 1); // only the first question writes

    // Asking about a missing row answers "not expired" and must not create or store one; the count
    // stays at 1.
    QVERIFY(!m_model->isApiKeyExpired(1));
    QCOMPARE(m_settings->serversCount(), 1);
}

void TestServersModelQueries::apiKeyExpiry_data()
{
    QTest::addColumn<QString>("expiresAt");
    QTest::addColumn<qint64>("now");
    QTest::addColumn<bool>("expired");

    const qint64 edge = utcMs("2024-03-01T10:00:00Z");
    QTest::newRow("one ms before the expiry") << "2024-03-01T10:00:00Z" << edge - 1 << false;
    // The key is still good at the exact instant of expiry. Only a time strictly later counts as
    // expired, so turning the comparison into "at or after" breaks this row.
    QTest::newRow("at the expiry itself") << "2024-03-01T10:00:00Z" << edge << false;
    QTest::newRow("one ms after the expiry") << "2024-03-01T10:00:00Z" << edge + 1 << true;
    // 12:00 at +02:00 is 10:00 UTC, the same edge as above. Ignoring the offset would move the
    // expiry two hours later and this row would read as not expired.
    QTest::newRow("offset converted to UTC") << "2024-03-01T12:00:00+02:00" << edge + 1 << true;
    QTest::newRow("offset converted to UTC, before") << "2024-03-01T12:00:00+02:00" << edge - 1 << false;
    QTest::newRow("unparsable text counts as expired") << "next week" << edge << true;
}

void TestServersModelQueries::apiKeyExpiry()
{
    QFETCH(QString, expiresAt);
    QFETCH(qint64, now);
    QFETCH(bool, expired);

    loadRows({QJsonObject{{"config_version", 2},
                          {"api_config", QJsonObject{{"public_key", QJsonObject{{"expires_at", expiresAt}}}}}}});
    m_now = now;
    QCOMPARE(m_model->isApiKeyExpired(0), expired);
    // An expiry that is already stored stays exactly as written, including its offset or
    // unparsable text. The day of grace is only for rows that have none.
    QCOMPARE(m_settings->server(0).value("api_config").toObject().value("public_key").toObject().value("expires_at"),
             QJsonValue(expiresAt));
}

void TestServersModelQueries::subscriptionExpiry_data()
{
    QTest::addColumn<QString>("zone");
    QTest::addColumn<QString>("endDate");
    QTest::addColumn<qint64>("now");
    QTest::addColumn<bool>("expired");

    // A date without a time lasts through its whole local day; "now" near local midnight
    // in UTC and three hours east of it.
    QTest::newRow("UTC, date form, start of the end day") << "UTC" << "2024-05-10" << utcMs("2024-05-10T00:00:00Z")
                                                          << false;
    QTest::newRow("UTC, date form, a minute before the day ends")
        << "UTC" << "2024-05-10" << utcMs("2024-05-10T23:59:00Z") << false;
    QTest::newRow("UTC, date form, a minute after the day ended")
        << "UTC" << "2024-05-10" << utcMs("2024-05-11T00:01:00Z") << true;
    // The sign in Etc zone names is reversed, so "Etc/GMT-3" lies three hours east of UTC. 21:00
    // UTC on 9 May is local midnight at the start of 10 May.
    QTest::newRow("UTC+3, date form, start of the end day")
        << "Etc/GMT-3" << "2024-05-10" << utcMs("2024-05-09T21:00:00Z") << false;
    QTest::newRow("UTC+3, date form, a minute before the day ends")
        << "Etc/GMT-3" << "2024-05-10" << utcMs("2024-05-10T20:59:00Z") << false;
    // 21:01 UTC is 00:01 on 11 May local time, so the end day is over although the UTC date is
    // still 10 May.
    QTest::newRow("UTC+3, date form, a minute after the day ended")
        << "Etc/GMT-3" << "2024-05-10" << utcMs("2024-05-10T21:01:00Z") << true;
    // With a time given, the subscription lasts 24 hours beyond that instant: noon UTC on 10 May
    // runs to noon UTC on 11 May. The local zone plays no part.
    QTest::newRow("date-time form, a day later minus 1 ms")
        << "Etc/GMT-3" << "2024-05-10T12:00:00Z" << utcMs("2024-05-11T12:00:00Z") - 1 << false;
    QTest::newRow("date-time form, a day later plus 1 ms")
        << "UTC" << "2024-05-10T12:00:00Z" << utcMs("2024-05-11T12:00:00Z") + 1 << true;
    QTest::newRow("no end date") << "UTC" << "" << utcMs("2099-01-01T00:00:00Z") << false;
    // An unreadable end date means "not expired" here, the opposite of an unreadable API key
    // expiry.
    QTest::newRow("unparsable end date") << "UTC" << "10/05/2024" << utcMs("2099-01-01T00:00:00Z") << false;
}

void TestServersModelQueries::subscriptionExpiry()
{
    QFETCH(QString, zone);
    QFETCH(QString, endDate);
    QFETCH(qint64, now);
    QFETCH(bool, expired);

    // This has to be a named object: a temporary would be destroyed at the end of the statement,
    // before the rows are loaded and the query runs.
    const testsupport::ScopedTimeZone timeZone(zone);
    loadRows({QJsonObject{{"config_version", 2},
                          {"api_config", QJsonObject{{"subscription", QJsonObject{{"end_date", endDate}}}}}}});
    m_now = now;
    QCOMPARE(m_model->isSubscriptionExpired(0), expired);
    QVERIFY(!m_model->isSubscriptionExpired(1));
}

void TestServersModelQueries::alreadyExistsByChecksum_data()
{
    QTest::addColumn<QJsonArray>("rows");
    QTest::addColumn<int>("crc");
    QTest::addColumn<bool>("exists");

    const QJsonObject own{{"hostName", "192.0.2.1"}};
    // A missing number read with a default of 0 would match checksum 0, so the presence of "crc"
    // has to be checked first. The next row shows that a stored 0 is a real checksum.
    QTest::newRow("row without crc does not match checksum 0") << QJsonArray{own} << 0 << false;
    QTest::newRow("stored checksum 0 matches 0") << QJsonArray{own, QJsonObject{{"crc", 0}}} << 0 << true;
    QTest::newRow("same checksum") << QJsonArray{own, QJsonObject{{"crc", 4660}}} << 4660 << true;
    QTest::newRow("other checksum") << QJsonArray{QJsonObject{{"crc", 4660}}} << 4661 << false;
    // 65536 + 4660 does not fit in 16 bits; dropping the higher bits leaves 4660, which matches.
    QTest::newRow("compared in the low 16 bits") << QJsonArray{QJsonObject{{"crc", 65536 + 4660}}} << 4660 << true;
    QTest::newRow("text checksum is not a checksum") << QJsonArray{QJsonObject{{"crc", "0"}}} << 0 << false;
}

void TestServersModelQueries::alreadyExistsByChecksum()
{
    QFETCH(QJsonArray, rows);
    QFETCH(int, crc);
    QFETCH(bool, exists);

    loadRows(rows);
    // The cast selects the checksum overload; the other forms of this function take strings.
    QCOMPARE(m_model->isServerFromApiAlreadyExists(static_cast<ushort>(crc)), exists);
}

void TestServersModelQueries::alreadyExistsByService_data()
{
    QTest::addColumn<QString>("country");
    QTest::addColumn<QString>("protocol");
    QTest::addColumn<QString>("subscriptionId");
    QTest::addColumn<bool>("exists");

    // Row 0 keeps its key inside "api_config", row 1 only its id at the top level.
    QTest::newRow("match without a subscription") << "fi" << "owg" << "" << true;
    QTest::newRow("match by api_key") << "fi" << "owg" << "key-a" << true;
    // Row 0 has both an api_key and an id. The api_key is its subscription id, so "id-a" finds
    // nothing.
    QTest::newRow("id ignored when api_key is set") << "fi" << "owg" << "id-a" << false;
    QTest::newRow("top-level auth id") << "de" << "vless" << "id-b" << true;
    // "key-a" belongs to the "fi" row. All the values must match within one row, not somewhere in
    // the list.
    QTest::newRow("other subscription") << "de" << "vless" << "key-a" << false;
    QTest::newRow("case-sensitive") << "FI" << "owg" << "" << false;
    QTest::newRow("other protocol") << "fi" << "vless" << "" << false;
}

void TestServersModelQueries::alreadyExistsByService()
{
    QFETCH(QString, country);
    QFETCH(QString, protocol);
    QFETCH(QString, subscriptionId);
    QFETCH(bool, exists);

    loadRows({QJsonObject{{"api_config", QJsonObject{{"user_country_code", "fi"},
                                                     {"service_type", "premium"},
                                                     {"service_protocol", "owg"},
                                                     {"auth_data", QJsonObject{{"api_key", "key-a"}, {"id", "id-a"}}}}}},
              QJsonObject{{"api_config", QJsonObject{{"user_country_code", "de"},
                                                     {"service_type", "premium"},
                                                     {"service_protocol", "vless"}}},
                          {"auth_data", QJsonObject{{"id", "id-b"}}}}});
    QCOMPARE(m_model->isServerFromApiAlreadyExists(country, "premium", protocol, subscriptionId), exists);
    // Leaving out the fourth argument must give the same answer as passing an empty one.
    if (subscriptionId.isEmpty())
        QCOMPARE(m_model->isServerFromApiAlreadyExists(country, "premium", protocol), exists);
}

void TestServersModelQueries::alreadyExistsByUuidAndName()
{
    loadRows({QJsonObject{{"name", "Finland"}, {"description", ""}, {"api_config", QJsonObject{{"connection_uuid", ""}}}},
              QJsonObject{{"name", "Germany"}, {"description", "Frankfurt"},
                          {"api_config", QJsonObject{{"connection_uuid", "c-42"}}}}});
    QVERIFY(m_model->isServerFromApiAlreadyExists(QStringLiteral("c-42")));
    QVERIFY(!m_model->isServerFromApiAlreadyExists(QStringLiteral("C-42")));
    // Row 0 stores an empty connection_uuid on purpose. An empty question must not match it, or
    // such a row would make every import without a uuid look like a duplicate.
    QVERIFY(!m_model->isServerFromApiAlreadyExists(QString()));
    QVERIFY(m_model->isServerFromApiAlreadyExists(QStringLiteral("Germany"), QStringLiteral("Frankfurt")));
    // An empty description matches an empty stored one, but it is no wildcard: "Germany" with an
    // empty description does not match the row that says "Frankfurt".
    QVERIFY(m_model->isServerFromApiAlreadyExists(QStringLiteral("Finland"), QString()));
    QVERIFY(!m_model->isServerFromApiAlreadyExists(QStringLiteral("Germany"), QString()));
}

void TestServersModelQueries::vpnKeyLookup_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("asked");
    QTest::addColumn<bool>("found");

    // The asked text is trimmed and its prefix recognised in either case, so both sides reduce to
    // the same key.
    QTest::newRow("spaces and capital prefix, stored with prefix") << "vpn://AAAAB3" << "  VPN://AAAAB3 \n" << true;
    QTest::newRow("stored without prefix") << "AAAAB3" << "vpn://AAAAB3" << true;
    QTest::newRow("key itself is case-sensitive") << "vpn://AAAAB3" << "vpn://aaaab3" << false;
    // Without the prefix both sides are empty and therefore equal, so empty keys need a check of
    // their own before the comparison. The bare-prefix row below covers the same rule from the
    // stored side.
    QTest::newRow("empty key never matches") << "" << "vpn://" << false;
    QTest::newRow("bare prefix stored does not match") << "vpn://" << "  " << false;
}

void TestServersModelQueries::vpnKeyLookup()
{
    QFETCH(QString, stored);
    QFETCH(QString, asked);
    QFETCH(bool, found);

    // Row 0 has no api_config at all, so the lookup must pass over it and go on to row 1.
    loadRows({QJsonObject{{"hostName", "192.0.2.1"}}, QJsonObject{{"api_config", QJsonObject{{"vpn_key", stored}}}}});
    QCOMPARE(m_model->hasServerWithVpnKey(asked), found);
}

void TestServersModelQueries::splitTunneling_data()
{
    QTest::addColumn<QString>("defaultContainer");
    QTest::addColumn<QJsonObject>("lastConfig");
    QTest::addColumn<bool>("split");

    const QString wireguard = ContainerProps::containerToString(DockerContainer::WireGuard);
    const QString owg = ContainerProps::containerToString(DockerContainer::Owg);
    const QString xray = ContainerProps::containerToString(DockerContainer::Xray);
    QTest::newRow("everything routed")
        << wireguard
        << QJsonObject{{"config", "[Peer]\nAllowedIPs = 0.0.0.0/0\n"}, {"allowed_ips", QJsonArray{"0.0.0.0/0"}}}
        << false;
    // The ranges are read from the AllowedIPs line of the config text here, with no allowed_ips
    // array present. The next row has only the array, so either source is enough.
    QTest::newRow("narrower AllowedIPs line") << wireguard
                                              << QJsonObject{{"config", "[Peer]\nAllowedIPs = 10.0.0.0/8\n"}} << true;
    QTest::newRow("narrower allowed_ips array") << owg << QJsonObject{{"allowed_ips", QJsonArray{"10.0.0.0/8"}}}
                                                << true;
    // An empty list means that nothing restricts the routing, not that nothing is routed.
    QTest::newRow("no ranges at all") << owg << QJsonObject{{"allowed_ips", QJsonArray{}}} << false;
    // The config text is the same as in the narrower AllowedIPs row above; only the container type
    // differs, and that alone turns the answer to false.
    QTest::newRow("not a WireGuard-family container")
        << xray << QJsonObject{{"config", "[Peer]\nAllowedIPs = 10.0.0.0/8\n"}} << false;
}

void TestServersModelQueries::splitTunneling()
{
    QFETCH(QString, defaultContainer);
    QFETCH(QJsonObject, lastConfig);
    QFETCH(bool, split);

    const DockerContainer type = ContainerProps::containerFromString(defaultContainer);
    // The configuration must lie under the key of the container's own protocol, so the key is
    // derived from the type and not written out for each case.
    const QString protocol = ContainerProps::containerTypeToProtocolString(type);
    loadRows({QJsonObject{{"defaultContainer", defaultContainer},
                          {"containers", QJsonArray{container(type, {{protocol, QJsonObject{{"last_config", json(lastConfig)}}}})}}}});
    // The query takes no index and works on the default server, so the default has to point at the
    // loaded row first.
    m_model->setDefaultServerIndex(0);
    QCOMPARE(m_model->isDefaultServerDefaultContainerHasSplitTunneling(), split);
    // Reads the same answer by property name. A misspelt or removed property would give an invalid
    // QVariant, which reads as false, so the rows that expect true are the ones that notice it.
    QCOMPARE(m_model->property("isDefaultServerDefaultContainerHasSplitTunneling").toBool(), split);
}

void TestServersModelQueries::rowFlagsAndLookups()
{
    QVERIFY(m_model->isDefaultServerCurrentlyProcessed()); // both -1 on an empty model
    QVERIFY(!m_model->hasServerWithWriteAccess());

    // Row 0 is a server with a full login, rows 1 and 2 come from the API with config_version 2
    // and 1. Only row 0 can give write access.
    loadRows({QJsonObject{{"hostName", "192.0.2.1"}, {"userName", "root"}, {"password", "pw"}},
              QJsonObject{{"config_version", 2}, {"peerSubscriptionId", "sub-p"}},
              QJsonObject{{"config_version", 1}, {"api_config", QJsonObject{{"auth_data", QJsonObject{{"id", "sub-1"}}}}}}});
    m_model->setDefaultServerIndex(0);
    m_model->setProcessedServerIndex(1);

    QVERIFY(m_model->hasServerWithWriteAccess());
    QVERIFY(m_model->isDefaultServerHasWriteAccess());
    QVERIFY(!m_model->isProcessedServerHasWriteAccess());
    QVERIFY(!m_model->isDefaultServerCurrentlyProcessed());
    QVERIFY(!m_model->isDefaultServerFromApi());
    QVERIFY(m_model->isServerFromApi(1));
    QVERIFY(m_model->isServerFromApi(2));
    QVERIFY(!m_model->isServerFromApi(3));

    // The subscription id is found in two places: at the top level as peerSubscriptionId in row 1,
    // and inside api_config's auth_data in row 2. A row that does not exist gives an empty string.
    QCOMPARE(m_model->subscriptionIdForRow(1), QStringLiteral("sub-p"));
    QCOMPARE(m_model->subscriptionIdForRow(2), QStringLiteral("sub-1"));
    QCOMPARE(m_model->subscriptionIdForRow(3), QString());

    QCOMPARE(m_model->getServerData(0, "hostName").toString(), QStringLiteral("192.0.2.1"));
    // Roles are looked up by name. An unknown name must give an invalid QVariant, so it can be
    // told apart from a role whose value is false or empty.
    QCOMPARE(m_model->getProcessedServerData("isServerFromGatewayApi").toBool(), true);
    QVERIFY(!m_model->getServerData(0, "noSuchRole").isValid());
    QCOMPARE(m_model->serverRow(2), m_model->getServerConfig(2));
    QCOMPARE(m_model->getServerConfig(7), QJsonObject());
}

// Runs the tests on a QCoreApplication, so no display is needed. The .moc include below is
// required because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestServersModelQueries)
#include "tst_serversmodelqueries.moc"
