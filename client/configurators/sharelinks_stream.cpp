#include "sharelinks_p.h"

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

JsonTree splitToArray(const QString &value)
{
    return JsonTree::array(value.split(',', Qt::KeepEmptyParts));
}

// A settings object of the stream goes in only when something was set in it.
void insertIfAny(JsonTree &stream, const QString &name, JsonTree settings)
{
    if (!settings.isEmpty())
        stream.set(name, std::move(settings));
}

JsonTree withHeaderType(JsonTree settings, const QString &headerType)
{
    if (headerType != QLatin1String("none"))
        settings.set(QStringLiteral("header"), JsonTree().set(QStringLiteral("type"), headerType));
    return settings;
}

void addTransport(JsonTree &stream, const QUrlQuery &query)
{
    const QString type = item(query, "type", "tcp");
    if (type != "tcp")
        stream.set(QStringLiteral("network"), type);

    if (type == "kcp") {
        JsonTree kcp;
        if (query.hasQueryItem("seed"))
            kcp.set(QStringLiteral("seed"), item(query, "seed"));
        insertIfAny(stream, QStringLiteral("kcpSettings"), withHeaderType(kcp, item(query, "headerType", "none")));
    } else if (type == "http" || type == "ws") {
        JsonTree settings;
        const QString path = percentDecoded(item(query, "path", "/"));
        if (path != "/")
            settings.set(QStringLiteral("path"), path);
        if (query.hasQueryItem("host")) {
            if (type == "http")
                settings.set(QStringLiteral("host"), splitToArray(item(query, "host")));
            else
                settings.set(QStringLiteral("headers"), JsonTree().set(QStringLiteral("Host"), item(query, "host")));
        }
        insertIfAny(stream, type == "http" ? QStringLiteral("httpSettings") : QStringLiteral("wsSettings"), settings);
    } else if (type == "quic") {
        if (query.hasQueryItem("quicSecurity")) {
            const QString security = item(query, "quicSecurity");
            JsonTree quic;
            quic.set(QStringLiteral("security"), security);
            if (security != "none")
                quic.set(QStringLiteral("key"), item(query, "key"));
            stream.set(QStringLiteral("quicSettings"), withHeaderType(quic, item(query, "headerType", "none")));
        }
    } else if (type == "grpc") {
        JsonTree grpc;
        if (query.hasQueryItem("serviceName"))
            grpc.set(QStringLiteral("serviceName"), percentDecoded(item(query, "serviceName")));
        if (query.hasQueryItem("mode"))
            grpc.set(QStringLiteral("multiMode"), percentDecoded(item(query, "mode")) == "multi");
        insertIfAny(stream, QStringLiteral("grpcSettings"), grpc);
    }
}

void addSecurity(JsonTree &stream, const QUrlQuery &query)
{
    const QString security = item(query, "security", "none");
    if (security != "none")
        stream.set(QStringLiteral("security"), security);

    // "sni" and "alpn" go to the object the security names; the REALITY items always to
    // realitySettings, which is that object when the security is "reality".
    JsonTree settings;
    if (query.hasQueryItem("sni"))
        settings.set(QStringLiteral("serverName"), item(query, "sni"));
    if (query.hasQueryItem("alpn")) {
        // Offering "h2" lets the server choose HTTP/2, which the WebSocket and TCP
        // transports cannot run over.
        QStringList alpn = percentDecoded(item(query, "alpn")).split(',', Qt::KeepEmptyParts);
        alpn.removeAll("h2");
        if (!alpn.isEmpty())
            settings.set(QStringLiteral("alpn"), JsonTree::array(alpn));
    }
    const QString settingsName = security == "xtls" ? QStringLiteral("xtlsSettings")
                                 : security == "tls" ? QStringLiteral("tlsSettings")
                                                     : QStringLiteral("realitySettings");
    if (security == "reality") {
        static const std::pair<const char *, const char *> realityItems[] = {
            {"fp", "fingerprint"}, {"pbk", "publicKey"}, {"spiderX", "spiderX"}, {"sid", "shortId"}};
        for (const auto &[key, member] : realityItems) {
            if (query.hasQueryItem(key))
                settings.set(QString::fromLatin1(member), percentDecoded(item(query, key)));
        }
    }
    insertIfAny(stream, settingsName, settings);
}

} // namespace

JsonTree sharelinks::streamSettingsFromQuery(const QUrlQuery &query)
{
    JsonTree stream;
    addTransport(stream, query);
    addSecurity(stream, query);
    return stream;
}
