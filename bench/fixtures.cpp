/*
 * Makes input for the benchmarks from an index and random credentials: the index sets the host
 * name and the kind of link, the random parts fill keys, passwords and UUIDs. Share links are
 * built one at a time, and a list of them can then be joined and encoded as a subscription body.
 * WireGuard entries take another way: a configuration text is written and passed through the real
 * ImportController, whose resulting JSON is collected. Two calls with the same arguments give the
 * same hosts but different credentials.
 */
#include "fixtures.h"

#include "importcontroller.h"
#include "serversmodel.h"
#include "settings.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QUuid>

#include <memory>

namespace bench {

namespace {

// The length of the result follows from the byte count: 12 bytes give 16 characters without
// padding, 16 give 24 ending in "==", and 32 give 44 ending in "=".
QString randomBase64(int bytes)
{
    QByteArray raw(bytes, Qt::Uninitialized);
    for (char &c : raw)
        c = char(QRandomGenerator::global()->bounded(256));
    return QString::fromLatin1(raw.toBase64());
}

QString uuid()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// A flag and a city, percent-encoded as providers write them.
QString encodedName(int i)
{
    // arg() replaces the lowest-numbered marker, here %1. The escapes %9F, %87 and %20 look like
    // markers too, but their numbers are higher, so they stay as written.
    return QStringLiteral("%F0%9F%87%A9%F0%9F%87%AA%20DE-Frankfurt-%1").arg(i);
}

QString link(int i, LinkNames names)
{
    const QString host = QStringLiteral("n%1.edge.example.net").arg(i);
    const QString fragment = names == LinkNames::Named ? u'#' + encodedName(i) : QString();
    // The three values go in with one arg() call, which does not search inserted text again. With
    // chained calls the "%2F" of the path could be taken for marker 2.
    if (names == LinkNames::Unnamed)
        return QStringLiteral("vless://%1@%2:443?encryption=none&security=tls&sni=%2&type=ws&host=%2&path=%3")
            .arg(uuid(), host, QStringLiteral("%2Fws"));
    switch (i % 5) {
    case 0:
        // 32 bytes encode to 44 characters. left(43) cuts off the "=", and the two replacements
        // turn the rest into the URL-safe alphabet.
        return QStringLiteral("vless://%1@%2:443?encryption=none&flow=xtls-rprx-vision&security=reality&sni=www.example.com"
                              "&fp=chrome&pbk=%3&sid=%4&type=tcp&headerType=none")
                   .arg(uuid(), host, randomBase64(32).left(43).replace(u'+', u'-').replace(u'/', u'_'),
                        QString::number(QRandomGenerator::global()->generate(), 16))
            + fragment;
    case 1:
        return QStringLiteral("vless://%1@%2:443?encryption=none&security=tls&sni=%2&alpn=h2%2Chttp%2F1.1&type=ws&host=%2"
                              "&path=%3")
                   .arg(uuid(), host, QStringLiteral("%2Fws%3Fed%3D2048"))
            + fragment;
    case 2:
        // The password stands before the "@", where a "/" would end the host part of the URL
        // early, so "/" and "+" are replaced by letters.
        return QStringLiteral("trojan://%1@%2:443?security=tls&sni=%2&type=grpc&serviceName=tr-grpc&mode=gun")
                   .arg(randomBase64(12).replace(u'+', u'x').replace(u'/', u'y').remove(u'='), host)
            + fragment;
    case 3: {
        const QByteArray user = QStringLiteral("chacha20-ietf-poly1305:%1").arg(randomBase64(16)).toUtf8();
        return QStringLiteral("ss://%1@%2:8388")
                   .arg(QString::fromLatin1(user.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)),
                        host)
            + fragment;
    }
    // Reached when i % 5 is 4. The whole link is Base64 of a JSON object, so the name goes into
    // "ps" and no fragment is added.
    default: {
        const QJsonObject vmess{{"v", "2"},       {"ps", QStringLiteral("US-Dallas-%1").arg(i)},
                                {"add", host},    {"port", "443"},
                                {"id", uuid()},   {"aid", "0"},
                                {"scy", "auto"},  {"net", "ws"},
                                {"type", "none"}, {"host", host},
                                {"path", "/vm"},  {"tls", "tls"}};
        return QStringLiteral("vmess://")
            + QString::fromLatin1(QJsonDocument(vmess).toJson(QJsonDocument::Compact).toBase64());
    }
    }
}

} // namespace

QStringList shareLinks(int n, LinkNames names)
{
    QStringList links;
    links.reserve(n);
    for (int i = 0; i < n; ++i)
        links.append(link(i, names));
    return links;
}

QByteArray subscriptionBody(const QStringList &links)
{
    // No newline follows the last link, so splitting the decoded body at newlines gives as many
    // lines as there are links.
    return links.join(u'\n').toUtf8().toBase64();
}

QJsonArray wireGuardServers(int n)
{
    // The importer itself makes the entries; it needs a server list model, not a stored list.
    auto settings = std::make_shared<Settings>();
    auto model = std::make_shared<ServersModel>(settings);
    ImportController importer(model, nullptr, settings);
    QJsonArray servers;
    for (int i = 0; i < n; ++i) {
        const QString text = QStringLiteral("[Interface]\nPrivateKey = %1\nAddress = 10.66.%2.%3/32\nDNS = 1.1.1.1, 1.0.0.1\n"
                                            "MTU = 1280\n\n[Peer]\nPublicKey = %4\nPresharedKey = %5\n"
                                            "AllowedIPs = 0.0.0.0/0, ::/0\nEndpoint = wg%6.vpn.example.org:51820\n"
                                            "PersistentKeepalive = 25\n")
                                 .arg(randomBase64(32))
                                 .arg(i / 250)
                                 .arg(i % 250 + 2)
                                 .arg(randomBase64(32), randomBase64(32))
                                 .arg(i);
        // getConfig() is read after each extraction, before the next text replaces the result. A
        // refused text ends the run, so the array has n entries on return.
        if (!importer.extractConfigFromData(text))
            qFatal("bench: the importer refused a WireGuard fixture");
        servers.append(QJsonDocument::fromJson(importer.getConfig().toUtf8()).object());
    }
    return servers;
}

} // namespace bench
