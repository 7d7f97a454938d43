#include "sharelinks.h"
#include "sharelinks_p.h"
#include "utils.h"
#include "xrayconfig.h"

#include <QJsonArray>
#include <QUrl>

using sharelinks::ShareLinks;

namespace {

JsonTree configOf(const XrayShadowsocksServer &server)
{
    return xrayClientConfigTree(xrayOutboundTree(QString::fromLatin1(xray::proxyOutboundTag),
                                                 QStringLiteral("shadowsocks"), shadowsocksServersTree({server}),
                                                 JsonTree(), JsonTree(), QString::fromLatin1(xray::defaultSendThrough)));
}

// The older form: Base64 of "method:password@host:port". The password may hold
// '@', so the host starts after the last one.
bool readLegacyBody(const QString &body, XrayShadowsocksServer *server, qint64 *port, QString *errorMessage)
{
    const QString decoded = QString::fromUtf8(QByteArray::fromBase64(body.toUtf8()));
    const qsizetype colon = decoded.indexOf(':');
    if (colon < 0) {
        *errorMessage = ShareLinks::tr("Can't find the colon separator between method and password");
        return false;
    }
    server->method = decoded.left(colon);
    const QString afterMethod = decoded.mid(colon + 1);
    const qsizetype at = afterMethod.lastIndexOf('@');
    if (at < 0) {
        *errorMessage = ShareLinks::tr("Can't find the at separator between password and hostname");
        return false;
    }
    server->password = afterMethod.left(at);
    const QString hostAndPort = afterMethod.mid(at + 1);
    const qsizetype portColon = hostAndPort.lastIndexOf(':');
    if (portColon < 0) {
        *errorMessage = ShareLinks::tr("Can't find the colon separator between hostname and port");
        return false;
    }
    server->address = hostAndPort.left(portColon);
    *port = hostAndPort.mid(portColon + 1).toLongLong();
    return true;
}

// SIP002: the user information of host and port is Base64 of "method:password", or,
// for AEAD ciphers (always for the 2022 ones), the two in plain percent-encoded text.
// Base64 has no ':', so a link with a password is the plain form.
bool readSip002Body(const QString &body, XrayShadowsocksServer *server, qint64 *port, QString *errorMessage)
{
    const QUrl url = QUrl::fromUserInput(body);
    server->address = url.host(QUrl::FullyDecoded);
    if (server->address.isEmpty()) {
        *errorMessage = ShareLinks::tr("SS URI has no host");
        return false;
    }
    *port = url.port();
    const QString password = url.password(QUrl::FullyDecoded);
    if (!password.isEmpty()) {
        server->method = url.userName(QUrl::FullyDecoded);
        server->password = password;
        return true;
    }
    const QString userInfo = Utils::base64UrlDecode(url.userName(QUrl::FullyDecoded));
    const qsizetype colon = userInfo.indexOf(':');
    if (colon < 0) {
        *errorMessage = ShareLinks::tr("Can't find the colon separator between method and password");
        return false;
    }
    server->method = userInfo.left(colon);
    server->password = userInfo.mid(colon + 1);
    return true;
}

bool isPresent(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    return !value.isUndefined() && !value.isNull();
}

// An integer JSON number, -1 for anything else.
qint64 portValue(const QJsonValue &value)
{
    if (!value.isDouble())
        return -1;
    const double number = value.toDouble();
    return number == qint64(qBound(-1e15, number, 1e15)) ? qint64(number) : -1;
}

} // namespace

JsonTree sharelinks::shadowsocksConfig(const QString &link, QString *alias, QString *errorMessage)
{
    QString ignoredAlias, ignoredError;
    if (!alias)
        alias = &ignoredAlias;
    if (!errorMessage)
        errorMessage = &ignoredError;

    if (link.size() < 5) {
        *errorMessage = ShareLinks::tr("SS URI is too short");
        return {};
    }
    if (!link.startsWith("ss://", Qt::CaseInsensitive)) {
        *errorMessage = ShareLinks::tr("SS URI should start with ss://");
        return {};
    }
    QString body = link.mid(5);
    QString tag;
    const qsizetype hash = body.lastIndexOf('#');
    if (hash >= 0) {
        tag = body.mid(hash + 1);
        body.truncate(hash);
    }

    XrayShadowsocksServer server;
    qint64 port = -1;
    const bool read = body.contains('@') ? readSip002Body(body, &server, &port, errorMessage)
                                         : readLegacyBody(body, &server, &port, errorMessage);
    if (!read)
        return {};
    if (server.address.isEmpty()) { // the older form can name an empty host too
        *errorMessage = ShareLinks::tr("SS URI has no host");
        return {};
    }
    if (!sharelinks::isUsablePort(port)) {
        *errorMessage = ShareLinks::tr("SS URI has no valid port");
        return {};
    }
    server.port = int(port);

    tag = QUrl::fromPercentEncoding(tag.toUtf8());
    *alias = alias->isEmpty() ? tag : *alias + "_" + tag;
    return configOf(server);
}

QJsonObject parseShadowsocksUri(const QString &link, QString *alias, QString *errorMessage)
{
    return sharelinks::shadowsocksConfig(link, alias, errorMessage).toObject();
}

QList<NamedXrayConfig> parseSsdSubscription(const QString &link, QString *alias, QStringList *messages)
{
    QString ignoredAlias;
    QStringList ignoredMessages;
    if (!alias)
        alias = &ignoredAlias;
    if (!messages)
        messages = &ignoredMessages;

    const auto fail = [messages](const QString &message) {
        messages->append(message);
        return QList<NamedXrayConfig>();
    };

    if (!link.startsWith("ssd://"))
        return fail(ShareLinks::tr("Invalid ssd link: should begin with ssd://"));
    const QString decoded = Utils::base64UrlDecode(link.mid(6));
    if (decoded.isEmpty())
        return fail(ShareLinks::tr("Invalid ssd link: base64 parse failed"));
    if (!Utils::jsonParseErrorString(decoded).isEmpty())
        return fail(ShareLinks::tr("Invalid ssd link: json parse failed"));
    const QJsonObject root = Utils::jsonFromString(decoded);

    const auto missing = [](const QString &key) { return ShareLinks::tr("Invalid ssd link: json: field %1 must exist").arg(key); };
    const auto notString = [](const QString &key) {
        return ShareLinks::tr("Invalid ssd link: json: field %1 must be of type 'string'").arg(key);
    };

    if (!isPresent(root, "airport"))
        return fail(missing("airport"));
    if (!root.value("airport").isString())
        return fail(notString("airport"));
    *alias = root.value("airport").toString();

    if (!isPresent(root, "port"))
        return fail(missing("port"));
    const qint64 defaultPort = portValue(root.value("port"));
    if (!sharelinks::isUsablePort(defaultPort))
        return fail(ShareLinks::tr("Invalid ssd link: json: field %1 must be valid port number").arg("port"));

    if (!isPresent(root, "encryption"))
        return fail(missing("encryption"));
    if (!root.value("encryption").isString())
        return fail(notString("encryption"));
    const QString method = root.value("encryption").toString();
    // v2ray-core has no RC4.
    if (method.compare("rc4-md5", Qt::CaseInsensitive) == 0)
        return fail(ShareLinks::tr("Invalid ssd link: rc4-md5 encryption is not supported by v2ray-core"));

    if (!isPresent(root, "password"))
        return fail(missing("password"));
    if (!root.value("password").isString())
        return fail(notString("password"));
    const QString password = root.value("password").toString();

    if (!isPresent(root, "servers"))
        return fail(missing("servers"));
    if (!root.value("servers").isArray())
        return fail(ShareLinks::tr("Invalid ssd link: json: field %1 must be an array").arg("servers"));

    QList<NamedXrayConfig> result;
    for (const QJsonValue &element : root.value("servers").toArray()) {
        if (!element.isObject()) {
            messages->append(ShareLinks::tr("Skipping invalid ssd server: server must be an object"));
            continue;
        }
        const QJsonObject entry = element.toObject();
        if (!isPresent(entry, "server") || entry.value("server").toString().isEmpty()) {
            if (isPresent(entry, "server") && !entry.value("server").isString())
                messages->append(ShareLinks::tr("Skipping invalid ssd server: field %1 should be of type 'string'").arg("server"));
            else
                messages->append(ShareLinks::tr("Skipping invalid ssd server: missing required field %1").arg("server"));
            continue;
        }

        XrayShadowsocksServer server;
        server.address = entry.value("server").toString();
        const qint64 ownPort = isPresent(entry, "port") ? portValue(entry.value("port")) : -1;
        server.port = int(sharelinks::isUsablePort(ownPort) ? ownPort : defaultPort);
        server.method = method;
        server.password = password;

        const QString label = entry.value("remarks").isString()
                                  ? entry.value("remarks").toString()
                                  : QStringLiteral("%1:%2").arg(server.address, QString::number(server.port));
        double rate = entry.value("ratio").toDouble(-1);
        if (rate == -1)
            rate = 1;
        const QString name = ssdAliasFormat.arg(*alias, label, QString::number(rate, 'g', 6));
        result.append({name, configOf(server).toObject()});
    }
    return result;
}
