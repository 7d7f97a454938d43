#pragma once

// Gateway answers of "v1/config" and "v1/proxy_config" as the service sends them: the
// configuration packed into a "vpn://" key (Qt's compressed form, URL-safe Base64) under
// "config", beside the answer's other members.

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

namespace configanswers {

inline QString vpnKeyOf(const QJsonObject &configuration)
{
    const QByteArray packed = qCompress(QJsonDocument(configuration).toJson(QJsonDocument::Compact));
    return QStringLiteral("vpn://")
        + QString::fromLatin1(packed.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

inline QByteArray configAnswer(const QJsonObject &configuration, const QJsonObject &extra = {})
{
    QJsonObject answer = extra;
    answer.insert(QStringLiteral("config"), vpnKeyOf(configuration));
    return QJsonDocument(answer).toJson(QJsonDocument::Compact);
}

inline QByteArray compact(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

} // namespace configanswers
