#pragma once

// Share-link parsers. Each turns one link into an Xray client configuration and
// returns an empty object when it refuses the link, saying why in the error text;
// callers decide success by the emptiness of the result. alias carries the caller's
// display name in and the server's name out, as each parser describes.

#include <QJsonObject>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

// "vmess://" followed by Base64 of a JSON object.
QJsonObject parseVmessBase64Uri(const QString &link, QString *alias, QString *errorMessage);
// "vmess://transport[+tls]:id-alterId@host:port?query#name". The alias is extended
// with the name even when a later check refuses the link.
QJsonObject parseVmessUrl(const QString &link, QString *alias, QString *errorMessage);

QJsonObject parseVlessUri(const QString &link, QString *alias, QString *errorMessage);
QJsonObject parseTrojanUri(const QString &link, QString *alias, QString *errorMessage);

// "ss://" in the SIP002 form or the older form whose whole body is Base64.
QJsonObject parseShadowsocksUri(const QString &link, QString *alias, QString *errorMessage);

using NamedXrayConfig = QPair<QString, QJsonObject>;
// "ssd://": one (name, configuration) pair per usable server, in list order. Refusals
// and skipped servers append their messages to messages; alias becomes the provider.
QList<NamedXrayConfig> parseSsdSubscription(const QString &link, QString *alias, QStringList *messages);
