/*
 * Checks how ApiDevicesModel turns issued configuration records into a device list: which records
 * become rows, how the date is shown, and which row is the current device. The model compares
 * records with the installation identifier kept in Settings, so the test runs once before that
 * identifier exists and once after it is created. A temporary home, a keyring of its own and a
 * fixed time zone keep the result independent of the machine.
 */
#include "apidevicesmodel.h"
#include "settings.h"
#include "settingskeyring.h"
#include "systemstate.h"
#include "testsupport.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QTest>

#include <memory>

namespace {

QJsonObject issued(const QString &sourceType, const QString &uuid, const QString &downloaded)
{
    return QJsonObject{{"source_type", sourceType},
                       {"installation_uuid", uuid},
                       {"last_downloaded", downloaded},
                       {"worker_last_updated", "2026-03-02T09:00:00Z"},
                       {"os_version", "Windows 11"},
                       {"server_country_name", "Spain"},
                       {"server_country_code", "es"}};
}

QVariant roleOf(const ApiDevicesModel &model, int row, const char *name)
{
    return model.data(model.index(row), model.roleNames().key(name));
}

} // namespace

class TestApiDevicesModel : public QObject
{
    Q_OBJECT

private:
    testsupport::TemporaryHome m_home;
    std::shared_ptr<Settings> m_settings;
    // The sign in Etc zone names is reversed: Etc/GMT-3 is three hours ahead of UTC.
    testsupport::ScopedTimeZone m_zone{QStringLiteral("Etc/GMT-3")};

private slots:
    void initTestCase();
    void cleanupTestCase();
    void listsTheAccountsDevices();
};

void TestApiDevicesModel::initTestCase()
{
    QVERIFY(m_home.isValid());
    testsupport::useOwnSettingsKeyring("apidevicesmodel");
    m_settings = std::make_shared<Settings>();
}

void TestApiDevicesModel::cleanupTestCase()
{
    // Settings are released before their keyring entries are removed, so no live object still
    // works with them.
    m_settings.reset();
    testsupport::removeSettingsKeyringEntries();
}

void TestApiDevicesModel::listsTheAccountsDevices()
{
    ApiDevicesModel model(m_settings);
    // No installation identifier yet: a device listed without one is still not this one.
    model.updateModel(QJsonArray{issued("gateway_account", "", "2026-03-01T22:30:00Z")});
    QCOMPARE(model.rowCount(), 1);
    QCOMPARE(roleOf(model, 0, "isCurrentDevice").toBool(), false);
    // The argument false asks without creating an identifier; the result shows that updating the
    // model did not create one either.
    QVERIFY(m_settings->getInstallationUuid(false).isEmpty());

    const QString own = m_settings->getInstallationUuid(true);
    // Three records give two rows: the country_config record is left out even though it carries
    // this device's identifier.
    model.updateModel(QJsonArray{issued("gateway_account", "other-device", "2026-03-01T22:30:00Z"),
                                 issued("country_config", own, "2026-03-01T10:00:00Z"),
                                 issued("gateway_account", own, "not a date")});
    QCOMPARE(model.rowCount(), 2);
    QCOMPARE(roleOf(model, 0, "osVersion").toString(), QString("Windows 11"));
    QCOMPARE(roleOf(model, 0, "supportTag").toString(), QString("other-device"));
    QCOMPARE(roleOf(model, 0, "countryCode").toString(), QString("es"));
    // Local time, three hours east of UTC.
    QCOMPARE(roleOf(model, 0, "lastUpdate").toString(), QString("2 Mar 2026"));
    QCOMPARE(roleOf(model, 0, "isCurrentDevice").toBool(), false);
    QCOMPARE(roleOf(model, 1, "supportTag").toString(), own);
    // A date that does not parse shows as empty text, and the row is still listed.
    QCOMPARE(roleOf(model, 1, "lastUpdate").toString(), QString());
    QCOMPARE(roleOf(model, 1, "isCurrentDevice").toBool(), true);
    QCOMPARE(model.roleNames().key("osVersion"), Qt::UserRole + 1);
}

QTEST_MAIN(TestApiDevicesModel)
#include "tst_apidevicesmodel.moc"
