#pragma once

#include <QJsonObject>
#include <QString>

class Settings;

// The last endpoint that worked, per row ("Conf.lastGoodEndpoints": compact JSON text of
// an object keyed by the row's key, each value {"ip", "port"}).

// The stored object; empty when nothing is stored or the text is not a JSON object.
QJsonObject readLastGoodEndpoints(const Settings *settings);
// Sets the row's entry and syncs the store; nothing for an empty key or address. A stored
// text that is not an object is replaced by an object holding this entry only.
void saveLastGoodEndpoint(Settings *settings, const QString &key, const QString &ip, int port);
