/*
 * Maps a registry path to an INI file by replacing the fixed prefix with a root folder and the
 * backslashes with slashes.
 */
#include "registry/machinekey.h"

#include <QSettings>
#include <QStringList>

namespace registry {

namespace {

constexpr char machineSoftwareKey[] = "HKEY_LOCAL_MACHINE\\Software\\";
constexpr char defaultRoot[] = "/etc/xdg";

} // namespace

std::unique_ptr<QSettings> openMachineKey(const QString &keyPath)
{
    const QString prefix = QLatin1String(machineSoftwareKey);
    // Registry paths do not care about case.
    if (!keyPath.startsWith(prefix, Qt::CaseInsensitive))
        return nullptr;
    const QStringList parts = keyPath.mid(prefix.size()).split(QLatin1Char('\\'));
    // A trailing backslash gives an empty last part, which would name a file ".conf"; a '/' would
    // add a folder level.
    for (const QString &part : parts)
        if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String("..") || part.contains(QLatin1Char('/')))
            return nullptr;
    QString root = qEnvironmentVariable(machineKeyRootVariable);
    if (root.isEmpty())
        root = QLatin1String(defaultRoot);
    // Parts keep their case: "Abc\App" gives /etc/xdg/Abc/App.conf under the default root.
    const QString file = root + QLatin1Char('/') + parts.join(QLatin1Char('/')) + QLatin1String(".conf");
    return std::make_unique<QSettings>(file, QSettings::IniFormat);
}

} // namespace registry
