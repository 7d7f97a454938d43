/*
 * Keeps one JSON map from row key to last working endpoint in the settings: saving reads the whole
 * map, replaces or adds a single entry and writes everything back, so the other rows keep their
 * endpoints.
 */
#include "lastgoodendpoints.h"

#include "secureqsettings.h"
#include "settings.h"

#include <QJsonDocument>

QJsonObject readLastGoodEndpoints(const Settings *settings)
{
    if (!settings)
        return QJsonObject();
    return QJsonDocument::fromJson(settings->lastGoodEndpoints().toUtf8()).object();
}

void saveLastGoodEndpoint(Settings *settings, const QString &key, const QString &ip, int port)
{
    if (!settings || key.isEmpty() || ip.isEmpty())
        return;
    QJsonObject endpoints = readLastGoodEndpoints(settings);
    endpoints.insert(key, QJsonObject{{QStringLiteral("ip"), ip}, {QStringLiteral("port"), port}});
    settings->setLastGoodEndpoints(QString::fromUtf8(QJsonDocument(endpoints).toJson(QJsonDocument::Compact)));
    settings->store()->sync();
}
