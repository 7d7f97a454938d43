#pragma once

#include <QString>

namespace qelv {

// What a log line shows of an identifier, token or key: its length only, never any of its
// characters, since logs are read by more people than the secret was meant for.
QString logPrefix(const QString &secret);

} // namespace qelv
