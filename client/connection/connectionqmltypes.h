#pragma once

// Registers the connection vocabulary for queued signals and QML: the meta-type
// "Vpn::ConnectionState" and the uncreatable enumeration type "ConnectionState" 1.0.
void registerConnectionQmlTypes();
