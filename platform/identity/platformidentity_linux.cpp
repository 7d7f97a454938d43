/*
 * Turns the compile-time choice of operating system into the lowercase word sent to the service
 * API, which is "windows" for this build.
 */
#include "platformidentity.h"

namespace platformidentity {

QString productType()
{
    switch (currentOperatingSystem) {
    case OperatingSystem::Windows:
        return QStringLiteral("windows");
    case OperatingSystem::MacOs:
        return QStringLiteral("macos");
    case OperatingSystem::Linux:
        return QStringLiteral("linux");
    case OperatingSystem::Android:
        return QStringLiteral("android");
    case OperatingSystem::Ios:
        return QStringLiteral("ios");
    }
    // Reached only by a value outside the enumerators, as the switch returns for every one of
    // them.
    return QString();
}

} // namespace platformidentity
