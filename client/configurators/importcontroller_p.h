#pragma once

// Shared by the files of ImportController only.

#include <QString>

namespace importcontroller {

// Identifiers, tokens and keys go into log lines as a short prefix and their length,
// never whole: at most eight characters, and never more than half of a short one.
inline QString logPrefix(const QString &secret)
{
    const int shown = qMin(8, int(secret.size() / 2));
    return secret.left(shown) + QStringLiteral("... (%1 characters)").arg(secret.size());
}

} // namespace importcontroller
