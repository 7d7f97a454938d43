#pragma once

#include <QJsonArray>
#include <QJsonObject>
#include <QString>

// Where to dial a row that keeps its real address only inside an Xray client
// configuration of one of its containers: a Hysteria outbound, or any outbound with a
// server list.
namespace DialTargets {

// The configuration of a "containers" element: "xray"."config" parsed as JSON, or the
// element's own "config" when that gives an empty object.
QJsonObject containerConfiguration(const QJsonObject &container);

// The first outbound, over containers and their outbounds in order, whose "protocol"
// is exactly "hysteria2" or "hysteria"; empty when there is none.
QJsonObject hysteriaOutbound(const QJsonObject &serverConfig);
// The first outbound of any protocol whose "settings"."servers" has an element with a
// non-empty "address"; empty when there is none.
QJsonObject proxyOutbound(const QJsonObject &serverConfig);

QString hysteriaHost(const QJsonObject &outbound);
QString hysteriaDomain(const QJsonObject &outbound);
QString proxyHost(const QJsonObject &outbound);

// The first server's port when above 0, else "settings"."port" as it stands (no range
// check; 0 when absent).
int hysteriaPort(const QJsonObject &outbound);
// The first server's port, 0 when it has none.
int proxyPort(const QJsonObject &outbound);

} // namespace DialTargets
