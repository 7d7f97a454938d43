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
    // Built whole, each level once: subscriptions bring thousands of these.
    QJsonObject user{
        {QLatin1String("id"), id},
        {QLatin1String("encryption"),
         query.hasQueryItem(QStringLiteral("encryption")) ? query.queryItemValue(QStringLiteral("encryption"))
                                                          : QStringLiteral("none")},
    };
    const QString security = query.queryItemValue(QStringLiteral("security"));
    if (security == QLatin1String("xtls") || security == QLatin1String("reality"))
        user.insert(QLatin1String("flow"), query.queryItemValue(QStringLiteral("flow")));
    const QJsonObject server{
        {QLatin1String("address"), host},
        {QLatin1String("port"), url.port()},
        {QLatin1String("users"), QJsonArray{user}},
    };
    const QJsonObject outbound{
        {QLatin1String("protocol"), QStringLiteral("vless")},
        {QLatin1String("settings"), QJsonObject{{QLatin1String("vnext"), QJsonArray{server}}}},
        {QLatin1String("streamSettings"), sharelinks::streamSettingsFromQuery(query)},
    };
    return QJsonObject{{QLatin1String("outbounds"), QJsonArray{outbound}},
                       {QLatin1String("inbounds"), QJsonArray{buildXrayInbound()}}};
}
