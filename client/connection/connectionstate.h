#pragma once

#include <QObject>

// The connection states shared by the connection engine, the connection controller and
// the user interface. The keys are logged by name, so they are meta-data.
namespace Vpn {
Q_NAMESPACE

enum ConnectionState {
    Unknown = 0,
    Disconnected,
    Preparing,
    Connecting,
    Connected,
    Disconnecting,
    Reconnecting,
    Error
};
Q_ENUM_NS(ConnectionState)

} // namespace Vpn
