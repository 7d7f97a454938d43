// Share links and the entries made of them. The parsers' objects are turned into the
// entry's configuration text once, without a JSON round trip.

#include "importcontroller.h"

#include "sharelinks.h"

#include <QJsonDocument>

namespace {

const QString xrayContainer = QStringLiteral("ostrelo-xray");
const QString shadowsocksContainer = QStringLiteral("ostrelo-ssxray");

} // namespace

ImportController::ShareLinkParser ImportController::shareLinkParser(const QString &text, bool *shadowsocks)
{
    *shadowsocks = false;
    if (text.startsWith(QLatin1String("vless://")))
        return parseVlessUri;
    if (text.startsWith(QLatin1String("vmess://")))
        return text.contains(u'@') ? parseVmessUrl : parseVmessBase64Uri;
    if (text.startsWith(QLatin1String("trojan://")))
        return parseTrojanUri;
    if (text.startsWith(QLatin1String("ss://")) && !text.contains(QLatin1String("plugin="))) {
        *shadowsocks = true;
        return parseShadowsocksUri;
    }
    return nullptr;
}

QJsonObject ImportController::xrayServerEntry(const QString &configText, const QString &description, bool shadowsocks)
{
    const QString &container = shadowsocks ? shadowsocksContainer : xrayContainer;
    const QJsonObject protoConfig{
        {QLatin1String("last_config"), configText},
        {QLatin1String("isThirdPartyConfig"), true},
    };
    return QJsonObject{
        {QLatin1String("containers"),
         QJsonArray{QJsonObject{{QLatin1String("container"), container},
                                {shadowsocks ? QLatin1String("ssxray") : QLatin1String("xray"), protoConfig}}}},
        {QLatin1String("defaultContainer"), container},
        {QLatin1String("description"), description},
        {QLatin1String("hostName"), xrayAddressOf(configText)},
    };
}

QJsonObject ImportController::shareLinkEntry(const QString &line)
{
    const QString link = line.trimmed();
    bool shadowsocks = false;
    const ShareLinkParser parser = link.isEmpty() ? nullptr : shareLinkParser(link, &shadowsocks);
    if (!parser)
        return {};
    QString alias;
    QString error;
    const QJsonObject config = parser(link, &alias, &error);
    if (config.isEmpty())
        return {};
    return xrayServerEntry(QString::fromUtf8(QJsonDocument(config).toJson(QJsonDocument::Indented)), alias, shadowsocks);
}
