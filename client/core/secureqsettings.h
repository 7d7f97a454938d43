#pragma once

// The settings store under the typed settings facade: one native QSettings store with
// an in-memory cache, one recursive lock shared by the GUI and VPN worker threads, the
// server list encrypted under a key and IV kept in the credential store, the peer
// identity secrets kept in the credential store itself, and the settings backup.

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QRecursiveMutex>
#include <QSet>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <optional>

class SecureQSettings : public QObject
{
    Q_OBJECT

public:
    // Opens the native store of the organisation and application and rewrites a plain
    // server list from an older store in its encrypted form.
    SecureQSettings(const QString &organization, const QString &application, QObject *parent = nullptr);

    // A key that exists is never answered with the caller's default, even when its
    // stored value cannot be read (then the result is an invalid QVariant).
    QVariant value(const QString &key, const QVariant &defaultValue = QVariant()) const;

    // Returns whether the value was stored. An encrypted key is refused (false, nothing
    // stored or cached) when the credential store cannot give the key and IV or the
    // value cannot be encrypted; a peer secret returns whether the credential store
    // took it, and is cached only then.
    bool setValue(const QString &key, const QVariant &value);

    // Removes the key from the native store and the cache; the credential store is
    // never changed by it.
    void remove(const QString &key);
    void sync();
    // Clears the native store and drops the cache; credential-store entries and the
    // loaded key and IV stay.
    void clearSettings();

    // Indented JSON object of every stored "Conf/" and "Servers/" key (decrypted),
    // except "Conf/installationUuid". It holds the server list in the clear: whoever
    // writes it to a file must make that file readable by the user only. Empty when a
    // stored encrypted value cannot be read: a backup without it would wipe it on restore.
    QByteArray backupAppConfig() const;
    // Writes the members of a backup document back. Only the keys a backup itself
    // holds are taken; anything else in the document is ignored. False, with nothing
    // changed, for bytes that are not a JSON object with members, for a document with
    // no key a backup holds, for a null server list, or when the server list cannot be
    // stored encrypted; false also when a later write fails.
    bool restoreAppConfig(const QByteArray &json);

    // The peer identity secrets, kept in the credential store instead of the file.
    static bool isKeychainKey(const QString &key);

    // Names that are part of the stored format.
    static const QString credentialService;    // "QELV-Keychain"
    static const QString keyEntryName;         // "settingsKeyTag"
    static const QString ivEntryName;          // "settingsIvTag"
    static const QString encryptedFlagKey;     // "Conf/encrypted"
    static const QByteArray encryptedValueMagic; // "EncData"
    static const QStringList encryptedKeys;    // {"Servers/serversList"}
    static const QStringList backupPrefixes;   // {"Conf/", "Servers/"}
    static const QStringList keychainKeys;     // the four "peers/" secrets

private:
    // Key and IV: loaded once from the credential store, drawn and stored only when the
    // store reports that the entry does not exist. Empty when not available.
    QByteArray getEncKey() const;
    QByteArray getEncIv() const;
    QByteArray loadOrCreateSecret(QByteArray &member, const QString &entry, const char *function,
                                  const char *what) const;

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

    std::optional<QVariant> readKeychainValue(const QString &key) const;
    QVariant readNativeValue(const QString &key) const;
    bool encryptionAvailable() const;
    bool migrateToEncrypted();

    mutable QRecursiveMutex m_lock;
    mutable QSettings m_settings;
    mutable QHash<QString, QVariant> m_cache;
    // Encrypted keys whose stored value could not be read because the key or IV was
    // unavailable: writing them is refused for the life of this instance.
    mutable QSet<QString> m_unreadable;
    mutable QByteArray m_key;
    mutable QByteArray m_iv;
};
