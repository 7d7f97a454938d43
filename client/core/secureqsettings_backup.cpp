// Replacing the stored values as a whole: clearing, the settings backup and its restore,
// and the copies kept of values that cannot be read before they are replaced.

#include "secureqsettings.h"

#include "registry/userkey.h"

#include <QDataStream>
#include <QDateTime>
#include <QFileInfo>
#include <QIODevice>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QMutexLocker>
#include <QSettings>
#include <QtDebug>

namespace {

// Kept out of backups: the installation's own identity, and feedback waiting to be sent
// from this installation (a restore elsewhere would send it again).
const QStringList excludedKeys{QStringLiteral("Conf/installationUuid"), QStringLiteral("Conf/pendingFeedback")};

bool isBackupKey(const QString &key)
{
    if (excludedKeys.contains(key))
        return false;
    for (const QString &prefix : SecureQSettings::backupPrefixes) {
        if (key.startsWith(prefix))
            return true;
    }
    return false;
}

// The bytes of a stored value as the native store holds them, for a copy kept aside.
QByteArray storedBytes(const QVariant &stored)
{
    if (stored.typeId() == QMetaType::QByteArray)
        return stored.toByteArray();
    if (stored.typeId() == QMetaType::QString)
        return stored.toString().toUtf8();
    QByteArray bytes;
    QDataStream stream(&bytes, QIODevice::WriteOnly);
    stream << stored;
    return bytes;
}

} // namespace

bool SecureQSettings::clearSettings()
{
    flushHeldWrites();
    QMutexLocker locker(&m_lock);
    const QStringList keys = m_settings->allKeys();
    if (!keepUnreadableCopies(keys))
        return false;
    if (!writeNative(keys, [](QSettings &native) { native.clear(); }))
        return false;
    m_cache.clear();
    m_unreadable.clear();
    // Nothing encrypted is left to protect: a key that is still missing may be drawn.
    if (m_secrets == Secrets::Unavailable) {
        m_secrets = Secrets::NotLoaded;
        m_asking = false;
        ++m_askAttempt;
    }
    return true;
}

// Before values that cannot be read are replaced on purpose, each goes to a file of its
// own beside the settings file, so a key found later can still open it.
bool SecureQSettings::keepUnreadableCopies(const QStringList &keys) const
{
    const QString settingsName = QFileInfo(m_settings->fileName()).fileName();
    const QString time = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd'T'HHmmss.zzz'Z'"));
    for (const QString &key : keys) {
        if (!m_settings->contains(key) || !(m_readChecks.contains(key) || isEncryptedForm(m_settings->value(key))))
            continue;
        value(key);
        if (!isUnreadableNow(key))
            continue;
        const QString name =
            QStringLiteral("%1.unreadable-%2-%3").arg(settingsName, QString(key).replace(u'/', u'_'), time);
        const QByteArray bytes = storedBytes(m_settings->value(key));
        QString path;
        for (int attempt = 0; path.isEmpty() && attempt < 10; ++attempt)
            path = registry::saveUserOnlyCopy(*m_settings, attempt == 0 ? name : name + QStringLiteral("-%1").arg(attempt),
                                              bytes);
        if (path.isEmpty()) {
            qCritical().noquote() << "SecureQSettings:" << key
                                  << "cannot be read and no copy of it could be written beside"
                                  << m_settings->fileName() << "; it is not replaced";
            return false;
        }
        qWarning().noquote() << "SecureQSettings:" << key << "could not be read; its stored value is kept in" << path;
    }
    return true;
}

QByteArray SecureQSettings::backupAppConfig() const
{
    flushHeldWrites();
    QMutexLocker locker(&m_lock);
    QJsonObject backup;
    const QStringList keys = m_settings->allKeys();
    for (const QString &key : keys) {
        if (!isBackupKey(key))
            continue;
        const QVariant stored = value(key);
        // An encrypted value that cannot be read would go into the backup as null, and
        // restoring that would wipe the stored list: no backup rather than a wrong one.
        if (isUnreadableNow(key)
            || (!stored.isValid() && (encryptedKeys.contains(key) || isEncryptedForm(m_settings->value(key))))) {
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
    flushHeldWrites();
    QMutexLocker locker(&m_lock);
    const QJsonObject document = QJsonDocument::fromJson(json).object();
    if (document.isEmpty())
        return false;

    // Only what a backup itself holds: a crafted document must not reach the peer
    // secrets in the credential store or any key outside the backup families.
    QList<std::pair<QString, QVariant>> accepted;
    QStringList acceptedKeys;
    bool needsEncryption = false;
    for (auto member = document.constBegin(); member != document.constEnd(); ++member) {
        if (!isBackupKey(member.key())) {
            if (!excludedKeys.contains(member.key()))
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
        acceptedKeys.append(member.key());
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

    // A restore replaces the stored values on purpose, whatever this session could read;
    // what it could not read is kept aside first.
    if (!keepUnreadableCopies(acceptedKeys))
        return false;
    // Known as replaceable now: the writes below must not read the old value again.
    for (const QString &key : std::as_const(acceptedKeys)) {
        if (m_unreadable.remove(key))
            m_cache.insert(key, QVariant());
    }
    bool allStored = true;
    for (const auto &[key, value] : std::as_const(accepted))
        allStored = setValue(key, value) && allStored;
    return allStored;
}
