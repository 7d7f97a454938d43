#pragma once

#include <QJsonObject>

// Rewrites a stored "hysteria2" outbound (a "servers" list under "settings", as the
// peer-card builder writes it) into the "hysteria" form the Xray core runs, with the
// obfuscation as a UDP mask. Any other outbound comes back unchanged.
QJsonObject convertHysteria2Outbound(const QJsonObject &outbound);
