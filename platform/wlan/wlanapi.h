#pragma once

#include <QByteArray>
#include <QUuid>
#include <QtGlobal>

#include <array>

// The WLAN API (wlanapi): a client handle, the notifications of the WLAN service and the
// current connection of a wireless interface. Linux has no such service: this is a model
// whose notifications come from its test calls, delivered on a thread of their own as the
// WLAN service delivers them (the call returns once every callback has). A wireless link's
// ups and downs reach the programs as the IP Helper's interface changes instead. Calls
// answer 0 or a system error code, which is also the thread's last error.
namespace wlan {

using Handle = void *;

inline constexpr quint32 clientVersion2 = 2;

inline constexpr quint32 notificationSourceNone = 0;
inline constexpr quint32 notificationSourceOnex = 0x04;
inline constexpr quint32 notificationSourceAcm = 0x08;
inline constexpr quint32 notificationSourceMsm = 0x10;
inline constexpr quint32 notificationSourceAll = 0xFFFF;

// wlan_notification_msm_*
inline constexpr quint32 notificationMsmAssociating = 1;
inline constexpr quint32 notificationMsmAssociated = 2;
inline constexpr quint32 notificationMsmAuthenticating = 3;
inline constexpr quint32 notificationMsmConnected = 4;
inline constexpr quint32 notificationMsmRoamingStart = 5;
inline constexpr quint32 notificationMsmRoamingEnd = 6;
inline constexpr quint32 notificationMsmDisconnected = 10;

inline constexpr quint32 intfOpcodeCurrentConnection = 7;

// DOT11_AUTH_ALGORITHM and DOT11_CIPHER_ALGORITHM
inline constexpr quint32 dot11AuthAlgo80211Open = 1;
inline constexpr quint32 dot11AuthAlgo80211SharedKey = 2;
inline constexpr quint32 dot11AuthAlgoWpaPsk = 4;
inline constexpr quint32 dot11AuthAlgoRsnaPsk = 7;
inline constexpr quint32 dot11CipherAlgoNone = 0;
inline constexpr quint32 dot11CipherAlgoWep40 = 1;
inline constexpr quint32 dot11CipherAlgoTkip = 2;
inline constexpr quint32 dot11CipherAlgoCcmp = 4;
inline constexpr quint32 dot11CipherAlgoWep104 = 5;
inline constexpr quint32 dot11CipherAlgoWep = 0x101;

inline constexpr quint32 interfaceStateConnected = 1;

struct Dot11Ssid
{
    quint32 ssidLength = 0;
    quint8 ssid[32] = {};
};

struct AssociationAttributes
{
    Dot11Ssid dot11Ssid;
    quint32 dot11BssType = 1; // infrastructure
    quint8 dot11Bssid[6] = {};
    quint32 dot11PhyType = 0;
    quint32 dot11PhyIndex = 0;
    quint32 signalQuality = 0;
    quint32 rxRate = 0;
    quint32 txRate = 0;
};

struct SecurityAttributes
{
    bool securityEnabled = false;
    bool oneXEnabled = false;
    quint32 dot11AuthAlgorithm = 0;
    quint32 dot11CipherAlgorithm = 0;
};

// WLAN_CONNECTION_ATTRIBUTES
struct ConnectionAttributes
{
    quint32 interfaceState = 0;
    quint32 connectionMode = 0;
    char16_t profileName[256] = {};
    AssociationAttributes association;
    SecurityAttributes security;
};

// WLAN_NOTIFICATION_DATA
struct NotificationData
{
    quint32 notificationSource = notificationSourceNone;
    quint32 notificationCode = 0;
    QUuid interfaceGuid;
    quint32 dataSize = 0;
    void *data = nullptr;
};

using NotificationCallback = void (*)(NotificationData *data, void *context);

quint32 openHandle(quint32 clientVersion, void *reserved, quint32 *negotiatedVersion, Handle *clientHandle);
// Waits for a callback of the handle that is running on the notification thread.
quint32 closeHandle(Handle clientHandle, void *reserved);
// The sources to be notified of (notificationSourceNone ends the registration).
quint32 registerNotification(Handle clientHandle, quint32 notificationSource, bool ignoreDuplicate,
                             NotificationCallback callback, void *callbackContext, void *reserved,
                             quint32 *previousNotificationSource);
// With intfOpcodeCurrentConnection: a ConnectionAttributes the caller gives back with
// freeMemory; errorInvalidState when the interface is not connected.
quint32 queryInterface(Handle clientHandle, const QUuid &interfaceGuid, quint32 opcode, void *reserved,
                       quint32 *dataSize, void **data, quint32 *opcodeValueType);
void freeMemory(void *memory);

// Test hooks. An access point an interface connects to.
struct AccessPointForTesting
{
    QUuid interfaceGuid;
    QByteArray ssid;
    std::array<quint8, 6> bssid{};
    quint32 authAlgorithm = dot11AuthAlgoRsnaPsk;
    quint32 cipherAlgorithm = dot11CipherAlgoCcmp;
};
// The interface is now connected to the access point, and every registration for its source
// gets the notification code.
void connectForTesting(const AccessPointForTesting &accessPoint, quint32 code = notificationMsmConnected);
// Only a notification of that source and code, for the interface.
void notifyForTesting(const QUuid &interfaceGuid, quint32 source, quint32 code);
enum class FailureForTesting { None, OpenHandle, RegisterNotification, QueryInterface };
void failForTesting(FailureForTesting failure);
// No failure, no connection; registrations stay with their handles.
void resetForTesting();

} // namespace wlan
