#pragma once

#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>
#include <functional>

// The Xray core inside the service, run through the core library: the physical interface
// that carries the IPv4 gateway is chosen at every start, and every socket the core opens
// is bound to it by the socket callback. One static instance; everything but the two
// callbacks runs on the service's main thread.
class Xray
{
public:
    static bool startXray(const QString &config);
    static bool stopXray();
    // Called on the main thread when a started core has ended without being asked to: the
    // core failed, and the tunnel over it carries nothing any more.
    static void setCoreEndedHandler(std::function<void()> handler);

    // Test hook: the interface index the last start chose (0: none).
    static int physicalInterfaceIndexForTesting();

private:
    static Xray &instance();
    static QString dataFolder();
    static int socketCallback(uintptr_t socket, void *context);
    static void logHandler(const char *line, void *context);
    static void endHandler(const char *reason, void *context);

    bool failed(const char *prefix, char *error) const;
    QString masked(const QString &text) const;

    // Read by the socket callback on the core's threads while a new start may write it.
    std::atomic<int> m_physicalInterfaceIndex{0};
    // The secret values of the configuration last handed to the core; no line about the
    // core shows them.
    QStringList m_secrets;
    std::function<void()> m_coreEnded;
};
