#pragma once

#include "interfaceconfig.h"

#include <QJsonObject>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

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

    // While one lives, a request to lift the kill switch keeps every address blocked when a
    // kill switch is on: the clean-up after clients that went away without asking.
    class UnaskedTeardown
    {
    public:
        UnaskedTeardown();
        ~UnaskedTeardown();
        UnaskedTeardown(const UnaskedTeardown &) = delete;
        UnaskedTeardown &operator=(const UnaskedTeardown &) = delete;
    };

    static KillSwitch *instance();

    // How long a tunnel's kill switch outlives a disconnect its client asked for, once the
    // service reads its clients again, so that a connection the client starts at once (a
    // reconnect, whose request is already there) takes over from it.
    static constexpr int liftGraceMs = 100;

    // At service start, before anything is served: takes over the firewall table that an
    // earlier run left in place (a strict stop, or a run that was killed). In strict mode
    // the block of every address replaces it in one update; otherwise it goes.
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

    // Whether any kill switch is in place (a block of every address, or a tunnel's own).
    bool isBlocking();
    // A tunnel went without anybody asking (its client left or crashed, it died): while a
    // kill switch is on, every address stays blocked in place of the tunnel's filters, until
    // the next connection or a disconnect; otherwise as disableKillSwitch.
    bool keepBlockingIfOn();
    // A disconnect the client asked for: as disableKillSwitch, except that a kill switch that
    // is on first gives way to the block of every address, and is lifted only when no other
    // kill switch came within liftGraceMs of the service's next turn of its event loop.
    bool liftAfterGrace();
    // The service stops: in strict mode every address stays blocked after it has gone, for the
    // next start to take over; otherwise every filter goes.
    void serviceStopping();

    void setDaemonCalls(const DaemonCalls &calls) { m_daemonCalls = calls; }

    QStringList allowedRangesForTesting() const { return m_allowedRanges; }
    // A lift after a disconnect is still to come.
    bool isLiftPendingForTesting() const { return m_liftPending || m_liftTimer.isActive(); }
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
    // disableKillSwitch whatever the teardown under way.
    bool liftNow();

    QStringList m_allowedRanges;
    DaemonCalls m_daemonCalls;
    int m_unasked = 0;
    bool m_liftPending = false;
    QTimer m_liftTimer;
    quint64 m_changesAtBlock = 0; // the firewall's count of kill-switch changes when the lift was set
};
