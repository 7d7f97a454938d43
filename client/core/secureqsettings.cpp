#include "secureqsettings.h"

#include "credentialstore/credentialstore.h"
#include "qblockcipher.h"
#include "registry/userkey.h"

#include <QDataStream>
#include <QIODevice>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QMutex>
#include <QMutexLocker>
#include <QtDebug>

#include <openssl/evp.h>

using qelv::platform::CredentialStore;
using namespace std::chrono_literals;

const QString SecureQSettings::credentialService = QStringLiteral("QELV-Keychain");
const QString SecureQSettings::keyEntryName = QStringLiteral("settingsKeyTag");
const QString SecureQSettings::ivEntryName = QStringLiteral("settingsIvTag");
const QString SecureQSettings::encryptedFlagKey = QStringLiteral("Conf/encrypted");
const QByteArray SecureQSettings::encryptedValueMagic = QByteArrayLiteral("EncData");
const QStringList SecureQSettings::encryptedKeys = {QStringLiteral("Servers/serversList")};
const QStringList SecureQSettings::backupPrefixes = {QStringLiteral("Conf/"), QStringLiteral("Servers/")};
const QStringList SecureQSettings::keychainKeys = {QStringLiteral("peers/device_uid"), QStringLiteral("peers/device_name"),
                                                   QStringLiteral("peers/wg_private_key"),
                                                   QStringLiteral("peers/wg_public_key")};

namespace {

const QString installationUuidKey = QStringLiteral("Conf/installationUuid");

constexpr int secretSize = 32; // drawn size of both the key and the IV
constexpr int cipherKeySize = 32;
constexpr int cipherIvSize = 16; // AES-256-CBC uses the first 16 bytes of the stored IV
constexpr int cipherRounds = 14; // passed through; the cipher derives nothing from it

// Reads wait long enough for the keyring to ask the user to unlock it, but a keyring
// that hangs must not hold the GUI and VPN threads on the store's lock for ever.
constexpr auto readTimeout = 15000ms;
// Writes of an answering keyring finish in milliseconds; a write that takes longer is
// checked by reading it back (key and IV) or reported as not stored.
constexpr auto writeTimeout = 1000ms;

// Two instances that both find no key must not both draw one: the later write would
// replace a key the earlier one may already have encrypted with.
QMutex secretCreationLock;

bool isEncryptedForm(const QVariant &stored)
{
    return stored.typeId() == QMetaType::QByteArray
        && stored.toByteArray().startsWith(SecureQSettings::encryptedValueMagic);
}

bool isBackupKey(const QString &key)
{
    if (key == installationUuidKey)
        return false;
    for (const QString &prefix : SecureQSettings::backupPrefixes) {
        if (key.startsWith(prefix))
            return true;
    }
    return false;
}

} // namespace

SecureQSettings::SecureQSettings(const QString &organization, const QString &application, QObject *parent)
    : QObject(parent)
    , m_settings(organization, application)
{
    QMutexLocker locker(&m_lock);
    // The store holds subscription ids, which are keys to the user's subscriptions.
    if (!registry::restrictToUser(m_settings))
        qWarning().noquote() << "SecureQSettings: the settings store could not be made private to the user:"
                             << m_settings.fileName();
    if (m_settings.value(encryptedFlagKey, false).toBool())
        return;
    if (migrateToEncrypted())
        m_settings.setValue(encryptedFlagKey, true);
}

bool SecureQSettings::migrateToEncrypted()
{
    bool allEncrypted = true;
    const QStringList stored = m_settings.allKeys();
    for (const QString &key : encryptedKeys) {
        if (!stored.contains(key) || isEncryptedForm(m_settings.value(key)))
            continue;
        const QVariant plain = value(key);
        // An unreadable value is left untouched rather than replaced by an invalid one.
        if (!plain.isValid() || !setValue(key, plain)) {
            qWarning().noquote() << "SecureQSettings: could not store" << key
                                 << "encrypted; it stays as it is until the next start";
            allEncrypted = false;
        }
    }
    return allEncrypted;
}

bool SecureQSettings::isKeychainKey(const QString &key)
{
    return keychainKeys.contains(key);
}

QVariant SecureQSettings::value(const QString &key, const QVariant &defaultValue) const
{
    QMutexLocker locker(&m_lock);
    if (const auto cached = m_cache.constFind(key); cached != m_cache.cend())
        return *cached;

    if (isKeychainKey(key)) {
        if (const std::optional<QVariant> secret = readKeychainValue(key))
            return *secret;
    }

    if (!m_settings.contains(key))
        return defaultValue;
    return readNativeValue(key);
}

std::optional<QVariant> SecureQSettings::readKeychainValue(const QString &key) const
{
    const SecTag entry = getSecTag(key);
    if (entry.ok) {
        const QJsonDocument document = QJsonDocument::fromJson(entry.data);
        if (document.isObject()) {
            const QVariant candidate = document.object().value("v").toVariant();
            if (candidate.isValid() && !candidate.toString().isEmpty()) {
                m_cache.insert(key, candidate);
                if (m_settings.contains(key))
                    m_settings.remove(key);
                return candidate;
            }
        }
    }

    if (!m_settings.contains(key))
        return std::nullopt;
    const QVariant plain = m_settings.value(key);
    if (!plain.isValid() || plain.toString().isEmpty())
        return std::nullopt;

    m_cache.insert(key, plain);
    // A failed read may hide an entry that holds another value: only a store that
    // answered receives the plain copy, and the copy goes only once the store has it.
    if ((entry.ok || entry.notFound) && setKeychainValue(key, plain))
        m_settings.remove(key);
    return plain;
}

QVariant SecureQSettings::readNativeValue(const QString &key) const
{
    const QVariant stored = m_settings.value(key);
    QVariant result;
    if (!stored.isValid()) {
        qWarning() << "SecureQSettings::value invalid QVariant value";
    } else if (isEncryptedForm(stored)) {
        if (!encryptionAvailable()) {
            // Not cached: the credential store may answer on a later read. Until then
            // every holder of this value has seen it empty, so no write may replace it.
            m_unreadable.insert(key);
            qCritical().noquote() << "SecureQSettings::value" << key
                                  << "is stored encrypted, but the settings key or IV is not available";
            return {};
        }
        const QByteArray plain = decryptText(stored.toByteArray().mid(encryptedValueMagic.size()));
        QDataStream stream(plain);
        stream >> result;
        if (stream.status() != QDataStream::Ok || !result.isValid()) {
            qWarning() << "SecureQSettings::value settings decryption failed";
            result = QVariant();
        }
    } else {
        result = stored;
    }
    m_cache.insert(key, result);
    return result;
}

bool SecureQSettings::setValue(const QString &key, const QVariant &value)
{
    QMutexLocker locker(&m_lock);
    if (isKeychainKey(key)) {
        // A secret the credential store did not take is gone after a restart: the session
        // must not go on using it as if it were kept. The next read asks the store again.
        const bool stored = setKeychainValue(key, value);
        if (stored)
            m_cache.insert(key, value);
        else
            m_cache.remove(key);
        return stored;
    }

    if (encryptedKeys.contains(key)) {
        if (m_unreadable.contains(key)) {
            // A caller that saw the stored value as empty would replace it with what it
            // built on that empty view, and the stored servers would be lost for good.
            qCritical().noquote() << "SecureQSettings::setValue" << key
                                  << "could not be read in this session; the stored value is kept";
            return false;
        }
        if (!encryptionAvailable()) {
            qCritical() << "SecureQSettings::setValue Encryption required, but key is empty";
            return false;
        }
        QByteArray serialised;
        {
            QDataStream stream(&serialised, QIODevice::WriteOnly);
            stream << value;
        }
        const QByteArray ciphertext = encryptText(serialised);
        if (ciphertext.isEmpty())
            return false;
        m_settings.setValue(key, encryptedValueMagic + ciphertext);
        m_cache.insert(key, value);
        return true;
    }

    m_settings.setValue(key, value);
    m_cache.insert(key, value);
    return true;
}

void SecureQSettings::remove(const QString &key)
{
    QMutexLocker locker(&m_lock);
    m_settings.remove(key);
    m_cache.remove(key);
}

void SecureQSettings::sync()
{
    QMutexLocker locker(&m_lock);
    m_settings.sync();
}

void SecureQSettings::clearSettings()
{
    QMutexLocker locker(&m_lock);
    m_settings.clear();
    m_cache.clear();
    m_unreadable.clear();
}

QByteArray SecureQSettings::backupAppConfig() const
{
    QMutexLocker locker(&m_lock);
    QJsonObject backup;
    const QStringList keys = m_settings.allKeys();
    for (const QString &key : keys) {
        if (!isBackupKey(key))
            continue;
        const QVariant stored = value(key);
        // An encrypted value that cannot be read would go into the backup as null, and
        // restoring that would wipe the stored list: no backup rather than a wrong one.
        if (!stored.isValid() && (encryptedKeys.contains(key) || isEncryptedForm(m_settings.value(key)))) {
            qCritical().noquote() << "SecureQSettings::backupAppConfig" << key
                                  << "could not be read; no backup is made";
            return {};
        }
        backup.insert(key, QJsonValue::fromVariant(stored));
    }
    return QJsonDocument(backup).toJson(QJsonDocument::Indented);
}

bool SecureQSettings::restoreAppConfig(const QByteArray &json)
{
    QMutexLocker locker(&m_lock);
    const QJsonObject document = QJsonDocument::fromJson(json).object();
    if (document.isEmpty())
        return false;

    // Only what a backup itself holds: a crafted document must not reach the peer
    // secrets in the credential store or any key outside the backup families.
    QList<std::pair<QString, QVariant>> accepted;
    bool needsEncryption = false;
    for (auto member = document.constBegin(); member != document.constEnd(); ++member) {
        if (!isBackupKey(member.key())) {
            if (member.key() != installationUuidKey)
                qWarning().noquote() << "SecureQSettings::restoreAppConfig ignores" << member.key();
            continue;
        }
        const bool encrypted = encryptedKeys.contains(member.key());
        const QVariant restored = member.value().toVariant();
        // Stored encrypted, a null would replace the server list with nothing readable.
        if (encrypted && (!restored.isValid() || restored.isNull())) {
            qCritical().noquote() << "SecureQSettings::restoreAppConfig" << member.key()
                                  << "has no value in the backup; nothing is restored";
            return false;
        }
        accepted.append({member.key(), restored});
        needsEncryption = needsEncryption || encrypted;
    }
    if (accepted.isEmpty()) {
        qWarning() << "SecureQSettings::restoreAppConfig the document holds no settings to restore";
        return false;
    }

    // Refuse before writing anything, so a restore never leaves half a backup behind
    // because the server list could not be encrypted.
    if (needsEncryption && !encryptionAvailable()) {
        qCritical() << "SecureQSettings::restoreAppConfig Encryption required, but key is empty";
        return false;
    }

    // A restore replaces the stored values on purpose, whatever this session could read.
    if (needsEncryption)
        m_unreadable.clear();
    bool allStored = true;
    for (const auto &[key, value] : std::as_const(accepted))
        allStored = setValue(key, value) && allStored;
    return allStored;
}

bool SecureQSettings::encryptionAvailable() const
{
    return !getEncKey().isEmpty() && !getEncIv().isEmpty();
}

QByteArray SecureQSettings::getEncKey() const
{
    return loadOrCreateSecret(m_key, keyEntryName, "SecureQSettings::getEncKey", "key");
}

QByteArray SecureQSettings::getEncIv() const
{
    return loadOrCreateSecret(m_iv, ivEntryName, "SecureQSettings::getEncIv", "IV");
}

QByteArray SecureQSettings::loadOrCreateSecret(QByteArray &member, const QString &entry, const char *function,
                                               const char *what) const
{
    if (!member.isEmpty())
        return member;

    QMutexLocker creation(&secretCreationLock);
    const SecTag stored = getSecTag(entry);
    if (!stored.ok && !stored.notFound) {
        // Drawing a new one here would overwrite a stored secret the store could not
        // give us this time, and every value encrypted with it would be lost for good.
        qCritical().noquote() << function << "Unable to read" << what
                              << "from keychain; nothing is encrypted or decrypted until it can be read";
        return {};
    }
    member = stored.data;
    if (!member.isEmpty())
        return member;

    const QByteArray drawn = QSimpleCrypto::QBlockCipher::generatePrivateSalt(secretSize);
    setSecTag(entry, drawn);
    const SecTag readBack = getSecTag(entry);
    member = readBack.data;
    if (member != drawn) {
        qCritical().noquote() << function << QStringLiteral("Unable to store %1 in keychain").arg(QLatin1String(what))
                              << drawn.size() << member.size();
        return {};
    }
    return member;
}

QByteArray SecureQSettings::encryptText(const QByteArray &value) const
{
    const QByteArray iv = getEncIv();
    const QByteArray key = getEncKey();
    if (key.size() < cipherKeySize || iv.size() < cipherIvSize) {
        qCritical() << "error when encrypting the settings value: key or IV too short" << key.size() << iv.size();
        return {};
    }
    try {
        QSimpleCrypto::QBlockCipher cipher;
        return cipher.encryptAesBlockCipher(value, key, iv, {}, {}, cipherRounds, EVP_aes_256_cbc(), EVP_sha512());
    } catch (...) {
        qCritical() << "error when encrypting the settings value";
        return {};
    }
}

QByteArray SecureQSettings::decryptText(const QByteArray &ciphertext) const
{
    const QByteArray iv = getEncIv();
    const QByteArray key = getEncKey();
    if (key.size() < cipherKeySize || iv.size() < cipherIvSize) {
        qCritical() << "error when decrypting the settings value: key or IV too short" << key.size() << iv.size();
        return {};
    }
    try {
        QSimpleCrypto::QBlockCipher cipher;
        return cipher.decryptAesBlockCipher(ciphertext, key, iv, {}, {}, cipherRounds, EVP_aes_256_cbc(), EVP_sha512());
    } catch (...) {
        qCritical() << "error when decrypting the settings value";
        return {};
    }
}

SecureQSettings::SecTag SecureQSettings::getSecTag(const QString &tag) const
{
    const CredentialStore::Result result = CredentialStore(credentialService).read(tag, readTimeout);
    SecTag entry;
    entry.ok = result.ok();
    entry.notFound = result.status == CredentialStore::Status::NotFound;
    if (entry.ok)
        entry.data = result.data;
    else if (entry.notFound)
        qDebug().noquote() << "SecureQSettings::getSecTag no entry" << tag;
    else
        qCritical().noquote() << "SecureQSettings::getSecTag Error:" << result.errorText << QStringLiteral("(%1)").arg(tag);
    return entry;
}

bool SecureQSettings::setSecTag(const QString &tag, const QByteArray &data) const
{
    const CredentialStore::Result result = CredentialStore(credentialService).write(tag, data, writeTimeout);
    if (!result.ok())
        qCritical().noquote() << "SecureQSettings::setSecTag Error:" << result.errorText << QStringLiteral("(%1)").arg(tag);
    return result.ok();
}

bool SecureQSettings::setKeychainValue(const QString &key, const QVariant &value) const
{
    const QJsonObject wrapped{{QStringLiteral("v"), QJsonValue::fromVariant(value)}};
    return setSecTag(key, QJsonDocument(wrapped).toJson(QJsonDocument::Compact));
}
