/*
 * Checks ApiCountryModel from outside: a country list goes in through updateModel, issued
 * configuration records follow through updateIssuedConfigsInfo, and the results are read back by
 * role name. Both tests are table driven, with a _data method supplying rows and a body that runs
 * once per row on a new model. One covers how the current index follows a country code and when
 * the change is announced, the other how records become the issued and expired flags.
 */
#include "apicountrymodel.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTest>

namespace {

QJsonObject country(const QString &name, const QString &code)
{
    return QJsonObject{{"server_country_name", name}, {"server_country_code", code}};
}

QJsonObject issued(const QString &code, const QString &sourceType, const QString &downloaded,
                   const QString &workerUpdated)
{
    return QJsonObject{{"server_country_code", code},
                       {"source_type", sourceType},
                       {"installation_uuid", "device-1"},
                       {"last_downloaded", downloaded},
                       {"worker_last_updated", workerUpdated}};
}

QVariant roleOf(const ApiCountryModel &model, int row, const char *name)
{
    // QHash::key returns 0, which is Qt::DisplayRole, when the model has no role of this name, so
    // a misspelt name reads the wrong role instead of stopping the test.
    return model.data(model.index(row), model.roleNames().key(name));
}

} // namespace

class TestApiCountryModel : public QObject
{
    Q_OBJECT

private slots:
    void currentCountry_data();
    void currentCountry();
    void issuedConfigurations_data();
    void issuedConfigurations();
};

void TestApiCountryModel::currentCountry_data()
{
    QTest::addColumn<QString>("currentCode");
    QTest::addColumn<int>("currentIndex");
    QTest::addColumn<int>("announced");

    QTest::newRow("the matching country") << "de" << 1 << 1;
    // No row holds the code in capitals, so the index keeps the 7 set beforehand and no signal is
    // sent.
    QTest::newRow("codes are compared exactly") << "DE" << 7 << 0;
    QTest::newRow("an empty code matches only an empty code") << "" << 2 << 1;
}

void TestApiCountryModel::currentCountry()
{
    QFETCH(QString, currentCode);
    QFETCH(int, currentIndex);
    QFETCH(int, announced);

    ApiCountryModel model;
    // 7 lies outside the three rows, so an index left alone can be told from one the update has
    // set. The spy is created afterwards and does not count this change.
    model.setCurrentIndex(7);
    QSignalSpy changed(&model, &ApiCountryModel::currentIndexChanged);
    model.updateModel(QJsonArray{country("Spain", "es"), country("Germany", "de"), country("Somewhere", "")},
                      currentCode);
    QCOMPARE(model.rowCount(), 3);
    QCOMPARE(model.getCurrentIndex(), currentIndex);
    QCOMPARE(changed.size(), announced);
    QCOMPARE(roleOf(model, 1, "countryName").toString(), QString("Germany"));
    QCOMPARE(roleOf(model, 1, "countryCode").toString(), QString("de"));
    QCOMPARE(roleOf(model, 1, "countryImageCode").toString(), QString("DE"));
    QCOMPARE(model.roleNames().key("countryName"), Qt::UserRole + 1);
}

void TestApiCountryModel::issuedConfigurations_data()
{
    QTest::addColumn<QJsonArray>("issuedConfigs");
    QTest::addColumn<bool>("issued");
    QTest::addColumn<bool>("expired");

    QTest::newRow("nothing issued") << QJsonArray() << false << false;
    QTest::newRow("issued, downloaded since the worker changed")
        << QJsonArray{issued("es", "country_config", "2026-03-03T10:00:00Z", "2026-03-02T09:00:00Z")} << true
        << false;
    QTest::newRow("issued, the worker changed since the download")
        << QJsonArray{issued("es", "country_config", "2026-03-01T10:00:00Z", "2026-03-02T09:00:00Z")} << true
        << true;
    // Equal times do not count as expired; the worker has to have changed after the download.
    QTest::newRow("issued, the same texts")
        << QJsonArray{issued("es", "country_config", "2026-03-02T09:00:00Z", "2026-03-02T09:00:00Z")} << true
        << false;
    QTest::newRow("a device of the account marks no country")
        << QJsonArray{issued("es", "gateway_account", "2026-03-01T10:00:00Z", "2026-03-02T09:00:00Z")} << false
        << false;
    // The first record alone would give expired, since the worker changed on 2 March after the
    // download of 1 March. The second, downloaded on 3 March, clears the flag.
    QTest::newRow("a later record of the country replaces an earlier one")
        << QJsonArray{issued("es", "country_config", "2026-03-01T10:00:00Z", "2026-03-02T09:00:00Z"),
                      issued("es", "country_config", "2026-03-03T10:00:00Z", "2026-03-02T09:00:00Z")}
        << true << false;
}

void TestApiCountryModel::issuedConfigurations()
{
    QFETCH(QJsonArray, issuedConfigs);
    QFETCH(bool, issued);
    QFETCH(bool, expired);

    ApiCountryModel model;
    model.updateModel(QJsonArray{country("Spain", "es"), country("Germany", "de")}, QString());
    model.updateIssuedConfigsInfo(issuedConfigs);
    QCOMPARE(roleOf(model, 0, "isIssued").toBool(), issued);
    QCOMPARE(roleOf(model, 0, "isWorkerExpired").toBool(), expired);
    // Germany has no record.
    QCOMPARE(roleOf(model, 1, "isIssued").toBool(), false);
    QCOMPARE(roleOf(model, 1, "isWorkerExpired").toBool(), false);
}

QTEST_MAIN(TestApiCountryModel)
#include "tst_apicountrymodel.moc"
