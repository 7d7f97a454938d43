#include "sharelinks.h"
#include "sharelinks_p.h"
#include "xrayconfig.h"

#include <QUrl>
#include <QUrlQuery>

using sharelinks::ShareLinks;

JsonTree sharelinks::vlessConfig(const QString &link, QString *alias, QString *errorMessage)
{
    QString ignoredAlias, ignoredError;
    if (!alias)
        alias = &ignoredAlias;
    if (!errorMessage)
        errorMessage = &ignoredError;

    if (!link.startsWith("vless://")) {
        *errorMessage = ShareLinks::tr("VLESS link should start with vless://");
        return {};
    }
    const QUrl url(link, QUrl::TolerantMode);
    if (!url.isValid()) {
        *errorMessage = ShareLinks::tr("link parse failed: %1").arg(url.errorString());
        return {};
    }
    const QString host = url.host(QUrl::FullyDecoded);
    if (host.isEmpty()) {
        *errorMessage = ShareLinks::tr("empty host");
        return {};
    }
    if (url.port() == -1) {
        *errorMessage = ShareLinks::tr("missing port");
        return {};
    }
    if (!sharelinks::isUsablePort(url.port())) {
        *errorMessage = ShareLinks::tr("invalid port");
        return {};
    }
    if (!url.fragment().isEmpty())
        *alias = url.fragment();
    const QString id = url.userInfo();
    if (id.isEmpty()) {
        *errorMessage = ShareLinks::tr("missing uuid");
        return {};
    }

    const QUrlQuery query(url);
    JsonTree user;
    user.set(QStringLiteral("id"), id)
        .set(QStringLiteral("encryption"), query.hasQueryItem(QStringLiteral("encryption"))
                                               ? query.queryItemValue(QStringLiteral("encryption"))
                                               : QStringLiteral("none"));
    const QString security = query.queryItemValue(QStringLiteral("security"));
    if (security == QLatin1String("xtls") || security == QLatin1String("reality"))
        user.set(QStringLiteral("flow"), query.queryItemValue(QStringLiteral("flow")));
    JsonTree server;
    server.set(QStringLiteral("address"), host)
        .set(QStringLiteral("port"), url.port())
        .set(QStringLiteral("users"), JsonTree::array().append(std::move(user)));
    JsonTree outbound;
    outbound.set(QStringLiteral("protocol"), QStringLiteral("vless"))
        .set(QStringLiteral("settings"), JsonTree().set(QStringLiteral("vnext"), JsonTree::array().append(std::move(server))))
        .set(QStringLiteral("streamSettings"), sharelinks::streamSettingsFromQuery(query));
    return xrayClientConfigTree(std::move(outbound));
}

QJsonObject parseVlessUri(const QString &link, QString *alias, QString *errorMessage)
{
    return sharelinks::vlessConfig(link, alias, errorMessage).toObject();
}
