// A settings file written before binary values were kept as Base64 (fixtures/, made by
// Qt's INI writer with the list encrypted by openssl under a fixture key and IV) is read as
// it is; the next write keeps every value and stores the list compactly, as Qt's INI reader
// and openssl see it. A large list lives in a file of its own beside the settings file: the
// writes of small settings leave it alone, and a file that still holds it inline is read as
// it is and moves it out on its next write.

#include "credentialstore/credentialstore.h"
#include "settings.h"
#include "settingsfiletesting.h"
#include "settingskeyring.h"
#include "testsupport.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QJsonObject>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <functional>

#include <sys/stat.h>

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

// A list large enough to be kept in a file of its own (about 60 kB encrypted).
QJsonArray largeList()
{
    QJsonArray servers;
    for (int i = 0; i < 300; ++i)
        servers.append(QJsonObject{{"description", QStringLiteral("Server %1").arg(i)},
                                   {"hostName", QStringLiteral("198.51.100.%1").arg(i % 250)},
                                   {"defaultContainer", "ostrelo-wireguard"},
                                   {"port", 51820 + i}});
    return servers;
}

QString valueFilePath(const QString &name)
{
    return QFileInfo(settingsFile()).absoluteDir().filePath(name);
}

// The settings file's values as Qt reads them, less the list and the settings' own
// one-time flags.
QVariantMap otherValues(const QByteArray &fileText)
{
    QVariantMap values = readByQt(fileText);
    for (const char *key : {"Servers/serversList", "Conf/poolDisabledMigrated", "Conf/endpointTogglesDefaultOff",
                            "Conf/endpointTogglesAllowed"})
        values.remove(QLatin1String(key));
    return values;
}

void removeStore()
{
    QFile::remove(settingsFile());
    for (const QString &name : valueFiles())
        QFile::remove(valueFilePath(name));
}

} // namespace

Q_DECLARE_METATYPE(std::function<QByteArray(const QByteArray &fileText, const QByteArray &list)>)

class TestSettingsFile : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void fileOfTheEscapedFormIsRead();
    void smallWritesLeaveTheListAlone();
    void inlineListIsReadAndMovedOut_data();
    void inlineListIsReadAndMovedOut();
    void listFileThatCannotBeReadIsKept();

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

// Choosing a server and changing preferences write small settings: with a large list
// stored, each such write costs a small file's write, not the list's.
void TestSettingsFile::smallWritesLeaveTheListAlone()
{
    VELMORIN_REQUIRE_TOOL("secret-tool");
    VELMORIN_REQUIRE_TOOL("openssl");
    removeStore();
    const QJsonArray servers = largeList();
    const mode_t umaskBefore = ::umask(0);
    Settings settings;
    const bool stored = settings.setServersArray(servers);
    ::umask(umaskBefore);
    QVERIFY(stored);

    const QStringList files = valueFiles();
    QCOMPARE(files.size(), 1);
    const QString listFile = valueFilePath(files.first());
    QCOMPARE(QFile::permissions(listFile), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);
    QCOMPARE(listOnDisk().value_or(QJsonArray()), servers);
    QVERIFY2(QFileInfo(settingsFile()).size() < 4096, fileBytes(settingsFile()).constData());

    const QString listFileBefore = testsupport::fileIdentity(listFile);
    for (int i = 0; i < 5; ++i) {
        settings.setDefaultServerIndex(i);
        settings.setAutoConnect(i % 2 == 0);
        settings.setPrimaryDns(QStringLiteral("192.0.2.%1").arg(50 + i));
    }
    QCOMPARE(testsupport::fileIdentity(listFile), listFileBefore);
    QCOMPARE(valueFiles(), files);
    QVERIFY2(QFileInfo(settingsFile()).size() < 4096, fileBytes(settingsFile()).constData());
    const QVariantMap byQt = readByQt(fileBytes(settingsFile()));
    QCOMPARE(byQt.value("Servers/defaultServerIndex").toInt(), 4);
    QCOMPARE(byQt.value("Conf/primaryDns").toString(), QString("192.0.2.54"));
    QCOMPARE(listOnDisk().value_or(QJsonArray()), servers);
    QCOMPARE(settings.serversArray(), servers);
}

void TestSettingsFile::inlineListIsReadAndMovedOut_data()
{
    using Older = std::function<QByteArray(const QByteArray &fileText, const QByteArray &list)>;
    QTest::addColumn<Older>("older");

    // The form of the last release: the list as Base64 in the settings file's text.
    QTest::newRow("list as Base64 in the settings file") << Older([](const QByteArray &text, const QByteArray &list) {
        QByteArray older = text;
        const qsizetype start = older.indexOf("serversList=@ValueFile(");
        const qsizetype end = older.indexOf('\n', start);
        return start < 0 || end < 0 ? QByteArray()
                                    : older.replace(start, end - start, "serversList=@Base64(" + list.toBase64() + ")");
    });
    // Qt's own INI writer, every byte above 126 escaped.
    QTest::newRow("list in Qt's escaped form") << Older([](const QByteArray &text, const QByteArray &list) {
        const QVariantMap values = readByQt(text);
        QTemporaryDir dir;
        {
            QSettings qt(dir.filePath("older.conf"), QSettings::IniFormat);
            for (auto it = values.cbegin(); it != values.cend(); ++it)
                qt.setValue(it.key(), it.value());
            qt.setValue("Servers/serversList", list);
        }
        return fileBytes(dir.filePath("older.conf"));
    });
}

// Stored data keeps working: a settings file that holds the list itself is read as it is,
// and its next write moves the list, the same bytes, into a file of its own, keeping every
// other value.
void TestSettingsFile::inlineListIsReadAndMovedOut()
{
    using Older = std::function<QByteArray(const QByteArray &fileText, const QByteArray &list)>;
    QFETCH(Older, older);
    VELMORIN_REQUIRE_TOOL("secret-tool");
    VELMORIN_REQUIRE_TOOL("openssl");
    removeStore();
    const QJsonArray servers = largeList();
    {
        Settings first;
        QVERIFY(first.setServersArray(servers));
        first.setPrimaryDns("192.0.2.53");
        first.setDefaultServerIndex(7);
    }
    QCOMPARE(valueFiles().size(), 1);
    const QByteArray list = *binaryOnDisk("Servers/serversList");
    const QByteArray olderText = older(fileBytes(settingsFile()), list);
    QVERIFY(olderText.size() > list.size());
    removeStore();
    {
        QFile file(settingsFile());
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(olderText) == olderText.size());
    }

    Settings settings;
    QVERIFY(settings.isServerListReadable());
    QCOMPARE(settings.serversArray(), servers);
    QCOMPARE(settings.defaultServerIndex(), 7);
    QCOMPARE(valueFiles(), QStringList());

    settings.setAutoConnect(true);
    const QStringList files = valueFiles();
    QCOMPARE(files.size(), 1);
    QCOMPARE(fileBytes(valueFilePath(files.first())), list);
    QVERIFY2(QFileInfo(settingsFile()).size() < 4096, fileBytes(settingsFile()).constData());
    QCOMPARE(listOnDisk().value_or(QJsonArray()), servers);
    QVariantMap expected = otherValues(olderText);
    expected.insert("Conf/autoConnect", "true");
    QCOMPARE(otherValues(fileBytes(settingsFile())), expected);
}

// The list's file gone for a while (moved away, a disk that failed to read): the list reads
// as unreadable, not empty, nothing replaces it, and other settings are still written
// without losing the settings file's name for it; back in place, it is read again.
void TestSettingsFile::listFileThatCannotBeReadIsKept()
{
    VELMORIN_REQUIRE_TOOL("secret-tool");
    removeStore();
    const QJsonArray servers = largeList();
    {
        Settings first;
        QVERIFY(first.setServersArray(servers));
    }
    const QStringList files = valueFiles();
    QCOMPARE(files.size(), 1);
    const QString listFile = valueFilePath(files.first());
    const QString away = listFile + ".away";
    QVERIFY(QFile::rename(listFile, away));
    const auto readAgain = [] {
        // Qt reads a settings file again once its time has moved on.
        QFile file(settingsFile());
        QVERIFY(file.open(QIODevice::ReadWrite));
        QVERIFY(file.setFileTime(QDateTime::currentDateTime().addSecs(60), QFileDevice::FileModificationTime));
    };
    readAgain();
    {
        Settings settings;
        QVERIFY(!settings.isServerListReadable());
        QCOMPARE(settings.serversArray(), QJsonArray());
        QVERIFY(!settings.addServer(servers.first().toObject()));
        settings.setPrimaryDns("192.0.2.53");
    }
    const QVariantMap byQt = readByQt(fileBytes(settingsFile()));
    QCOMPARE(byQt.value("Conf/primaryDns").toString(), QString("192.0.2.53"));
    QCOMPARE(byQt.value("Servers/serversList").toString(), "@ValueFile(" + files.first() + ")");

    QVERIFY(QFile::rename(away, listFile));
    readAgain();
    Settings settings;
    QVERIFY(settings.isServerListReadable());
    QCOMPARE(settings.serversArray(), servers);
}

QTEST_GUILESS_MAIN(TestSettingsFile)
#include "tst_settingsfile.moc"
