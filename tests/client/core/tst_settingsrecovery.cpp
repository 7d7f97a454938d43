// The stored server list is never lost: a keyring that is locked or does not answer, a
// stored list that is damaged, and a settings file that takes no writes, through the
// settings facade over its encrypting store.
//
// The keyring cases lock, unlock and freeze a keyring of their own (PrivateKeyring), in a
// child process on its bus; the cases of a file that takes no writes run in a child with
// a mount namespace of its own (root). secret-tool and openssl judge what the keyring and
// the copies of unreadable values hold.

#include "buildconstants.h"
#include "credentialstore/credentialstore.h"
#include "messagelog.h"
#include "privatekeyring.h"
#include "registry/userkey.h"
#include "secureqsettings.h"
#include "settings.h"
#include "settingskeyring.h"
#include "testsupport.h"

#include <QCoreApplication>
#include <QDataStream>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <functional>

#include <sched.h>
#include <sys/mount.h>
#include <sys/statvfs.h>

using qelv::platform::CredentialStore;
using testsupport::PrivateKeyring;
using namespace std::chrono_literals;

namespace {

const QString organisation = QString::fromUtf8(qelv::build::organisationName);
const QString application = QString::fromUtf8(qelv::build::applicationName);
const QString listKey = QStringLiteral("Servers/serversList");
const char keyringChild[] = "VELMORIN_RECOVERY_KEYRING_CHILD";
const char mountChild[] = "VELMORIN_RECOVERY_MOUNT_CHILD";
const char delayVariable[] = "VELMORIN_RECOVERY_DELAY_MS";
const char suffixVariable[] = "VELMORIN_RECOVERY_SUFFIX";
const char serverCountVariable[] = "VELMORIN_RECOVERY_SERVERS";

QJsonObject server(int n)
{
    return QJsonObject{{"description", QStringLiteral("Server %1").arg(n)},
                       {"hostName", QStringLiteral("192.0.2.%1").arg(10 + n)}};
}

const QJsonArray threeServers{server(1), server(2), server(3)};

QString settingsFile()
{
    return registry::openUserKey(organisation, application)->fileName();
}

QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// What the keyring holds for an entry of the settings store, as secret-tool sees it.
QByteArray keyringEntry(const QString &entry)
{
    const testsupport::ProgramResult lookup = testsupport::runProgram(
        testsupport::findTool("secret-tool"),
        {"lookup", "server", CredentialStore::storedServiceName(SecureQSettings::credentialService), "user", entry});
    // qtkeychain keeps binary data as Base64 text.
    return lookup.ok() ? QByteArray::fromBase64(lookup.out.trimmed()) : QByteArray();
}

// The settings key's critical lines that say encrypted values are refused for now.
QStringList refusalLines(const testsupport::MessageLog &log)
{
    return log.messages(QtCriticalMsg).filter("encrypted values are neither read nor written");
}

// Child of the keyring table: a store of three servers, the login collection locked (or
// the keyring frozen) before the store starts again and unlocked (or thawed) the given time
// after; what the store did meanwhile and once the keyring answered, as one JSON line.
int runKeyringChild(const QString &mode)
{
    SecureQSettings::setKeyringTimingForTesting(250ms, 100ms);
    const int delayMs = qEnvironmentVariableIntValue(delayVariable);
    QJsonObject report;
    {
        Settings first;
        report.insert("stored", first.addServers(threeServers));
    }
    const QByteArray keyBefore = keyringEntry(SecureQSettings::keyEntryName);
    const QByteArray fileBefore = fileBytes(settingsFile());
    const bool frozen = mode == QLatin1String("freeze");
    report.insert("keyringStopped", frozen ? PrivateKeyring::freeze() : PrivateKeyring::lockLogin());

    QElapsedTimer sinceStart;
    sinceStart.start();
    testsupport::MessageLog log;
    Settings settings;
    QSignalSpy readable(&settings, &Settings::serversListReadable);
    report.insert("readableWhileLocked", settings.isServerListReadable());
    report.insert("serversWhileLocked", settings.serversArray().size());
    report.insert("addWhileLocked", settings.addServer(server(4)));
    QTimer::singleShot(qMax<qint64>(0, delayMs - sinceStart.elapsed()), [&] {
        report.insert("keyringAnswering", frozen ? PrivateKeyring::thaw() : PrivateKeyring::unlockLogin());
        report.insert("answeringAfterMs", sinceStart.elapsed());
    });
    report.insert("signalled", readable.wait(30000));
    report.insert("signals", readable.size());
    report.insert("readable", settings.isServerListReadable());
    report.insert("servers", settings.serversArray() == threeServers);
    report.insert("fileUnchanged", fileBytes(settingsFile()) == fileBefore);
    report.insert("keyUnchanged", !keyBefore.isEmpty() && keyringEntry(SecureQSettings::keyEntryName) == keyBefore);
    report.insert("refusalLines", QJsonArray::fromStringList(refusalLines(log)));
    report.insert("addAfter", settings.addServer(server(4)));
    report.insert("serversAfterRestart", Settings().serversArray().size());
    return testsupport::writeReport(report);
}

// The size of the file a list of these servers is kept in: "EncData" and the AES-CBC
// ciphertext of the streamed text (type, null flag, length and the indented JSON).
qint64 listFileSize(const QJsonArray &servers)
{
    const qint64 streamed = 4 + 1 + 4 + QJsonDocument(servers).toJson(QJsonDocument::Indented).size();
    return 7 + (streamed / 16 + 1) * 16;
}

// The value files beside the settings file, with what they hold.
QMap<QString, QByteArray> valueFiles()
{
    const QFileInfo file(settingsFile());
    QMap<QString, QByteArray> files;
    for (const QString &name : file.absoluteDir().entryList({file.fileName() + ".value-*"}, QDir::Files | QDir::System))
        files.insert(name, fileBytes(file.absoluteDir().filePath(name)));
    return files;
}

// Child of the refused-file table, in a mount namespace of its own: the settings folder on
// a small tmpfs that is filled up, or bind-mounted read-only once the servers are stored.
// A tmpfs filled up to room for a given number of pages lets some files be written and not
// others: a write of the list takes one for QSettings' lock file, then the list's own file
// (when the list is large), then the settings file.
int runMountChild(const QString &mode)
{
    CredentialStore::setServiceSuffixForTesting(qEnvironmentVariable(suffixVariable));
    const QByteArray folder = qgetenv("XDG_CONFIG_HOME");
    const bool readOnly = mode == QLatin1String("readonly");
    if (!readOnly && ::mount("tmpfs", folder.constData(), "tmpfs", 0, "size=512k,mode=0700") != 0)
        return 3;
    const int count = qEnvironmentVariableIntValue(serverCountVariable);
    QJsonArray initial;
    for (int i = 1; i <= count; ++i)
        initial.append(server(i));

    // Edits held for coalescing stay held until the test writes them.
    Settings::setCoalescedWriteWindowForTesting(60s);
    QJsonObject report;
    Settings settings;
    report.insert("stored", settings.addServers(initial));
    const QString file = settingsFile();
    const QByteArray storeFolder = QFile::encodeName(QFileInfo(file).absolutePath());
    QFile filler(QFileInfo(file).absoluteDir().filePath("filler"));
    // Pages left free for a write of this list.
    const auto roomFor = [&mode](const QJsonArray &list) -> qint64 {
        const qint64 listPages = (listFileSize(list) + 4095) / 4096;
        if (mode == QLatin1String("lockOnly"))
            return 1;
        if (mode == QLatin1String("lockAndSettingsFile"))
            return 2;
        if (mode == QLatin1String("lockAndListFile"))
            return 1 + listPages;
        return 0;
    };
    const auto refuseWrites = [&](const QJsonArray &list) {
        if (readOnly)
            return ::mount(storeFolder.constData(), storeFolder.constData(), nullptr, MS_BIND, nullptr) == 0
                && ::mount(nullptr, storeFolder.constData(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) == 0;
        if (!filler.open(QIODevice::WriteOnly | QIODevice::Append))
            return false;
        const qint64 room = roomFor(list);
        const QByteArray block(4096, 'f');
        struct statvfs status {};
        while (::statvfs(storeFolder.constData(), &status) == 0 && qint64(status.f_bavail) > room
               && filler.write(block) == block.size() && filler.flush()) {
        }
        filler.close();
        return ::statvfs(storeFolder.constData(), &status) == 0 && qint64(status.f_bavail) == room;
    };
    QJsonArray added = initial;
    added.append(server(count + 1));
    if (!refuseWrites(added))
        return 4;

    const QByteArray before = fileBytes(file);
    const QMap<QString, QByteArray> filesBefore = valueFiles();
    report.insert("listFiles", filesBefore.size());
    report.insert("listFileSizeKnown", filesBefore.isEmpty() || filesBefore.first().size() == listFileSize(initial));
    report.insert("addServer", settings.addServer(server(count + 1)));
    report.insert("serversInMemory", settings.serversArray() == initial);
    report.insert("fileUnchanged", fileBytes(file) == before);
    // The list's file as it was; one the settings file does not name may be left over.
    const QMap<QString, QByteArray> filesAfter = valueFiles();
    report.insert("listFilesUnchanged", std::all_of(filesBefore.keyBegin(), filesBefore.keyEnd(), [&](const QString &name) {
                      return filesAfter.value(name) == filesBefore.value(name);
                  }));
    report.insert("serversAfterRestart", Settings().serversArray() == initial);
    const bool preference = settings.store()->setValue("Conf/autoConnect", true);
    report.insert("preference", preference);
    report.insert("preferenceAsStored", settings.store()->value("Conf/autoConnect", false).toBool() == preference);

    // Once the file takes writes again, so does the store, and what a failed write left
    // behind goes.
    const bool freed = readOnly ? ::umount(storeFolder.constData()) == 0 : filler.remove();
    report.insert("freed", freed);
    report.insert("addAfterFreed", settings.addServer(server(count + 1)));
    report.insert("serversAfterFreed", Settings().serversArray().size());
    settings.setPrimaryDns("192.0.2.53");
    report.insert("listFilesAfterFreed", valueFiles().size());

    // An edit held for a coalesced write that the file then refuses: undone and reported,
    // and the next edit is written at once, its refusal returned.
    QSignalSpy notStored(&settings, &Settings::serversListNotStored);
    const QJsonArray beforeEdit = settings.serversArray();
    report.insert("heldEdit", settings.editServer(0, server(9), Settings::ListWrite::Coalesced));
    report.insert("refusedAgain", refuseWrites(settings.serversArray()));
    report.insert("heldWrite", settings.flushServers());
    report.insert("notStoredSignal", notStored.size() == 1 && notStored.first().first().toInt() == 1);
    report.insert("heldEditUndone", settings.serversArray() == beforeEdit);
    report.insert("nextEdit", settings.editServer(0, server(9), Settings::ListWrite::Coalesced));
    report.insert("serversAfterRefusedEdit", Settings().serversArray() == beforeEdit);
    return testsupport::writeReport(report);
}

QByteArray streamed(const QVariant &value)
{
    QByteArray bytes;
    QDataStream stream(&bytes, QIODevice::WriteOnly);
    stream << value;
    return bytes;
}

testsupport::ProgramResult openssl(const QStringList &arguments, const QByteArray &input)
{
    return testsupport::runProgram(testsupport::findTool("openssl"), arguments, input);
}

QByteArray encryptWith(const QByteArray &plain, const QByteArray &key, const QByteArray &iv)
{
    return openssl({"enc", "-aes-256-cbc", "-K", key.toHex(), "-iv", iv.left(16).toHex()}, plain).out;
}

// One kind of damage done to a stored list, with the keyring's key and IV at hand; false
// when it could not be done.
using Damage = std::function<bool(QSettings &native, const QByteArray &key, const QByteArray &iv)>;

} // namespace

Q_DECLARE_METATYPE(Damage)

class TestSettingsRecovery : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void lockedKeyring_data();
    void lockedKeyring();
    void damagedList_data();
    void damagedList();
    void refusedFileWrites_data();
    void refusedFileWrites();

private:
    std::unique_ptr<testsupport::TemporaryHome> m_home;
    QString m_suffix;
};

void TestSettingsRecovery::initTestCase()
{
    // Before the first QSettings: it keeps the configuration folder it sees first.
    m_home = std::make_unique<testsupport::TemporaryHome>();
    QVERIFY(m_home->isValid());
    m_suffix = QStringLiteral("-tst-recovery-%1").arg(QCoreApplication::applicationPid());
    CredentialStore::setServiceSuffixForTesting(m_suffix);
}

void TestSettingsRecovery::cleanupTestCase()
{
    testsupport::removeSettingsKeyringEntries();
}

void TestSettingsRecovery::lockedKeyring_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<int>("delayMs");
    QTest::addColumn<QString>("refusal"); // what the one line of the refusal says

    // The child's read limit is 250 ms. A locked collection answers at once that the key
    // is missing; a frozen keyring answers nothing until it runs again.
    const QString missing = QStringLiteral("the keychain has no key, but encrypted values are stored");
    QTest::newRow("login collection locked, unlocked after 300 ms") << "lock" << 300 << missing;
    QTest::newRow("login collection locked, unlocked after 900 ms") << "lock" << 900 << missing;
    QTest::newRow("login collection locked, unlocked well past the read limit") << "lock" << 2000 << missing;
    QTest::newRow("keyring frozen, its answers come past the read limit")
        << "freeze" << 800 << QStringLiteral("Unable to read key from keychain");
}

void TestSettingsRecovery::lockedKeyring()
{
    QFETCH(QString, mode);
    QFETCH(int, delayMs);
    QFETCH(QString, refusal);
    if (const QString missing = PrivateKeyring::missingTool(); !missing.isEmpty())
        VELMORIN_REQUIRE_TOOL(missing);
    PrivateKeyring keyring;
    QVERIFY2(keyring.isValid(), qPrintable(keyring.errorString()));

    QTemporaryDir config;
    QVERIFY(config.isValid());
    QProcessEnvironment env = keyring.environment();
    env.insert("XDG_CONFIG_HOME", config.path());
    env.insert(keyringChild, mode);
    env.insert(delayVariable, QString::number(delayMs));
    const testsupport::ProgramResult child = testsupport::runSelf({}, env, 60000);
    const QJsonObject report = testsupport::reportIn(child.out);
    QVERIFY2(child.ok() && !report.isEmpty(), (child.out + child.err).constData());
    const QByteArray details = QJsonDocument(report).toJson() + child.err.right(3000);

    QVERIFY2(report.value("stored").toBool() && report.value("keyringStopped").toBool(), details.constData());
    // While the keyring cannot give the key: the list is unreadable, not empty, and kept.
    QVERIFY2(!report.value("readableWhileLocked").toBool(true), details.constData());
    QCOMPARE(report.value("serversWhileLocked").toInt(-1), 0);
    QVERIFY2(!report.value("addWhileLocked").toBool(true), details.constData());
    const QJsonArray refusals = report.value("refusalLines").toArray();
    QCOMPARE(refusals.size(), 1);
    QVERIFY2(refusals.first().toString().contains(refusal), qPrintable(refusals.first().toString()));
    // Once it answers: the same key, the three servers, and nothing was written meanwhile.
    QVERIFY2(report.value("keyringAnswering").toBool(), details.constData());
    QVERIFY(report.value("answeringAfterMs").toInteger() >= delayMs);
    QVERIFY2(report.value("signalled").toBool() && report.value("signals").toInt() == 1, details.constData());
    QVERIFY2(report.value("readable").toBool() && report.value("servers").toBool(), details.constData());
    QVERIFY2(report.value("fileUnchanged").toBool(), details.constData());
    QVERIFY2(report.value("keyUnchanged").toBool(), details.constData());
    QVERIFY2(report.value("addAfter").toBool(), details.constData());
    QCOMPARE(report.value("serversAfterRestart").toInt(), 4);
}

void TestSettingsRecovery::damagedList_data()
{
    QTest::addColumn<Damage>("damage");
    QTest::addColumn<QString>("logLine");        // the one critical line that names the damage
    QTest::addColumn<bool>("copyOpensWithOldKey"); // the kept copy is the intact encrypted list
    QTest::addColumn<bool>("restore");             // replaced by a restore, else cleared

    const auto rewrite = [](std::function<QByteArray(QByteArray)> change) {
        return Damage([change](QSettings &native, const QByteArray &, const QByteArray &) {
            native.setValue(listKey, change(native.value(listKey).toByteArray()));
            return true;
        });
    };
    QTest::newRow("ciphertext cut by one block")
        << rewrite([](QByteArray raw) { return raw.left(raw.size() - 16); }) << "cannot be decrypted" << false << false;
    // The second-to-last block decides the last plain byte, the padding.
    QTest::newRow("one byte flipped") << rewrite([](QByteArray raw) {
        raw[raw.size() - 17] = char(raw.at(raw.size() - 17) ^ 0x01);
        return raw;
    }) << "cannot be decrypted" << false << true;
    QTest::newRow("encrypted bytes without the EncData prefix")
        << rewrite([](QByteArray raw) { return raw.mid(7); }) << "does not hold what its readers expect" << false << false;
    QTest::newRow("bytes of the value lost in the settings file")
        << Damage([](QSettings &native, const QByteArray &, const QByteArray &) {
               native.sync();
               QFile file(native.fileName());
               if (!file.open(QIODevice::ReadOnly))
                   return false;
               QByteArray text = file.readAll();
               file.close();
               // Binary values stand there as Base64: a quantum of it (three bytes) goes
               // from inside the ciphertext.
               const QByteArray prefix = "@Base64(" + QByteArray("EncData").toBase64().left(8);
               if (text.count(prefix) != 1)
                   return false;
               text.remove(text.indexOf(prefix) + prefix.size() + 16, 4);
               return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text) == text.size();
           })
        << "cannot be decrypted" << false << true;
    QTest::newRow("encrypted value of the wrong type")
        << Damage([](QSettings &native, const QByteArray &key, const QByteArray &iv) {
               native.setValue(listKey, "EncData" + encryptWith(streamed(QVariant(42)), key, iv));
               return true;
           })
        << "does not hold what its readers expect" << false << true;
    QTest::newRow("encrypted text that is no JSON array")
        << Damage([](QSettings &native, const QByteArray &key, const QByteArray &iv) {
               native.setValue(listKey, "EncData" + encryptWith(streamed(QVariant(QByteArray("{\"a\":1}"))), key, iv));
               return true;
           })
        << "does not hold what its readers expect" << false << false;
    QTest::newRow("the key entry gone from the keyring")
        << Damage([](QSettings &, const QByteArray &, const QByteArray &) {
               return CredentialStore(SecureQSettings::credentialService)
                   .remove(SecureQSettings::keyEntryName, 2000ms)
                   .ok();
           })
        << "the keychain has no key, but encrypted values are stored" << true << false;
    QTest::newRow("another key in the keyring")
        << Damage([](QSettings &, const QByteArray &, const QByteArray &) {
               return CredentialStore(SecureQSettings::credentialService)
                   .write(SecureQSettings::keyEntryName, QByteArray(32, '\x42'), 2000ms)
                   .ok();
           })
        << "cannot be decrypted" << true << true;
}

void TestSettingsRecovery::damagedList()
{
    QFETCH(Damage, damage);
    QFETCH(QString, logLine);
    QFETCH(bool, copyOpensWithOldKey);
    QFETCH(bool, restore);
    VELMORIN_REQUIRE_TOOL("secret-tool");
    VELMORIN_REQUIRE_TOOL("openssl");
    SecureQSettings::setKeyringTimingForTesting(2000ms, 60000ms);
    testsupport::removeSettingsKeyringEntries();
    const QString file = settingsFile();
    QDir folder = QFileInfo(file).absoluteDir();
    QFile::remove(file);
    for (const QString &copy : folder.entryList({"*.unreadable-*"}, QDir::Files))
        QVERIFY(folder.remove(copy));

    {
        Settings first;
        QVERIFY(first.addServers(threeServers));
    }
    const QByteArray key = keyringEntry(SecureQSettings::keyEntryName);
    const QByteArray iv = keyringEntry(SecureQSettings::ivEntryName);
    QCOMPARE(key.size(), 32);
    {
        // The settings file as the store reads it (binary values as Base64).
        const std::unique_ptr<QSettings> native = registry::openUserKey(organisation, application);
        QVERIFY(damage(*native, key, iv));
    }
    const QByteArray fileBefore = fileBytes(file);
    const QVariant storedBefore = registry::openUserKey(organisation, application)->value(listKey);

    testsupport::MessageLog log;
    Settings settings;
    // Unreadable, which is not the same as empty, and kept byte for byte.
    QVERIFY(!settings.isServerListReadable());
    QCOMPARE(settings.serversArray(), QJsonArray());
    QVERIFY(!settings.addServer(server(4)));
    QVERIFY(!settings.addServers(threeServers));
    QVERIFY(!settings.store()->remove(listKey));
    QCOMPARE(fileBytes(file), fileBefore);
    QCOMPARE(log.messages(QtCriticalMsg).filter(logLine).size(), 1);
    QVERIFY(settings.store()->backupAppConfig().isEmpty());

    // Clearing or a restore replaces it on purpose, after keeping it in a copy only the
    // user can read.
    if (restore) {
        const QString list = QString::fromUtf8(QJsonDocument(QJsonArray{server(4)}).toJson());
        QVERIFY(settings.store()->restoreAppConfig(QJsonDocument(QJsonObject{{listKey, list}}).toJson()));
    } else {
        QVERIFY(settings.clearSettings());
        QVERIFY(settings.addServer(server(4)));
    }
    const QStringList copies = folder.entryList({QFileInfo(file).fileName() + ".unreadable-Servers_serversList-*Z"},
                                                QDir::Files);
    QCOMPARE(copies.size(), 1);
    const QFileInfo copy(folder.filePath(copies.first()));
    QCOMPARE(copy.permissions() & (QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther),
             QFile::Permissions());
    const QByteArray copied = fileBytes(copy.filePath());
    QCOMPARE(copied, storedBefore.typeId() == QMetaType::QString ? storedBefore.toString().toUtf8()
                                                                 : storedBefore.toByteArray());
    if (copyOpensWithOldKey) {
        const testsupport::ProgramResult opened =
            openssl({"enc", "-d", "-aes-256-cbc", "-K", key.toHex(), "-iv", iv.left(16).toHex()}, copied.mid(7));
        QVERIFY2(opened.ok() && opened.out.contains("192.0.2.13"), opened.err.constData());
    }
    QVERIFY(settings.isServerListReadable());
    QCOMPARE(settings.serversArray(), QJsonArray{server(4)});
    QCOMPARE(Settings().serversArray(), QJsonArray{server(4)});
}

void TestSettingsRecovery::refusedFileWrites_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<int>("servers");
    QTest::addColumn<bool>("preferenceStored"); // a small setting still finds room
    // A list of 300 servers is kept in a file of its own (about 20 kB encrypted).
    QTest::newRow("settings folder mounted read-only") << "readonly" << 3 << false;
    QTest::newRow("settings folder on a full small tmpfs") << "full" << 3 << false;
    // The settings file's new text cannot be written out after the lock is taken.
    QTest::newRow("room for QSettings' lock file only") << "lockOnly" << 3 << false;
    QTest::newRow("large list, settings folder mounted read-only") << "readonly" << 300 << false;
    QTest::newRow("large list, no room for its own file") << "lockAndSettingsFile" << 300 << true;
    // The list's new file is written whole; the settings file that would name it is not.
    QTest::newRow("large list, its own file written, no room for the settings file")
        << "lockAndListFile" << 300 << false;
}

void TestSettingsRecovery::refusedFileWrites()
{
    QFETCH(QString, mode);
    QFETCH(int, servers);
    QFETCH(bool, preferenceStored);
    VELMORIN_REQUIRE_ROOT();
    QTemporaryDir config;
    QVERIFY(config.isValid());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_CONFIG_HOME", config.path());
    env.insert(mountChild, mode);
    env.insert(serverCountVariable, QString::number(servers));
    env.insert(suffixVariable, QStringLiteral("%1-%2-%3").arg(m_suffix, mode).arg(servers));
    const testsupport::ProgramResult child = testsupport::runSelf({}, env, 60000);
    const QJsonObject report = testsupport::reportIn(child.out);
    QVERIFY2(child.ok() && !report.isEmpty(), (child.out + child.err).constData());
    const QByteArray details = QJsonDocument(report).toJson() + child.err.right(3000);

    QVERIFY2(report.value("stored").toBool(), details.constData());
    QCOMPARE(report.value("listFiles").toInt(-1), servers > 3 ? 1 : 0);
    QVERIFY2(report.value("listFileSizeKnown").toBool(), details.constData());
    QVERIFY2(!report.value("addServer").toBool(true), details.constData());
    // What the store shows is what the files hold, now and after a restart.
    QVERIFY2(report.value("serversInMemory").toBool(), details.constData());
    QVERIFY2(report.value("fileUnchanged").toBool(), details.constData());
    QVERIFY2(report.value("listFilesUnchanged").toBool(), details.constData());
    QVERIFY2(report.value("serversAfterRestart").toBool(), details.constData());
    QCOMPARE(report.value("preference").toBool(), preferenceStored);
    QVERIFY2(report.value("preferenceAsStored").toBool(), details.constData());
    QVERIFY2(report.value("freed").toBool() && report.value("addAfterFreed").toBool(), details.constData());
    QCOMPARE(report.value("serversAfterFreed").toInt(), servers + 1);
    QCOMPARE(report.value("listFilesAfterFreed").toInt(-1), servers > 3 ? 1 : 0);
    QVERIFY2(child.err.contains("did not take the change of"), child.err.constData());
    // A held edit is taken in memory; its write failing undoes it and says so.
    QVERIFY2(report.value("heldEdit").toBool() && report.value("refusedAgain").toBool(), details.constData());
    QVERIFY2(!report.value("heldWrite").toBool(true), details.constData());
    QVERIFY2(report.value("notStoredSignal").toBool(), details.constData());
    QVERIFY2(report.value("heldEditUndone").toBool(), details.constData());
    QVERIFY2(!report.value("nextEdit").toBool(true), details.constData());
    QVERIFY2(report.value("serversAfterRefusedEdit").toBool(), details.constData());

    // The child's entries live under a service of its own.
    CredentialStore::setServiceSuffixForTesting(env.value(suffixVariable));
    testsupport::removeSettingsKeyringEntries();
    CredentialStore::setServiceSuffixForTesting(m_suffix);
}

int main(int argc, char **argv)
{
    // A mount namespace is entered before any thread starts, so that the whole process,
    // the store's threads included, sees the child's own mounts.
    if (qEnvironmentVariableIsSet(mountChild)
        && (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0))
        return 2;
    QCoreApplication app(argc, argv);
    if (qEnvironmentVariableIsSet(keyringChild))
        return runKeyringChild(qEnvironmentVariable(keyringChild));
    if (qEnvironmentVariableIsSet(mountChild))
        return runMountChild(qEnvironmentVariable(mountChild));
    TestSettingsRecovery test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_settingsrecovery.moc"
