#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>

// Reading the nodes of a stored server row: an IP pool row keeps its node addresses in
// "endpoints" (the only source when it is a non-empty array) or in "node_ips", with a
// port and a weight per node in "endpoints" or in "node_ports" and "node_weights"
// (objects keyed by address, or arrays parallel to "node_ips").
namespace ServerNodes {

inline constexpr int defaultWeight = 100;

// Trimmed addresses in order of first appearance, empty ones and repeats (exact,
// case-sensitive) left out.
QStringList nodeIps(const QJsonObject &serverConfig);

// Ports and weights arrive as numbers or as decimal texts: a text that does not parse
// and any value that is not an integral number read as 0.
int intOf(const QJsonValue &value);
bool isValidPort(int port);

// "endpoints" when it is an array, else empty.
QJsonArray endpointsArray(const QJsonObject &serverConfig);
// The first "endpoints" element whose trimmed "ip" equals ip (ip compared as given).
QJsonObject endpointsEntryForIp(const QJsonObject &serverConfig, const QString &ip);
// That element's port when it is a valid one, else 0.
int endpointPortForIp(const QJsonObject &serverConfig, const QString &ip);
// That element's weight; the default weight without an element or below 1.
int weightFromEndpoints(const QJsonObject &serverConfig, const QString &ip);

// The port to dial for a node: "endpoints", then "node_ports", else the fallback.
int portForNodeIp(const QJsonObject &serverConfig, const QString &ip, int fallbackPort);
// The weight of a node (at least 1): "endpoints" when present, else "node_weights".
int weightForNodeIp(const QJsonObject &serverConfig, const QString &ip);

// Rewrites "node_ips", "node_ports" and "node_weights" from a non-empty "endpoints", so
// that readers of the older keys see the same nodes; only valid ports and weights other
// than the default are written, and a key with nothing to hold is removed.
void applyEndpointsToNodeArrays(QJsonObject &serverConfig);

} // namespace ServerNodes
