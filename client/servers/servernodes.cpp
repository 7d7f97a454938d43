#include "servernodes.h"

#include <QJsonArray>
#include <QJsonValue>

namespace ServerNodes {

QStringList nodeIps(const QJsonObject &serverConfig)
{
    QStringList raw;
    const QJsonValue endpoints = serverConfig.value(QLatin1String("endpoints"));
    if (endpoints.isArray() && !endpoints.toArray().isEmpty()) {
        for (const QJsonValue &endpoint : endpoints.toArray())
            raw.append(endpoint.toObject().value(QLatin1String("ip")).toString());
    } else {
        for (const QJsonValue &ip : serverConfig.value(QLatin1String("node_ips")).toArray())
            raw.append(ip.toString());
    }

    QStringList ips;
    for (const QString &text : std::as_const(raw)) {
        const QString ip = text.trimmed();
        if (!ip.isEmpty() && !ips.contains(ip))
            ips.append(ip);
    }
    return ips;
}

} // namespace ServerNodes
