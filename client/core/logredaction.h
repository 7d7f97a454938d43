#pragma once

#include <QString>

namespace qelv {

// Identifiers, tokens and keys go into log lines as a short prefix and their length,
// never whole: at most eight characters, and never more than half of a short one.
QString logPrefix(const QString &secret);

} // namespace qelv
