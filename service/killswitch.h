#pragma once

#include "interfaceconfig.h"

#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>

class WindowsFirewall;

// The service's one entry point for every kill-switch decision the client asks for: blocking
// all traffic, lifting the block, letting chosen addresses through and opening the way for a
// tunnel's peer traffic. It owns the strict mode, a machine-wide flag under which the service
// never leaves the computer unprotected, and the list of allowed ranges. Every filter is the
// firewall's; every answer is what the firewall really did.
class KillSwitch : public QObject
{
    Q_OBJECT

public:
    // The daemon's part of a non-WireGuard tunnel's peer traffic. Empty calls: no daemon.
    struct DaemonCalls
    {
        std::function<void(const InterfaceConfig &config, int inetAdapterIndex)> prepareActivation;
        std::function<void(const InterfaceConfig &config, int vpnAdapterIndex)> activateSplitTunnel;
    };

    static KillSwitch *instance();

    // At service start: blocks all traffic in strict mode; otherwise removes filters that an
    // earlier run of the service left in place.
    bool init();
    bool isStrictKillSwitchEnabled() const;
    bool refreshKillSwitch(bool enabled);
    bool disableKillSwitch();
    bool disableAllTraffic();
    bool enableKillSwitch(const QJsonObject &excludeAddr, int vpnAdapterIndex);
    bool addAllowedRange(const QStringList &ranges);
    bool resetAllowedRange(const QStringList &ranges);
    bool enablePeerTraffic(const QJsonObject &configStr);

    // What the firewall and the daemon get of a peer-traffic object.
    static InterfaceConfig peerTrafficConfig(const QJsonObject &configStr);

    // The firewall's fall-back after a set of filters failed (and was rolled back): in strict
    // mode the block-all set is asked for once more; otherwise what was in place stays.
    void blockAfterFailure();

    void setDaemonCalls(const DaemonCalls &calls) { m_daemonCalls = calls; }

    QStringList allowedRangesForTesting() const { return m_allowedRanges; }
    void clearAllowedRangesForTesting() { m_allowedRanges.clear(); }

private:
    explicit KillSwitch(QObject *parent = nullptr);

    // The firewall, opened again when an earlier attempt failed; null (with a log line) when
    // there still is none.
    WindowsFirewall *firewall();
    // Every address blocked (the tunnel's own filters stay), and the allowed ranges forgotten.
    bool blockAll();
    // Every address blocked and every other filter of the service removed.
    bool blockEverything();
    // In strict mode the block-all set again, then every range of the list let through.
    bool applyAllowedRanges();

    QStringList m_allowedRanges;
    DaemonCalls m_daemonCalls;
};
