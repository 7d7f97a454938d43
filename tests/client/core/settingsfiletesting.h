#pragma once

// What the settings file holds, as outside tools read it: Qt's own INI reader for the file,
// secret-tool for the key and IV in the keyring, openssl for the encrypted server list.

#include "buildconstants.h"
#include "credentialstore/credentialstore.h"
#include "outsidetools.h"
#include "secureqsettings.h"

#include <QDataStream>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSettings>
#include <QTemporaryDir>

#include <optional>

namespace settingsfiletesting {

inline QString settingsFile()
{
    return QSettings(QString::fromUtf8(qelv::build::organisationName), QString::fromUtf8(qelv::build::applicationName))
        .fileName();
}

inline QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// An entry of the settings store in the keyring, as secret-tool sees it.
inline QByteArray keyringEntry(const QString &entry)
{
    using qelv::platform::CredentialStore;
    const testsupport::ProgramResult lookup = testsupport::runTool(
        "secret-tool",
        {"lookup", "server", CredentialStore::storedServiceName(SecureQSettings::credentialService), "user", entry});
    // qtkeychain keeps binary data as Base64 text.
    return lookup.ok() ? QByteArray::fromBase64(lookup.out.trimmed()) : QByteArray();
}

// The values of the settings file as Qt's own INI reader reads them, from a copy no
// settings object of this process has seen (Qt keeps files it has read in memory).
inline QVariantMap readByQt(const QByteArray &fileText)
{
    QTemporaryDir dir;
    QFile copy(dir.filePath("copy.conf"));
    if (!copy.open(QIODevice::WriteOnly) || copy.write(fileText) != fileText.size())
        return {};
    copy.close();
    QSettings settings(copy.fileName(), QSettings::IniFormat);
    QVariantMap values;
    const QStringList keys = settings.allKeys();
    for (const QString &key : keys)
        values.insert(key, settings.value(key));
    return values;
}

// The server list the settings file holds, decrypted by openssl with the keyring's key
// and IV; nothing when it is not there in the compact form or does not decrypt.
inline std::optional<QJsonArray> listOnDisk()
{
    const QString stored = readByQt(fileBytes(settingsFile())).value("Servers/serversList").toString();
    if (!stored.startsWith("@Base64(") || !stored.endsWith(')'))
        return std::nullopt;
    const QByteArray value = QByteArray::fromBase64(stored.mid(8).chopped(1).toLatin1());
    if (!value.startsWith("EncData"))
        return std::nullopt;
    const QByteArray key = keyringEntry(SecureQSettings::keyEntryName);
    const QByteArray iv = keyringEntry(SecureQSettings::ivEntryName);
    const outsidetools::Result plain = outsidetools::openssl(
        {"enc", "-d", "-aes-256-cbc", "-K", key.toHex(), "-iv", iv.left(16).toHex()}, value.mid(7));
    if (!plain.ok())
        return std::nullopt;
    QDataStream stream(plain.out);
    QVariant list;
    stream >> list;
    const QJsonDocument document = QJsonDocument::fromJson(list.toByteArray());
    if (!document.isArray())
        return std::nullopt;
    return document.array();
}

} // namespace settingsfiletesting
