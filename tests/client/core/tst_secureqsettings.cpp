// The encrypting settings store against the desktop keyring that the test command
// starts; secret-tool and openssl judge what reached the keyring and the settings file.
// The cases without a session bus run in a child process, so this process keeps its
// connection to the keyring.

#include "buildconstants.h"
#include "credentialstore/credentialstore.h"
#include "secureqsettings.h"
#include "messagelog.h"
#include "settingskeyring.h"
#include "testsupport.h"

#include <QCoreApplication>
#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSettings>
#include <QSignalSpy>
#include <QDeadlineTimer>
#include <QTest>

#include <atomic>
#include <optional>
#include <thread>

#include <unistd.h>

using qelv::platform::CredentialStore;
using namespace std::chrono_literals;

namespace {

// QSettings finds its file from organisation and application, so a plain QSettings opened with the
// same pair shows what SecureQSettings stored.
const QString organisation = QString::fromLatin1(qelv::build::organisationName);
const QString listKey = QStringLiteral("Servers/serversList");
// The host address doubles as a marker: serverListIsEncryptedOnDisk searches the stored bytes for
// it to see whether the text leaked through.
const QString serverList = QStringLiteral(R"([
    {
        "description": "test server",
        "hostName": "192.0.2.10"
    }
])");

// Gives the plaintext expected inside the ciphertext. A QVariant is streamed with its type, so the
// same text as QString and as QByteArray gives different bytes, and the type survives the round
// trip.
QByteArray streamBytes(const QVariant &value)
{
    QByteArray bytes;
    QDataStream stream(&bytes, QIODevice::WriteOnly);
    stream << value;
    return bytes;
}

// Reads past the encryption through a plain QSettings. A missing key gives an empty array, and a
// stored string comes back as UTF-8.
QByteArray rawValue(const QString &application, const QString &key)
{
    return QSettings(organisation, application).value(key).toByteArray();
}

// Child side of the cases without a session bus: what the store does, as one JSON line.
int runChild(const QString &application)
{
    // Set before the store exists, so the child asks for the same keyring entries as its parent.
    CredentialStore::setServiceSuffixForTesting(qEnvironmentVariable("VELMORIN_SECURESETTINGS_SUFFIX"));
    SecureQSettings store(organisation, application);
    const QVariant list = store.value(listKey);
    QJsonObject report;
    // The list is read before the writes, so they are attempted by a store that has already failed
    // to get its key.
    report.insert("readValid", list.isValid());
    report.insert("readValue", list.toString());
    report.insert("listWrite", store.setValue(listKey, QStringLiteral("[\"replaced\"]")));
    report.insert("peerWrite", store.setValue("peers/device_uid", QStringLiteral("child-device")));
    // Conf/restored needs no encryption. The parent looks for it afterwards to see whether a
    // refused restore still wrote a part.
    report.insert("restore", store.restoreAppConfig(R"({"Servers/serversList": "[]", "Conf/restored": true})"));
    store.sync();
    return testsupport::writeReport(report);
}

} // namespace

// Each store under test gets a settings file of its own through newApplication, but the keyring
// entries are shared: their service name does not contain the application. Tests that expect an
// entry to be absent therefore call removeKeychainEntries first.
class TestSecureQSettings : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void serverListIsEncryptedOnDisk_data();
    void serverListIsEncryptedOnDisk();
    void migration_data();
    void migration();
    void peerSecretRead_data();
    void peerSecretRead();
    void peerSecretWriteGoesToKeychainOnly();
    void refusedPeerSecretIsNotCached_data();
    void refusedPeerSecretIsNotCached();
    void nativeStoreIsOwnerOnly_data();
    void nativeStoreIsOwnerOnly();
    void valueOfStoredForm_data();
    void valueOfStoredForm();
    void encryptedFormUnderUnlistedKeyIsDecrypted();
    void backupLeavesOutExcludedKeys();
    void backupRefusesUnreadableList_data();
    void backupRefusesUnreadableList();
    void restoreRefusesDocumentsWithNothingToRestore_data();
    void restoreRefusesDocumentsWithNothingToRestore();
    void restoreWritesOnlyBackupKeys();
    void backupRestoresIntoFreshStore_data();
    void backupRestoresIntoFreshStore();
    void clearSettingsKeepsKeyAndIv();
    void instancesKeepSeparateCaches();
    void usableFromThreadWithoutEventLoop();
    void updatesFromTwoThreadsAllLand();
    void withoutSessionBus_data();
    void withoutSessionBus();
    void refusedUntilTheKeyringAnswers_data();
    void refusedUntilTheKeyringAnswers();

private:
    // The counter is raised before use and not reset, giving store-1, store-2 and so on, so no two
    // calls in a run share a settings file.
    QString newApplication() { return QStringLiteral("store-%1").arg(++m_stores); }
    std::optional<QByteArray> keychainEntry(const QString &entry);
    void removeKeychainEntries();
    QByteArray opensslDecrypt(const QByteArray &ciphertext, const QByteArray &key, const QByteArray &iv);

    std::unique_ptr<testsupport::TemporaryHome> m_home;
    QString m_suffix;
    int m_stores = 0;
};

void TestSecureQSettings::initTestCase()
{
    // Before the first QSettings: it keeps the configuration folder it sees first.
    m_home = std::make_unique<testsupport::TemporaryHome>();
    QVERIFY(m_home->isValid());
    // The process id keeps runs at the same time from touching each other's entries. It is kept in
    // a member because withoutSessionBus passes it on to its child.
    m_suffix = QStringLiteral(".tst-%1").arg(QCoreApplication::applicationPid());
    CredentialStore::setServiceSuffixForTesting(m_suffix);
    // The store asks again for a key it could not have soon after.
    SecureQSettings::setKeyringTimingForTesting(15000ms, 50ms);
}

// The entries live in the keyring, outside the temporary home, so deleting that folder would not
// remove them.
void TestSecureQSettings::cleanupTestCase()
{
    removeKeychainEntries();
}

// Asks secret-tool, a separate program, so nothing cached in this process can hide what the
// keyring holds. No value means there is no entry; an entry with empty content gives an empty
// array instead.
std::optional<QByteArray> TestSecureQSettings::keychainEntry(const QString &entry)
{
    const std::optional<QByteArray> found =
        testsupport::secretToolLookup(CredentialStore::storedServiceName(SecureQSettings::credentialService), entry);
    // qtkeychain keeps binary data as Base64 text.
    return found ? std::optional<QByteArray>(QByteArray::fromBase64(*found)) : std::nullopt;
}

void TestSecureQSettings::removeKeychainEntries()
{
    testsupport::removeSettingsKeyringEntries();
}

// Decrypts without using the store's own code. The key is passed as hex, 64 digits for 32 bytes,
// and only the first 16 of the 32 stored IV bytes are used, as that is the AES block size. A
// failed run gives an empty array, which cannot equal a streamed value.
QByteArray TestSecureQSettings::opensslDecrypt(const QByteArray &ciphertext, const QByteArray &key, const QByteArray &iv)
{
    const testsupport::ProgramResult result = testsupport::runTool(
        "openssl", {"enc", "-d", "-aes-256-cbc", "-K", key.toHex(), "-iv", iv.left(16).toHex()}, ciphertext);
    return result.ok() ? result.out : QByteArray();
}

void TestSecureQSettings::serverListIsEncryptedOnDisk_data()
{
    // Both rows hold the same text but differ in type, and reading must give back the type that
    // was written.
    QTest::addColumn<QVariant>("list");
    QTest::newRow("list as JSON text") << QVariant(serverList);
    QTest::newRow("list as bytes") << QVariant(serverList.toUtf8());
}

void TestSecureQSettings::serverListIsEncryptedOnDisk()
{
    QFETCH(QVariant, list);
    VELMORIN_REQUIRE_TOOL("secret-tool");
    VELMORIN_REQUIRE_TOOL("openssl");
    // Entries left by an earlier row would break the absence checks below. With none there, the
    // first encrypted write has to create the key and IV.
    removeKeychainEntries();
    const QString application = newApplication();

    {
        SecureQSettings store(organisation, application);
        store.sync();
        // The flag is set although nothing has been stored yet.
        QVERIFY(QSettings(organisation, application).value(SecureQSettings::encryptedFlagKey).toBool());
        // Opening the store alone does not touch the keyring.
        QVERIFY(!keychainEntry(SecureQSettings::keyEntryName));
        QVERIFY(!keychainEntry(SecureQSettings::ivEntryName));

        // This first encrypted write is what creates the two keyring entries.
        QVERIFY(store.setValue(listKey, list));
        store.sync();
    }

    const std::optional<QByteArray> key = keychainEntry(SecureQSettings::keyEntryName);
    const std::optional<QByteArray> iv = keychainEntry(SecureQSettings::ivEntryName);
    // QVERIFY leaves the test when one is missing, so the dereferences below always have a value.
    QVERIFY(key && iv);
    QCOMPARE(key->size(), 32);
    QCOMPARE(iv->size(), 32);
    QVERIFY(*key != *iv);

    const QByteArray stored = rawValue(application, listKey);
    QVERIFY(stored.startsWith("EncData"));
    QVERIFY(!stored.contains("192.0.2.10"));
    // The marker EncData is seven characters long, so mid(7) leaves the bare ciphertext for
    // openssl.
    QCOMPARE(opensslDecrypt(stored.mid(7), *key, *iv), streamBytes(list));

    // Key and IV are the same for every write: equal values give equal ciphertexts.
    SecureQSettings reopened(organisation, application);
    // A new instance has nothing cached, so this value comes from decrypting the stored bytes.
    QCOMPARE(reopened.value(listKey), list);
    QVERIFY(reopened.setValue(listKey, list));
    reopened.sync();
    QCOMPARE(rawValue(application, listKey), stored);
}

void TestSecureQSettings::migration_data()
{
    QTest::addColumn<QVariant>("storedList"); // invalid: no list stored
    QTest::addColumn<bool>("flagAfter");
    QTest::addColumn<bool>("encryptedAfter");

    // The flag records that the store has been through this step, so it ends up set in all three
    // rows, with or without a list.
    QTest::newRow("plain list from an older store is rewritten encrypted") << QVariant(serverList) << true << true;
    QTest::newRow("empty store only sets the flag") << QVariant() << true << false;
    // Only a plain value is rewritten: an encrypted one it cannot read stays untouched.
    QTest::newRow("undecryptable encrypted list is kept as it is")
        << QVariant(QByteArray("EncData") + QByteArray(16, '\x5a')) << true << true;
}

void TestSecureQSettings::migration()
{
    QFETCH(QVariant, storedList);
    QFETCH(bool, flagAfter);
    QFETCH(bool, encryptedAfter);
    const QString application = newApplication();
    // An invalid variant stands for an empty store, so nothing is written for it.
    if (storedList.isValid())
        QSettings(organisation, application).setValue(listKey, storedList);

    SecureQSettings store(organisation, application);
    // Opening and syncing must be enough: the file is examined below before a value is read or
    // written through the store.
    store.sync();

    QSettings native(organisation, application);
    // With false as default, a flag that is missing counts as not set.
    QCOMPARE(native.value(SecureQSettings::encryptedFlagKey, false).toBool(), flagAfter);
    QCOMPARE(native.contains(listKey), storedList.isValid());
    if (!storedList.isValid())
        return;
    const QByteArray raw = native.value(listKey).toByteArray();
    QCOMPARE(raw.startsWith("EncData"), encryptedAfter);
    // Picks out the undecryptable row, the one whose list is a QByteArray; the plain list is a
    // QString.
    if (storedList.typeId() == QMetaType::QByteArray) {
        QCOMPARE(raw, storedList.toByteArray());
        // The default is not returned: a list that cannot be read must not look like one that is
        // absent.
        QVERIFY(!store.value(listKey, "default").isValid());
    } else {
        // The rewritten list is read by a new instance, so it is decrypted and not taken from a
        // cache.
        QCOMPARE(SecureQSettings(organisation, application).value(listKey), storedList);
    }
}

// The keychain keeps a secret as a JSON object with the value under v, so file-key is stored as
// {"v":"file-key"}. Entries without a usable value there give way to the copy in the settings
// file.
void TestSecureQSettings::peerSecretRead_data()
{
    QTest::addColumn<QByteArray>("keychainBefore"); // empty: no entry
    QTest::addColumn<QVariant>("fileBefore");       // invalid: not in the settings file
    QTest::addColumn<QVariant>("expected");
    QTest::addColumn<QByteArray>("keychainAfter");

    QTest::newRow("only in the settings file: moved into the keychain")
        << QByteArray() << QVariant("file-key") << QVariant("file-key") << QByteArray(R"({"v":"file-key"})");
    QTest::newRow("only in the keychain")
        << QByteArray(R"({"v":"chain-key"})") << QVariant() << QVariant("chain-key") << QByteArray(R"({"v":"chain-key"})");
    QTest::newRow("in both: keychain wins, file copy removed")
        << QByteArray(R"({"v":"chain-key"})") << QVariant("file-key") << QVariant("chain-key")
        << QByteArray(R"({"v":"chain-key"})");
    QTest::newRow("keychain entry not JSON: the file copy replaces it")
        << QByteArray("garbage") << QVariant("file-key") << QVariant("file-key") << QByteArray(R"({"v":"file-key"})");
    QTest::newRow("empty value in the keychain: the file copy replaces it")
        << QByteArray(R"({"v":""})") << QVariant("file-key") << QVariant("file-key") << QByteArray(R"({"v":"file-key"})");
    QTest::newRow("nowhere: the caller's default") << QByteArray() << QVariant() << QVariant("default") << QByteArray();
}

void TestSecureQSettings::peerSecretRead()
{
    QFETCH(QByteArray, keychainBefore);
    QFETCH(QVariant, fileBefore);
    QFETCH(QVariant, expected);
    QFETCH(QByteArray, keychainAfter);
    VELMORIN_REQUIRE_TOOL("secret-tool");
    const QString secretKey = QStringLiteral("peers/wg_private_key");
    const QString application = newApplication();
    // The rows use the same secret key, so an entry from the row before would stand in for the
    // state this one describes.
    removeKeychainEntries();
    // Written through CredentialStore directly, because some rows need content that is not in the
    // wrapped form.
    if (!keychainBefore.isEmpty())
        QVERIFY(CredentialStore(SecureQSettings::credentialService).write(secretKey, keychainBefore, 2000ms).ok());
    if (fileBefore.isValid())
        QSettings(organisation, application).setValue(secretKey, fileBefore);

    {
        SecureQSettings store(organisation, application);
        // This single read does the moving: the caller gets the value, the keychain entry is
        // filled or replaced, and the copy in the file goes.
        QCOMPARE(store.value(secretKey, "default"), expected);
        store.sync();
    }
    // Holds for every row, including those where the file had no copy to begin with.
    QVERIFY(!QSettings(organisation, application).contains(secretKey));
    if (keychainAfter.isEmpty()) {
        QVERIFY(!keychainEntry(secretKey));
        return;
    }
    // When the entry is missing, the failure shows the word absent, and no empty optional is
    // dereferenced.
    QCOMPARE(keychainEntry(secretKey).value_or("absent"), keychainAfter);
    // The next instance finds it in the keychain.
    QCOMPARE(SecureQSettings(organisation, application).value(secretKey), expected);
}

void TestSecureQSettings::peerSecretWriteGoesToKeychainOnly()
{
    VELMORIN_REQUIRE_TOOL("secret-tool");
    const QString application = newApplication();
    removeKeychainEntries();
    {
        SecureQSettings store(organisation, application);
        // The quotes check the JSON escaping: the keychain must hold them with backslashes, and
        // reading must give them back without.
        QVERIFY(store.setValue("peers/device_name", QStringLiteral("laptop \"one\"")));
        QVERIFY(store.setValue("peers/pending_revoke", QStringLiteral("[]"))); // not a secret
        store.sync();
    }
    QSettings native(organisation, application);
    QVERIFY(!native.contains("peers/device_name"));
    // Both keys start with peers/, so the prefix alone does not make a key a secret.
    QVERIFY(native.contains("peers/pending_revoke"));
    QCOMPARE(keychainEntry("peers/device_name").value_or("absent"), QByteArray(R"({"v":"laptop \"one\""})"));
    QVERIFY(!keychainEntry("peers/pending_revoke"));
    QCOMPARE(SecureQSettings(organisation, application).value("peers/device_name"), QVariant("laptop \"one\""));
}

void TestSecureQSettings::refusedPeerSecretIsNotCached_data()
{
    QTest::addColumn<QVariant>("storedBefore"); // invalid: no secret stored yet
    QTest::newRow("no secret before: reads as absent") << QVariant();
    QTest::newRow("a secret stored before stays the one read") << QVariant("kept-device");
}

// A secret the keyring refused is gone after a restart; the session must not use it.
void TestSecureQSettings::refusedPeerSecretIsNotCached()
{
    QFETCH(QVariant, storedBefore);
    const QString secretKey = QStringLiteral("peers/device_uid");
    // The first row expects no stored secret, and other tests write this same entry.
    removeKeychainEntries();
    SecureQSettings store(organisation, newApplication());
    if (storedBefore.isValid())
        QVERIFY(store.setValue(secretKey, storedBefore));

    // The injected failure stays in force until it is set back to Ok.
    CredentialStore::injectFailureForTesting(CredentialStore::Status::Failed);
    const bool written = store.setValue(secretKey, QStringLiteral("lost-device"));
    const QVariant whileRefusing = store.value(secretKey, "default");
    // Lifted before the checks, because a failing check returns at once and would leave the
    // failure in place for the tests that follow.
    CredentialStore::injectFailureForTesting(CredentialStore::Status::Ok);

    QVERIFY(!written);
    // What is returned while the keyring refuses is left open, as long as it is not the value that
    // was never stored.
    QVERIFY(whileRefusing != QVariant("lost-device"));
    // Once the keyring works, the read shows the real state: kept-device where one was stored
    // before, otherwise the default.
    QCOMPARE(store.value(secretKey, "default"), storedBefore.isValid() ? storedBefore : QVariant("default"));
}

void TestSecureQSettings::nativeStoreIsOwnerOnly_data()
{
    QTest::addColumn<bool>("fileBefore");
    QTest::newRow("new store") << false;
    QTest::newRow("world-readable file from an older run") << true;
}

void TestSecureQSettings::nativeStoreIsOwnerOnly()
{
    QFETCH(bool, fileBefore);
    const QString application = newApplication();
    const QString fileName = QSettings(organisation, application).fileName();
    // Qt reports the rights of the owner and of the current user separately. The test owns the
    // file, so mode 0600 shows up as all four flags.
    const QFile::Permissions ownerOnly = QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser;
    if (fileBefore) {
        {
            // The inner scope ends this object so that its file is on disk before the permissions
            // are changed.
            QSettings older(organisation, application);
            older.setValue("Conf/subscriptionId", QStringLiteral("older"));
        }
        QVERIFY(QFile::setPermissions(fileName, ownerOnly | QFile::ReadGroup | QFile::ReadOther));
    }

    SecureQSettings store(organisation, application);
    // Opening alone must set the mode, before a value is written. A missing file has no
    // permissions, so a new store must have created its file by now.
    QCOMPARE(QFile::permissions(fileName), ownerOnly);
    QVERIFY(store.setValue("Conf/subscriptionId", QStringLiteral("b831381d-6324-4d53-ad4f-8cda48b30811")));
    store.sync();
    // Syncing replaces the file by a new one; it must keep the mode.
    QCOMPARE(QSettings(organisation, application).value("Conf/subscriptionId"),
             QVariant("b831381d-6324-4d53-ad4f-8cda48b30811"));
    QCOMPARE(QFile::permissions(fileName), ownerOnly);
    store.clearSettings();
    store.sync();
    // Clearing may leave no file behind, so the mode is checked only when there is one.
    if (QFileInfo::exists(fileName))
        QCOMPARE(QFile::permissions(fileName), ownerOnly);
}

void TestSecureQSettings::valueOfStoredForm_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QVariant>("stored"); // invalid: key absent
    QTest::addColumn<QVariant>("expectedFirst");
    QTest::addColumn<QVariant>("expectedSecond");

    // Sixteen bytes after the marker make one whole cipher block, so the length alone does not
    // give the value away as unreadable.
    const QVariant garbage = QByteArray("EncData") + QByteArray::fromHex("00112233445566778899aabbccddeeff");
    // Asking with first and then with second shows that a default is not cached as if it were the
    // stored value.
    QTest::newRow("missing key gives each default in turn")
        << "Conf/missing" << QVariant() << QVariant("first") << QVariant("second");
    QTest::newRow("undecryptable list is invalid whatever the default")
        << listKey << garbage << QVariant() << QVariant();
    // The marker at the start of the value decides that it is encrypted, even though Conf/other is
    // not a key the store encrypts.
    QTest::newRow("undecryptable encrypted form under an unlisted key reads as invalid")
        << "Conf/other" << garbage << QVariant() << QVariant();
    QTest::newRow("plain value unchanged") << "Conf/plain" << QVariant(42) << QVariant(42) << QVariant(42);
}

void TestSecureQSettings::valueOfStoredForm()
{
    QFETCH(QString, key);
    QFETCH(QVariant, stored);
    QFETCH(QVariant, expectedFirst);
    QFETCH(QVariant, expectedSecond);
    const QString application = newApplication();
    if (stored.isValid()) {
        QSettings native(organisation, application);
        // The flag is set beforehand, so the store opens this file as one that is already
        // encrypted, not as an older plain one.
        native.setValue(SecureQSettings::encryptedFlagKey, true);
        native.setValue(key, stored);
    }
    SecureQSettings store(organisation, application);
    // Text is compared apart from validity, because an invalid variant and an empty string both
    // give empty text. The second call with the same default also covers a value the store has
    // cached by then.
    QCOMPARE(store.value(key, "first").toString(), expectedFirst.toString());
    QCOMPARE(store.value(key, "first").isValid(), expectedFirst.isValid());
    QCOMPARE(store.value(key, "second").toString(), expectedSecond.toString());
    QCOMPARE(store.value(key, "second").isValid(), expectedSecond.isValid());
}

void TestSecureQSettings::encryptedFormUnderUnlistedKeyIsDecrypted()
{
    const QString application = newApplication();
    {
        SecureQSettings store(organisation, application);
        QVERIFY(store.setValue(listKey, serverList));
        store.sync();
    }
    // Neither key nor IV depends on the name a value is stored under, so the copied ciphertext
    // must decrypt under Conf/copied as well.
    QSettings(organisation, application).setValue("Conf/copied", rawValue(application, listKey));
    QCOMPARE(SecureQSettings(organisation, application).value("Conf/copied"), QVariant(serverList));
}

void TestSecureQSettings::backupLeavesOutExcludedKeys()
{
    const QString application = newApplication();
    SecureQSettings store(organisation, application);
    // The map key contains a dot, and the backup must keep it as one name.
    const QVariantMap sites{{"example.org", "192.0.2.1"}};
    QVERIFY(store.setValue(listKey, serverList));
    QVERIFY(store.setValue("Servers/defaultServerIndex", 2));
    QVERIFY(store.setValue("Conf/killSwitchEnabled", false));
    QVERIFY(store.setValue("Conf/AllSites", sites));
    QVERIFY(store.setValue("Conf/installationUuid", QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e")));
    // This name starts with Conf and a dot, not with Conf/, and conf/lowerCase below differs in
    // case. Neither may slip into the backup through a loose match on the group name.
    QVERIFY(store.setValue("Conf.endpointHealthCache", QStringLiteral("{}")));
    QVERIFY(store.setValue("peers/pending_revoke", QStringLiteral("[]")));
    QVERIFY(store.setValue("peers/device_uid", QStringLiteral("device")));
    QVERIFY(store.setValue("QELV/darkMode", false));
    QVERIFY(store.setValue("Server/userName", QStringLiteral("root")));
    QVERIFY(store.setValue("conf/lowerCase", 1));

    const QJsonDocument backup = QJsonDocument::fromJson(store.backupAppConfig());
    QVERIFY(backup.isObject());
    QStringList keys = backup.object().keys();
    keys.sort();
    // Conf/encrypted was not set by this test: the store writes it on opening, and the backup
    // takes it along.
    QCOMPARE(keys, (QStringList{"Conf/AllSites", "Conf/encrypted", "Conf/killSwitchEnabled",
                                "Servers/defaultServerIndex", listKey}));
    // The list is decrypted in the backup. The ciphertext would be useless in a store with another
    // key.
    QCOMPARE(backup.object().value(listKey), QJsonValue(serverList));
    QCOMPARE(backup.object().value("Conf/AllSites").toObject().value("example.org"), QJsonValue("192.0.2.1"));
    QCOMPARE(backup.object().value("Servers/defaultServerIndex"), QJsonValue(2));
}

void TestSecureQSettings::backupRefusesUnreadableList_data()
{
    QTest::addColumn<bool>("keyringRefuses");
    QTest::newRow("the keyring cannot give the key") << true;
    QTest::newRow("the stored list does not decrypt") << false;
}

// A backup holding the list as null would wipe the stored list when restored.
void TestSecureQSettings::backupRefusesUnreadableList()
{
    QFETCH(bool, keyringRefuses);
    const QString application = newApplication();
    {
        SecureQSettings store(organisation, application);
        QVERIFY(store.setValue(listKey, serverList));
        QVERIFY(store.setValue("Conf/autoConnect", true));
        store.sync();
    }
    // Replaces the good list with one that carries the marker but does not decrypt, before the
    // store below is opened.
    if (!keyringRefuses)
        QSettings(organisation, application).setValue(listKey, QByteArray("EncData") + QByteArray(16, '\x5a'));

    // A new instance has no list cached from the write above, so the backup has to decrypt the
    // stored one.
    SecureQSettings store(organisation, application);
    if (keyringRefuses)
        CredentialStore::injectFailureForTesting(CredentialStore::Status::Failed);
    const QByteArray backup = store.backupAppConfig();
    CredentialStore::injectFailureForTesting(CredentialStore::Status::Ok);
    // The backup is refused as a whole, although Conf/autoConnect could still be read.
    QVERIFY2(backup.isEmpty(), backup.constData());

    if (keyringRefuses) {
        // With the keyring back, the next session backs the list up whole.
        const QJsonObject later = QJsonDocument::fromJson(SecureQSettings(organisation, application).backupAppConfig()).object();
        QCOMPARE(later.value(listKey), QJsonValue(serverList));
    }
}

void TestSecureQSettings::restoreRefusesDocumentsWithNothingToRestore_data()
{
    QTest::addColumn<QByteArray>("document");
    QTest::newRow("empty bytes") << QByteArray();
    QTest::newRow("empty array") << QByteArray("[]");
    QTest::newRow("empty object") << QByteArray("{}");
    QTest::newRow("not JSON") << QByteArray("Conf/autoConnect=true");
    QTest::newRow("array of objects") << QByteArray(R"([{"Conf/autoConnect": true}])");
    // The second key is fine by itself, so this row shows that a null list turns down the whole
    // document and not just the list.
    QTest::newRow("server list given as null")
        << QByteArray(R"({"Servers/serversList": null, "Conf/autoConnect": true})");
    QTest::newRow("only the installation id")
        << QByteArray(R"({"Conf/installationUuid": "11111111-2222-3333-4444-555555555555"})");
    QTest::newRow("only keys a backup never holds")
        << QByteArray(R"({"peers/wg_private_key": "attacker-key", "QELV/darkMode": true})");
}

void TestSecureQSettings::restoreRefusesDocumentsWithNothingToRestore()
{
    QFETCH(QByteArray, document);
    const QString application = newApplication();
    SecureQSettings store(organisation, application);
    // Set to false because the documents that name this key give true; even a partial restore
    // would then show.
    QVERIFY(store.setValue("Conf/autoConnect", false));
    QVERIFY(store.setValue(listKey, serverList));
    // Pending changes are written out first, so the bytes read next are the final state before the
    // restore.
    store.sync();
    QFile file(QSettings(organisation, application).fileName());
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray before = file.readAll();
    file.close();

    QVERIFY(!store.restoreAppConfig(document));
    store.sync();
    QCOMPARE(store.value("Conf/autoConnect"), QVariant(false));
    QVERIFY(file.open(QIODevice::ReadOnly));
    // Comparing the bytes of the file also catches keys or rewrites that no single value check
    // would notice.
    QCOMPARE(file.readAll(), before);
}

void TestSecureQSettings::restoreWritesOnlyBackupKeys()
{
    VELMORIN_REQUIRE_TOOL("secret-tool");
    // The check that peers/device_uid stays absent would fail on an entry left by an earlier test.
    removeKeychainEntries();
    const QString application = newApplication();
    const QString uuid = QStringLiteral("0f8fad5b-d9cb-469f-a165-70867728950e");
    SecureQSettings store(organisation, application);
    QVERIFY(store.setValue("Conf/installationUuid", uuid));
    QVERIFY(store.setValue("peers/wg_private_key", QStringLiteral("own-key")));

    // Only the first two of the nine keys belong in a backup. The others must be dropped,
    // including the two for which this store already has values of its own.
    const QJsonObject crafted{
        {"Conf/autoConnect", true},
        {listKey, serverList},
        {"Conf/installationUuid", "11111111-2222-3333-4444-555555555555"},
        {"peers/wg_private_key", "attacker-key"},
        {"peers/device_uid", "attacker-device"},
        {"Conf.endpointHealthCache", "{}"},
        {"QELV/darkMode", false},
        {"Server/password", "x"},
        {"AppPlatform", "Windows"},
    };
    // Succeeds because there is something to restore. Keys that do not belong are skipped and do
    // not make the call fail.
    QVERIFY(store.restoreAppConfig(QJsonDocument(crafted).toJson()));
    store.sync();

    QSettings native(organisation, application);
    QStringList keys = native.allKeys();
    keys.sort();
    // Conf/encrypted comes from the store and Conf/installationUuid from the write above, so the
    // restore has added just the two permitted keys.
    QCOMPARE(keys, (QStringList{"Conf/autoConnect", "Conf/encrypted", "Conf/installationUuid", listKey}));
    // The document held the list as plain text, so it was encrypted on its way into the file.
    QVERIFY(native.value(listKey).toByteArray().startsWith("EncData"));
    QCOMPARE(native.value("Conf/installationUuid"), QVariant(uuid));
    QCOMPARE(keychainEntry("peers/wg_private_key").value_or("absent"), QByteArray(R"({"v":"own-key"})"));
    QVERIFY(!keychainEntry("peers/device_uid"));
    QCOMPARE(SecureQSettings(organisation, application).value(listKey), QVariant(serverList));
}

void TestSecureQSettings::backupRestoresIntoFreshStore_data()
{
    QTest::addColumn<QString>("list");
    QTest::addColumn<bool>("fileOfItsOwn"); // large enough for a file of its own beside the settings
    QTest::newRow("a small list, kept in the settings file") << serverList << false;
    QJsonArray large;
    // The remainder keeps the last number of the address between 0 and 249, so entry 250 starts
    // again at 0.
    for (int i = 0; i < 400; ++i)
        large.append(QJsonObject{{"description", QStringLiteral("server %1").arg(i)},
                                 {"hostName", QStringLiteral("198.51.100.%1").arg(i % 250)}});
    QTest::newRow("a large list, kept in a file of its own")
        << QString::fromUtf8(QJsonDocument(large).toJson()) << true;
}

void TestSecureQSettings::backupRestoresIntoFreshStore()
{
    QFETCH(QString, list);
    QFETCH(bool, fileOfItsOwn);
    const QString source = newApplication();
    SecureQSettings original(organisation, source);
    QVERIFY(original.setValue(listKey, list));
    // This value and the next two differ in type, a string list, a JSON array and a number, and
    // have to come through the JSON of the backup in usable form.
    QVERIFY(original.setValue("Conf/allowedDnsServers", QStringList{"192.0.2.53", "192.0.2.54"}));
    QVERIFY(original.setValue("Conf/AllApps", QJsonArray{QJsonObject{{"appName", "a"}, {"appPath", "/usr/bin/a"}}}));
    QVERIFY(original.setValue("Conf/mtuOverride", 1380));

    const QString target = newApplication();
    SecureQSettings restored(organisation, target);
    // The plain list in the backup is encrypted again for the target, which is why it is checked
    // through a new instance below.
    QVERIFY(restored.restoreAppConfig(original.backupAppConfig()));
    restored.sync();

    SecureQSettings reopened(organisation, target);
    QCOMPARE(reopened.value(listKey).toString(), list);
    QCOMPARE(reopened.value("Conf/allowedDnsServers").toStringList(), (QStringList{"192.0.2.53", "192.0.2.54"}));
    QCOMPARE(reopened.value("Conf/AllApps").toJsonArray().at(0).toObject().value("appPath"), QJsonValue("/usr/bin/a"));
    QCOMPARE(reopened.value("Conf/mtuOverride").toInt(), 1380);
    QVERIFY(rawValue(target, listKey).startsWith("EncData"));

    // On disk: the encrypted list in the settings file's text, or in one owner-only file
    // beside it that the settings file names.
    const QFileInfo settingsFile(QSettings(organisation, target).fileName());
    // The pattern is built from the name of this settings file, so files that belong to other
    // stores in the folder are not counted.
    const QStringList files =
        settingsFile.absoluteDir().entryList({settingsFile.fileName() + ".value-*"}, QDir::Files | QDir::System);
    // A small list must leave no extra file behind, and a large one exactly one.
    QCOMPARE(files.size(), fileOfItsOwn ? 1 : 0);
    QFile text(settingsFile.filePath());
    QVERIFY(text.open(QIODevice::ReadOnly));
    const QByteArray written = text.readAll();
    if (fileOfItsOwn) {
        QVERIFY2(written.contains("serversList=@ValueFile(" + QFile::encodeName(files.first()) + ")"), written.constData());
        QFile listFile(settingsFile.absoluteDir().filePath(files.first()));
        QCOMPARE(listFile.permissions(), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);
        QVERIFY(listFile.open(QIODevice::ReadOnly));
        // The separate file holds the encrypted bytes as they are, without a text encoding around
        // them.
        QCOMPARE(listFile.readAll(), rawValue(target, listKey));
    } else {
        QVERIFY2(written.contains("serversList=@Base64(RW5jRGF0Y"), written.constData());
    }
}

void TestSecureQSettings::clearSettingsKeepsKeyAndIv()
{
    VELMORIN_REQUIRE_TOOL("secret-tool");
    const QString application = newApplication();
    SecureQSettings store(organisation, application);
    QVERIFY(store.setValue(listKey, serverList));
    store.sync();
    // Kept to compare with a second write of the same list after clearing.
    const QByteArray firstCiphertext = rawValue(application, listKey);
    const std::optional<QByteArray> key = keychainEntry(SecureQSettings::keyEntryName);
    QVERIFY(key);

    store.clearSettings();
    // Getting the default shows that the cached list went together with the stored one.
    QCOMPARE(store.value(listKey, "default"), QVariant("default"));
    QVERIFY(store.setValue(listKey, serverList));
    store.sync();
    // The same list gives the same bytes only under the same key and IV, so this covers the IV,
    // which is not looked up in the keychain here.
    QCOMPARE(rawValue(application, listKey), firstCiphertext);
    QCOMPARE(keychainEntry(SecureQSettings::keyEntryName), key);
}

void TestSecureQSettings::instancesKeepSeparateCaches()
{
    const QString application = newApplication();
    SecureQSettings first(organisation, application);
    SecureQSettings second(organisation, application);
    QVERIFY(first.setValue("Conf/primaryDns", QStringLiteral("192.0.2.1")));
    // The second instance has not read this key before, so it looks past its own cache and finds
    // the write even before first.sync().
    QCOMPARE(second.value("Conf/primaryDns"), QVariant("192.0.2.1"));

    QVERIFY(first.setValue("Conf/primaryDns", QStringLiteral("192.0.2.2")));
    // The second instance has cached the value it read and does not see the write.
    QCOMPARE(second.value("Conf/primaryDns"), QVariant("192.0.2.1"));
    first.sync();
    // An instance opened after the write starts with an empty cache and gets the newer value.
    QCOMPARE(SecureQSettings(organisation, application).value("Conf/primaryDns"), QVariant("192.0.2.2"));
}

void TestSecureQSettings::usableFromThreadWithoutEventLoop()
{
    // Without entries, the worker's write has to create key and IV as well, so the keyring calls
    // themselves run on a thread that has no event loop.
    removeKeychainEntries();
    const QString application = newApplication();
    SecureQSettings store(organisation, application);
    bool written = false;
    std::thread worker([&] { written = store.setValue(listKey, serverList); });
    // Reads from this thread while the worker may still be writing through the same object.
    QCOMPARE(store.value("Conf/unrelated", 7), QVariant(7));
    worker.join();
    // A plain bool is enough here, because join orders the worker's write before this read.
    QVERIFY(written);
    store.sync();
    QCOMPARE(SecureQSettings(organisation, application).value(listKey), QVariant(serverList));
}

// A change runs while another thread updates the same key: that thread waits for the
// store until the change is stored, and then builds on it, so neither update is lost.
void TestSecureQSettings::updatesFromTwoThreadsAllLand()
{
    const QString application = newApplication();
    SecureQSettings store(organisation, application);
    const QString key = QStringLiteral("Conf/diagTrace");
    // Builds a change that adds one entry to the list it is handed. A key not stored yet gives an
    // empty list, so the first change produces a list of one.
    const auto appending = [](const QString &entry) {
        return [entry](const QVariant &stored) { return QVariant(stored.toStringList() << entry); };
    };

    // Both are written by the other thread while this one polls them, so they have to be atomic.
    std::atomic<pid_t> otherThread{0};
    std::atomic<bool> otherDone{false};
    std::thread other;
    // The change starts the second thread itself, so that thread's update is sure to fall between
    // the read and the write of this one.
    QVERIFY(store.updateValue(key, [&](const QVariant &stored) {
        other = std::thread([&] {
            // Stored before the update begins, so that the loop below can look up the state of
            // this very thread.
            otherThread = gettid();
            store.updateValue(key, appending(QStringLiteral("other")));
            otherDone = true;
        });
        // Until the other thread sleeps on the store's lock (or, were the change not one
        // step, has already written its own list).
        QDeadlineTimer escape(10000);
        // S is the state Linux gives a sleeping thread. The ten second limit ends the loop if the
        // thread is never seen asleep.
        while (!otherDone && !escape.hasExpired()
               && !(otherThread && testsupport::processState(otherThread) == 'S'))
            std::this_thread::yield();
        // Builds on the list as it was read before the other thread started. Had that thread been
        // able to write meanwhile, storing this result would drop its entry.
        return appending(QStringLiteral("first"))(stored);
    }));
    // Joined only after updateValue has returned. Inside the change it would hang, with the other
    // thread waiting for the lock held here.
    other.join();

    // The order shows that the second update waited and then read the finished first one.
    QCOMPARE(store.value(key).toStringList(), (QStringList{"first", "other"}));
    store.sync();
    QCOMPARE(SecureQSettings(organisation, application).value(key).toStringList(), (QStringList{"first", "other"}));
}

void TestSecureQSettings::withoutSessionBus_data()
{
    QTest::addColumn<bool>("plainBefore");
    QTest::newRow("encrypted list stays readable for later") << false;
    QTest::newRow("plain list from an older store stays plain and readable") << true;
}

void TestSecureQSettings::withoutSessionBus()
{
    QFETCH(bool, plainBefore);
    VELMORIN_REQUIRE_TOOL("secret-tool");
    const QString application = newApplication();
    // Writing through a plain QSettings leaves the list unencrypted and the flag unset, as in an
    // older store.
    if (plainBefore) {
        QSettings(organisation, application).setValue(listKey, serverList);
    } else {
        SecureQSettings store(organisation, application);
        QVERIFY(store.setValue(listKey, serverList));
        QVERIFY(store.setValue("peers/device_uid", QStringLiteral("parent-device")));
        store.sync();
    }
    // These four values are the state before the child runs. The optionals also record an entry
    // that is absent, which must then still be absent afterwards.
    const QByteArray rawBefore = rawValue(application, listKey);
    const std::optional<QByteArray> keyBefore = keychainEntry(SecureQSettings::keyEntryName);
    const std::optional<QByteArray> ivBefore = keychainEntry(SecureQSettings::ivEntryName);
    const std::optional<QByteArray> deviceBefore = keychainEntry("peers/device_uid");

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The folder is new and empty, so the bus address given to the child leads to nothing that
    // could answer.
    QProcessEnvironment env = testsupport::environmentWithSessionBusAt(dir.filePath("no-bus"));
    // Makes main() in the child call runChild for this store and run no tests.
    env.insert("VELMORIN_SECURESETTINGS_CHILD", application);
    env.insert("VELMORIN_SECURESETTINGS_SUFFIX", m_suffix);
    const testsupport::ProgramResult child = testsupport::runSelf({}, env);
    QCOMPARE(child.exitCode, 0);
    const QByteArray &log = child.err;
    const QJsonObject report = testsupport::reportIn(child.out);

    // Only the plain list can be read without a key from the keyring.
    QCOMPARE(report.value("readValid").toBool(), plainBefore);
    if (plainBefore)
        QCOMPARE(report.value("readValue").toString(), serverList);
    // The default of true makes a value that is missing from the report count as a failure.
    QVERIFY(!report.value("listWrite").toBool(true));
    QVERIFY(!report.value("peerWrite").toBool(true));
    QVERIFY(!report.value("restore").toBool(true));
    // A failed read never leads to a new key being drawn.
    QVERIFY2(log.contains("Unable to read key"), log.constData());
    QVERIFY2(!log.contains("Unable to store"), log.constData());

    QSettings native(organisation, application);
    QCOMPARE(native.value(listKey).toByteArray(), rawBefore);
    // The restore was turned down as a whole, so even the key that needs no encryption was not
    // written.
    QVERIFY(!native.contains("Conf/restored"));
    // For the plain list the flag must stay unset, or a later session would take the list as
    // already encrypted and leave it plain.
    QCOMPARE(native.value(SecureQSettings::encryptedFlagKey, false).toBool(), !plainBefore);
    QCOMPARE(keychainEntry(SecureQSettings::keyEntryName), keyBefore);
    QCOMPARE(keychainEntry(SecureQSettings::ivEntryName), ivBefore);
    QCOMPARE(keychainEntry("peers/device_uid"), deviceBefore);

    // With the keyring back, the old list reads; a plain one is now encrypted.
    SecureQSettings store(organisation, application);
    // Opening the store here, with the keyring in reach, completes the step the child could not
    // do.
    QCOMPARE(store.value(listKey), QVariant(serverList));
    store.sync();
    QVERIFY(rawValue(application, listKey).startsWith("EncData"));
    QVERIFY(QSettings(organisation, application).value(SecureQSettings::encryptedFlagKey).toBool());
}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Decided before the test object exists. The exit code of runChild becomes that of the
    // process, and withoutSessionBus expects it to be 0.
    if (qEnvironmentVariableIsSet("VELMORIN_SECURESETTINGS_CHILD"))
        return runChild(qEnvironmentVariable("VELMORIN_SECURESETTINGS_CHILD"));
    TestSecureQSettings test;
    // QTEST_MAIN would do this, but the file has a main of its own because of the child mode.
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

void TestSecureQSettings::refusedUntilTheKeyringAnswers_data()
{
    QTest::addColumn<CredentialStore::Status>("failure");
    QTest::newRow("the keyring does not answer in time") << CredentialStore::Status::TimedOut;
    QTest::newRow("the keyring refuses") << CredentialStore::Status::Failed;
    // A locked collection answers so: with a list stored, that is no key to draw anew.
    QTest::newRow("the keyring says the key is missing while a list is stored") << CredentialStore::Status::NotFound;
}

// A list read while the keyring could not give the key looked empty to every caller: no
// write built on that view may land, and no key may be drawn in place of the stored one.
// Once the keyring answers, the store reads the list and takes writes again.
void TestSecureQSettings::refusedUntilTheKeyringAnswers()
{
    QFETCH(CredentialStore::Status, failure);
    VELMORIN_REQUIRE_TOOL("secret-tool");
    const QString application = newApplication();
    {
        SecureQSettings store(organisation, application);
        QVERIFY(store.setValue(listKey, serverList));
    }
    // Stored list and key are recorded while the keyring still works, to be compared after the
    // refused calls.
    const QByteArray rawBefore = rawValue(application, listKey);
    const std::optional<QByteArray> keyBefore = keychainEntry(SecureQSettings::keyEntryName);
    QVERIFY(keyBefore);

    testsupport::MessageLog log;
    // In force before the store is made, so this instance has had no chance to get the key.
    CredentialStore::injectFailureForTesting(failure);
    SecureQSettings store(organisation, application);
    // Attached before the keyring recovers, so the signal cannot be missed.
    QSignalSpy readable(&store, &SecureQSettings::encryptedValuesReadable);
    // The results are collected first and checked after the failure is lifted, as a check that
    // fails in between would leave it on for later tests.
    const QVariant unreadable = store.value(listKey, "default");
    // Lets a caller tell a list that cannot be read from one that is not there.
    const bool readableWhileFailing = store.isReadable(listKey);
    const bool written = store.setValue(listKey, QByteArray("[{\"hostName\":\"only-the-new-one\"}]"));
    const bool restored = store.restoreAppConfig(R"({"Servers/serversList": "[]"})");
    const QByteArray backup = store.backupAppConfig();
    CredentialStore::injectFailureForTesting(CredentialStore::Status::Ok);

    QVERIFY(!unreadable.isValid());
    QVERIFY(!readableWhileFailing);
    QVERIFY(!written && !restored && backup.isEmpty());
    QCOMPARE(rawValue(application, listKey), rawBefore);
    // Five calls ran into the missing key, but it is reported just once.
    QCOMPARE(log.messages(QtCriticalMsg).filter("encrypted values are neither read nor written").size(), 1);
    // A message of this kind would mean that the store had tried to put a new key in place of the
    // old one.
    QVERIFY(log.messages(QtCriticalMsg).filter("could not be stored in the keychain").isEmpty());

    // Waiting runs the event loop, in which the store asks the keyring again by itself; the short
    // repeat time set in initTestCase keeps this well within the ten seconds.
    QVERIFY(readable.wait(10000));
    QCOMPARE(store.value(listKey), QVariant(serverList));
    QVERIFY(store.isReadable(listKey));
    QVERIFY(store.setValue(listKey, QByteArray("[]")));
    // The later write used the key that was there from the start, so values encrypted earlier stay
    // readable.
    QCOMPARE(keychainEntry(SecureQSettings::keyEntryName), keyBefore);
    QCOMPARE(SecureQSettings(organisation, application).value(listKey), QVariant(QByteArray("[]")));
}

#include "tst_secureqsettings.moc"
