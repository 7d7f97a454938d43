#pragma once

// For tests that make a settings store (they link velmorin_core); header only, so the
// support library itself stays below every library of the program.
//
// Test processes share one desktop keyring. Each keeps the store's entries (its key
// and IV, the peer secrets) under a service of its own, named after the test and the
// process, and removes them when it is done, so that no run leaves entries behind.

#include "buildconstants.h"
#include "credentialstore/credentialstore.h"
#include "secureqsettings.h"

#include <QCoreApplication>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <chrono>

namespace testsupport {

inline void useOwnSettingsKeyring(const QString &testName)
{
    qelv::platform::CredentialStore::setServiceSuffixForTesting(
        QStringLiteral("-tst-%1-%2").arg(testName).arg(QCoreApplication::applicationPid()));
}

// Removes what a store made under this process's own service; nothing at all while no
// service of its own is set, as those would be the account's real entries.
inline void removeSettingsKeyringEntries()
{
    using qelv::platform::CredentialStore;
    const QString service = SecureQSettings::credentialService;
    if (CredentialStore::storedServiceName(service) == service)
        return;
    const CredentialStore store(service);
    const QStringList entries =
        QStringList{SecureQSettings::keyEntryName, SecureQSettings::ivEntryName} + SecureQSettings::keychainKeys;
    for (const QString &entry : entries)
        store.remove(entry, std::chrono::milliseconds(2000));
}

// What the client's settings file holds under the key, read by a QSettings of the
// test's own rather than through the store under test.
inline QVariant storedInSettingsFile(const QString &key)
{
    QSettings file(QString::fromUtf8(qelv::build::organisationName), QString::fromUtf8(qelv::build::applicationName));
    return file.value(key);
}

} // namespace testsupport
