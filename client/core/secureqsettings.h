#pragma once

// The settings store under the typed settings facade: one native QSettings store with
// an in-memory cache, one recursive lock shared by the GUI and VPN worker threads, the
// server list encrypted under a key and IV kept in the credential store, the peer
// identity secrets kept in the credential store itself, and the settings backup.
//
// A stored value is never lost to a failure: while the key and IV cannot be had (a
// locked or silent keyring, or entries it says are missing while encrypted values are
// stored) encrypted values are neither read nor written and the store keeps asking in the
// background; a value that cannot be decrypted, or that its readers cannot use, is
// never replaced by a write; and a write the settings file did not take is undone in
// memory too and reported.

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class QSettings;

namespace qelv::platform {
class CredentialStore;
}

class SecureQSettings : public QObject
{
    Q_OBJECT

public:
    // Opens the native store of the organisation and application and rewrites a plain
    // server list from an older store in its encrypted form.
    SecureQSettings(const QString &organization, const QString &application, QObject *parent = nullptr);
    ~SecureQSettings() override;

    // A key that exists is never answered with the caller's default, even when its
    // stored value cannot be read (then the result is an invalid QVariant).
    QVariant value(const QString &key, const QVariant &defaultValue = QVariant()) const;

    // Returns whether the value was stored. Refused (false, nothing stored or cached):
    // an encrypted key while the key and IV cannot be had or the value cannot be
    // encrypted; a key whose stored value cannot be read (see isReadable); a write the
    // settings file did not take. A peer secret returns whether the credential store
    // took it, and is cached only then.
    bool setValue(const QString &key, const QVariant &value);

    // Reads the value, changes it and stores the result as one step under the store's
    // lock, so that writers on other threads cannot slip in between (an entry appended by
    // one of them would be lost). Refused like setValue.
    bool updateValue(const QString &key, const std::function<QVariant(const QVariant &stored)> &change);

    // Removes the key from the native store and the cache; the credential store is
    // never changed by it. Refused like setValue.
    bool remove(const QString &key);
    void sync();
    // Clears the native store and drops the cache; credential-store entries and the
    // loaded key and IV stay. A stored value that cannot be read is first kept in a
    // copy beside the settings file that only the user can read; false, with nothing
    // cleared, when that copy or the clearing could not be written.
    bool clearSettings();

    // Indented JSON object of every stored "Conf/" and "Servers/" key (decrypted),
    // except "Conf/installationUuid" and "Conf/pendingFeedback". It holds the server list
    // in the clear: whoever writes it to a file must make that file readable by the user
    // only. Empty when a stored encrypted value cannot be read: a backup without it would
    // wipe it on restore.
    QByteArray backupAppConfig() const;
    // Writes the members of a backup document back. Only the keys a backup itself
    // holds are taken; anything else in the document is ignored. False, with nothing
    // changed, for bytes that are not a JSON object with members, for a document with
    // no key a backup holds, for a null server list, or when the server list cannot be
    // stored encrypted; false also when a later write fails. A stored value it replaces
    // that cannot be read is first kept in a copy, as by clearSettings.
    bool restoreAppConfig(const QByteArray &json);

    // What the readers of a key can use. A stored value that fails the check reads as
    // invalid and counts as unreadable.
    using ReadCheck = std::function<bool(const QVariant &stored)>;
    void setReadCheck(const QString &key, ReadCheck check);

    // False when the key holds a value this session cannot read: the key and IV cannot
    // be had (yet), it does not decrypt, or it fails its read check. True for a key that
    // is not stored.
    bool isReadable(const QString &key) const;

    // Whether setValue would take the value as far as can be known before writing: false
    // while the key and IV cannot be had (encrypted keys) or the stored value cannot be
    // read. A write the settings file does not take still fails.
    bool canStore(const QString &key) const;

    // The owner's writes that it holds back and writes later (the server list after a
    // burst of edits): flush writes them now. It is called before the stored values are
    // taken or replaced as a whole (backup, restore, clear, sync), before another store
    // on the same settings opens them, and never again once set to null.
    void setHeldWritesFlush(std::function<void()> flush);

    // The peer identity secrets, kept in the credential store instead of the file.
    static bool isKeychainKey(const QString &key);

    // Test hook: the time one keyring read is waited for (15 s) and the first pause
    // before the store asks again for a key it could not have (1 s, doubled after every
    // answer without it, at most one minute).
    static void setKeyringTimingForTesting(std::chrono::milliseconds readLimit,
                                           std::chrono::milliseconds firstRetry);

    // Names that are part of the stored format.
    static const QString credentialService;    // "QELV-Keychain"
    static const QString keyEntryName;         // "settingsKeyTag"
    static const QString ivEntryName;          // "settingsIvTag"
    static const QString encryptedFlagKey;     // "Conf/encrypted"
    static const QByteArray encryptedValueMagic; // "EncData"
    static const QStringList encryptedKeys;    // {"Servers/serversList"}
    static const QStringList backupPrefixes;   // {"Conf/", "Servers/"}
    static const QStringList keychainKeys;     // the four "peers/" secrets

signals:
    // The key and IV could be had again after they could not: the encrypted values have
    // been read, and they are written again. Emitted in the store's own thread.
    void encryptedValuesReadable();

private:
    enum class Secrets {
        NotLoaded,   // not asked for yet
        Loaded,      // key and IV in memory
        Unavailable, // the keyring could not give them; asked for again in the background
    };

    // Key and IV: loaded once from the credential store. Drawn and stored only when the
    // store reports that the entry does not exist and no encrypted value is stored.
    QByteArray getEncKey() const;
    QByteArray getEncIv() const;
    bool loadOrCreateSecret(QByteArray &member, const QString &entry, const char *function, const char *what,
                            bool mayCreate, QString *problem) const;
    bool encryptionAvailable() const;
    void loadSecrets() const;
    void scheduleAsking() const;
    void askForSecrets(quint64 attempt);
    void secretsAnswered(quint64 attempt, const QByteArray &key, const QByteArray &iv, bool notFound);

    QByteArray encryptText(const QByteArray &value) const;
    QByteArray decryptText(const QByteArray &ciphertext) const;

    struct SecTag
    {
        bool ok = false;       // the read finished without an error
        bool notFound = false; // the store answered that the entry does not exist
        QByteArray data;
    };
    SecTag getSecTag(const QString &tag) const;
    bool setSecTag(const QString &tag, const QByteArray &data) const;
    bool setKeychainValue(const QString &key, const QVariant &value) const;

    // A value in the encrypted form: "EncData" followed by the ciphertext.
    static bool isEncryptedForm(const QVariant &stored);
    std::optional<QVariant> readKeychainValue(const QString &key) const;
    QVariant readNativeValue(const QString &key) const;
    void markUnreadable(const QString &key, const char *why) const;
    bool holdsEncryptedValue() const;
    bool isUnreadableNow(const QString &key) const;
    bool mayReplace(const QString &key, const char *operation) const;
    bool keepUnreadableCopies(const QStringList &keys) const;
    bool writeNative(const QStringList &keys, const std::function<void(QSettings &)> &change) const;
    void reopenNative() const;
    bool migrateToEncrypted();

    void flushHeldWrites() const;
    static void flushOtherStores(const QString &organization, const QString &application);

    struct Relay;

    const QString m_organization;
    const QString m_application;
    // A standard mutex: the thread sanitizer sees it, which it cannot see of a QRecursiveMutex.
    mutable std::recursive_mutex m_lock;
    mutable std::unique_ptr<QSettings> m_settings;
    // Set after a write the file did not take: QSettings keeps an error status once it
    // has one, so the next write starts on a fresh instance.
    mutable bool m_reopenNative = false;
    mutable QHash<QString, QVariant> m_cache;
    QHash<QString, ReadCheck> m_readChecks;
    // Keys whose stored value could not be decrypted or failed its read check.
    mutable QSet<QString> m_unreadable;
    mutable QByteArray m_key;
    mutable QByteArray m_iv;
    mutable Secrets m_secrets = Secrets::NotLoaded;
    mutable bool m_asking = false;      // a request for the key and IV is scheduled or waits
    mutable quint64 m_askAttempt = 0;   // answers of older requests are dropped
    mutable std::chrono::milliseconds m_retryPause{0};
    std::shared_ptr<Relay> m_relay;
    std::function<void()> m_heldWritesFlush; // guarded by the stores' registry lock
};
