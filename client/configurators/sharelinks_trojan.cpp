#include "sharelinks.h"
#include "sharelinks_p.h"
#include "xrayconfig.h"

#include <QDebug>
#include <QUrl>
#include <QUrlQuery>

JsonTree sharelinks::trojanConfig(const QString &link, QString *alias, QString *errorMessage)
{
    QString ignoredAlias, ignoredError;
    if (!alias)
        alias = &ignoredAlias;
    if (!errorMessage)
        errorMessage = &ignoredError;

    if (!link.startsWith("trojan://")) {
        *errorMessage = QStringLiteral("Invalid Trojan URI");
        return {};
    }
    const QUrl url(link.trimmed(), QUrl::TolerantMode);
    *alias = url.fragment(QUrl::FullyDecoded);
    const QString host = url.host(QUrl::FullyDecoded);
    if (!url.isValid() || host.isEmpty()) {
        *errorMessage = QStringLiteral("Invalid Trojan URI");
        return {};
    }
    if (!sharelinks::isUsablePort(url.port())) {
        *errorMessage = sharelinks::ShareLinks::tr("Trojan link has no valid port");
        return {};
    }

    const QUrlQuery query(url);
    if (!query.hasQueryItem("sni") && query.hasQueryItem("peer"))
        qWarning() << "use of 'peer' in trojan url is deprecated";

    XrayTrojanServer server;
    server.address = host;
    server.password = QUrl::fromPercentEncoding(url.userInfo(QUrl::FullyEncoded).toUtf8());
    server.port = quint16(url.port());

    return xrayClientConfigTree(xrayOutboundTree(QString::fromLatin1(xray::proxyOutboundTag), QStringLiteral("trojan"),
                                                 trojanServersTree({server}), sharelinks::streamSettingsFromQuery(query),
                                                 JsonTree(), QString::fromLatin1(xray::defaultSendThrough)));
}

QJsonObject parseTrojanUri(const QString &link, QString *alias, QString *errorMessage)
{
    return sharelinks::trojanConfig(link, alias, errorMessage).toObject();
}
