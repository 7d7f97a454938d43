#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>

// Reading the nodes of a stored server row: an IP pool row keeps its node addresses in
// "endpoints" (the only source when it is a non-empty array) or in "node_ips".
namespace ServerNodes {

// Trimmed addresses in order of first appearance, empty ones and repeats (exact,
// case-sensitive) left out.
QStringList nodeIps(const QJsonObject &serverConfig);

} // namespace ServerNodes
