#pragma once

#include "probeparams.h"
#include "wghandshake.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <optional>

// The round trip in whole milliseconds of one WireGuard (or, with obfuscation
// parameters, owg) handshake initiation to host:port, or -1 when no acceptable answer
// came within timeoutMs. The keys are Base64 of 32 bytes; an empty preshared key means
// none. Blocks the calling thread (name resolution, then at most about timeoutMs) and
// may run on several threads at once.
int probeWgHandshake(const QString &host, quint16 port, const QString &privateKey, const QString &serverPublicKey,
                     const QString &presharedKey, const QJsonObject &obfuscation, int timeoutMs);

// The bytes of one owg special datagram from its tag text ("<b 0x...>", "<r n>",
// "<rc n>", "<rd n>", "<t>").
QByteArray buildSpecialPacket(const QString &spec);

// Makes the probes of the calling thread use these values in place of the random
// ephemeral key, sender index and clock; nullopt goes back to fresh ones.
void setHandshakeFreshForTesting(const std::optional<WgHandshake::Fresh> &fresh);
