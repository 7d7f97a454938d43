#pragma once

#include <QJsonObject>
#include <QString>

// The owg parameters that shape handshake datagrams, gathered from a stored WireGuard
// configuration object (short INI names first, then the long JSON names) and from its
// INI text (the first usable line of a key not set in the object), as an object of
// non-empty texts under the short names: the set the handshake probe takes.
QJsonObject obfuscationParamsFromConfig(const QJsonObject &config, const QString &configText);
