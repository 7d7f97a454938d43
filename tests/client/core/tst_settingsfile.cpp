// A settings file written before binary values were kept as Base64 (fixtures/, made by
// Qt's INI writer with the list encrypted by openssl under a fixture key and IV) is read as
// it is; the next write keeps every value and stores the list compactly, as Qt's INI reader
// and openssl see it.

#include "credentialstore/credentialstore.h"
#include "settings.h"
#include "settingsfiletesting.h"
#include "settingskeyring.h"
#include "testsupport.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QJsonObject>
#include <QTest>

using qelv::platform::CredentialStore;
using namespace settingsfiletesting;
using namespace std::chrono_literals;

namespace {

// The key and IV the fixture's list was encrypted with.
const QByteArray fixtureKey = "fixture-settings-key-32-bytes-ok";
const QByteArray fixtureIv = "fixture-settings-iv-32-bytes-ok!";

// The list the fixture holds.
QJsonArray fixtureServers()
{
    return QJsonArray{
        QJsonObject{{"description", QString::fromUtf8("Сервер «один»")}, {"hostName", "192.0.2.10"}},
        QJsonObject{{"description", "Server 2"},
                    {"hostName", "192.0.2.11"},
                    {"defaultContainer", "ostrelo-xray"},
                    {"containers",
                     QJsonArray{QJsonObject{{"container", "ostrelo-xray"},
                                            {"xray", QJsonObject{{"isThirdPartyConfig", true},
                                                                 {"last_config", "{\n    \"outbounds\": [\n    ]\n}\n"}}}}}}},
    };
}

} // namespace

class TestSettingsFile : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void fileOfTheEscapedFormIsRead();

private:
    std::unique_ptr<testsupport::TemporaryHome> m_home;
};

void TestSettingsFile::initTestCase()
{
    m_home = std::make_unique<testsupport::TemporaryHome>();
    QVERIFY(m_home->isValid());
    testsupport::useOwnSettingsKeyring("settingsfile");
}

void TestSettingsFile::cleanupTestCase()
{
    testsupport::removeSettingsKeyringEntries();
}

void TestSettingsFile::fileOfTheEscapedFormIsRead()
{
    VELMORIN_REQUIRE_TOOL("secret-tool");
    VELMORIN_REQUIRE_TOOL("openssl");
    const CredentialStore keyring(SecureQSettings::credentialService);
    QVERIFY(keyring.write(SecureQSettings::keyEntryName, fixtureKey, 2000ms).ok());
    QVERIFY(keyring.write(SecureQSettings::ivEntryName, fixtureIv, 2000ms).ok());
    const QByteArray fixture = fileBytes(QFINDTESTDATA("fixtures/settings-escaped-binary.conf"));
    QVERIFY(fixture.contains("serversList=\"@ByteArray(EncData\\x"));
    const QString file = settingsFile();
    QVERIFY(QDir().mkpath(QFileInfo(file).absolutePath()));
    QFile copy(file);
    QVERIFY(copy.open(QIODevice::WriteOnly) && copy.write(fixture) == fixture.size());
    copy.close();

    Settings settings;
    QVERIFY(settings.isServerListReadable());
    QCOMPARE(settings.serversArray(), fixtureServers());
    QCOMPARE(settings.defaultServerIndex(), 1);
    QVERIFY(settings.isAutoConnect());
    QCOMPARE(settings.getPrimaryDns(), QString("192.0.2.53"));
    QCOMPARE(settings.allowedDnsServers(), (QStringList{"192.0.2.53", "192.0.2.54"}));
    QCOMPARE(settings.vpnSites(Settings::VpnAllSites),
             (QVariantMap{{"example.org", "192.0.2.1"}, {"intranet.example", ""}}));
    QCOMPARE(settings.logEnableDate(), QDateTime(QDate(2024, 5, 17), QTime(9, 30, 0), Qt::UTC));
    QCOMPARE(settings.mtuOverride(), 1380);
    QCOMPARE(settings.getInstallationUuid(false), QString("0f8fad5b-d9cb-469f-a165-70867728950e"));
    QVERIFY(!settings.isDarkMode());

    // The next write of the list: everything else is kept as Qt reads it, the list is
    // Base64 of the same encrypted form.
    QJsonArray servers = fixtureServers();
    QJsonObject renamed = servers.at(0).toObject();
    renamed.insert("description", "Renamed");
    servers.replace(0, renamed);
    QVERIFY(settings.editServer(0, renamed));
    const QByteArray written = fileBytes(file);
    QVERIFY2(!written.contains("@ByteArray("), written.constData());
    QVERIFY(written.size() < fixture.size());
    QCOMPARE(listOnDisk().value_or(QJsonArray()), servers);
    QVariantMap before = readByQt(fixture);
    QVariantMap after = readByQt(written);
    // The settings' own one-time flags were written on the way.
    for (const char *flag : {"Conf/poolDisabledMigrated", "Conf/endpointTogglesDefaultOff", "Conf/endpointTogglesAllowed"})
        after.remove(QLatin1String(flag));
    before.remove("Servers/serversList");
    after.remove("Servers/serversList");
    QCOMPARE(after, before);
}

QTEST_GUILESS_MAIN(TestSettingsFile)
#include "tst_settingsfile.moc"
