#pragma once

// What the settings file holds, as outside tools read it: Qt's own INI reader for the file
// (and the file a large value is kept in, which it names), secret-tool for the key and IV in
// the keyring, openssl for the encrypted server list.

#include "buildconstants.h"
#include "credentialstore/credentialstore.h"
#include "outsidetools.h"
#include "registry/userkey.h"
#include "secureqsettings.h"

#include <QDataStream>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSettings>
#include <QTemporaryDir>

#include <optional>

namespace settingsfiletesting {

// Opened as the store opens it: a settings object of Qt's own form that read the file first
// would hand the store its reading (Qt shares what it read of a file among its objects).
inline QString settingsFile()
{
    return registry::openUserKey(QString::fromUtf8(qelv::build::organisationName),
                                 QString::fromUtf8(qelv::build::applicationName))
        ->fileName();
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

// The value files beside the settings file (large values, each in a file of its own).
inline QStringList valueFiles()
{
    const QFileInfo file(settingsFile());
    return file.absoluteDir().entryList({file.fileName() + ".value-*"}, QDir::Files | QDir::System);
}

// The bytes of a binary value as the settings file holds them: Base64 in its text, or in the
// file it names beside it. Nothing when it is in neither form.
inline std::optional<QByteArray> binaryOnDisk(const QString &key)
{
    const QString stored = readByQt(fileBytes(settingsFile())).value(key).toString();
    if (stored.startsWith("@Base64(") && stored.endsWith(')'))
        return QByteArray::fromBase64(stored.mid(8).chopped(1).toLatin1());
    if (stored.startsWith("@ValueFile(") && stored.endsWith(')')) {
        const QString name = stored.mid(11).chopped(1);
        if (name.contains(u'/') || !valueFiles().contains(name))
            return std::nullopt;
        return fileBytes(QFileInfo(settingsFile()).absoluteDir().filePath(name));
    }
    return std::nullopt;
}

// The server list the settings file holds, decrypted by openssl with the keyring's key
// and IV; nothing when it is not there in a compact form or does not decrypt.
inline std::optional<QJsonArray> listOnDisk()
{
    const QByteArray value = binaryOnDisk("Servers/serversList").value_or(QByteArray());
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
