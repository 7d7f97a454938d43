/*
 * Checks ApiServicesModel, which holds a catalogue of services and answers both by row and role
 * and through a selected index. The tests build catalogues as JSON, feed them to updateModel and
 * read back the texts, prices, dates and order, then the getters for the selected service. They
 * also fix what happens when the catalogue is a single service, when the index lies outside the
 * rows, and when one catalogue replaces another. The helpers start from one complete service, so a
 * test states just the part it changes.
 */
#include "apiservicesmodel.h"
#include "apiutils.h"
#include "systemstate.h"

#include <QAbstractItemModelTester>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

#include <memory>

namespace {

// Kept as one exact text because the card description is compared whole, with this markup appended
// directly and no space between.
const QString regionMessage = QStringLiteral(
    "<p><a style=\"color: #EB5757;\">Not available in your region. If you have VPN enabled, disable it, return to "
    "the previous screen, and try again.</a>");

QJsonObject json(const char *text)
{
    // Text that does not parse, or whose top level is no object, gives an empty object.
    return QJsonDocument::fromJson(QByteArray(text)).object();
}

// A service of the given type with the texts every role reads.
QJsonObject service(const QString &type, const QJsonObject &extra = {})
{
    QJsonObject object{
        {"service_type", type},
        {"service_protocol", "owg"},
        {"store_endpoint", "https://store.example/" + type},
        {"service_info", QJsonObject{{"name", "Service " + type}, {"speed", "100"}, {"timelimit", "30"},
                                     {"region", "EU"}, {"price", "4.99"}}},
        {"service_description", QJsonObject{{"description", "About " + type}, {"features", "Fast"},
                                            {"card_description", "Up to %1 MBit/s"}}},
        {"subscription", QJsonObject{{"end_date", "2026-03-15T10:00:00Z"}}},
        {"available_countries", QJsonArray{QJsonObject{{"server_country_code", "de"}}}},
    };
    // Members of extra replace whole top-level values and are not merged: passing a "subscription"
    // object drops the default one with its end_date. To change a single text inside a nested
    // object, use withText.
    for (auto it = extra.begin(); it != extra.end(); ++it)
        object.insert(it.key(), it.value());
    return object;
}

// The service with one text of its "service_info" or "service_description" object changed.
QJsonObject withText(const QString &type, const char *group, const char *key, const QString &value)
{
    QJsonObject object = service(type);
    // QJsonObject holds values, so the inner object is a copy; without the insert below, the
    // change would not reach the service.
    QJsonObject inner = object.value(group).toObject();
    inner.insert(key, value);
    object.insert(group, inner);
    return object;
}

QJsonObject withInfo(const QString &type, const char *key, const QString &value)
{
    return withText(type, "service_info", key, value);
}

QJsonObject catalogue(const QJsonArray &services)
{
    return QJsonObject{{"user_country_code", "fr"}, {"services", services}};
}

} // namespace

class TestApiServicesModel : public QObject
{
    Q_OBJECT

private slots:
    void roleNumbersAndNames();
    void roles_data();
    void roles();
    void endDateInLocalTime_data();
    void endDateInLocalTime();
    void singleServiceCatalogue();
    void selection();
    void selectionOutsideTheRowsAnswersEmpty();
    void modelTesterThroughUpdates();
};

void TestApiServicesModel::roleNumbersAndNames()
{
    // Spelled out as numbers, not enum names, so that inserting or reordering a role fails here.
    // Qt::UserRole is 256, which makes "name" the first role after it.
    const QHash<int, QByteArray> expected{
        {257, "name"},  {258, "cardDescription"}, {259, "serviceDescription"}, {260, "isServiceAvailable"},
        {261, "speed"}, {262, "timeLimit"},       {263, "region"},             {264, "features"},
        {265, "price"}, {266, "endDate"},         {267, "order"},              {268, "serviceProtocol"},
    };
    QCOMPARE(ApiServicesModel().roleNames(), expected);
}

void TestApiServicesModel::roles_data()
{
    QTest::addColumn<QJsonObject>("service");
    QTest::addColumn<QString>("role");
    QTest::addColumn<QVariant>("expected");

    const QString premium = ApiUtils::premiumPlanId();
    const QString free = ApiUtils::freePlanId();
    const QString ordinary = QStringLiteral("qelv-business");
    // Takes a QJsonValue so that a row can pass the boolean false as well as the text "false",
    // which the model treats differently.
    const auto flagged = [](const QString &type, const QJsonValue &available) {
        return service(type, QJsonObject{{"is_available", available}});
    };

    QTest::newRow("availability absent counts as available") << service(free) << "isServiceAvailable" << QVariant(true);
    QTest::newRow("availability as the text false counts as available")
        << flagged(free, "false") << "isServiceAvailable" << QVariant(true);
    QTest::newRow("free service not available") << flagged(free, false) << "isServiceAvailable" << QVariant(false);
    // A free service's card keeps its %1 as received; the speed is filled in for the premium and
    // paid access types below.
    QTest::newRow("free service not available: card ends with the region message")
        << flagged(free, false) << "cardDescription" << QVariant("Up to %1 MBit/s" + regionMessage);
    QTest::newRow("free service available: card without the message")
        << flagged(free, true) << "cardDescription" << QVariant("Up to %1 MBit/s");
    QTest::newRow("premium service not available stays available")
        << flagged(premium, false) << "isServiceAvailable" << QVariant(true);
    QTest::newRow("premium service not available: no region message")
        << flagged(premium, false) << "cardDescription" << QVariant("Up to 100 MBit/s");
    QTest::newRow("ordinary service not available stays available")
        << flagged(ordinary, false) << "isServiceAvailable" << QVariant(true);
    // The card_description text is ignored for an ordinary service; its card takes "description"
    // from the same object.
    QTest::newRow("ordinary service card shows its description")
        << flagged(ordinary, false) << "cardDescription" << QVariant("About qelv-business");
    QTest::newRow("paid access card takes the speed")
        << service("qelv-access") << "cardDescription" << QVariant("Up to 100 MBit/s");
    // The text has a percent sign but no %1, so there is nowhere to put the speed and it has to
    // come through untouched.
    QTest::newRow("premium card without a place marker is unchanged")
        << withText(premium, "service_description", "card_description", "100% of the network") << "cardDescription"
        << QVariant("100% of the network");

    QTest::newRow("speed") << service(ordinary) << "speed" << QVariant("100 MBit/s");
    QTest::newRow("time limit zero shows nothing") << withInfo(free, "timelimit", "0") << "timeLimit" << QVariant("");
    QTest::newRow("time limit in days") << service(free) << "timeLimit" << QVariant("30 days");
    // Only the exact text "0" hides the limit. It is not read as a number, so "00" and " 0" are
    // shown with the word days added.
    QTest::newRow("time limit with a leading zero is shown")
        << withInfo(free, "timelimit", "00") << "timeLimit" << QVariant("00 days");
    QTest::newRow("time limit with a blank is shown")
        << withInfo(free, "timelimit", " 0") << "timeLimit" << QVariant(" 0 days");
    QTest::newRow("price free") << withInfo(free, "price", "free") << "price" << QVariant("Free");
    QTest::newRow("price in capitals as received") << withInfo(free, "price", "FREE") << "price" << QVariant("FREE");
    QTest::newRow("price as received") << service(premium) << "price" << QVariant("4.99");
    QTest::newRow("end date that does not parse")
        << service(premium, QJsonObject{{"subscription", QJsonObject{{"end_date", "soon"}}}}) << "endDate"
        << QVariant("");

    QTest::newRow("order: premium first") << service(premium) << "order" << QVariant(0);
    QTest::newRow("order: paid access first") << service("qelv-access") << "order" << QVariant(0);
    QTest::newRow("order: free second") << service(free) << "order" << QVariant(1);
    // The value changes type here: 0 and 1 are numbers for the plans sorted first, while an
    // ordinary service gives its protocol as text.
    QTest::newRow("order: an ordinary service carries its protocol")
        << service(ordinary, QJsonObject{{"service_protocol", "vless"}}) << "order" << QVariant("vless");
    // The service type is ordinary and would give the protocol "owg"; the "plan" member names the
    // free plan and turns that into 1.
    QTest::newRow("order: the plan wins over the service type")
        << service(ordinary, QJsonObject{{"plan", free}}) << "order" << QVariant(1);

    QTest::newRow("texts") << service(ordinary) << "region" << QVariant("EU");
    QTest::newRow("features") << service(ordinary) << "features" << QVariant("Fast");
    QTest::newRow("protocol") << service(ordinary) << "serviceProtocol" << QVariant("owg");
    // The name is the number 5 and the protocol an array. Neither is converted, so the name reads
    // as empty text and not as "5".
    QTest::newRow("texts that are no strings read empty")
        << json(R"({"service_info": {"name": 5}, "service_protocol": ["owg"]})") << "name" << QVariant("");
}

void TestApiServicesModel::roles()
{
    QFETCH(QJsonObject, service);
    QFETCH(QString, role);
    QFETCH(QVariant, expected);

    ApiServicesModel model;
    // The service second in the list, so that nothing hangs on the first row.
    model.updateModel(catalogue(QJsonArray{json(R"({"service_type": "other"})"), service}));
    QCOMPARE(model.rowCount(), 2);
    const int roleNumber = model.roleNames().key(role.toLatin1());
    const QVariant value = model.data(model.index(1), roleNumber);
    // The type is compared before the value, because a role such as "order" answers with a number
    // for some services and with text for others.
    QCOMPARE(value.typeId(), expected.typeId());
    QCOMPARE(value, expected);

    // The same role is read again through the selection, by name instead of number, and has to
    // agree with data().
    model.setServiceIndex(1);
    QCOMPARE(model.getSelectedServiceData(role), expected);
}

void TestApiServicesModel::endDateInLocalTime_data()
{
    QTest::addColumn<QString>("zone");
    QTest::addColumn<QString>("endDate");
    QTest::addColumn<QString>("shown");

    QTest::newRow("UTC") << "UTC" << "2026-03-15T22:30:00Z" << "15 Mar 2026";
    // 22:30 UTC is 01:30 on the next day three hours east, so the date shown moves from 15 to 16
    // March.
    QTest::newRow("three hours east, past local midnight") << "Etc/GMT-3" << "2026-03-15T22:30:00Z" << "16 Mar 2026";
    QTest::newRow("with milliseconds") << "UTC" << "2026-03-15T10:00:00.250Z" << "15 Mar 2026";
    // 01:00 at +03:00 is 22:00 UTC on the day before, so the offset in the text is applied before
    // the date is taken.
    QTest::newRow("offset of its own") << "UTC" << "2026-03-16T01:00:00+03:00" << "15 Mar 2026";
}

void TestApiServicesModel::endDateInLocalTime()
{
    QFETCH(QString, zone);
    QFETCH(QString, endDate);
    QFETCH(QString, shown);

    // The zone has to be in force before the date is read, and it is put in place anew for each
    // row of the table.
    testsupport::ScopedTimeZone timeZone(zone);
    ApiServicesModel model;
    model.updateModel(catalogue(
        QJsonArray{service("qelv-business", QJsonObject{{"subscription", QJsonObject{{"end_date", endDate}}}})}));
    QCOMPARE(model.data(model.index(0), ApiServicesModel::EndDateRole).toString(), shown);
}

void TestApiServicesModel::singleServiceCatalogue()
{
    ApiServicesModel model;
    model.updateModel(catalogue(QJsonArray{service("a"), service("b"), service("c")}));
    // Picks the last of three rows, so the single service that follows can be the selected one
    // only if the update moves the index back to 0.
    model.setServiceIndex(2);

    QJsonObject single = service(ApiUtils::premiumPlanId());
    single.insert("user_country_code", "nl");
    // With an empty "services" array the object itself is taken as the one service, so its type,
    // info and country code all sit at the top level.
    single.insert("services", QJsonArray());
    model.updateModel(single);

    QCOMPARE(model.rowCount(), 1);
    QCOMPARE(model.getCountryCode(), "nl");
    QCOMPARE(model.getSelectedServiceName(), "Service " + ApiUtils::premiumPlanId());
    QVERIFY(model.isSelectedServicePremium());

    // Without a "services" member at all the same holds.
    ApiServicesModel other;
    other.updateModel(service("qelv-business"));
    QCOMPARE(other.rowCount(), 1);
    QCOMPARE(other.getSelectedServiceType(), "qelv-business");
    QCOMPARE(other.getCountryCode(), "");
}

void TestApiServicesModel::selection()
{
    ApiServicesModel model;
    model.updateModel(catalogue(QJsonArray{service("qelv-business"), service(ApiUtils::premiumPlanId())}));
    model.setServiceIndex(1);

    QCOMPARE(model.getSelectedServiceType(), ApiUtils::premiumPlanId());
    QVERIFY(model.isSelectedServicePremium());
    QCOMPARE(model.getSelectedServiceProtocol(), "owg");
    QCOMPARE(model.getSelectedServiceName(), "Service " + ApiUtils::premiumPlanId());
    QCOMPARE(model.getStoreEndpoint(), "https://store.example/" + ApiUtils::premiumPlanId());
    const QJsonArray countries{QJsonObject{{"server_country_code", "de"}}};
    QCOMPARE(model.getSelectedServiceCountries(), countries);
    QCOMPARE(model.getSelectedServiceInfo().value("region").toString(), "EU");
    QCOMPARE(model.getCountryCode(), "fr");
    QCOMPARE(model.getSelectedServiceData("timeLimit"), QVariant("30 days"));
    // "storeEndpoint" has a getter of its own but is no role name; an unknown name and an empty
    // one both give an invalid QVariant.
    QVERIFY(!model.getSelectedServiceData("storeEndpoint").isValid());
    QVERIFY(!model.getSelectedServiceData("").isValid());

    // A new catalogue with rows keeps the picked index.
    model.updateModel(catalogue(QJsonArray{service("x"), service("y"), service("z")}));
    // Index 1 was picked in the old catalogue and now means the second row of the new one. The
    // index is kept, not the service.
    QCOMPARE(model.getSelectedServiceType(), "y");
    QVERIFY(!model.isSelectedServicePremium());
}

void TestApiServicesModel::selectionOutsideTheRowsAnswersEmpty()
{
    ApiServicesModel model;
    // The whole set of getters is checked together: outside the rows they answer with empty values
    // and the premium question with false.
    const auto verifyNothingPicked = [&model] {
        QCOMPARE(model.getSelectedServiceType(), "");
        QVERIFY(!model.isSelectedServicePremium());
        QCOMPARE(model.getSelectedServiceProtocol(), "");
        QCOMPARE(model.getSelectedServiceName(), "");
        QCOMPARE(model.getStoreEndpoint(), "");
        QCOMPARE(model.getSelectedServiceCountries(), QJsonArray());
        QCOMPARE(model.getSelectedServiceInfo(), QJsonObject());
        QVERIFY(!model.getSelectedServiceData("name").isValid());
    };

    verifyNothingPicked(); // before any catalogue
    const QJsonArray two{service(ApiUtils::premiumPlanId()), service("qelv-business")};
    model.updateModel(catalogue(two));
    // With two rows, 2 is the first index past the end, -1 lies before the start and 1000 is far
    // outside.
    for (int index : {2, -1, 1000}) {
        model.setServiceIndex(index);
        verifyNothingPicked();
    }

    // A shorter catalogue leaves the picked index past its rows.
    model.setServiceIndex(1);
    QCOMPARE(model.getSelectedServiceType(), "qelv-business");
    model.updateModel(catalogue(QJsonArray{service(ApiUtils::premiumPlanId())}));
    verifyNothingPicked();
    // The country code belongs to the catalogue, not to a service, so it is still answered when
    // nothing is selected.
    QCOMPARE(model.getCountryCode(), "fr");
}

void TestApiServicesModel::modelTesterThroughUpdates()
{
    ApiServicesModel model;
    // The tester listens to the model's signals and checks its consistency on each change. It is
    // attached before the first update so that filling the empty model is covered too, and it
    // reports a violation as a test failure.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    model.updateModel(catalogue(QJsonArray{service("a"), service("b"), service("c")}));
    QCOMPARE(model.rowCount(), 3);
    model.updateModel(catalogue(QJsonArray()));
    // One row, not none: a catalogue without services is itself read as a service.
    QCOMPARE(model.rowCount(), 1);
    model.updateModel(catalogue(QJsonArray{service(ApiUtils::freePlanId()), service(ApiUtils::premiumPlanId())}));
    QCOMPARE(model.rowCount(), 2);
    // Row 2 is one past the end, so index() gives an invalid index and data() an invalid value.
    // The next check does the same for a valid row with an unknown role.
    QVERIFY(!model.data(model.index(2), ApiServicesModel::NameRole).isValid());
    QVERIFY(!model.data(model.index(0), Qt::UserRole + 100).isValid());
}

QTEST_GUILESS_MAIN(TestApiServicesModel)
#include "tst_apiservicesmodel.moc"
