/*
 * Answers WLAN client calls from in-memory tables. A caller opens a handle, registers a callback
 * under it and queries a connection by interface GUID, while the test hooks supply connections,
 * raise notifications and force failures. The tables, the forced failure and the handle counter
 * are shared under g_stateMutex; g_deliveryMutex orders deliveries against closing. Where both are
 * needed, g_deliveryMutex is taken first.
 */
#include "wlan/wlanapi.h"

#include "lasterror/lasterror.h"

#include <QHash>
#include <QList>

#include <cstring>
#include <mutex>
#include <thread>

namespace wlan {

namespace {

struct Client
{
    quint32 sources = notificationSourceNone;
    NotificationCallback callback = nullptr;
    void *context = nullptr;
};

// Held while callbacks run, so that a handle that closes waits for its callback.
std::mutex g_deliveryMutex;
// Guards what follows; never held while a callback runs.
std::mutex g_stateMutex;
QHash<Handle, Client> g_clients;
QHash<QUuid, AccessPointForTesting> g_connections;
FailureForTesting g_failure = FailureForTesting::None;
// Incremented before use, so the first handle is 1 rather than null; closing a handle does not
// free its number for reuse.
quintptr g_nextHandle = 0;

quint32 answer(quint32 code)
{
    lasterror::setLastError(code);
    return code;
}

// Locks g_stateMutex itself, so callers ask before taking that non-recursive mutex; asking under
// the lock would deadlock.
bool failing(FailureForTesting failure)
{
    std::lock_guard lock(g_stateMutex);
    return g_failure == failure;
}

// Returns only after the last callback has run, so a test sees the effects at once. A callback
// must not close a handle or trigger another delivery: that would wait for g_deliveryMutex, which
// stays held until the callback returns.
void deliver(const QUuid &interfaceGuid, quint32 source, quint32 code)
{
    std::lock_guard delivery(g_deliveryMutex);
    // A copy lets callbacks run without g_stateMutex, so they can register or query themselves. A
    // registration changed during a delivery counts from the next one.
    QList<Client> clients;
    {
        std::lock_guard lock(g_stateMutex);
        for (const Client &client : std::as_const(g_clients))
            if (client.callback && (client.sources & source))
                clients.append(client);
    }
    // The WLAN service calls back on a thread of its own.
    std::thread thread([&] {
        for (const Client &client : std::as_const(clients)) {
            NotificationData data;
            data.notificationSource = source;
            data.notificationCode = code;
            data.interfaceGuid = interfaceGuid;
            client.callback(&data, client.context);
        }
    });
    thread.join();
}

} // namespace

quint32 openHandle(quint32 clientVersion, void *reserved, quint32 *negotiatedVersion, Handle *clientHandle)
{
    if (reserved || !negotiatedVersion || !clientHandle || (clientVersion != 1 && clientVersion != clientVersion2))
        return answer(lasterror::errorInvalidParameter);
    if (failing(FailureForTesting::OpenHandle))
        return answer(lasterror::errorServiceNotActive);
    std::lock_guard lock(g_stateMutex);
    *clientHandle = reinterpret_cast<Handle>(++g_nextHandle);
    *negotiatedVersion = clientVersion;
    g_clients.insert(*clientHandle, Client{});
    return answer(lasterror::errorSuccess);
}

quint32 closeHandle(Handle clientHandle, void *reserved)
{
    if (reserved)
        return answer(lasterror::errorInvalidParameter);
    // Once this is held and the entry removed, no callback for the handle is running or can start,
    // so the caller may then release its context.
    std::lock_guard delivery(g_deliveryMutex);
    std::lock_guard lock(g_stateMutex);
    return answer(g_clients.remove(clientHandle) ? lasterror::errorSuccess : lasterror::errorInvalidHandle);
}

quint32 registerNotification(Handle clientHandle, quint32 notificationSource, bool ignoreDuplicate,
                             NotificationCallback callback, void *callbackContext, void *reserved,
                             quint32 *previousNotificationSource)
{
    Q_UNUSED(ignoreDuplicate) // the model sends no duplicates
    if (reserved || (notificationSource != notificationSourceNone && !callback))
        return answer(lasterror::errorInvalidParameter);
    if (failing(FailureForTesting::RegisterNotification))
        return answer(lasterror::errorServiceNotActive);
    std::lock_guard lock(g_stateMutex);
    const auto client = g_clients.find(clientHandle);
    if (client == g_clients.end())
        return answer(lasterror::errorInvalidHandle);
    // Must be read before the assignment below, which replaces the registration instead of adding
    // to its sources; notificationSourceNone also clears callback and context.
    if (previousNotificationSource)
        *previousNotificationSource = client->sources;
    *client = notificationSource == notificationSourceNone ? Client{}
                                                           : Client{notificationSource, callback, callbackContext};
    return answer(lasterror::errorSuccess);
}

quint32 queryInterface(Handle clientHandle, const QUuid &interfaceGuid, quint32 opcode, void *reserved,
                       quint32 *dataSize, void **data, quint32 *opcodeValueType)
{
    if (reserved || !dataSize || !data || opcode != intfOpcodeCurrentConnection)
        return answer(lasterror::errorInvalidParameter);
    if (failing(FailureForTesting::QueryInterface))
        return answer(lasterror::errorInvalidState);
    std::lock_guard lock(g_stateMutex);
    if (!g_clients.contains(clientHandle))
        return answer(lasterror::errorInvalidHandle);
    const auto connection = g_connections.constFind(interfaceGuid);
    if (connection == g_connections.cend())
        return answer(lasterror::errorInvalidState);
    auto *attributes = new ConnectionAttributes;
    attributes->interfaceState = interfaceStateConnected;
    // A longer SSID is cut to the array, and the length field reports the cut size, not the
    // original.
    const qsizetype ssidLength = qMin<qsizetype>(connection->ssid.size(), sizeof attributes->association.dot11Ssid.ssid);
    attributes->association.dot11Ssid.ssidLength = quint32(ssidLength);
    std::memcpy(attributes->association.dot11Ssid.ssid, connection->ssid.constData(), size_t(ssidLength));
    std::memcpy(attributes->association.dot11Bssid, connection->bssid.data(), connection->bssid.size());
    // Widens byte by byte without decoding UTF-8. The quint8 cast prevents sign extension: byte
    // 0xE9 becomes 0x00E9, where a signed char would give 0xFFE9.
    for (qsizetype i = 0; i < ssidLength && i < 255; ++i)
        attributes->profileName[i] = char16_t(quint8(connection->ssid.at(i)));
    attributes->security.securityEnabled = connection->authAlgorithm != dot11AuthAlgo80211Open;
    attributes->security.dot11AuthAlgorithm = connection->authAlgorithm;
    attributes->security.dot11CipherAlgorithm = connection->cipherAlgorithm;
    *dataSize = sizeof(ConnectionAttributes);
    *data = attributes;
    if (opcodeValueType)
        *opcodeValueType = 0;
    return answer(lasterror::errorSuccess);
}

// Accepts only what queryInterface handed out, because the cast fixes the type being deleted; null
// does nothing.
void freeMemory(void *memory)
{
    delete static_cast<ConnectionAttributes *>(memory);
}

void connectForTesting(const AccessPointForTesting &accessPoint, quint32 code)
{
    {
        // Stored before the notification goes out, so a callback can already query the connection.
        // The scope ends the lock first because deliver takes it again.
        std::lock_guard lock(g_stateMutex);
        g_connections.insert(accessPoint.interfaceGuid, accessPoint);
    }
    deliver(accessPoint.interfaceGuid, notificationSourceMsm, code);
}

void notifyForTesting(const QUuid &interfaceGuid, quint32 source, quint32 code)
{
    deliver(interfaceGuid, source, code);
}

void failForTesting(FailureForTesting failure)
{
    std::lock_guard lock(g_stateMutex);
    g_failure = failure;
}

// Leaves g_clients alone: open handles stay valid and registered callbacks still fire after a
// reset.
void resetForTesting()
{
    std::lock_guard lock(g_stateMutex);
    g_failure = FailureForTesting::None;
    g_connections.clear();
}

} // namespace wlan
