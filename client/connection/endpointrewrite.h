#pragma once

#include <QJsonObject>
#include <QString>

// Points a copy of a stored server entry at one address of its pool. An entry names its
// endpoint in many places: its own "hostName" and "port", the same keys in every container
// element and protocol object, and inside configurations kept as text (a WireGuard INI
// "Endpoint" line, an Xray client configuration, or a JSON object wrapping an INI text).
// The address is written unchanged wherever an address goes; a port below 1 leaves every
// port as it is. Nothing else changes: server names, keys and paths keep their values.
//
// An address holding a line break or any other control character could start a line of
// its own in an INI text (or pass one on to whatever reads the JSON); every function
// refuses such an address with a warning and changes nothing.

// No line break (including U+2028 and U+2029) or other control character.
bool isWritableEndpointAddress(const QString &address);

// The entry's "hostName" (set even when absent), its "port" when it has one, and every
// container element with its protocol objects.
void rewriteServerEndpoint(QJsonObject &serverConfig, const QString &address, int port);
// "hostName" and "port" when present, and the configuration texts under "last_config"
// and "config".
void rewriteEndpointFields(QJsonObject &object, const QString &address, int port);
// A JSON object text comes back compact (unchanged when it does not parse or has no
// members); an INI text with an "[Interface]" section gets every "host:port" Endpoint
// line rewritten (bracketed IPv6 endpoints and lines without a port are left alone);
// anything else is returned as it is.
QString rewriteConfigText(const QString &text, const QString &address, int port);
// An Xray client configuration (or an object wrapping a configuration text): "hostName",
// "port", a "server" host:port text, the "vnext" and "servers" entries and the "address"
// of every outbound's settings, and a nested "config" text, which keeps its own ports.
void rewriteXrayConfig(QJsonObject &object, const QString &address, int port);
