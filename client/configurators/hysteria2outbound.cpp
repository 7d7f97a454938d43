#include "hysteria2outbound.h"

#include <QDebug>
#include <QJsonArray>

namespace {

// The core refuses shorter obfuscation passwords; dropping the mask keeps the
// connection usable against servers that do not obfuscate.
constexpr qsizetype minimumObfsPasswordBytes = 4;

} // namespace

QJsonObject convertHysteria2Outbound(const QJsonObject &outbound)
{
    if (outbound.value(QLatin1String("protocol")).toString() != QLatin1String("hysteria2"))
        return outbound;

    const QJsonObject settings = outbound.value(QLatin1String("settings")).toObject();
    // An empty or absent list gives an empty object here; the result then has an empty address and
    // password and port 0.
    const QJsonObject server = settings.value(QLatin1String("servers")).toArray().at(0).toObject();

    QJsonObject stream = outbound.value(QLatin1String("streamSettings")).toObject();
    QJsonObject tls = stream.value(QLatin1String("tlsSettings")).toObject();
    tls.insert(QLatin1String("alpn"), QJsonArray{QStringLiteral("h3")});

    const QJsonObject hysteriaSettings{
        {QStringLiteral("version"), 2},
        {QStringLiteral("auth"), server.value(QLatin1String("password")).toString()},
    };

    const QJsonObject obfs = settings.value(QLatin1String("obfs")).toObject();
    const QString type = obfs.value(QLatin1String("type")).toString().trimmed();
    if (!type.isEmpty()) {
        // The password sits under a member named after the type: for type "x" it is read from
        // obfs.x.password.
        const QString password = obfs.value(type).toObject().value(QLatin1String("password")).toString();
        if (password.isEmpty()) {
            // nothing to mask with
        } else if (password.toUtf8().size() < minimumObfsPasswordBytes) {
            // The length counts UTF-8 bytes, not characters: "abc" has 3 and is dropped, while two
            // Cyrillic letters make 4 and pass.
            qWarning().noquote() << "[H2] obfs password is shorter than 4 bytes, dropping obfs";
        } else {
            QJsonObject mask = stream.value(QLatin1String("finalmask")).toObject();
            QJsonArray udp = mask.value(QLatin1String("udp")).toArray();
            udp.append(QJsonObject{
                {QStringLiteral("type"), type},
                {QStringLiteral("settings"), QJsonObject{{QStringLiteral("password"), password}}},
            });
            mask.insert(QLatin1String("udp"), udp);
            stream.insert(QLatin1String("finalmask"), mask);
        }
    }

    stream.insert(QLatin1String("network"), QStringLiteral("hysteria"));
    stream.insert(QLatin1String("tlsSettings"), tls);
    stream.insert(QLatin1String("hysteriaSettings"), hysteriaSettings);

    QJsonObject adapted = outbound;
    adapted.insert(QLatin1String("protocol"), QStringLiteral("hysteria"));
    // The whole settings object is replaced, so the servers list and the obfs block do not reach
    // the result.
    adapted.insert(QLatin1String("settings"),
                   QJsonObject{
                       {QStringLiteral("version"), 2},
                       {QStringLiteral("address"), server.value(QLatin1String("address")).toString()},
                       {QStringLiteral("port"), server.value(QLatin1String("port")).toInt(0)},
                   });
    adapted.insert(QLatin1String("streamSettings"), stream);
    return adapted;
}
