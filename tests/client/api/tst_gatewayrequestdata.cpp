/*
 * Checks how a GatewayRequestData record becomes the JSON object sent to the gateway, and how a
 * locale is reduced to its language code. Both tests are tables: a row carries the input and the
 * exact expected result, so a new field or rule needs only a new row.
 */
#include "gatewayrequestdata.h"

#include <QJsonDocument>
#include <QTest>

// QTest keeps column values in a QVariant, which needs this declaration before the type can be
// used in addColumn() and QFETCH.
Q_DECLARE_METATYPE(GatewayRequestData)

class TestGatewayRequestData : public QObject
{
    Q_OBJECT

private slots:
    void buildGatewayRequestJson_data();
    void buildGatewayRequestJson();
    void languageCode_data();
    void languageCode();
};

// The expected texts list their keys alphabetically because QJsonObject sorts them, whatever the
// order in which the builder inserts them.
void TestGatewayRequestData::buildGatewayRequestJson_data()
{
    QTest::addColumn<GatewayRequestData>("data");
    QTest::addColumn<QByteArray>("expected");

    // auth_data is the one key that stays when it has nothing in it; the empty texts are dropped.
    QTest::newRow("an empty record still names auth_data") << GatewayRequestData{} << QByteArray(R"({"auth_data":{}})");

    GatewayRequestData full;
    full.osVersion = "windows";
    full.appVersion = "4.8.14.219";
    full.appLanguage = "uk";
    full.installationUuid = "6f0c1f3e-53c2-4c1a-9d45-0c4a3d2b1e77";
    full.userCountryCode = "UA";
    full.serverCountryCode = "NL";
    full.serviceType = "qelv-access";
    full.serviceProtocol = "owg";
    full.authData = QJsonObject{{"api_key", "key-1"}, {"nested", QJsonObject{{"n", 1}}}};
    QTest::newRow("every member under its key, auth_data as it is")
        << full
        << QByteArray(R"({"app_language":"uk","app_version":"4.8.14.219",)"
                      R"("auth_data":{"api_key":"key-1","nested":{"n":1}},)"
                      R"("installation_uuid":"6f0c1f3e-53c2-4c1a-9d45-0c4a3d2b1e77","os_version":"windows",)"
                      R"("server_country_code":"NL","service_protocol":"owg","service_type":"qelv-access",)"
                      R"("user_country_code":"UA"})");

    // Three members of the full record are emptied. The two texts lose their keys, while auth_data
    // remains as {}.
    GatewayRequestData notAboutALocation = full;
    notAboutALocation.serverCountryCode.clear();
    notAboutALocation.authData = {};
    notAboutALocation.appLanguage.clear();
    QTest::newRow("empty texts are left out, never sent empty")
        << notAboutALocation
        << QByteArray(R"({"app_version":"4.8.14.219","auth_data":{},)"
                      R"("installation_uuid":"6f0c1f3e-53c2-4c1a-9d45-0c4a3d2b1e77","os_version":"windows",)"
                      R"("service_protocol":"owg","service_type":"qelv-access","user_country_code":"UA"})");

    // Values are not trimmed, so two spaces are sent just as they stand.
    GatewayRequestData spaces;
    spaces.userCountryCode = "  ";
    QTest::newRow("a text of spaces is not empty") << spaces << QByteArray(R"({"auth_data":{},"user_country_code":"  "})");
}

void TestGatewayRequestData::buildGatewayRequestJson()
{
    QFETCH(GatewayRequestData, data);
    QFETCH(QByteArray, expected);
    QCOMPARE(QJsonDocument(data.buildGatewayRequestJson()).toJson(QJsonDocument::Compact), expected);
}

// Only the language counts, not the territory: English in the United Kingdom gives "en", and
// Ukrainian gives "uk".
void TestGatewayRequestData::languageCode_data()
{
    QTest::addColumn<QLocale>("locale");
    QTest::addColumn<QString>("code");

    QTest::newRow("Russian in Russia") << QLocale("ru_RU") << "ru";
    QTest::newRow("Ukrainian") << QLocale(QLocale::Ukrainian, QLocale::Ukraine) << "uk";
    QTest::newRow("English in the United Kingdom") << QLocale(QLocale::English, QLocale::UnitedKingdom) << "en";
}

void TestGatewayRequestData::languageCode()
{
    QFETCH(QLocale, locale);
    QFETCH(QString, code);
    QCOMPARE(GatewayRequestData::languageCode(locale), code);
}

QTEST_GUILESS_MAIN(TestGatewayRequestData)
#include "tst_gatewayrequestdata.moc"
