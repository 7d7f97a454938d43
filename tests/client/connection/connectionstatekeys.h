#pragma once

#include "connectionstate.h"

#include <QMetaEnum>
#include <QString>

namespace connectiontesting {

// The states by their enumerator keys, as the tests' tables write them.
inline QString stateKey(Vpn::ConnectionState state)
{
    return QString::fromLatin1(QMetaEnum::fromType<Vpn::ConnectionState>().valueToKey(state));
}

inline Vpn::ConnectionState stateOfKey(const QString &key)
{
    bool ok = false;
    const int value = QMetaEnum::fromType<Vpn::ConnectionState>().keyToValue(key.toLatin1().constData(), &ok);
    if (!ok)
        qFatal("no such state: %s", qPrintable(key));
    return Vpn::ConnectionState(value);
}

} // namespace connectiontesting
