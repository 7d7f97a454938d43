// Share links and the entries made of them: the parser's tree is written as the entry's
// configuration text once, without a JSON round trip.

#include "importcontroller.h"

#include "sharelinks_p.h"

namespace {

const QString xrayContainer = QStringLiteral("ostrelo-xray");
const QString shadowsocksContainer = QStringLiteral("ostrelo-ssxray");

} // namespace

namespace {

// The parser of a share link; null for any other text. Prefixes are case-sensitive;
// "ss://" links with a plugin are no share links here.
sharelinks::ConfigParser configParser(const QString &text, bool *shadowsocks)
{
    *shadowsocks = false;
    if (text.startsWith(QLatin1String("vless://")))
        return sharelinks::vlessConfig;
    if (text.startsWith(QLatin1String("vmess://")))
        return text.contains(u'@') ? sharelinks::vmessUrlConfig : sharelinks::vmessBase64Config;
    if (text.startsWith(QLatin1String("trojan://")))
        return sharelinks::trojanConfig;
    if (text.startsWith(QLatin1String("ss://")) && !text.contains(QLatin1String("plugin="))) {
        *shadowsocks = true;
        return sharelinks::shadowsocksConfig;
    }
    return nullptr;
}

} // namespace

bool ImportController::isShareLink(const QString &text, bool *shadowsocks)
{
    return configParser(text, shadowsocks) != nullptr;
}

QJsonObject ImportController::xrayServerEntry(const QString &configText, const QString &description, bool shadowsocks)
{
    const QString &container = shadowsocks ? shadowsocksContainer : xrayContainer;
    QJsonObject protoConfig;
    protoConfig.insert(QLatin1String("last_config"), configText);
    protoConfig.insert(QLatin1String("isThirdPartyConfig"), true);
    QJsonObject containerConfig;
    containerConfig.insert(QLatin1String("container"), container);
    containerConfig.insert(shadowsocks ? QLatin1String("ssxray") : QLatin1String("xray"), protoConfig);
    QJsonObject entry;
    entry.insert(QLatin1String("containers"), QJsonArray{containerConfig});
    entry.insert(QLatin1String("defaultContainer"), container);
    entry.insert(QLatin1String("description"), description);
    entry.insert(QLatin1String("hostName"), xrayAddressOf(configText));
    return entry;
}

QJsonObject ImportController::shareLinkEntry(const QString &line, QString *configText)
{
    const QString link = line.trimmed();
    bool shadowsocks = false;
    const sharelinks::ConfigParser parser = configParser(link, &shadowsocks);
    if (!parser)
        return {};
    QString alias;
    QString error;
    const JsonTree config = parser(link, &alias, &error);
    if (config.isEmpty())
        return {};
    QString text = config.indentedText();
    QJsonObject entry = xrayServerEntry(text, alias, shadowsocks);
    if (configText)
        *configText = std::move(text);
    return entry;
}
