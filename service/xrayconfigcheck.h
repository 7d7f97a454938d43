#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>

namespace qelv {

// Why the service will not run this Xray configuration; empty when it may. Every inbound
// must listen on a loopback address (the core's listeners are for this machine only), and
// no member may name a file (logs, certificates, keys, sockets, asset files) outside
// dataFolder, since the core runs with the service's rights. Member names are compared
// without regard to case, as the core reads them. The reason names the member, never its
// value. Outbounds are the user's choice and are not judged otherwise.
QString xrayConfigRefusal(const QJsonObject &config, const QString &dataFolder);

// The values of the configuration's secret members (user ids, passwords, keys, seeds),
// longest first, so lines about the core can mask them.
QStringList xrayConfigSecrets(const QJsonObject &config);

} // namespace qelv
