/*
 * Builds a share link for a peer node, choosing the hysteria2 or the vless layout by the card's
 * protocol. Required members are checked first, optional ones are gathered as query items, and
 * linkText() lets QUrl put the parts together. Query values are encoded beforehand by addItem(),
 * whereas user name, host and label go in as plain text and are encoded on output. Failures give
 * an empty string with no warning here.
 */
#include "peercard.h"
#include "peerendpoint.h"
#include "peerpayload.h"
#include "peerproxyconfig.h"

#include <QDebug>
#include <QJsonDocument>
#include <QUrl>
#include <QUrlQuery>

namespace {

// QUrlQuery takes values in encoded form, so a literal '%' or '&' in a value would be
// read as an escape or a separator; encode everything but the unreserved characters.
void addItem(QUrlQuery &query, const QString &key, const QString &value)
{
    // The value "a&b=1" becomes "a%26b%3D1" and so stays one item. The encoded form is plain
    // ASCII, which makes fromLatin1() enough.
    query.addQueryItem(key, QString::fromLatin1(QUrl::toPercentEncoding(value)));
}

QString linkText(const QString &scheme, const QString &userInfo, const QString &server, int port,
                 const QString &path, const QUrlQuery &query, const QString &label)
{
    QUrl url;
    url.setScheme(scheme);
    // DecodedMode takes the text literally: "50%41" is written as "50%2541" and does not turn into
    // "50A" when the link is read.
    url.setUserName(userInfo, QUrl::DecodedMode);
    url.setHost(server, QUrl::DecodedMode);
    // QUrl drops a host it cannot take instead of failing; no link beats a link without a server.
    if (url.host().isEmpty())
        return QString();
    url.setPort(port);
    if (!path.isEmpty())
        url.setPath(path, QUrl::DecodedMode);
    url.setQuery(query);
    url.setFragment(label, QUrl::DecodedMode);
    if (!url.isValid())
        return QString();
    return url.toString(QUrl::FullyEncoded);
}

} // namespace

QString buildShareUri(const qelv::peers::PeerCard &card, const qelv::peers::PeerNode &node, const QString &label)
{
    using namespace peerpayload;
    const QJsonObject &payload = node.payload;
    if (payload.isEmpty())
        return QString();

    const QString proto = card.proto.trimmed().toLower();
    QString name = label.trimmed();
    if (name.isEmpty())
        name = card.pool.trimmed();

    // Both protocols fall back to the endpoint here, so a Hysteria2 node whose payload lacks
    // server or port can have a link although buildProxyClientConfig() refuses it.
    const auto [server, port] = dialAddress(payload, node.endpoint);
    if (server.isEmpty() || port < 1)
        return QString();

    if (proto.startsWith(QLatin1String("hysteria"))) {
        const QString auth = text(payload, "auth");
        if (auth.isEmpty())
            return QString();
        QUrlQuery query;
        const QString sni = text(payload, "sni");
        if (!sni.isEmpty())
            addItem(query, QStringLiteral("sni"), sni);
        if (payload.value(QLatin1String("insecure")).toBool(false)) {
            qWarning() << "[PEERS] share link of card" << card.cardId
                       << "turns off the server certificate check (insecure=1)";
            addItem(query, QStringLiteral("insecure"), QStringLiteral("1"));
        }
        const Hysteria2Obfs obfs = hysteria2Obfs(payload);
        // The type and its password go in together or not at all.
        if (obfs.usable()) {
            addItem(query, QStringLiteral("obfs"), obfs.type);
            addItem(query, QStringLiteral("obfs-password"), obfs.password);
        }
        return linkText(QStringLiteral("hysteria2"), auth, server, port, QStringLiteral("/"), query, name);
    }

    if (proto.startsWith(QLatin1String("vless"))) {
        const QString uuid = text(payload, "uuid");
        const QString host = text(payload, "host");
        const QString path = text(payload, "path");
        if (uuid.isEmpty() || host.isEmpty() || path.isEmpty())
            return QString();
        const QString transport = text(payload, "transport");
        const QString mode = text(payload, "mode");
        const QString sni = text(payload, "sni");
        const QJsonObject extra = payload.value(QLatin1String("extra")).toObject();

        QUrlQuery query;
        addItem(query, QStringLiteral("encryption"), QStringLiteral("none"));
        addItem(query, QStringLiteral("security"), QStringLiteral("tls"));
        // The transport keeps its own spelling and is not limited to xhttp, unlike in
        // buildVlessXhttpClientConfig().
        addItem(query, QStringLiteral("type"), transport.isEmpty() ? QStringLiteral("xhttp") : transport);
        addItem(query, QStringLiteral("host"), host);
        addItem(query, QStringLiteral("path"), path);
        if (!mode.isEmpty())
            addItem(query, QStringLiteral("mode"), mode);
        // Written even when the payload has no SNI, with the host in its place; the hysteria2 link
        // leaves the item out instead.
        addItem(query, QStringLiteral("sni"), sni.isEmpty() ? host : sni);
        // The nested object travels as compact JSON in a single item: {"a":1} is encoded as
        // %7B%22a%22%3A1%7D.
        if (!extra.isEmpty())
            addItem(query, QStringLiteral("extra"),
                    QString::fromUtf8(QJsonDocument(extra).toJson(QJsonDocument::Compact)));
        // The URL's own path stays empty, because the xhttp path is already among the query items.
        return linkText(QStringLiteral("vless"), uuid, server, port, QString(), query, name);
    }

    return QString();
}
