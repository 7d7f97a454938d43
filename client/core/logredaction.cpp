/*
 * Masks a secret for logging, so twelve characters become "*** (12 characters)".
 */
#include "logredaction.h"

namespace qelv {

QString logPrefix(const QString &secret)
{
    return QStringLiteral("*** (%1 characters)").arg(secret.size());
}

} // namespace qelv
