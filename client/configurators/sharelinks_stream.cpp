#include "jsonpath.h"
#include "sharelinks_p.h"

#include <QJsonArray>
#include <QUrl>
#include <QUrlQuery>

namespace {

// The query reader leaves some escapes in place; the link writers encode these
// values once more, so they are decoded again.
QString percentDecoded(const QString &value)
{
    return QUrl::fromPercentEncoding(value.toUtf8());
}

QString item(const QUrlQuery &query, const QString &key, const QString &fallback = {})
{
    return query.hasQueryItem(key) ? query.queryItemValue(key) : fallback;
}

QJsonArray splitToArray(const QString &value)
{
    return QJsonArray::fromStringList(value.split(',', Qt::KeepEmptyParts));
}

void addTransport(QJsonObject &stream, const QUrlQuery &query)
{
    const QString type = item(query, "type", "tcp");
    if (type != "tcp")
        setJsonValue(stream, type, {"network"});

    if (type == "kcp") {
        if (query.hasQueryItem("seed"))
            setJsonValue(stream, item(query, "seed"), {"kcpSettings", "seed"});
        const QString headerType = item(query, "headerType", "none");
        if (headerType != "none")
            setJsonValue(stream, headerType, {"kcpSettings", "header", "type"});
    } else if (type == "http" || type == "ws") {
        const QString settings = type == "http" ? "httpSettings" : "wsSettings";
        const QString path = percentDecoded(item(query, "path", "/"));
        if (path != "/")
            setJsonValue(stream, path, {settings, "path"});
        if (query.hasQueryItem("host")) {
            if (type == "http")
                setJsonValue(stream, splitToArray(item(query, "host")), {settings, "host"});
            else
                setJsonValue(stream, item(query, "host"), {settings, "headers", "Host"});
        }
    } else if (type == "quic") {
        if (query.hasQueryItem("quicSecurity")) {
            const QString security = item(query, "quicSecurity");
            setJsonValue(stream, security, {"quicSettings", "security"});
            if (security != "none")
                setJsonValue(stream, item(query, "key"), {"quicSettings", "key"});
            const QString headerType = item(query, "headerType", "none");
            if (headerType != "none")
                setJsonValue(stream, headerType, {"quicSettings", "header", "type"});
        }
    } else if (type == "grpc") {
        if (query.hasQueryItem("serviceName"))
            setJsonValue(stream, percentDecoded(item(query, "serviceName")), {"grpcSettings", "serviceName"});
        if (query.hasQueryItem("mode"))
            setJsonValue(stream, percentDecoded(item(query, "mode")) == "multi", {"grpcSettings", "multiMode"});
    }
}

void addSecurity(QJsonObject &stream, const QUrlQuery &query)
{
    const QString security = item(query, "security", "none");
    if (security != "none")
        setJsonValue(stream, security, {"security"});

    const QString settings = security == "xtls" ? "xtlsSettings"
                             : security == "tls" ? "tlsSettings"
                                                 : "realitySettings";
    if (query.hasQueryItem("sni"))
        setJsonValue(stream, item(query, "sni"), {settings, "serverName"});
    if (query.hasQueryItem("alpn")) {
        // Offering "h2" lets the server choose HTTP/2, which the WebSocket and TCP
        // transports cannot run over.
        QStringList alpn = percentDecoded(item(query, "alpn")).split(',', Qt::KeepEmptyParts);
        alpn.removeAll("h2");
        if (!alpn.isEmpty())
            setJsonValue(stream, QJsonArray::fromStringList(alpn), {settings, "alpn"});
    }

    if (security == "reality") {
        static const std::pair<const char *, const char *> realityItems[] = {
            {"fp", "fingerprint"}, {"pbk", "publicKey"}, {"spiderX", "spiderX"}, {"sid", "shortId"}};
        for (const auto &[key, member] : realityItems) {
            if (query.hasQueryItem(key))
                setJsonValue(stream, percentDecoded(item(query, key)), {"realitySettings", member});
        }
    }
}

} // namespace

QJsonObject sharelinks::streamSettingsFromQuery(const QUrlQuery &query)
{
    QJsonObject stream;
    addTransport(stream, query);
    addSecurity(stream, query);
    return stream;
}
