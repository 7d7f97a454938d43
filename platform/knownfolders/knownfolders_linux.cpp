#include "knownfolders.h"

#include "paths/paths.h"

#include <QDir>
#include <QStandardPaths>

namespace knownfolders {

namespace {
// Keeps "ProgramData" in the path, so code that recognises the folder by its name finds it.
constexpr char defaultProgramData[] = "/var/lib/velmorin/ProgramData";
// Machine state beside ProgramData; only root writes below it.
constexpr char defaultProgramFiles[] = "/var/lib/velmorin/Program Files";
}

QString programData()
{
    const QString overridden = qEnvironmentVariable(programDataOverride);
    return QDir::cleanPath(overridden.isEmpty() ? QString::fromLatin1(defaultProgramData) : overridden);
}

QString programFiles()
{
    const QString overridden = qEnvironmentVariable(programFilesOverride);
    return QDir::cleanPath(overridden.isEmpty() ? QString::fromLatin1(defaultProgramFiles) : overridden);
}

QString systemDirectory()
{
    const QString overridden = qEnvironmentVariable(systemDirectoryOverride);
    return QDir::cleanPath(overridden.isEmpty() ? QStringLiteral(VELMORIN_SYSTEM_DIRECTORY) : overridden);
}

QString systemProgramPath(const QString &baseName)
{
    return systemDirectory() + QLatin1Char('/') + baseName + paths::executableSuffix();
}

QStringList genericDataLocations()
{
    QStringList locations = QStandardPaths::standardLocations(QStandardPaths::GenericDataLocation);
    const QString machineWide = programData();
    if (!locations.contains(machineWide))
        locations.append(machineWide);
    return locations;
}

} // namespace knownfolders
