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
#include <QSettings>
#include <QThread>
#include <QTimer>
#include <QtDebug>

#include <openssl/evp.h>

#include <atomic>
#include <mutex>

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

constexpr int secretSize = 32; // drawn size of both the key and the IV
constexpr int cipherKeySize = 32;
constexpr int cipherIvSize = 16; // AES-256-CBC uses the first 16 bytes of the stored IV
constexpr int cipherRounds = 14; // passed through; the cipher derives nothing from it

// Reads wait long enough for the keyring to ask the user to unlock it, but a keyring
// that hangs must not hold the GUI and VPN threads on the store's lock for ever; its
// late answer is still taken by the store's asking in the background.
std::atomic<std::chrono::milliseconds> readTimeout{15000ms};
// Writes of an answering keyring finish in milliseconds; a write that takes longer is
// checked by reading it back (key and IV) or reported as not stored.
constexpr auto writeTimeout = 1000ms;
// Asking again for a key the keyring could not give: one request at a time, and each
// answer without it doubles the pause, so a locked keyring is asked seldom.
std::atomic<std::chrono::milliseconds> firstRetryPause{1000ms};
constexpr auto maxRetryPause = 60000ms;

// Two instances that both find no key must not both draw one: the later write would
// replace a key the earlier one may already have encrypted with.
QMutex secretCreationLock;

// The stores of this process, so that one opening the settings finds in the file what the
// others hold back. Calls of the flushes happen under the lock, so that a store that
// clears its flush (its owner going away) waits for one that is running.
std::recursive_mutex storesLock;
QList<SecureQSettings *> &liveStores()
{
    static QList<SecureQSettings *> stores;
    return stores;
}

} // namespace

bool SecureQSettings::isEncryptedForm(const QVariant &stored)
{
    return stored.typeId() == QMetaType::QByteArray && stored.toByteArray().startsWith(encryptedValueMagic);
}

// Hands the keyring's answers, which arrive in the credential store's thread, to the
// store's own thread, and to nothing once the store is gone.
struct SecureQSettings::Relay
{
    QMutex mutex;
    SecureQSettings *store = nullptr;

    void post(std::function<void(SecureQSettings *)> work)
    {
        QMutexLocker locker(&mutex);
        if (store)
            QMetaObject::invokeMethod(store, [target = store, work = std::move(work)] { work(target); },
                                      Qt::QueuedConnection);
    }
};

SecureQSettings::SecureQSettings(const QString &organization, const QString &application, QObject *parent)
    : QObject(parent)
    , m_organization(organization)
    , m_application(application)
    , m_retryPause(firstRetryPause.load())
    , m_relay(std::make_shared<Relay>())
{
    m_relay->store = this;
    flushOtherStores(organization, application);
    {
        QMutexLocker stores(&storesLock);
        liveStores().append(this);
    }
    QMutexLocker locker(&m_lock);
    m_settings = registry::openUserKey(organization, application);
    // The store holds subscription ids, which are keys to the user's subscriptions.
    if (!registry::restrictToUser(*m_settings))
        qWarning().noquote() << "SecureQSettings: the settings store could not be made private to the user:"
                             << m_settings->fileName();
    if (m_settings->value(encryptedFlagKey, false).toBool())
        return;
    if (migrateToEncrypted())
        writeNative({encryptedFlagKey}, [](QSettings &native) { native.setValue(encryptedFlagKey, true); });
}

SecureQSettings::~SecureQSettings()
{
    {
        QMutexLocker stores(&storesLock);
        liveStores().removeOne(this);
    }
    QMutexLocker locker(&m_relay->mutex);
    m_relay->store = nullptr;
}

void SecureQSettings::setHeldWritesFlush(std::function<void()> flush)
{
    QMutexLocker stores(&storesLock);
    m_heldWritesFlush = std::move(flush);
}

void SecureQSettings::flushHeldWrites() const
{
    QMutexLocker stores(&storesLock);
    if (m_heldWritesFlush)
        m_heldWritesFlush();
}

void SecureQSettings::flushOtherStores(const QString &organization, const QString &application)
{
    QMutexLocker stores(&storesLock);
    for (SecureQSettings *store : std::as_const(liveStores())) {
        if (store->m_heldWritesFlush && store->m_organization == organization && store->m_application == application)
            store->m_heldWritesFlush();
    }
}

void SecureQSettings::setKeyringTimingForTesting(std::chrono::milliseconds readLimit,
                                                 std::chrono::milliseconds firstRetry)
{
    readTimeout.store(readLimit);
    firstRetryPause.store(firstRetry);
}

bool SecureQSettings::migrateToEncrypted()
{
    bool allEncrypted = true;
    const QStringList stored = m_settings->allKeys();
    for (const QString &key : encryptedKeys) {
        if (!stored.contains(key) || isEncryptedForm(m_settings->value(key)))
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

bool SecureQSettings::canStore(const QString &key) const
{
    QMutexLocker locker(&m_lock);
    if (isKeychainKey(key))
        return true;
    if (encryptedKeys.contains(key) && !encryptionAvailable())
        return false;
    return isReadable(key);
}

bool SecureQSettings::isKeychainKey(const QString &key)
{
    return keychainKeys.contains(key);
}

void SecureQSettings::setReadCheck(const QString &key, ReadCheck check)
{
    QMutexLocker locker(&m_lock);
    m_readChecks.insert(key, std::move(check));
    // A value read before the check came (by the migration) is checked now.
    if (m_cache.contains(key)) {
        m_cache.remove(key);
        readNativeValue(key);
    }
}

bool SecureQSettings::isReadable(const QString &key) const
{
    QMutexLocker locker(&m_lock);
    value(key);
    return !isUnreadableNow(key);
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

    if (!m_settings->contains(key))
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
                if (m_settings->contains(key))
                    writeNative({key}, [&key](QSettings &native) { native.remove(key); });
                return candidate;
            }
        }
    }

    if (!m_settings->contains(key))
        return std::nullopt;
    const QVariant plain = m_settings->value(key);
    if (!plain.isValid() || plain.toString().isEmpty())
        return std::nullopt;

    m_cache.insert(key, plain);
    // A failed read may hide an entry that holds another value: only a store that
    // answered receives the plain copy, and the copy goes only once the store has it.
    if ((entry.ok || entry.notFound) && setKeychainValue(key, plain))
        writeNative({key}, [&key](QSettings &native) { native.remove(key); });
    return plain;
}

QVariant SecureQSettings::readNativeValue(const QString &key) const
{
    const QVariant stored = m_settings->value(key);
    QVariant result;
    if (!stored.isValid()) {
        qWarning() << "SecureQSettings::value invalid QVariant value";
    } else if (isEncryptedForm(stored)) {
        // Not cached while the key and IV cannot be had: the store asks again, and reads
        // it once they come. Until then every holder of it has seen it empty, so no
        // write may replace it (isUnreadableNow).
        if (!encryptionAvailable())
            return {};
        // The ciphertext is read in place: the list is large, and every copy of it counts.
        const QByteArray raw = stored.toByteArray();
        const QByteArray plain = decryptText(QByteArray::fromRawData(raw.constData() + encryptedValueMagic.size(),
                                                                     raw.size() - encryptedValueMagic.size()));
        QDataStream stream(plain);
        stream >> result;
        if (plain.isEmpty() || stream.status() != QDataStream::Ok || !result.isValid()) {
            qWarning() << "SecureQSettings::value settings decryption failed";
            result = QVariant();
            markUnreadable(key, "cannot be decrypted");
        }
    } else {
        result = stored;
    }
    if (result.isValid()) {
        const auto check = m_readChecks.constFind(key);
        if (check != m_readChecks.cend() && !(*check)(result)) {
            result = QVariant();
            markUnreadable(key, "does not hold what its readers expect");
        }
    } else if (m_readChecks.contains(key)) {
        markUnreadable(key, "holds no valid value");
    }
    m_cache.insert(key, result);
    return result;
}

void SecureQSettings::markUnreadable(const QString &key, const char *why) const
{
    if (m_unreadable.contains(key))
        return;
    m_unreadable.insert(key);
    qCritical().noquote() << "SecureQSettings:" << key << why
                          << "- it reads as invalid, is kept as it is and is not replaced until the settings "
                             "are cleared or restored";
}

bool SecureQSettings::holdsEncryptedValue() const
{
    const QStringList keys = m_settings->allKeys();
    return std::any_of(keys.cbegin(), keys.cend(),
                       [this](const QString &key) { return isEncryptedForm(m_settings->value(key)); });
}

bool SecureQSettings::isUnreadableNow(const QString &key) const
{
    if (m_unreadable.contains(key))
        return true;
    return m_secrets == Secrets::Unavailable && isEncryptedForm(m_settings->value(key));
}

// A caller that saw a stored value as empty (it could not be read) would replace it with
// what it built on that empty view, and the value would be lost for good.
bool SecureQSettings::mayReplace(const QString &key, const char *operation) const
{
    // A value this session has not read yet is read first: one that cannot be read is kept.
    if (!m_cache.contains(key) && (m_readChecks.contains(key) || isEncryptedForm(m_settings->value(key)))
        && m_settings->contains(key))
        readNativeValue(key);
    if (!isUnreadableNow(key))
        return true;
    qCritical().noquote() << "SecureQSettings::" + QLatin1String(operation) << key
                          << "could not be read in this session; the stored value is kept";
    return false;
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
        if (!encryptionAvailable()) {
            qCritical() << "SecureQSettings::setValue Encryption required, but key is empty";
            return false;
        }
        if (!mayReplace(key, "setValue"))
            return false;
        QByteArray stored;
        {
            QByteArray serialised;
            {
                QDataStream stream(&serialised, QIODevice::WriteOnly);
                stream << value;
            }
            const QByteArray ciphertext = encryptText(serialised);
            if (ciphertext.isEmpty())
                return false;
            // Built in place: the list is large, and every copy of it counts.
            serialised.clear();
            stored.reserve(encryptedValueMagic.size() + ciphertext.size());
            stored.append(encryptedValueMagic).append(ciphertext);
        }
        if (!writeNative({key}, [&](QSettings &native) { native.setValue(key, stored); }))
            return false;
        m_cache.insert(key, value);
        return true;
    }

    if (!mayReplace(key, "setValue"))
        return false;
    if (!writeNative({key}, [&](QSettings &native) { native.setValue(key, value); }))
        return false;
    m_cache.insert(key, value);
    return true;
}

bool SecureQSettings::updateValue(const QString &key, const std::function<QVariant(const QVariant &stored)> &change)
{
    QMutexLocker locker(&m_lock);
    return setValue(key, change(value(key)));
}

bool SecureQSettings::remove(const QString &key)
{
    QMutexLocker locker(&m_lock);
    if (!m_settings->contains(key)) {
        m_cache.remove(key);
        return true;
    }
    if (!mayReplace(key, "remove"))
        return false;
    if (!writeNative({key}, [&key](QSettings &native) { native.remove(key); }))
        return false;
    m_cache.remove(key);
    return true;
}

void SecureQSettings::sync()
{
    flushHeldWrites();
    QMutexLocker locker(&m_lock);
    m_settings->sync();
}

// Every change is written to the file at once. A change the file did not take (a
// read-only folder or mount, a full disk) is undone in memory too, so what this store
// shows is what the file holds, and no later sync writes it behind the caller's back.
bool SecureQSettings::writeNative(const QStringList &keys, const std::function<void(QSettings &)> &change) const
{
    if (m_reopenNative || m_settings->status() != QSettings::NoError)
        reopenNative();
    if (m_settings->status() == QSettings::AccessError) {
        qCritical().noquote() << "SecureQSettings: the settings file" << m_settings->fileName()
                              << "still cannot be written; nothing is changed";
        return false;
    }
    // A file that did not parse keeps that status for this instance: whether the write
    // landed shows in a fresh instance, which finds the file rewritten whole.
    const bool malformedBefore = m_settings->status() == QSettings::FormatError;

    QHash<QString, QVariant> before;
    for (const QString &key : keys) {
        if (m_settings->contains(key))
            before.insert(key, m_settings->value(key));
    }
    change(*m_settings);
    m_settings->sync();
    QSettings::Status status = m_settings->status();
    bool reopened = false;
    if (malformedBefore && status == QSettings::FormatError) {
        reopenNative();
        reopened = true;
        status = m_settings->status();
    }
    if (status == QSettings::NoError)
        return true;

    qCritical().noquote() << "SecureQSettings: the settings file" << m_settings->fileName()
                          << "did not take the change of" << keys.size() << (keys.size() == 1 ? keys.first() : "keys")
                          << "(status" << int(status) << "); the stored values stay as they were";
    if (!reopened) {
        for (const QString &key : keys) {
            if (const auto old = before.constFind(key); old != before.cend())
                m_settings->setValue(key, *old);
            else
                m_settings->remove(key);
        }
    }
    m_reopenNative = true;
    return false;
}

void SecureQSettings::reopenNative() const
{
    // The old instance goes first: its last write holds only values the file already has,
    // and the new one then starts from the file.
    m_settings.reset();
    m_settings = registry::openUserKey(m_organization, m_application);
    // Made on whichever thread writes; it belongs with the store, as the first one does.
    if (QThread::currentThread() != thread())
        m_settings->moveToThread(thread());
    m_reopenNative = false;
}

bool SecureQSettings::encryptionAvailable() const
{
    if (m_secrets == Secrets::NotLoaded)
        loadSecrets();
    return m_secrets == Secrets::Loaded;
}

void SecureQSettings::loadSecrets() const
{
    QMutexLocker creation(&secretCreationLock);
    // A keyring whose collection is locked answers "not found": while encrypted values
    // are stored, a missing key is one that cannot be read now, never one to draw anew.
    const bool mayCreate = !holdsEncryptedValue();
    QString problem;
    if (loadOrCreateSecret(m_key, keyEntryName, "SecureQSettings::getEncKey", "key", mayCreate, &problem)
        && loadOrCreateSecret(m_iv, ivEntryName, "SecureQSettings::getEncIv", "IV", mayCreate, &problem)) {
        m_secrets = Secrets::Loaded;
        return;
    }
    m_key.clear();
    m_iv.clear();
    m_secrets = Secrets::Unavailable;
    qCritical().noquote() << problem
                          << "- encrypted values are neither read nor written until it can be read, and it is asked "
                             "for again";
    scheduleAsking();
}

QByteArray SecureQSettings::getEncKey() const
{
    return encryptionAvailable() ? m_key : QByteArray();
}

QByteArray SecureQSettings::getEncIv() const
{
    return encryptionAvailable() ? m_iv : QByteArray();
}

bool SecureQSettings::loadOrCreateSecret(QByteArray &member, const QString &entry, const char *function,
                                         const char *what, bool mayCreate, QString *problem) const
{
    const SecTag stored = getSecTag(entry);
    if (stored.ok && !stored.data.isEmpty()) {
        member = stored.data;
        return true;
    }
    if (!stored.ok && !stored.notFound) {
        // Drawing a new one here would overwrite a stored secret the store could not
        // give us this time, and every value encrypted with it would be lost for good.
        *problem = QStringLiteral("%1 Unable to read %2 from keychain").arg(QLatin1String(function), QLatin1String(what));
        return false;
    }
    if (!mayCreate) {
        *problem = QStringLiteral("%1 the keychain has no %2, but encrypted values are stored")
                       .arg(QLatin1String(function), QLatin1String(what));
        return false;
    }

    const QByteArray drawn = QSimpleCrypto::QBlockCipher::generatePrivateSalt(secretSize);
    setSecTag(entry, drawn);
    const SecTag readBack = getSecTag(entry);
    if (readBack.data != drawn) {
        qCritical().noquote() << function << QStringLiteral("Unable to store %1 in keychain").arg(QLatin1String(what))
                              << drawn.size() << readBack.data.size();
        *problem = QStringLiteral("%1 the %2 could not be stored in the keychain")
                       .arg(QLatin1String(function), QLatin1String(what));
        return false;
    }
    member = drawn;
    return true;
}

// Asks for the key and IV again in the store's own thread, without holding any caller:
// the request waits in the credential store's thread, behind one that has not answered
// yet, so a late answer is taken as soon as it comes.
void SecureQSettings::scheduleAsking() const
{
    if (m_asking)
        return;
    m_asking = true;
    const quint64 attempt = ++m_askAttempt;
    const std::chrono::milliseconds pause = m_retryPause;
    auto *self = const_cast<SecureQSettings *>(this);
    QMetaObject::invokeMethod(
        self, [self, attempt, pause] { QTimer::singleShot(pause, self, [self, attempt] { self->askForSecrets(attempt); }); },
        Qt::QueuedConnection);
}

void SecureQSettings::askForSecrets(quint64 attempt)
{
    {
        QMutexLocker locker(&m_lock);
        if (attempt != m_askAttempt || m_secrets != Secrets::Unavailable)
            return;
    }
    const std::shared_ptr<Relay> relay = m_relay;
    const CredentialStore store(credentialService);
    store.readLater(keyEntryName, [relay, attempt](const CredentialStore::Result &key) {
        if (!key.ok() || key.data.isEmpty()) {
            const bool notFound = key.ok() || key.status == CredentialStore::Status::NotFound;
            relay->post([attempt, notFound](SecureQSettings *s) { s->secretsAnswered(attempt, {}, {}, notFound); });
            return;
        }
        CredentialStore(credentialService).readLater(ivEntryName, [relay, attempt, keyData = key.data](const CredentialStore::Result &iv) {
            const bool notFound = iv.status == CredentialStore::Status::NotFound || (iv.ok() && iv.data.isEmpty());
            const QByteArray ivData = iv.ok() ? iv.data : QByteArray();
            relay->post([attempt, keyData, ivData, notFound](SecureQSettings *s) {
                s->secretsAnswered(attempt, keyData, ivData, notFound);
            });
        });
    });
}

void SecureQSettings::secretsAnswered(quint64 attempt, const QByteArray &key, const QByteArray &iv, bool notFound)
{
    QMutexLocker locker(&m_lock);
    if (attempt != m_askAttempt || m_secrets != Secrets::Unavailable)
        return;
    m_asking = false;

    if (!key.isEmpty() && !iv.isEmpty()) {
        m_key = key;
        m_iv = iv;
        m_secrets = Secrets::Loaded;
        m_retryPause = firstRetryPause.load();
        // Read now, so that the holders reloading on the signal find the values at hand
        // and a value that still does not decrypt is known as unreadable.
        const QStringList keys = m_settings->allKeys();
        for (const QString &stored : keys) {
            if (isEncryptedForm(m_settings->value(stored)) && !m_cache.contains(stored))
                readNativeValue(stored);
        }
        qInfo() << "SecureQSettings: the settings key and IV could be read; encrypted values are read and written again";
        locker.unlock();
        emit encryptedValuesReadable();
        return;
    }

    if (notFound && !holdsEncryptedValue()) {
        // Nothing encrypted is stored any more (cleared elsewhere): the next use may draw.
        m_secrets = Secrets::NotLoaded;
        return;
    }
    m_retryPause = std::min(m_retryPause * 2, std::chrono::milliseconds(maxRetryPause));
    scheduleAsking();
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
    const CredentialStore::Result result = CredentialStore(credentialService).read(tag, readTimeout.load());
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
