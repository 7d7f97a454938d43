/*
 * Turns the payload of a peer node into an Xray client configuration with a single outbound.
 * buildProxyClientConfig() picks the builder by the card's protocol; each builder checks the
 * members it cannot do without, assembles the JSON from the inner objects outwards and serialises
 * it. A refusal comes back as an empty string, with the reason logged as a warning, so callers
 * have to test for emptiness.
 */
#include "peerproxyconfig.h"

#include "peercard.h"
#include "peerendpoint.h"
#include "peerpayload.h"

#include <QDebug>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

QString compactText(const QJsonObject &config)
{
    return QString::fromUtf8(QJsonDocument(config).toJson(QJsonDocument::Compact));
}

// Trimming and lower-casing let the prefix tests accept any spelling: " VLESS-xhttp " becomes
// "vless-xhttp".
QString cardProtocol(const qelv::peers::PeerCard &card)
{
    return card.proto.trimmed().toLower();
}

QString buildHysteria2ClientConfig(const qelv::peers::PeerNode &node)
{
    using namespace peerpayload;
    const QJsonObject &payload = node.payload;
    const QString auth = text(payload, "auth");
    // Server and port are read from the payload alone, without the fallback to the node's endpoint
    // that the VLESS builder has. A port that is missing or not a number reads as 0 and is refused
    // by the same test as a negative one.
    const QString server = text(payload, "server");
    const int port = integer(payload, "port");
    if (auth.isEmpty() || server.isEmpty() || port < 1) {
        // Log the member names and not their values, because the payload carries the auth text
        // that serves as the password.
        qWarning() << "[PEERS] hysteria2 payload of node" << node.endpoint << "is not dialable, keys:"
                   << payload.keys();
        return QString();
    }
    const QString sni = text(payload, "sni");
    // Without an SNI the certificate is expected to carry the name of the dialled server.
    const QString serverName = sni.isEmpty() ? server : sni;
    // Only a JSON true counts: the string "true" or the number 1 falls back to false and keeps the
    // certificate check on.
    const bool insecure = payload.value(QLatin1String("insecure")).toBool(false);
    if (insecure) {
        qWarning() << "[PEERS] hysteria2 payload of node" << node.endpoint
                   << "turns off the server certificate check (insecure)";
    }

    QJsonObject settings{
        {QStringLiteral("servers"),
         QJsonArray{QJsonObject{
             {QStringLiteral("address"), server},
             {QStringLiteral("port"), port},
             {QStringLiteral("password"), auth},
             {QStringLiteral("serverName"), serverName},
         }}},
    };
    const Hysteria2Obfs obfs = hysteria2Obfs(payload);
    if (obfs.usable()) {
        // The type is used twice, as the value of "type" and as the name of the member holding the
        // password: "salamander" gives {"type":"salamander","salamander":{"password":"..."}}.
        settings.insert(QStringLiteral("obfs"),
                        QJsonObject{
                            {QStringLiteral("type"), obfs.type},
                            {obfs.type, QJsonObject{{QStringLiteral("password"), obfs.password}}},
                        });
    }
    // Hysteria2 runs over QUIC, hence udp and the h3 ALPN. Both are fixed here, as is the
    // fingerprint; the payload only decides the server name and the certificate check.
    const QJsonObject stream{
        {QStringLiteral("network"), QStringLiteral("udp")},
        {QStringLiteral("security"), QStringLiteral("tls")},
        {QStringLiteral("tlsSettings"),
         QJsonObject{
             {QStringLiteral("serverName"), serverName},
             {QStringLiteral("fingerprint"), QStringLiteral("chrome")},
             {QStringLiteral("alpn"), QJsonArray{QStringLiteral("h3")}},
             {QStringLiteral("allowInsecure"), insecure},
         }},
    };
    const QJsonObject outbound{
        {QStringLiteral("protocol"), QStringLiteral("hysteria2")},
        {QStringLiteral("settings"), settings},
        {QStringLiteral("streamSettings"), stream},
    };
    return compactText(QJsonObject{{QStringLiteral("outbounds"), QJsonArray{outbound}}});
}

} // namespace

QString buildProxyClientConfig(const qelv::peers::PeerCard &card, const qelv::peers::PeerNode &node)
{
    const QString proto = cardProtocol(card);
    // A prefix match covers protocol names with a suffix. Every vless card goes to the xhttp
    // builder, which checks the transport itself.
    if (proto.startsWith(QLatin1String("vless")))
        return buildVlessXhttpClientConfig(card, node);
    if (proto.startsWith(QLatin1String("hysteria")))
        return buildHysteria2ClientConfig(node);
    qWarning() << "[PEERS] client_config card" << card.cardId << "of protocol" << proto
               << "has no client builder in this build";
    return QString();
}

// Does not look at card.proto, so a direct caller has to know that this is a VLESS card. The card
// is used for log messages only.
QString buildVlessXhttpClientConfig(const qelv::peers::PeerCard &card, const qelv::peers::PeerNode &node)
{
    using namespace peerpayload;
    const QJsonObject &payload = node.payload;
    const QString uuid = text(payload, "uuid");
    const QString path = text(payload, "path");
    const QString host = text(payload, "host");
    const QString transport = text(payload, "transport").toLower();
    if (uuid.isEmpty() || path.isEmpty() || host.isEmpty()) {
        qWarning() << "[PEERS] vless client_config" << card.cardId << "is not dialable (payload keys:"
                   << payload.keys() << ") — uuid/host/path are required";
        return QString();
    }
    // A payload that names no transport is taken as xhttp; any other name is refused, since the
    // stream settings below fit xhttp alone.
    if (!transport.isEmpty() && transport != QLatin1String("xhttp")) {
        qWarning() << "[PEERS] vless client_config" << card.cardId << "announces transport" << transport
                   << "— only xhttp is supported by this build";
        return QString();
    }
    // Either part can still be missing when neither the payload nor the endpoint supplies it.
    const auto [server, port] = dialAddress(payload, node.endpoint);
    if (server.isEmpty() || port < 1) {
        qWarning() << "[PEERS] vless client_config" << card.cardId << "has no dial address:" << node.endpoint;
        return QString();
    }

    QJsonObject user{
        {QStringLiteral("id"), uuid},
        {QStringLiteral("encryption"), QStringLiteral("none")},
    };
    const QString flow = text(payload, "flow");
    if (!flow.isEmpty())
        user.insert(QStringLiteral("flow"), flow);

    const QString sni = text(payload, "sni");
    // The fallback is the HTTP host and not the dialled server as in the Hysteria2 builder,
    // because the two may differ here.
    const QString serverName = sni.isEmpty() ? host : sni;
    QJsonObject tls{{QStringLiteral("serverName"), serverName}};
    // Anything but an array reads as empty, and the member is then left out instead of being
    // written empty.
    const QJsonArray alpn = payload.value(QLatin1String("alpn")).toArray();
    if (!alpn.isEmpty())
        tls.insert(QStringLiteral("alpn"), alpn);

    QJsonObject xhttp{
        {QStringLiteral("path"), path},
        {QStringLiteral("host"), host},
    };
    const QString mode = text(payload, "mode");
    if (!mode.isEmpty())
        xhttp.insert(QStringLiteral("mode"), mode);
    // A filled "extra" object is passed on unchanged and "padding" is then not looked at. With
    // "padding" alone the configuration is still built, but without any padding settings, and the
    // warning is the only trace.
    const QJsonObject extra = payload.value(QLatin1String("extra")).toObject();
    if (!extra.isEmpty()) {
        xhttp.insert(QStringLiteral("extra"), extra);
    } else if (!payload.value(QLatin1String("padding")).toObject().isEmpty()) {
        qWarning() << "[PEERS] vless client_config" << card.cardId
                   << "carries the legacy padding block — api too old for a padded pool";
    }

    const QJsonObject outbound{
        {QStringLiteral("protocol"), QStringLiteral("vless")},
        {QStringLiteral("settings"),
         QJsonObject{{QStringLiteral("vnext"),
                      QJsonArray{QJsonObject{
                          {QStringLiteral("address"), server},
                          {QStringLiteral("port"), port},
                          {QStringLiteral("users"), QJsonArray{user}},
                      }}}}},
        {QStringLiteral("streamSettings"),
         QJsonObject{
             {QStringLiteral("network"), QStringLiteral("xhttp")},
             {QStringLiteral("security"), QStringLiteral("tls")},
             {QStringLiteral("tlsSettings"), tls},
             {QStringLiteral("xhttpSettings"), xhttp},
         }},
    };
    // The arg() overload with several texts fills all placeholders in one pass, so a "%1" inside
    // the path is not replaced again. The uuid is kept out of the log.
    qDebug().noquote() << QStringLiteral("[PEERS] vless client_config %1 -> xhttp %2%3 (sni %4)")
                              .arg(card.cardId, server, path, serverName);
    return compactText(QJsonObject{{QStringLiteral("outbounds"), QJsonArray{outbound}}});
}
