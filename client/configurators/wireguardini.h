#pragma once

#include <QLatin1StringView>
#include <QString>

namespace qelv::peers {
struct PeerCard;
struct PeerNode;
}

// The WireGuard and owg configuration text kept under "config" of a stored
// WireGuard configuration: "key = value" lines under "[Interface]" and "[Peer]".
struct WireguardIniConfig
{
    static constexpr QLatin1StringView interfaceSection{"[Interface]"};
    static constexpr QLatin1StringView peerSection{"[Peer]"};
    static constexpr QLatin1StringView separator{" = "};

    static constexpr QLatin1StringView privateKey{"PrivateKey"};
    static constexpr QLatin1StringView address{"Address"};
    static constexpr QLatin1StringView dns{"DNS"};
    static constexpr QLatin1StringView mtu{"MTU"};
    static constexpr QLatin1StringView publicKey{"PublicKey"};
    static constexpr QLatin1StringView presharedKey{"PresharedKey"};
    static constexpr QLatin1StringView allowedIps{"AllowedIPs"};
    static constexpr QLatin1StringView endpoint{"Endpoint"};
    static constexpr QLatin1StringView persistentKeepalive{"PersistentKeepalive"};

    // The MTU of a WireGuard or owg configuration that sets none, the same for both.
    static constexpr QLatin1StringView defaultMtu{"1376"};

    // Replaced at connect time with the server's DNS pair; they stay in stored texts.
    static constexpr QLatin1StringView primaryDnsPlaceholder{"$PRIMARY_DNS"};
    static constexpr QLatin1StringView secondaryDnsPlaceholder{"$SECONDARY_DNS"};
    // Replaced with the client's key when a service configuration is installed.
    static constexpr QLatin1StringView clientPrivateKeyPlaceholder{"$WIREGUARD_CLIENT_PRIVATE_KEY"};

    // A value may go into a line only when it cannot end that line or start another:
    // no control characters (line breaks included) and no Unicode line separators.
    static bool isSafeValue(const QString &value);
};

// The configuration text of one card node for this device. An owg card ("ostrelo..."
// protocol) also gets the node's obfuscation lines. Values that the service sent
// with line breaks or control characters are refused: the result is then empty.
QString buildWireguardClientConfig(const qelv::peers::PeerCard &card, const qelv::peers::PeerNode &node,
                                   const QString &privateKey, const QString &address);
