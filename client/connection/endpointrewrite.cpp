#include "endpointrewrite.h"

#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>

namespace {

const QString hostNameKey = QStringLiteral("hostName");
const QString portKey = QStringLiteral("port");
const QString addressKey = QStringLiteral("address");
const QString configKey = QStringLiteral("config");

// The callers below the public functions take the address as checked.
void rewriteText(QString &text, const QString &address, int port);
void rewriteXray(QJsonObject &object, const QString &address, int port);

bool refused(const QString &address)
{
    if (isWritableEndpointAddress(address))
        return false;
    // The address itself stays out of the log: it could break the line as well.
    qWarning().noquote() << "[IPPOOL] refusing to write an address with a control character into a configuration ("
                         << address.size() << "characters)";
    return true;
}

void setPortIfPresent(QJsonObject &object, int port)
{
    if (port >= 1 && object.contains(portKey))
        object.insert(portKey, port);
}

void rewriteTextMember(QJsonObject &object, const QString &key, const QString &address, int port)
{
    QString text = object.value(key).toString();
    if (text.isEmpty())
        return;
    rewriteText(text, address, port);
    object.insert(key, text);
}

void rewriteFields(QJsonObject &object, const QString &address, int port)
{
    if (object.contains(hostNameKey))
        object.insert(hostNameKey, address);
    setPortIfPresent(object, port);
    rewriteTextMember(object, QStringLiteral("last_config"), address, port);
    rewriteTextMember(object, configKey, address, port);
}

QString rewriteIni(const QString &text, const QString &address, int port)
{
    // "Endpoint" must be written in this case; a host holding ':' (a bracketed IPv6
    // address) or a line without a port does not match and stays as it is.
    static const QRegularExpression endpointLine(QStringLiteral(R"((?m)^(\s*Endpoint\s*=\s*)([^:\s]+)(:\d+\s*)$)"));

    // Built by hand rather than with a replacement pattern, so that nothing in the address
    // is read as a back reference.
    QString result;
    qsizetype copied = 0;
    QRegularExpressionMatchIterator matches = endpointLine.globalMatch(text);
    while (matches.hasNext()) {
        const QRegularExpressionMatch match = matches.next();
        result += QStringView(text).mid(copied, match.capturedStart() - copied);
        result += match.capturedView(1);
        result += address;
        if (port >= 1) {
            result += u':' + QString::number(port);
            // The blanks after the port go; the pattern's trailing \s* also takes the line
            // breaks before an empty line or the end of the text, and those stay.
            for (const QChar c : match.capturedView(3)) {
                if (c == u'\r' || c == u'\n')
                    result += c;
            }
        } else {
            result += match.capturedView(3);
        }
        copied = match.capturedEnd();
    }
    if (copied == 0)
        return text;
    result += QStringView(text).mid(copied);
    return result;
}

void rewriteText(QString &text, const QString &address, int port)
{
    const QString trimmed = text.trimmed();
    if (trimmed.startsWith(u'{')) {
        QJsonObject object = QJsonDocument::fromJson(text.toUtf8()).object();
        if (object.isEmpty())
            return;
        rewriteXray(object, address, port);
        text = QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
        return;
    }
    if (trimmed.contains(QLatin1String("[Interface]"), Qt::CaseInsensitive))
        text = rewriteIni(text, address, port);
}

// The entries of "vnext" or "servers" that have an address; true when there was one.
bool rewriteServerList(QJsonObject &settings, const QString &key, const QString &address, int port, bool addPort)
{
    QJsonArray list = settings.value(key).toArray();
    bool any = false;
    for (qsizetype i = 0; i < list.size(); ++i) {
        QJsonObject entry = list.at(i).toObject();
        if (!entry.contains(addressKey))
            continue;
        entry.insert(addressKey, address);
        if (port >= 1 && (addPort || entry.contains(portKey)))
            entry.insert(portKey, port);
        list.replace(i, entry);
        any = true;
    }
    if (!list.isEmpty())
        settings.insert(key, list);
    return any;
}

void rewriteXray(QJsonObject &object, const QString &address, int port)
{
    if (object.contains(hostNameKey))
        object.insert(hostNameKey, address);
    setPortIfPresent(object, port);

    const QString serverKey = QStringLiteral("server");
    if (object.contains(serverKey)) {
        const QString server = object.value(serverKey).toString();
        const qsizetype colon = server.lastIndexOf(u':');
        QString suffix;
        if (port >= 1)
            suffix = u':' + QString::number(port);
        else if (colon > 0)
            suffix = server.mid(colon);
        object.insert(serverKey, address + suffix);
    }

    const QString outboundsKey = QStringLiteral("outbounds");
    const QString settingsKey = QStringLiteral("settings");
    QJsonArray outbounds = object.value(outboundsKey).toArray();
    for (qsizetype i = 0; i < outbounds.size(); ++i) {
        QJsonObject outbound = outbounds.at(i).toObject();
        QJsonObject settings = outbound.value(settingsKey).toObject();
        // VLESS and VMess entries always carry a port; Trojan and Shadowsocks ones only
        // get one where they had it.
        const bool vnext = rewriteServerList(settings, QStringLiteral("vnext"), address, port, true);
        const bool servers = rewriteServerList(settings, QStringLiteral("servers"), address, port, false);
        const bool ownAddress = settings.contains(addressKey);
        if (ownAddress)
            settings.insert(addressKey, address);
        if (ownAddress || vnext || servers) {
            outbound.insert(settingsKey, settings);
            outbounds.replace(i, outbound);
        }
    }
    if (!outbounds.isEmpty())
        object.insert(outboundsKey, outbounds);

    // A text nested in a JSON configuration names its own ports.
    rewriteTextMember(object, configKey, address, 0);
}

} // namespace

bool isWritableEndpointAddress(const QString &address)
{
    for (const QChar c : address) {
        const QChar::Category category = c.category();
        if (category == QChar::Other_Control || category == QChar::Separator_Line
            || category == QChar::Separator_Paragraph)
            return false;
    }
    return true;
}

void rewriteServerEndpoint(QJsonObject &serverConfig, const QString &address, int port)
{
    if (refused(address))
        return;
    serverConfig.insert(hostNameKey, address);
    setPortIfPresent(serverConfig, port);

    const QString containersKey = QStringLiteral("containers");
    QJsonArray containers = serverConfig.value(containersKey).toArray();
    for (qsizetype i = 0; i < containers.size(); ++i) {
        if (!containers.at(i).isObject())
            continue;
        QJsonObject element = containers.at(i).toObject();
        rewriteFields(element, address, port);
        // The protocol objects, each under its protocol's key.
        for (auto member = element.begin(); member != element.end(); ++member) {
            if (!member->isObject())
                continue;
            QJsonObject protocol = member->toObject();
            rewriteFields(protocol, address, port);
            *member = protocol;
        }
        containers.replace(i, element);
    }
    if (!containers.isEmpty())
        serverConfig.insert(containersKey, containers);
}

void rewriteEndpointFields(QJsonObject &object, const QString &address, int port)
{
    if (!refused(address))
        rewriteFields(object, address, port);
}

QString rewriteConfigText(const QString &text, const QString &address, int port)
{
    if (refused(address))
        return text;
    QString result = text;
    rewriteText(result, address, port);
    return result;
}

void rewriteXrayConfig(QJsonObject &object, const QString &address, int port)
{
    if (!refused(address))
        rewriteXray(object, address, port);
}
