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

// A settings object of the stream goes in only when something was set in it.
void insertIfAny(QJsonObject &stream, const QString &name, const QJsonObject &settings)
{
    if (!settings.isEmpty())
        stream.insert(name, settings);
}

QJsonObject withHeaderType(QJsonObject settings, const QString &headerType)
{
    if (headerType != QLatin1String("none"))
        settings.insert(QLatin1String("header"), QJsonObject{{QLatin1String("type"), headerType}});
    return settings;
}

void addTransport(QJsonObject &stream, const QUrlQuery &query)
{
    const QString type = item(query, "type", "tcp");
    if (type != "tcp")
        stream.insert(QLatin1String("network"), type);

    if (type == "kcp") {
        QJsonObject kcp;
        if (query.hasQueryItem("seed"))
            kcp.insert(QLatin1String("seed"), item(query, "seed"));
        insertIfAny(stream, QStringLiteral("kcpSettings"), withHeaderType(kcp, item(query, "headerType", "none")));
    } else if (type == "http" || type == "ws") {
        QJsonObject settings;
        const QString path = percentDecoded(item(query, "path", "/"));
        if (path != "/")
            settings.insert(QLatin1String("path"), path);
        if (query.hasQueryItem("host")) {
            if (type == "http")
                settings.insert(QLatin1String("host"), splitToArray(item(query, "host")));
            else
                settings.insert(QLatin1String("headers"), QJsonObject{{QLatin1String("Host"), item(query, "host")}});
        }
        insertIfAny(stream, type == "http" ? QStringLiteral("httpSettings") : QStringLiteral("wsSettings"), settings);
    } else if (type == "quic") {
        if (query.hasQueryItem("quicSecurity")) {
            const QString security = item(query, "quicSecurity");
            QJsonObject quic{{QLatin1String("security"), security}};
            if (security != "none")
                quic.insert(QLatin1String("key"), item(query, "key"));
            stream.insert(QLatin1String("quicSettings"), withHeaderType(quic, item(query, "headerType", "none")));
        }
    } else if (type == "grpc") {
        QJsonObject grpc;
        if (query.hasQueryItem("serviceName"))
            grpc.insert(QLatin1String("serviceName"), percentDecoded(item(query, "serviceName")));
        if (query.hasQueryItem("mode"))
            grpc.insert(QLatin1String("multiMode"), percentDecoded(item(query, "mode")) == "multi");
        insertIfAny(stream, QStringLiteral("grpcSettings"), grpc);
    }
}

void addSecurity(QJsonObject &stream, const QUrlQuery &query)
{
    const QString security = item(query, "security", "none");
    if (security != "none")
        stream.insert(QLatin1String("security"), security);

    // "sni" and "alpn" go to the object the security names; the REALITY items always to
    // realitySettings, which is that object when the security is "reality".
    QJsonObject settings;
    if (query.hasQueryItem("sni"))
        settings.insert(QLatin1String("serverName"), item(query, "sni"));
    if (query.hasQueryItem("alpn")) {
        // Offering "h2" lets the server choose HTTP/2, which the WebSocket and TCP
        // transports cannot run over.
        QStringList alpn = percentDecoded(item(query, "alpn")).split(',', Qt::KeepEmptyParts);
        alpn.removeAll("h2");
        if (!alpn.isEmpty())
            settings.insert(QLatin1String("alpn"), QJsonArray::fromStringList(alpn));
    }
    const QString settingsName = security == "xtls" ? QStringLiteral("xtlsSettings")
                                 : security == "tls" ? QStringLiteral("tlsSettings")
                                                     : QStringLiteral("realitySettings");
    if (security == "reality") {
        static const std::pair<const char *, const char *> realityItems[] = {
            {"fp", "fingerprint"}, {"pbk", "publicKey"}, {"spiderX", "spiderX"}, {"sid", "shortId"}};
        for (const auto &[key, member] : realityItems) {
            if (query.hasQueryItem(key))
                settings.insert(QLatin1String(member), percentDecoded(item(query, key)));
        }
    }
    insertIfAny(stream, settingsName, settings);
}

} // namespace

QJsonObject sharelinks::streamSettingsFromQuery(const QUrlQuery &query)
{
    QJsonObject stream;
    addTransport(stream, query);
    addSecurity(stream, query);
    return stream;
}
