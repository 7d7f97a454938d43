#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>

namespace qelv {

// Why the service will not run this Xray configuration; empty when it may. The core runs
// with the service's rights for any local member, so: member names are plain ASCII and
// unique in their object ignoring case (the core folds case the Unicode way); no string,
// key or value, names an asset file ("ext:..."); there is no "api" section; every inbound
// listens on a loopback address; and no member names a file (logs, certificates, keys,
// sockets) outside dataFolder. The reason names the member, never its value. Outbounds are
// the user's choice and are not judged otherwise.
QString xrayConfigRefusal(const QJsonObject &config, const QString &dataFolder);

// The values of the configuration's secret members (user ids, passwords, keys, seeds),
// longest first, so lines about the core can mask them.
QStringList xrayConfigSecrets(const QJsonObject &config);

} // namespace qelv
