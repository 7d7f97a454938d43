#include "paths/paths.h"

namespace platform::paths {

QString executableSuffix()
{
    return QString();
}

QChar nativeSeparator()
{
    return QLatin1Char('/');
}

} // namespace platform::paths
