#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>

// The owg parameters that shape handshake datagrams, gathered from a stored WireGuard
// configuration object (short INI names first, then the long JSON names) and from its
// INI text (the first usable line of a key not set in the object), as an object of
// non-empty texts under the short names: the set the handshake probe takes.
QJsonObject obfuscationParamsFromConfig(const QJsonObject &config, const QString &configText);

// The 17 short names the handshake probe reads, in the order they are gathered.
const QStringList &handshakeParamNames();

// The parameter set of a card node's "obfuscation" object: names that are one of the 17
// once their first letter is upper-cased, numbers cut to whole ones, strings as they are;
// other values and names drop out.
QJsonObject obfuscationParamsFromNode(const QJsonObject &obfuscation);
