/*
 * Checks how the account model turns a gateway's account answer and a stored server row into the
 * texts, flags and links that a view reads. A case makes a fresh model, hands both objects to
 * updateModel and reads the results back, mostly by role name and partly by index and role or by
 * getter. The table-driven cases come in pairs: a "_data" function fills named columns and its
 * partner fetches them by the same names. The time zone held by the test object applies to all of
 * them, because the expected dates are local ones.
 */
#include "apiaccountinfomodel.h"
#include "systemstate.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QTest>

namespace {

// Compared as a whole, so the colour and the markup belong to the expected value just as the word
// does.
const QString inactive = QStringLiteral("<p><a style=\"color: #EB5757;\">Inactive</a>");

// The service type is what the cases vary here: it decides whether dates and device counts are
// shown at all.
QJsonObject rowOfType(const QString &serviceType)
{
    return QJsonObject{{"config_version", 2}, {"api_config", QJsonObject{{"service_type", serviceType}}}};
}

// Late enough in a UTC day that three hours east it is the next day.
const QString futureEnd = QStringLiteral("2099-05-01T22:30:00Z");

} // namespace

// The zone is a member, so it is set before the first slot runs and lasts until the test object
// goes. The sign in "Etc/GMT-3" is the POSIX one, the reverse of everyday use: it means UTC+3.
class TestApiAccountInfoModel : public QObject
{
    Q_OBJECT

private:
    // East of UTC, so a shown date is the local one, not the UTC one.
    testsupport::ScopedTimeZone m_zone{QStringLiteral("Etc/GMT-3")};

private slots:
    void beforeAnyUpdate();
    void statusAndDates_data();
    void statusAndDates();
    void serviceDescription_data();
    void serviceDescription();
    void expiredWorker_data();
    void expiredWorker();
    void flagsAndLinks();
};

// A view may read the model before any account has arrived, so the defaults have to be presentable
// texts and not empty values.
void TestApiAccountInfoModel::beforeAnyUpdate()
{
    ApiAccountInfoModel model;
    QCOMPARE(model.rowCount(), 1);
    QCOMPARE(model.data("subscriptionStatus").toString(), QString("Active"));
    QCOMPARE(model.data("connectedDevices").toString(), QString("0 out of 0"));
    QCOMPARE(model.data("hasExpiredWorker").toBool(), false);
    // There is one row, so row 1 is out of range and must give an invalid value, not the defaults
    // of row 0.
    QVERIFY(!model.data(model.index(1), ApiAccountInfoModel::SubscriptionStatusRole).isValid());
    // Here the row is valid and the role number alone is unknown. A new role that takes this
    // number would make the check fail.
    QVERIFY(!model.data(model.index(0), Qt::UserRole + 8).isValid());
}

void TestApiAccountInfoModel::statusAndDates_data()
{
    QTest::addColumn<QString>("serviceType");
    QTest::addColumn<QJsonObject>("account");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("endDate");
    QTest::addColumn<QString>("devices");

    // The dated accounts below are copies of this one, so they differ from it in the end date
    // alone.
    const QJsonObject counts{{"active_device_count", 2}, {"max_device_count", 5}};
    QJsonObject past = counts;
    past.insert("subscription_end_date", "2020-01-02T03:04:05Z");
    QJsonObject future = counts;
    future.insert("subscription_end_date", futureEnd);
    QJsonObject futureWithMs = counts;
    futureWithMs.insert("subscription_end_date", "2099-05-01T22:30:00.250Z");

    QTest::newRow("paid, no end date") << "qelv-premium" << counts << "Active" << "" << "2 out of 5";
    // Three hours east, 03:04:05 UTC is 06:04:05 on the same day, so the date stays 2 January. The
    // status drops the date, yet endDate still gives it.
    QTest::newRow("paid, a past date is the red Inactive text")
        << "qelv-premium" << past << inactive << "2 Jan 2020" << "2 out of 5";
    // 22:30 UTC on 1 May is 01:30 on 2 May in the test's zone; a date formatted in UTC would show
    // 1 May.
    QTest::newRow("paid, a later date in local time")
        << "qelv-access" << future << "Active · until 2 May 2099" << "2 May 2099" << "2 out of 5";
    QTest::newRow("external premium, a later date with milliseconds")
        << "external-premium" << futureWithMs << "Active · until 2 May 2099" << "2 May 2099" << "2 out of 5";
    // The account is the one that turns a paid row Inactive, so the free type must override both
    // its end date and its device counts.
    QTest::newRow("free: always active, no date, no devices") << "qelv-free" << past << "Active" << "" << "";
}

void TestApiAccountInfoModel::statusAndDates()
{
    QFETCH(QString, serviceType);
    QFETCH(QJsonObject, account);
    QFETCH(QString, status);
    QFETCH(QString, endDate);
    QFETCH(QString, devices);

    ApiAccountInfoModel model;
    model.updateModel(account, rowOfType(serviceType));
    QCOMPARE(model.data("subscriptionStatus").toString(), status);
    QCOMPARE(model.data("endDate").toString(), endDate);
    // The same value by index and role number, the second way of reading the model besides the
    // role name.
    QCOMPARE(model.data(model.index(0), ApiAccountInfoModel::EndDateRole).toString(), endDate);
    QCOMPARE(model.data("connectedDevices").toString(), devices);
}

// A description that contains the name is replaced whole, not just at the match: "Your qElv plan"
// loses "Your" and "plan" as well.
void TestApiAccountInfoModel::serviceDescription_data()
{
    QTest::addColumn<QString>("description");
    QTest::addColumn<QString>("shown");
    QTest::newRow("the organisation's name") << "QELV subscription" << "Quillomarven";
    QTest::newRow("in any letter case, anywhere") << "Your qElv plan" << "Quillomarven";
    QTest::newRow("any other plan as it is") << "Family plan" << "Family plan";
    QTest::newRow("none") << "" << "";
}

void TestApiAccountInfoModel::serviceDescription()
{
    QFETCH(QString, description);
    QFETCH(QString, shown);
    ApiAccountInfoModel model;
    model.updateModel(QJsonObject{{"subscription_description", description}}, rowOfType("qelv-premium"));
    QCOMPARE(model.data("serviceDescription").toString(), shown);
}

// One issued file whose worker was updated strictly later than its download is enough for true;
// equal times are not.
void TestApiAccountInfoModel::expiredWorker_data()
{
    QTest::addColumn<QJsonArray>("issued");
    QTest::addColumn<bool>("expired");

    const auto issued = [](const QString &downloaded, const QString &workerUpdated) {
        return QJsonObject{{"source_type", "country_config"},
                           {"last_downloaded", downloaded},
                           {"worker_last_updated", workerUpdated}};
    };
    QTest::newRow("none issued") << QJsonArray() << false;
    QTest::newRow("worker updated after the download")
        << QJsonArray{issued("2026-03-01T10:00:00Z", "2026-03-02T09:00:00Z")} << true;
    QTest::newRow("downloaded after the worker update")
        << QJsonArray{issued("2026-03-03T10:00:00Z", "2026-03-02T09:00:00Z")} << false;
    // The times have to be compared as moments. As text, ".000Z" sorts before "Z", which would
    // make the download look older and give true.
    QTest::newRow("the same moment, once with milliseconds")
        << QJsonArray{issued("2026-03-02T09:00:00.000Z", "2026-03-02T09:00:00Z")} << false;
    // 100 ms against 900 ms within one second: cutting the times to whole seconds would make them
    // equal and give false.
    QTest::newRow("milliseconds later on the worker")
        << QJsonArray{issued("2026-03-02T09:00:00.100Z", "2026-03-02T09:00:00.900Z")} << true;
    // The stale file stands second, so a search that stops at the first file would miss it.
    QTest::newRow("one stale file among fresh ones")
        << QJsonArray{issued("2026-03-03T10:00:00Z", "2026-03-02T09:00:00Z"),
                      issued("2026-03-01T10:00:00Z", "2026-03-02T09:00:00Z")}
        << true;
}

void TestApiAccountInfoModel::expiredWorker()
{
    QFETCH(QJsonArray, issued);
    QFETCH(bool, expired);
    ApiAccountInfoModel model;
    model.updateModel(QJsonObject{{"issued_configs", issued}}, rowOfType("qelv-premium"));
    QCOMPARE(model.data("hasExpiredWorker").toBool(), expired);
    // The array comes back unchanged, with no member added or dropped while the times were
    // compared.
    QCOMPARE(model.getIssuedConfigsInfo(), issued);
}

void TestApiAccountInfoModel::flagsAndLinks()
{
    ApiAccountInfoModel model;
    const QJsonArray countries{QJsonObject{{"server_country_code", "es"}}};
    model.updateModel(QJsonObject{{"supported_protocols", QJsonArray{"owg", "vless"}},
                                  {"available_countries", countries},
                                  {"support_info", QJsonObject{{"telegram", "https://t.me/help"},
                                                               {"email", "help@example.org"},
                                                               {"billing_email", "billing@example.org"},
                                                               {"website", "https://example.org/support"},
                                                               {"website_name", "example.org"}}}},
                      rowOfType("external-premium"));
    // Two supported protocols leave something to choose; the single one in the second update does
    // not.
    QCOMPARE(model.data("isProtocolSelectionSupported").toBool(), true);
    QCOMPARE(model.data("isComponentVisible").toBool(), true);
    QCOMPARE(model.getAvailableCountries(), countries);
    QCOMPARE(model.getTelegramBotLink(), QString("https://t.me/help"));
    QCOMPARE(model.getEmailLink(), QString("help@example.org"));
    QCOMPARE(model.getBillingEmailLink(), QString("billing@example.org"));
    // The full link comes from "website", the short one from "website_name", which is display text
    // and no URL.
    QCOMPARE(model.getFullSiteLink(), QString("https://example.org/support"));
    QCOMPARE(model.getSiteLink(), QString("example.org"));
    QVERIFY(!model.data("noSuchRole").isValid());

    // Everything is replaced: one protocol, a free row, no support contacts.
    model.updateModel(QJsonObject{{"supported_protocols", QJsonArray{"owg"}}}, rowOfType("qelv-free"));
    // The model is the one filled above, so a value kept from the first update would show here.
    // Protocol count and row type change together, so a failure does not tell which of them a flag
    // followed.
    QCOMPARE(model.data("isProtocolSelectionSupported").toBool(), false);
    QCOMPARE(model.data("isComponentVisible").toBool(), false);
    QCOMPARE(model.getAvailableCountries(), QJsonArray());
    QCOMPARE(model.getTelegramBotLink(), QString());
}

// The class with Q_OBJECT is defined in a source file, so its generated meta-object code is
// included below, after the class is complete.
QTEST_MAIN(TestApiAccountInfoModel)
#include "tst_apiaccountinfomodel.moc"
