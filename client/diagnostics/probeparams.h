#pragma once

#include "wireparams.h"

#include <QJsonObject>

// What the handshake probe takes from an owg obfuscation parameter set (short names, text
// values): the wire form's parameters, read as the tunnel reads them. The probe sends only
// the handshake side of the form, so S4 and H4 (transport data) do not matter to it.
struct ProbeParams
{
    owg::WireParams wire;
    // False when a value the probe uses is out of the range it can work with (a negative
    // prefix or one past a datagram's size, a type range of all 2^32 values, more junk
    // than the most); the warning has been written then.
    bool usable = true;

    static ProbeParams fromObfuscation(const QJsonObject &obfuscation);
};
