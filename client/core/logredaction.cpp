#include "logredaction.h"

namespace qelv {

QString logPrefix(const QString &secret)
{
    constexpr qsizetype mostShown = 8;
    const qsizetype shown = qMin(mostShown, secret.size() / 2);
    return secret.left(shown) + QStringLiteral("... (%1 characters)").arg(secret.size());
}

} // namespace qelv
