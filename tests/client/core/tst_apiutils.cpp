#include "apiutils.h"

#include "outsidetools.h"
#include "systemstate.h"
#include "testsupport.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

namespace {

// An undefined version leaves config_version out, and an empty apiConfig leaves api_config out, so
// entry(2) is just {"config_version": 2}. Rows can thus tell a missing member from one that holds
// an empty value.
QJsonObject entry(const QJsonValue &version, const QJsonObject &apiConfig = {})
{
    QJsonObject object;
    if (!version.isUndefined())
        object.insert("config_version", version);
    if (!apiConfig.isEmpty())
        object.insert("api_config", apiConfig);
    return object;
}

// Version 2 with the first plan is the combination the classification table expects as type 3, and
// the one a key is made for. The plan is in this entry but not in the expected key texts, so the
// key test also shows that it is left out.
QJsonObject premiumEntry(const QString &name, const QString &description)
{
    QJsonObject object = entry(2, {{"plan", ApiUtils::premiumPlanId()},
                                   {"service_type", "svc"},
                                   {"service_protocol", "vless"},
                                   {"user_country_code", "EE"}});
    object.insert("name", name);
    object.insert("description", description);
    object.insert("auth_data", QJsonObject{{"api_key", "k-123"}});
    return object;
}

// Decodes a key the way a reader on another device would: Python's own Base64 (which
// rejects wrong padding) and zlib, then its JSON parser.
const QByteArray decoder =
    "import base64, json, sys, zlib\n"
    "key = sys.argv[1]\n"
    "assert key.startswith(\"vpn://\"), \"prefix\"\n"
    "raw = base64.urlsafe_b64decode(key[len(\"vpn://\"):])\n"
    "text = zlib.decompress(raw[4:])\n"
    "print(json.dumps({\n"
    "    \"header\": raw[:4].hex(),\n"
    "    \"text\": text.decode(\"ascii\"),\n"
    "    \"level6\": zlib.compress(text, 6) == raw[4:],\n"
    "    \"parsed\": json.loads(text),\n"
    "    \"order\": list(json.loads(text).keys()),\n"
    "}))\n";

} // namespace

// Qt Test pairs the slots by name and calls the test once for each row of its _data slot. Rename
// both together, or QFETCH finds no data.
class TestApiUtils : public QObject
{
    Q_OBJECT

private slots:
    // Type 4 is the answer for whatever matches no known case, and it occurs both with and without
    // fromApi; the type alone does not tell whether an entry came from the API. In these rows
    // premium is true for types 2, 3 and 5.
    void classification_data()
    {
        QTest::addColumn<QJsonObject>("serverConfig");
        QTest::addColumn<int>("configType");
        QTest::addColumn<bool>("fromApi");
        QTest::addColumn<bool>("premium");

        QTest::newRow("no config_version: own server") << entry(QJsonValue::Undefined) << 4 << false << false;
        QTest::newRow("version 1 whatever the plan") << entry(1, {{"plan", ApiUtils::freePlanId()}}) << 2 << true << true;
        QTest::newRow("version 2, first plan") << entry(2, {{"plan", ApiUtils::premiumPlanId()}}) << 3 << true << true;
        // The service type decides here because the plan is empty. In the next row the same
        // service type stands beside the second plan and the result is 1, not 3.
        QTest::newRow("version 2, empty plan, service type qelv-access")
            << entry(2, {{"plan", ""}, {"service_type", "qelv-access"}}) << 3 << true << true;
        QTest::newRow("version 2, plan wins over service type")
            << entry(2, {{"plan", ApiUtils::freePlanId()}, {"service_type", "qelv-access"}}) << 1 << true << false;
        QTest::newRow("version 2, qelv-access in capitals") << entry(2, {{"plan", "QELV-ACCESS"}}) << 4 << true << false;
        QTest::newRow("version 2, second plan") << entry(2, {{"plan", ApiUtils::freePlanId()}}) << 1 << true << false;
        QTest::newRow("version 2, external-premium") << entry(2, {{"plan", "external-premium"}}) << 5 << true << true;
        // An unknown plan in a version 2 entry changes the type to 4, but the entry still counts
        // as coming from the API, since that depends on the version.
        QTest::newRow("version 2, unknown plan") << entry(2, {{"plan", "other"}}) << 4 << true << false;
        QTest::newRow("version 2 without api_config") << entry(2) << 4 << true << false;
        QTest::newRow("version 3") << entry(3, {{"plan", ApiUtils::premiumPlanId()}}) << 4 << false << false;
        // A JSON string is not converted, so "2" behaves like a missing version: type 4 and not
        // from the API, although the plan is a known one.
        QTest::newRow("version as text is no number") << entry("2", {{"plan", ApiUtils::premiumPlanId()}}) << 4
                                                       << false << false;
        // QJsonValue::toInt() gives its default for a number that is not whole, so reading the
        // version that way would break this row. The fraction has to be cut off to reach version
        // 2.
        QTest::newRow("version 2.7 truncates to 2") << entry(2.7, {{"plan", "external-premium"}}) << 5 << true << true;
    }

    void classification()
    {
        QFETCH(QJsonObject, serverConfig);
        QFETCH(int, configType);
        QFETCH(bool, fromApi);
        QFETCH(bool, premium);

        QCOMPARE(ApiUtils::configType(serverConfig), configType);
        QCOMPARE(ApiUtils::isServerFromApi(serverConfig), fromApi);
        QCOMPARE(ApiUtils::isPremiumServer(serverConfig), premium);
    }

    void subscriptionExpiry_data()
    {
        QTest::addColumn<QString>("endDate");
        QTest::addColumn<bool>("expired");

        // Read once, while the table is built and before a row runs. Margins of a day and a minute
        // keep the results the same however long the rows take.
        const QDateTime now = QDateTime::currentDateTimeUtc();
        // Text that holds no valid date counts as expired, so a missing end date does not leave a
        // subscription open.
        QTest::newRow("empty text") << QString() << true;
        QTest::newRow("not a date") << QStringLiteral("soon") << true;
        // The text of a UTC time ends in Z, so the local zone of the machine does not shift it
        // when it is read back.
        QTest::newRow("one day ahead") << now.addDays(1).toString(Qt::ISODateWithMs) << false;
        QTest::newRow("one minute ago") << now.addSecs(-60).toString(Qt::ISODateWithMs) << true;
    }

    // Uses the form without a second argument, which compares with the current time; the midnight
    // test below passes its own.
    void subscriptionExpiry()
    {
        QFETCH(QString, endDate);
        QFETCH(bool, expired);
        QCOMPARE(ApiUtils::isSubscriptionExpired(endDate), expired);
    }

    // A date without a time ends at its local midnight; "now" a minute either side of
    // local midnight, in UTC and three hours east of it.
    void subscriptionExpiryAroundMidnight_data()
    {
        QTest::addColumn<QString>("zone");
        QTest::addColumn<QString>("now");
        QTest::addColumn<QString>("endDate");
        QTest::addColumn<bool>("expired");

        // The end date stands for 2024-05-10T00:00 local time, one minute after now, so it is not
        // yet expired. With today's date in the next row the end lies almost 24 hours back.
        QTest::newRow("UTC, 23:59, end date tomorrow") << "UTC" << "2024-05-09T23:59:00Z" << "2024-05-10" << false;
        QTest::newRow("UTC, 23:59, end date today") << "UTC" << "2024-05-09T23:59:00Z" << "2024-05-09" << true;
        QTest::newRow("UTC, 00:01, end date today") << "UTC" << "2024-05-10T00:01:00Z" << "2024-05-10" << true;
        QTest::newRow("UTC, 00:01, end date tomorrow") << "UTC" << "2024-05-10T00:01:00Z" << "2024-05-11" << false;
        // The sign in Etc zone names is reversed: Etc/GMT-3 is three hours ahead of UTC. 20:59Z is
        // therefore 23:59 local time on 9 May.
        QTest::newRow("UTC+3, 23:59, end date tomorrow")
            << "Etc/GMT-3" << "2024-05-09T20:59:00Z" << "2024-05-10" << false;
        QTest::newRow("UTC+3, 23:59, end date today") << "Etc/GMT-3" << "2024-05-09T20:59:00Z" << "2024-05-09" << true;
        // 21:01Z is 00:01 on 10 May local time, and local midnight was at 21:00Z, one minute ago.
        // Taking midnight in UTC would put the end three hours later and give false.
        QTest::newRow("UTC+3, 00:01, end date today") << "Etc/GMT-3" << "2024-05-09T21:01:00Z" << "2024-05-10" << true;
        QTest::newRow("UTC+3, 00:01, end date tomorrow")
            << "Etc/GMT-3" << "2024-05-09T21:01:00Z" << "2024-05-11" << false;
        // 00:02+03:00 is 21:02Z, one minute after now.
        QTest::newRow("UTC+3, an end with an offset holds in any zone")
            << "Etc/GMT-3" << "2024-05-09T21:01:00Z" << "2024-05-10T00:02:00+03:00" << false;
        // 00:00+03:00 is 21:00Z, one minute before now. Read as midnight in the local zone, here
        // UTC, the end would still be ahead and the row would fail.
        QTest::newRow("UTC, an end with an offset holds in any zone")
            << "UTC" << "2024-05-09T21:01:00Z" << "2024-05-10T00:00:00+03:00" << true;
    }

    void subscriptionExpiryAroundMidnight()
    {
        QFETCH(QString, zone);
        QFETCH(QString, now);
        QFETCH(QString, endDate);
        QFETCH(bool, expired);

        // Has to be in place before the end date is parsed, because a date without an offset takes
        // its midnight from the local zone. The text of now carries a Z and does not depend on it.
        const testsupport::ScopedTimeZone timeZone(zone);
        QCOMPARE(ApiUtils::isSubscriptionExpired(endDate, QDateTime::fromString(now, Qt::ISODate)), expired);
    }

    void escapeUnicode_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("escaped");

        // Space and tilde are the two ends of the printable range, 0x20 and 0x7e. Quotes,
        // backslash and braces pass unchanged, so this function alone does not make text fit for a
        // JSON string.
        QTest::newRow("printable ASCII stays") << QStringLiteral("A z~ {\"\\}") << QStringLiteral("A z~ {\"\\}");
        QTest::newRow("letter outside ASCII") << QStringLiteral("\u00dcber") << QStringLiteral("\\u00dcber");
        QTest::newRow("control characters and DEL")
            << QStringLiteral("a\tb\n\x7f") << QStringLiteral("a\\u0009b\\u000a\\u007f");
        QTest::newRow("Cyrillic, lower-case hex") << QStringLiteral("\u042f") << QStringLiteral("\\u042f");
        // The four bytes are U+1F600. Less 0x10000 that is 0xF600; its upper ten bits, 0x3D, give
        // d83d and its lower ten bits, 0x200, give de00.
        QTest::newRow("outside the basic plane: one escape per code unit")
            << QString::fromUtf8("\xF0\x9F\x98\x80") << QStringLiteral("\\ud83d\\ude00");
    }

    void escapeUnicode()
    {
        QFETCH(QString, input);
        QFETCH(QString, escaped);
        QCOMPARE(ApiUtils::escapeUnicode(input), escaped);
    }

    // The expected texts are compared character by character, including the space after each colon
    // and comma and the order of the members. A change to either would alter the keys even though
    // the JSON means the same.
    void vpnKeyDecodesOutside_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("description");
        QTest::addColumn<QString>("expectedText");

        QTest::newRow("letter U with diaeresis")
            << QStringLiteral("\u00dcberall") << QStringLiteral("Fast")
            << QStringLiteral("{\"name\": \"\\u00dcberall\", \"description\": \"Fast\", \"config_version\": 2, "
                              "\"api_config\": {\"service_type\": \"svc\", \"service_protocol\": \"vless\", "
                              "\"user_country_code\": \"EE\"}, \"auth_data\": {\"api_key\": \"k-123\"}}");
        QTest::newRow("quotes and backslash cannot add members")
            << QStringLiteral("a\", \"config_version\": 9, \"x\": \"\\") << QStringLiteral("line\nbreak")
            << QStringLiteral("{\"name\": \"a\\\", \\\"config_version\\\": 9, \\\"x\\\": \\\"\\\\\", "
                              "\"description\": \"line\\u000abreak\", \"config_version\": 2, "
                              "\"api_config\": {\"service_type\": \"svc\", \"service_protocol\": \"vless\", "
                              "\"user_country_code\": \"EE\"}, \"auth_data\": {\"api_key\": \"k-123\"}}");
        // 300 letters, each written as a six-character escape, give 1800 bytes for the description
        // alone, well past the 255 that the key's header states.
        const QString longDescription = QString(300, QChar(u'\u0436'));
        QString escapedLong;
        for (int i = 0; i < 300; ++i)
            escapedLong += QStringLiteral("\\u0436");
        QTest::newRow("JSON longer than 255 bytes")
            << QStringLiteral("Long") << longDescription
            << QStringLiteral("{\"name\": \"Long\", \"description\": \"%1\", \"config_version\": 2, "
                              "\"api_config\": {\"service_type\": \"svc\", \"service_protocol\": \"vless\", "
                              "\"user_country_code\": \"EE\"}, \"auth_data\": {\"api_key\": \"k-123\"}}")
                   .arg(escapedLong);
    }

    void vpnKeyDecodesOutside()
    {
        VELMORIN_REQUIRE_TOOL("python3");
        QFETCH(QString, name);
        QFETCH(QString, description);
        QFETCH(QString, expectedText);

        const QString key = ApiUtils::apiConfigVpnKey(premiumEntry(name, description));
        QVERIFY(key.startsWith("vpn://"));
        QVERIFY2(!key.mid(6).contains('+') && !key.mid(6).contains('/'), "URL-safe alphabet");

        // A wrong prefix, bad padding or damaged zlib data ends the script with an exception, and
        // its traceback becomes the failure message.
        const outsidetools::Result decoded = outsidetools::python(decoder, {key});
        QVERIFY2(decoded.ok(), decoded.err.constData());
        const QJsonObject result = QJsonDocument::fromJson(decoded.out).object();

        // The first four bytes are the big-endian length that qCompress puts before its data. They
        // read 255 in every row, including the one whose text is far longer.
        QCOMPARE(result.value("header").toString(), QStringLiteral("000000ff"));
        QCOMPARE(result.value("text").toString(), expectedText);
        // Python compresses the decoded text again at level 6 and must get the same bytes. This
        // pins the compression level, and it relies on both sides' zlib producing the same stream.
        QVERIFY(result.value("level6").toBool());
        // Python reports the order as an array because QJsonObject sorts its keys and would lose
        // it. For the same reason the order cannot come from the entry passed in; it has to be
        // laid down where the key text is built.
        QCOMPARE(result.value("order").toArray(),
                 QJsonArray({"name", "description", "config_version", "api_config", "auth_data"}));
        // Python's parser has undone the escapes, so the values must equal the original input. In
        // the row with quotes, config_version is still 2 and not the 9 inside the name.
        const QJsonObject parsed = result.value("parsed").toObject();
        QCOMPARE(parsed.value("name").toString(), name);
        QCOMPARE(parsed.value("description").toString(), description);
        QCOMPARE(parsed.value("config_version").toInt(), 2);
        QCOMPARE(parsed.value("auth_data").toObject().value("api_key").toString(), QStringLiteral("k-123"));
        // Qt's reader takes the fixed length bytes as a size hint only, also past 255.
        QCOMPARE(qUncompress(QByteArray::fromBase64(key.mid(6).toLatin1(), QByteArray::Base64UrlEncoding)),
                 expectedText.toLatin1());
    }

    // These entries have types 4, 2, 5 and 1, which is every type in the classification table
    // except 3. The version 1 row holds the first plan's id and still gets no key, so the plan
    // alone is not enough.
    void vpnKeyOnlyForPremiumPlan_data()
    {
        QTest::addColumn<QJsonObject>("serverConfig");
        QTest::newRow("own server") << entry(QJsonValue::Undefined);
        QTest::newRow("version 1") << entry(1, {{"plan", ApiUtils::premiumPlanId()}});
        QTest::newRow("external premium") << entry(2, {{"plan", "external-premium"}});
        QTest::newRow("second plan") << entry(2, {{"plan", ApiUtils::freePlanId()}});
    }

    // An empty string is how apiConfigVpnKey reports that there is no key for an entry.
    void vpnKeyOnlyForPremiumPlan()
    {
        QFETCH(QJsonObject, serverConfig);
        QVERIFY(ApiUtils::apiConfigVpnKey(serverConfig).isEmpty());
    }

    // The rows fix an order of checks: SSL errors, success, time-outs, 501, then the answer's
    // http_status or status, then the reply's own status. 1100 is the result when nothing more
    // specific matches.
    void errorCodeFromReply_data()
    {
        QTest::addColumn<bool>("sslError");
        QTest::addColumn<int>("networkError");
        QTest::addColumn<int>("httpStatus");
        QTest::addColumn<QByteArray>("answer");
        QTest::addColumn<int>("code");

        const int none = QNetworkReply::NoError;
        const int badRequest = QNetworkReply::ProtocolInvalidOperationError;
        const int conflict = QNetworkReply::ContentConflictError;
        QTest::newRow("an SSL error wins over everything") << true << none << 200 << QByteArray() << 1104;
        // Without a network error the answer is not consulted, so the 409 in it has no effect.
        QTest::newRow("no network error") << false << none << 200 << QByteArray(R"({"http_status":409})") << 0;
        QTest::newRow("transfer time-out") << false << int(QNetworkReply::TimeoutError) << 0 << QByteArray() << 1103;
        QTest::newRow("cancelled by the transfer timeout")
            << false << int(QNetworkReply::OperationCanceledError) << 0 << QByteArray() << 1103;
        QTest::newRow("HTTP 501 whatever the answer says")
            << false << int(QNetworkReply::OperationNotImplementedError) << 501 << QByteArray(R"({"http_status":409})")
            << 1111;
        // The reply itself says 400; the 409 inside the answer takes precedence and gives 1108.
        QTest::newRow("http_status 409 in the answer") << false << badRequest << 400
                                                       << QByteArray(R"({"http_status":409})") << 1108;
        QTest::newRow("status 404 when http_status is missing") << false << badRequest << 400
                                                                << QByteArray(R"({"status":404})") << 1109;
        QTest::newRow("status when http_status is negative")
            << false << badRequest << 400 << QByteArray(R"({"http_status":-1,"status":409})") << 1108;
        // A negative http_status counts as missing, but 0 counts as present and without a usable
        // value. The reply's 409 then gives 1108; falling through to status, 404, would give 1109.
        QTest::newRow("http_status 0 falls back to the reply's status, not to status")
            << false << conflict << 409 << QByteArray(R"({"http_status":0,"status":404})") << 1108;
        QTest::newRow("no JSON answer: the reply's status")
            << false << int(QNetworkReply::ContentNotFoundError) << 404 << QByteArray("<html>") << 1109;
        // The message gives the same code as a 404, although the reply's status is 400.
        QTest::newRow("node_not_found with 400") << false << badRequest << 400
                                                 << QByteArray(R"({"message":"node_not_found"})") << 1109;
        QTest::newRow("the token must match exactly") << false << badRequest << 400
                                                      << QByteArray(R"({"message":"node_not_found!"})") << 1100;
        QTest::newRow("http_status 501 in the answer") << false << badRequest << 400
                                                       << QByteArray(R"({"http_status":501})") << 1111;
        QTest::newRow("a refused connection") << false << int(QNetworkReply::ConnectionRefusedError) << 0
                                              << QByteArray() << 1100;
        QTest::newRow("a server error") << false << int(QNetworkReply::InternalServerError) << 500
                                        << QByteArray(R"({"http_status":500})") << 1100;
    }

    void errorCodeFromReply()
    {
        QFETCH(bool, sslError);
        QFETCH(int, networkError);
        QFETCH(int, httpStatus);
        QFETCH(QByteArray, answer);
        QFETCH(int, code);
        // One SSL error is enough to decide the result; the other rows pass an empty list.
        const QList<QSslError> sslErrors =
            sslError ? QList<QSslError>{QSslError(QSslError::CertificateUntrusted)} : QList<QSslError>();
        // The table holds network errors as int, so they are cast back here. The error text is the
        // same in every row, so no expected code depends on it.
        QCOMPARE(int(ApiUtils::errorCodeFromReply(sslErrors, "text", QNetworkReply::NetworkError(networkError),
                                                  httpStatus, answer)),
                 code);
    }
};

QTEST_GUILESS_MAIN(TestApiUtils)
#include "tst_apiutils.moc"
