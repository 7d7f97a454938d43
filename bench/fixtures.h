#pragma once

// Realistic data for the cases: share links as subscriptions list them and server
// entries as the importer makes them.

#include <QByteArray>
#include <QJsonArray>
#include <QString>
#include <QStringList>

namespace bench {

enum class LinkNames { Named, Unnamed };

// n share links of the kinds subscriptions carry (VLESS with REALITY or WebSocket over
// TLS, Trojan over gRPC, Shadowsocks, VMess), each to a host of its own. Unnamed: VLESS
// links without a name, which the import names "Server N".
QStringList shareLinks(int n, LinkNames names = LinkNames::Named);
// A subscription body: the links one per line, as Base64.
QByteArray subscriptionBody(const QStringList &links);

// n WireGuard servers as the importer makes them from configuration files (about 1.4 kB
// of JSON each), each to a host of its own.
QJsonArray wireGuardServers(int n);

} // namespace bench
