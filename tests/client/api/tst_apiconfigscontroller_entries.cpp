/*
 * Checks how ApiConfigsController turns a configuration, a service and a connection record into
 * one server entry, and how a list of such entries is numbered and sorted. The entry tests call
 * buildSubscriptionEntry on one controller shared by the whole class and compare members of the
 * result with literal JSON. Names depend on the application language kept in the shared settings,
 * so a test that compares a name sets the language first. Numbering, ordering and ranking are
 * static, take their input from shaped() and need no controller.
 */
#include "apiconfigscontroller.h"
#include "apiservicesmodel.h"
#include "serversmodel.h"
#include "settings.h"
#include "settingskeyring.h"
#include "testsupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QLocale>
#include <QTest>

#include <memory>

namespace {

// The descriptions expected by names() end in this address: the host comes from the configuration,
// as the connection records there hold none.
const QString host = QStringLiteral("198.51.100.7");

// A text that does not parse gives a null document and so an empty object. A typo in a literal
// therefore shows up as a failed comparison, not as a parse error.
QJsonObject json(const QByteArray &text)
{
    return QJsonDocument::fromJson(text).object();
}

// Expected back unchanged in two places of an entry: at the top level and again inside
// "api_config".
const QJsonObject auth{{"api_key", "sub-1"}, {"id", "sub-1"}};
// Its "owg" is the last resort for the protocol, used when neither the connection nor the
// configuration names one. "Premium" ends up as the entry's "serviceName".
const QJsonObject service = json(R"({"service_type": "qelv-access", "service_protocol": "owg",
    "service_info": {"name": "Premium"}})");

// An entry as numbering sees it.
QJsonObject shaped(const QString &name, const QString &label, const QString &protocol)
{
    // The country is the same for all entries, so two of them can differ only by name, label and
    // protocol. The protocol is written to both objects so that they agree; the tests read it back
    // from "api_config".
    return QJsonObject{
        {"name", name},
        {"api_config", QJsonObject{{"service_protocol", protocol}}},
        {"displayInfo", QJsonObject{{"connectionLabel", label}, {"countryCode", "DE"}, {"protocol", protocol}}},
    };
}

} // namespace

class TestApiConfigsControllerEntries : public QObject
{
    Q_OBJECT

private:
    // Declared before the settings and the controller, so it is destroyed after both, even if
    // cleanupTestCase() did not release them.
    testsupport::TemporaryHome m_home;
    // The same object is given to the controller and its servers model. A language set through
    // this pointer therefore takes effect at the next call, and stays set for later rows and
    // tests.
    std::shared_ptr<Settings> m_settings;
    std::unique_ptr<ApiConfigsController> m_controller;

private slots:
    void initTestCase();
    void cleanupTestCase();

    void names_data();
    void names();
    void wholeEntry();
    void entryFromAStoredRow();
    void serviceProtocolOfTheEntry_data();
    void serviceProtocolOfTheEntry();

    void numbering();
    void order_data();
    void order();
};

void TestApiConfigsControllerEntries::initTestCase()
{
    // The temporary home and the keyring name are settled before Settings is constructed, so that
    // it starts in the test's own surroundings.
    QVERIFY(m_home.isValid());
    testsupport::useOwnSettingsKeyring("apiconfigsentries");
    m_settings = std::make_shared<Settings>();
    m_controller = std::make_unique<ApiConfigsController>(std::make_shared<ServersModel>(m_settings),
                                                          std::make_shared<ApiServicesModel>(), m_settings);
}

void TestApiConfigsControllerEntries::cleanupTestCase()
{
    // The controller shares the settings, so it is released first. The keyring entries go last,
    // when this class no longer holds a Settings object that could use them.
    m_controller.reset();
    m_settings.reset();
    testsupport::removeSettingsKeyringEntries();
}

void TestApiConfigsControllerEntries::names_data()
{
    // The rule behind the rows: the label is split at its first " · ", the front becomes the name
    // and the rest opens the description. Without a rest, the protocol's display name takes that
    // place. The host closes the description in either case.
    QTest::addColumn<QJsonObject>("connection");
    QTest::addColumn<QString>("language");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("description");
    QTest::addColumn<QString>("protocol");
    QTest::addColumn<QString>("label"); // "displayInfo" "connectionLabel"

    QTest::newRow("location and tier") << json(R"({"connection_label": "Frankfurt · Fast", "country_code": "de",
        "service_protocol": "vless"})") << "en_US" << "Frankfurt" << "Fast · " + host << "VLESS" << "Frankfurt · Fast";
    // For the mobile protocol the display name displaces the tier: "Fast" is missing from the
    // description, while "connectionLabel" still holds the full "Frankfurt · Fast".
    QTest::newRow("owg-mobile names its protocol in the description")
        << json(R"({"connection_label": "Frankfurt · Fast", "country_code": "de", "service_protocol": "owg-mobile"})")
        << "en_US" << "Frankfurt" << "OstreloWG Mobile · " + host << "OstreloWG Mobile" << "Frankfurt · Fast";
    QTest::newRow("OstreloWgMobile in any case too")
        << json(R"({"connection_label": "Oslo", "country_code": "no", "service_protocol": "ostrelowgmobile"})")
        << "en_US" << "Oslo" << "OstreloWG Mobile · " + host << "OstreloWG Mobile" << "Oslo";
    // A split at position 0 would leave an empty name. So the label counts as unsplit, keeps its
    // leading blank, and the description falls back to the protocol.
    QTest::newRow("a label beginning with the separator is the name")
        << json(R"({"connection_label": " · Fast", "country_code": "de", "service_protocol": "vless"})") << "en_US"
        << " · Fast" << "VLESS · " + host << "VLESS" << " · Fast";
    // "Paris · Fast · Wide" gives "Paris" and "Fast · Wide"; the second separator passes through
    // into the description as plain text.
    QTest::newRow("only the first separator splits")
        << json(R"({"connection_label": "Paris · Fast · Wide", "country_code": "fr", "service_protocol": "owg"})")
        << "en_US" << "Paris" << "Fast · Wide · " + host << "OWG" << "Paris · Fast · Wide";
    QTest::newRow("a separator without blanks does not split")
        << json(R"({"connection_label": "Paris·Fast", "country_code": "fr", "service_protocol": "owg"})") << "en_US"
        << "Paris·Fast" << "OWG · " + host << "OWG" << "Paris·Fast";
    // The default name is a fixed word followed by the country code and the protocol, both in
    // capitals: "de" and "vless" give "DE VLESS".
    QTest::newRow("empty label: the default name")
        << json(R"({"connection_label": "", "country_code": "de", "service_protocol": "vless"})") << "en_US"
        << "quillomarven DE VLESS" << "VLESS · " + host << "VLESS" << "";
    QTest::newRow("no label, no protocol: the service's")
        << json(R"({"country_code": "at"})") << "en_US" << "quillomarven AT OWG" << "OWG · " + host << "OWG" << "";
    QTest::newRow("zero-width joiners go, as character and as text")
        << json(R"({"connection_label": "Ber\u200dlin<200d> · Night", "country_code": "de",
            "service_protocol": "vless"})") << "en_US" << "Berlin" << "Night · " + host << "VLESS" << "Berlin · Night";
    QTest::newRow("the joiner text only in small letters")
        << json(R"({"connection_label": "Oslo<200D>", "country_code": "no", "service_protocol": "vless"})") << "en_US"
        << "Oslo<200D>" << "VLESS · " + host << "VLESS" << "Oslo<200D>";
    // The pool replaces only the name. The tier "Fast" is still taken from the label, and the
    // translation loses its outer blanks.
    QTest::newRow("a pool is named by its translation, whatever the label says")
        << json(R"({"connection_label": "Frankfurt · Fast", "country_code": "nl", "service_protocol": "vless",
            "pool": "Amsterdam", "pool_translation": {"ru": " Амстердам ", "en": "Amsterdam EN"}})")
        << "ru_RU" << "Амстердам" << "Fast · " + host << "VLESS" << "Frankfurt · Fast";
    // The language is German and there is no "de" translation, so "en" is used rather than the
    // untranslated pool name.
    QTest::newRow("a pool in English")
        << json(R"({"connection_label": "", "country_code": "nl", "service_protocol": "vless",
            "pool": "Amsterdam", "pool_translation": {"ru": "Амстердам", "en": "Amsterdam EN"}})")
        << "de_DE" << "Amsterdam EN" << "VLESS · " + host << "VLESS" << "";
    // An empty "uk" text counts as no translation; otherwise the entry would have an empty name.
    QTest::newRow("Ukrainian falls back to ua")
        << json(R"({"country_code": "ua", "service_protocol": "vless", "pool": "Kyiv",
            "pool_translation": {"uk": "", "ua": "Київ"}})") << "uk_UA" << "Київ" << "VLESS · " + host << "VLESS" << "";
    // Even an untranslated pool goes before the label: the name is "Paris", though
    // "connectionLabel" keeps "Lyon".
    QTest::newRow("a pool without translation: its trimmed name")
        << json(R"({"connection_label": "Lyon", "country_code": "fr", "service_protocol": "vless",
            "pool": " Paris "})") << "en_US" << "Paris" << "VLESS · " + host << "VLESS" << "Lyon";
}

void TestApiConfigsControllerEntries::names()
{
    QFETCH(QJsonObject, connection);
    QFETCH(QString, language);
    QFETCH(QString, name);
    QFETCH(QString, description);
    QFETCH(QString, protocol);
    QFETCH(QString, label);

    m_settings->setAppLanguage(QLocale(language));
    // There is no "api_config" here, so a row without a connection protocol can only get the
    // service's.
    const QJsonObject configuration{{"hostName", host}};
    const SubscriptionConfigEntry entry =
        m_controller->buildSubscriptionEntry(auth, configuration, service, connection, "rev-1");
    QCOMPARE(entry.value("name").toString(), name);
    QCOMPARE(entry.value("description").toString(), description);
    const QJsonObject display = entry.value("displayInfo").toObject();
    QCOMPARE(display.value("protocol").toString(), protocol);
    QCOMPARE(display.value("connectionLabel").toString(), label);
}

void TestApiConfigsControllerEntries::wholeEntry()
{
    m_settings->setAppLanguage(QLocale("en_US"));
    // Half of these members must survive and half must give way. The stale key, the old
    // "displayInfo", "rev-0", "owg" and "xx" are to be replaced; the containers, "config_version",
    // "is_test_purchase" and "supported_protocols" are to stay.
    const QJsonObject configuration = json(R"({
        "hostName": "198.51.100.7", "containers": [{"container": "ostrelo-owg"}], "config_version": 2,
        "auth_data": {"api_key": "stale"}, "displayInfo": {"old": true},
        "api_config": {"is_test_purchase": false, "config_rev": "rev-0", "service_protocol": "owg",
                       "user_country_code": "xx", "supported_protocols": ["owg"]}
    })");
    // The pool members are present but empty. They must not take the name away from the label, yet
    // "displayInfo" is expected to carry them as they are.
    const QJsonObject connection = json(R"({"country_code": "de", "connection_uuid": "c-1", "node_id": "n-1",
        "connection_label": "Frankfurt · Fast", "service_protocol": "owg-mobile", "env": "premium",
        "pool": "", "pool_translation": {"en": ""}})");
    // The comparison covers the whole object, so a surplus member fails it as well. "displayInfo"
    // is built anew and not merged, which is why "old" is gone. The connection has no country
    // name, so "countryName" repeats the code "DE".
    const QJsonObject expected = json(R"({
        "hostName": "198.51.100.7", "containers": [{"container": "ostrelo-owg"}], "config_version": 2,
        "auth_data": {"api_key": "sub-1", "id": "sub-1"},
        "api_config": {"is_test_purchase": false, "config_rev": "rev-2", "service_protocol": "owg-mobile",
                       "user_country_code": "de", "supported_protocols": ["owg"], "service_type": "qelv-access",
                       "env": "premium", "auth_data": {"api_key": "sub-1", "id": "sub-1"},
                       "connection_uuid": "c-1", "node_id": "n-1"},
        "name": "Frankfurt", "description": "OstreloWG Mobile · 198.51.100.7",
        "displayInfo": {"countryCode": "DE", "countryName": "DE", "protocol": "OstreloWG Mobile",
                        "hostName": "198.51.100.7", "serviceName": "Premium", "connectionUuid": "c-1",
                        "connectionLabel": "Frankfurt · Fast", "pool": "", "poolTranslation": {"en": ""}}
    })");
    QCOMPARE(m_controller->buildSubscriptionEntry(auth, configuration, service, connection, "rev-2"), expected);

    // No revision: the one the configuration holds stays; missing connection members are
    // empty texts.
    const SubscriptionConfigEntry unrevised =
        m_controller->buildSubscriptionEntry(auth, configuration, service, json(R"({"country_code": "de"})"), "");
    const QJsonObject apiConfig = unrevised.value("api_config").toObject();
    QCOMPARE(apiConfig.value("config_rev").toString(), "rev-0");
    // Comparing with QJsonValue("") tells an empty text from an absent member, which would be
    // undefined; toString() would give an empty string for both.
    QCOMPARE(apiConfig.value("env"), QJsonValue(""));
    QCOMPARE(apiConfig.value("connection_uuid"), QJsonValue(""));
    QCOMPARE(apiConfig.value("node_id"), QJsonValue(""));
}

void TestApiConfigsControllerEntries::entryFromAStoredRow()
{
    m_settings->setAppLanguage(QLocale("en_US"));
    // A row that is already stored can serve as the configuration. What is needed to connect is
    // carried over, while the name, the description and the "api_config" details are made from the
    // connection again, so "Renamed" does not last.
    const QJsonObject stored = json(R"({
        "name": "Renamed", "description": "old", "hostName": "203.0.113.4", "dns1": "9.9.9.9",
        "containers": [{"container": "ostrelo-xray", "xray": {"last_config": "{}"}}],
        "node_ips": ["203.0.113.4"], "endpoints": [{"ip": "203.0.113.4"}], "defaultContainer": "ostrelo-xray",
        "api_config": {"config_rev": "rev-1", "connection_uuid": "c-1", "service_protocol": "vless"}
    })");
    // The connection id and the revision equal the stored ones, but the node id is new. It must
    // reach the entry although the revision did not change.
    const QJsonObject connection = json(R"({"country_code": "se", "connection_uuid": "c-1", "node_id": "n-2",
        "connection_label": "Stockholm", "service_protocol": "vless", "config_rev": "rev-1"})");
    const SubscriptionConfigEntry entry = m_controller->buildSubscriptionEntry(auth, stored, service, connection,
                                                                               "rev-1");
    // These keys all exist in the stored row, so no comparison here passes merely because both
    // sides are undefined.
    for (const char *key : {"hostName", "dns1", "containers", "node_ips", "endpoints", "defaultContainer"})
        QCOMPARE(entry.value(key), stored.value(key));
    QCOMPARE(entry.value("name").toString(), "Stockholm");
    // "Stockholm" has no tier, so the protocol stands in for it. The address is the stored row's
    // own.
    QCOMPARE(entry.value("description").toString(), "VLESS · 203.0.113.4");
    QCOMPARE(entry.value("api_config").toObject().value("node_id").toString(), "n-2");
}

void TestApiConfigsControllerEntries::serviceProtocolOfTheEntry_data()
{
    QTest::addColumn<QString>("connectionProtocol");
    QTest::addColumn<QString>("present"); // in the configuration's api_config; null: none
    QTest::addColumn<QString>("expected");

    QTest::newRow("the connection's") << "hysteria2" << "owg" << "hysteria2";
    QTest::newRow("else the one present") << "" << "wireguard" << "wireguard";
    // An empty text in "api_config" counts as no protocol, just like the absent member of the next
    // row.
    QTest::newRow("else the service's") << "" << "" << "owg";
    QTest::newRow("else the service's, none present") << "" << QString() << "owg";
}

void TestApiConfigsControllerEntries::serviceProtocolOfTheEntry()
{
    QFETCH(QString, connectionProtocol);
    QFETCH(QString, present);
    QFETCH(QString, expected);

    QJsonObject apiConfig;
    // isNull() and not isEmpty(): the row with "" must insert an empty member, and only the row
    // with QString() leaves it out.
    if (!present.isNull())
        apiConfig.insert("service_protocol", present);
    const QJsonObject configuration{{"hostName", host}, {"api_config", apiConfig}};
    // The connection's protocol is inserted even when it is empty, so the fallback has to react to
    // the empty value and not only to an absent member.
    const QJsonObject connection{{"country_code", "de"}, {"service_protocol", connectionProtocol}};
    const SubscriptionConfigEntry entry =
        m_controller->buildSubscriptionEntry(auth, configuration, service, connection, "");
    QCOMPARE(entry.value("api_config").toObject().value("service_protocol").toString(), expected);
    // Plain capitals are enough here because no row uses a mobile protocol, which has a display
    // name of its own.
    QCOMPARE(entry.value("displayInfo").toObject().value("protocol").toString(), expected.toUpper());
}

void TestApiConfigsControllerEntries::numbering()
{
    // Three entries agree in name, label and protocol and get the numbers 1 to 3 in list order.
    // The fourth "Frankfurt" differs by its protocol, so it stands alone like "Berlin": no suffix
    // and index 0.
    const QJsonArray entries{
        shaped("Frankfurt", "Frankfurt · Fast", "vless"),
        shaped("Berlin", "Berlin", "vless"),
        shaped("Frankfurt", "Frankfurt · Fast", "vless"),
        shaped("Frankfurt", "Frankfurt · Fast", "owg"),
        shaped("Frankfurt", "Frankfurt · Fast", "vless"),
    };
    const QJsonArray numbered = ApiConfigsController::numberAndOrderEntries(entries);
    // (name, protocol, display index), owg sorted before vless.
    const QList<std::tuple<QString, QString, int>> expected{
        {"Frankfurt", "owg", 0},
        {"Frankfurt #1", "vless", 1},
        {"Berlin", "vless", 0},
        {"Frankfurt #2", "vless", 2},
        {"Frankfurt #3", "vless", 3},
    };
    // The sizes are compared first; a mismatch ends the test before at(i) could run past the end
    // of the shorter list.
    QCOMPARE(numbered.size(), expected.size());
    for (qsizetype i = 0; i < expected.size(); ++i) {
        const QJsonObject entry = numbered.at(i).toObject();
        const QJsonValue index = entry.value("displayInfo").toObject().value("displayIndex");
        // toInt() gives 0 for an absent value, which would look like the index of an unnumbered
        // entry. So the member must first prove to be a number.
        QVERIFY(index.isDouble());
        QCOMPARE(std::make_tuple(entry.value("name").toString(),
                                 entry.value("api_config").toObject().value("service_protocol").toString(),
                                 index.toInt()),
                 expected.at(i));
    }
    QCOMPARE(ApiConfigsController::numberAndOrderEntries(QJsonArray()), QJsonArray());
}

void TestApiConfigsControllerEntries::order_data()
{
    QTest::addColumn<QStringList>("protocols");
    QTest::addColumn<QStringList>("ordered");
    QTest::addColumn<QList<int>>("ranks");

    // The input names one protocol for each rank from 0 to 5. "trojan" gets 5, the rank that the
    // last row also shows for texts that match no known protocol.
    QTest::newRow("every rank") << QStringList{"trojan", "wireguard", "vless", "hysteria2", "owg", "OstreloWgMobile"}
                                << QStringList{"OstreloWgMobile", "owg", "hysteria2", "vless", "wireguard", "trojan"}
                                << QList<int>{0, 1, 2, 3, 4, 5};
    // Three spellings share rank 0 and keep their order from the list, so the sort has to be
    // stable. Rank 2 is unused because "hysteria2" is absent.
    QTest::newRow("mobile aliases in any case first, list order kept among equals")
        << QStringList{"vless", "OWG-MOBILE", "owg", "ostrelowgmobile", "owg-mobile"}
        << QStringList{"OWG-MOBILE", "ostrelowgmobile", "owg-mobile", "owg", "vless"} << QList<int>{0, 0, 0, 1, 3};
    // Apart from the mobile names, the comparison is case-sensitive: "VLESS" and "Owg" rank 5 like
    // the empty text, and only "vless" gets 3.
    QTest::newRow("capitals sort with the rest")
        << QStringList{"VLESS", "Owg", "", "vless"} << QStringList{"vless", "VLESS", "Owg", ""}
        << QList<int>{3, 5, 5, 5};
}

void TestApiConfigsControllerEntries::order()
{
    QFETCH(QStringList, protocols);
    QFETCH(QStringList, ordered);
    QFETCH(QList<int>, ranks);

    QJsonArray entries;
    // The index serves as name and label, so no two entries form a group and numbering cannot
    // disturb the order under test.
    for (qsizetype i = 0; i < protocols.size(); ++i)
        entries.append(shaped(QString::number(i), "label " + QString::number(i), protocols.at(i)));
    QStringList result;
    QList<int> resultRanks;
    for (const QJsonValue &value : ApiConfigsController::numberAndOrderEntries(entries)) {
        const QJsonObject entry = value.toObject();
        result.append(entry.value("api_config").toObject().value("service_protocol").toString());
        // The rank is asked of the entries after sorting, which also shows that the public rank
        // function agrees with the order produced.
        resultRanks.append(ApiConfigsController::subscriptionProtocolRank(entry));
    }
    QCOMPARE(result, ordered);
    QCOMPARE(resultRanks, ranks);
}

QTEST_GUILESS_MAIN(TestApiConfigsControllerEntries)
#include "tst_apiconfigscontroller_entries.moc"
