#include "knownfolders.h"

#include <QDir>
#include <QStandardPaths>

namespace knownfolders {

namespace {
// Keeps "ProgramData" in the path, so code that recognises the folder by its name finds it.
constexpr char defaultProgramData[] = "/var/lib/velmorin/ProgramData";
}

QString programData()
{
    const QString overridden = qEnvironmentVariable(programDataOverride);
    return QDir::cleanPath(overridden.isEmpty() ? QString::fromLatin1(defaultProgramData) : overridden);
}

QString systemDirectory()
{
    const QString overridden = qEnvironmentVariable(systemDirectoryOverride);
    return QDir::cleanPath(overridden.isEmpty() ? QStringLiteral(VELMORIN_SYSTEM_DIRECTORY) : overridden);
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
