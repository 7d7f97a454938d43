#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <optional>

class ServersModel;

// What a handshake probe of a WireGuard or owg server row is made of: the row's stored
// configuration of its first container and the last configuration built for it.
struct WgRowConfig
{
    QJsonObject serverConfig;
    QJsonObject lastConfig;
    // The configuration's INI text, where owg parameters may stand as lines.
    QString configText;
    QString host;
    quint16 port = 0;
    QString privateKey;
    QString publicKey;
    QString presharedKey;
};

// Nothing for a row that is no WireGuard or owg row, has no container or last
// configuration, or no host or port; its keys may still be missing.
std::optional<WgRowConfig> wgRowConfig(const ServersModel &model, int row);

// The row's node addresses, each once and in order; the host when it lists none.
QStringList wgNodeAddresses(const QJsonObject &serverConfig, const QString &host);
