#include "jsonpath.h"
#include "sharelinks.h"
#include "sharelinks_p.h"
#include "xrayconfig.h"

#include <QJsonArray>
#include <QUrl>
#include <QUrlQuery>

using sharelinks::tr;

QJsonObject parseVlessUri(const QString &link, QString *alias, QString *errorMessage)
{
    QString ignoredAlias, ignoredError;
    if (!alias)
        alias = &ignoredAlias;
    if (!errorMessage)
        errorMessage = &ignoredError;

    if (!link.startsWith("vless://")) {
        *errorMessage = tr("VLESS link should start with vless://");
        return {};
    }
    const QUrl url(link, QUrl::TolerantMode);
    if (!url.isValid()) {
        *errorMessage = tr("link parse failed: %1").arg(url.errorString());
        return {};
    }
    const QString host = url.host(QUrl::FullyDecoded);
    if (host.isEmpty()) {
        *errorMessage = tr("empty host");
        return {};
    }
    if (url.port() == -1) {
        *errorMessage = tr("missing port");
        return {};
    }
    if (!sharelinks::isUsablePort(url.port())) {
        *errorMessage = tr("invalid port");
        return {};
    }
    if (!url.fragment().isEmpty())
        *alias = url.fragment();
    const QString id = url.userInfo();
    if (id.isEmpty()) {
        *errorMessage = tr("missing uuid");
        return {};
    }

    const QUrlQuery query(url);
    QJsonObject outbound;
    setJsonValue(outbound, "vless", {"protocol"});
    setJsonValue(outbound, host, {"settings", "vnext", 0, "address"});
    setJsonValue(outbound, url.port(), {"settings", "vnext", 0, "port"});
    setJsonValue(outbound, id, {"settings", "vnext", 0, "users", 0, "id"});
    const QString encryption = query.hasQueryItem("encryption") ? query.queryItemValue("encryption") : "none";
    setJsonValue(outbound, encryption, {"settings", "vnext", 0, "users", 0, "encryption"});
    const QString security = query.queryItemValue("security");
    if (security == "xtls" || security == "reality")
        setJsonValue(outbound, query.queryItemValue("flow"), {"settings", "vnext", 0, "users", 0, "flow"});
    outbound.insert("streamSettings", sharelinks::streamSettingsFromQuery(query));

    return QJsonObject{{"outbounds", QJsonArray{outbound}}, {"inbounds", QJsonArray{buildXrayInbound()}}};
}
