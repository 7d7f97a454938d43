#include "sharelinks.h"
#include "sharelinks_p.h"
#include "streamsettings.h"
#include "utils.h"
#include "xrayconfig.h"

#include <QDebug>
#include <QJsonDocument>
#include <QUrl>
#include <QUrlQuery>
#include <QVariant>

#include <climits>

using sharelinks::ShareLinks;

namespace {

JsonTree vmessConfig(const XrayVmessServer &server, const XrayStreamSettings &stream)
{
    JsonTree settings;
    settings.set(QStringLiteral("vnext"), JsonTree::array().append(server.toTree()));
    return xrayClientConfigTree(xrayOutboundTree(QString::fromLatin1(xray::proxyOutboundTag), QStringLiteral("vmess"),
                                                 std::move(settings), stream.toTree(), JsonTree(),
                                                 QString::fromLatin1(xray::defaultSendThrough)));
}

// The values of the link's members that are kept as they are; any other value is taken
// as the first of its list.
const QStringList securities = {"aes-128-gcm", "chacha20-poly1305", "auto", "none", "zero"};
const QStringList headerTypes = {"none", "http", "srtp", "utp", "wechat-video"};
const QStringList networks = {"tcp", "http", "h2", "ws", "kcp", "quic", "grpc"};
const QStringList tlsWords = {"none", "tls"};

QString memberText(const QJsonObject &object, const QString &key)
{
    return object.value(key).toVariant().toString();
}

// A JSON number or a decimal text; 0 when it is neither.
qint64 memberInteger(const QJsonObject &object, const QString &key)
{
    const QJsonValue value = object.value(key);
    if (value.isDouble()) // bounded first: a huge double does not convert to an integer
        return qint64(qBound(-1e15, value.toDouble(), 1e15));
    if (value.isString())
        return value.toString().toLongLong();
    return 0;
}

// A member whose value must be one of the candidates falls back to the first of
// them; without candidates it is required.
bool readField(const QJsonObject &object, const QString &key, const QStringList &candidates,
               const char *missingMessage, QString *field, QString *errorMessage)
{
    const QString text = memberText(object, key);
    if (object.contains(key) && !text.trimmed().isEmpty() && (candidates.size() < 2 || candidates.contains(text))) {
        *field = text;
        return true;
    }
    if (!candidates.isEmpty()) {
        *field = candidates.first();
        return true;
    }
    *errorMessage = ShareLinks::tr(missingMessage);
    return false;
}

// Links of the first VMess share format carry the WebSocket or HTTP/2 path and host
// together in "host" as "path;host".
void upgradeLegacyVmess(QJsonObject &object)
{
    qDebug() << "Detected deprecated vmess v1. Trying to upgrade...";
    const QString net = object.value("net").toString();
    if (net != "ws" && net != "h2")
        return;
    const QStringList pieces = object.value("host").toString().remove(' ').split(';', Qt::KeepEmptyParts);
    QString path = "/";
    QString host;
    if (pieces.size() == 1) {
        path = pieces.at(0);
    } else if (pieces.size() == 2) {
        path = pieces.at(0);
        host = pieces.at(1);
    }
    object.insert("path", path);
    object.insert("host", host);
}

} // namespace

JsonTree sharelinks::vmessBase64Config(const QString &link, QString *alias, QString *errorMessage)
{
    QString ignoredAlias, ignoredError;
    if (!alias)
        alias = &ignoredAlias;
    if (!errorMessage)
        errorMessage = &ignoredError;

    const QString trimmed = link.trimmed();
    errorMessage->clear();
    if (!trimmed.toLower().startsWith("vmess://")) {
        *errorMessage = ShareLinks::tr("VMess string should start with 'vmess://'");
        return {};
    }
    const QString payload = trimmed.mid(8);
    if (payload.isEmpty()) {
        *errorMessage = ShareLinks::tr("VMess string should be a valid base64 string");
        return {};
    }
    const QString decoded = Utils::base64UrlDecode(payload);
    // Parsed once: a text that parses as it is parses the same trimmed.
    QJsonParseError error;
    QJsonObject object = QJsonDocument::fromJson(decoded.toUtf8(), &error).object();
    if (error.error != QJsonParseError::NoError) {
        *errorMessage = Utils::jsonParseErrorString(decoded);
        return {};
    }
    if (object.isEmpty()) {
        *errorMessage = ShareLinks::tr("JSON should not be empty");
        return {};
    }
    if (!object.contains("v"))
        upgradeLegacyVmess(object);

    const QString defaultName = memberText(object, "add") + ":" + memberText(object, "port");
    QString ps, add, id, scy, type, net, tls;
    if (!readField(object, "ps", {defaultName}, nullptr, &ps, errorMessage)
        || !readField(object, "add", {}, QT_TRANSLATE_NOOP("ShareLinks", "add does not exist."), &add, errorMessage)
        || !readField(object, "id", {}, QT_TRANSLATE_NOOP("ShareLinks", "id does not exist."), &id, errorMessage)
        || !readField(object, "scy", securities, nullptr, &scy, errorMessage)
        || !readField(object, "type", headerTypes, nullptr, &type, errorMessage)
        || !readField(object, "net", networks, nullptr, &net, errorMessage)
        || !readField(object, "tls", tlsWords, nullptr, &tls, errorMessage))
        return {};

    const bool isQuic = net == "quic";
    const QString path = object.contains("path") ? memberText(object, "path") : isQuic ? "" : "/";
    const QString host = object.contains("host") ? memberText(object, "host") : isQuic ? "none" : "";
    if ((type == "srtp" || type == "utp" || type == "wechat-video") && !isQuic && net != "kcp")
        type = "none";

    const qint64 port = memberInteger(object, "port");
    if (!sharelinks::isUsablePort(port)) {
        *errorMessage = ShareLinks::tr("port does not exist or is not a valid port number.");
        return {};
    }

    XrayVmessUser user;
    user.id = id;
    user.alterId = int(qBound(qint64(INT_MIN), memberInteger(object, "aid"), qint64(INT_MAX)));
    user.security = scy;
    user.level = 0;
    XrayVmessServer server;
    server.address = add;
    server.port = int(port);
    server.users = {user};

    XrayStreamSettings stream;
    if (net == "tcp") {
        stream.tcp.type = type;
    } else if (net == "http" || net == "h2") {
        for (const QString &piece : host.split(',', Qt::SkipEmptyParts))
            stream.http.host.append(piece.trimmed());
        stream.http.path = path;
    } else if (net == "ws") {
        if (!host.isEmpty())
            stream.ws.headers.insert("Host", host);
        stream.ws.path = path;
    } else if (net == "kcp") {
        stream.kcp.headerType = type;
    } else if (isQuic) {
        stream.quic.security = host;
        stream.quic.headerType = type;
        stream.quic.key = path;
    } else if (net == "grpc") {
        stream.grpc.serviceName = path;
    }
    stream.security = tls;
    if (tls == "tls") {
        stream.tls.serverName = host;
        stream.tls.allowInsecure = false;
    }
    stream.network = net == "h2" ? "http" : net;

    JsonTree config = vmessConfig(server, stream);
    *alias = alias->trimmed().isEmpty() ? ps : *alias + "_" + ps;
    return config;
}

QJsonObject parseVmessBase64Uri(const QString &link, QString *alias, QString *errorMessage)
{
    return sharelinks::vmessBase64Config(link, alias, errorMessage).toObject();
}

JsonTree sharelinks::vmessUrlConfig(const QString &link, QString *alias, QString *errorMessage)
{
    QString ignoredAlias, ignoredError;
    if (!alias)
        alias = &ignoredAlias;
    if (!errorMessage)
        errorMessage = &ignoredError;

    const QUrl url(link, QUrl::TolerantMode);
    if (!url.isValid() || url.scheme().compare("vmess", Qt::CaseInsensitive) != 0 || url.host().isEmpty()) {
        *errorMessage = ShareLinks::tr("vmess:// url is invalid");
        return {};
    }
    const QString name = url.fragment(QUrl::FullyDecoded).trimmed();
    *alias = alias->isEmpty() ? name : *alias + "_" + name;

    XrayVmessServer server;
    server.users = {XrayVmessUser()};
    XrayStreamSettings stream;

    bool tlsOn = false;
    QString network;
    for (const QString &piece : url.userName(QUrl::FullyDecoded).split('+', Qt::KeepEmptyParts)) {
        if (piece == "tls")
            tlsOn = true;
        else
            network = piece;
    }
    if (!xrayTransports.contains(network)) {
        *errorMessage = ShareLinks::tr("Invalid streamSettings protocol: ") + network;
        return {};
    }
    stream.network = network;
    stream.security = tlsOn ? "tls" : "";

    if (!sharelinks::isUsablePort(url.port())) {
        *errorMessage = ShareLinks::tr("vmess:// url has no valid port");
        return {};
    }
    server.address = url.host(QUrl::FullyDecoded);
    server.port = url.port();

    const QString password = url.password(QUrl::FullyDecoded);
    const qsizetype dash = password.lastIndexOf('-');
    XrayVmessUser &user = server.users.first();
    user.id = dash < 0 ? password : password.left(dash);
    user.alterId = (dash < 0 ? password : password.mid(dash + 1)).toInt();
    user.security = "auto";

    const QUrlQuery query(url);
    const auto item = [&query](const QString &key, const QString &fallback = {}) {
        return query.hasQueryItem(key) ? query.queryItemValue(key, QUrl::FullyDecoded) : fallback;
    };
    if (network == "tcp") {
        stream.tcp.type = item("type", "none");
    } else if (network == "http") {
        stream.http.host.append(item("host"));
        stream.http.path = item("path", "/");
    } else if (network == "ws") {
        stream.ws.headers.insert("Host", item("host"));
        stream.ws.path = item("path", "/");
    } else if (network == "kcp") {
        stream.kcp.seed = item("seed");
        stream.kcp.headerType = item("type", "none");
    } else if (network == "quic") {
        stream.quic.security = item("security", "none");
        stream.quic.key = item("key");
        stream.quic.headerType = item("type", "none");
    } else if (network == "grpc") {
        stream.grpc.serviceName = item("serviceName");
    }

    if (tlsOn) {
        // Certificate checks stay on unless the link explicitly turns them off.
        stream.tls.allowInsecure = trueWords.contains(item("allowInsecure"));
        stream.tls.serverName = item("tlsServerName");
    }

    return vmessConfig(server, stream);
}

QJsonObject parseVmessUrl(const QString &link, QString *alias, QString *errorMessage)
{
    return sharelinks::vmessUrlConfig(link, alias, errorMessage).toObject();
}
