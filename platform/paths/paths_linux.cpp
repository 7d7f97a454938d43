/*
 * Gives the Linux spellings: programs without a suffix, directories separated by "/".
 */
#include "paths/paths.h"

namespace paths {

QString executableSuffix()
{
    return QString();
}

QChar nativeSeparator()
{
    return QLatin1Char('/');
}

} // namespace paths
