#pragma once

#include "containerprops.h"
#include "vpnprotocol.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <QStringList>

#include <functional>
#include <memory>

class Settings;

// The presets of one group, split into what routes as it stands and what must be resolved.
struct SitePresetGroup
{
    QStringList addresses; // IPv4 addresses and subnets
    QStringList hostNames;
};

// Completes a connection's configuration with the user's kill-switch, DNS and split
// tunnelling choices, then creates the connection's runner. Lives on the VPN worker thread.
//
// Resolving preset host names waits in a local event loop, so other queued calls to the
// connection object (a disconnect, another connect) run during the wait. cancel(), or a
// newer prepare() starting meanwhile, abandons the preparation that is waiting: its wait
// ends at once, nothing of it is written and no runner is created for it.
class ConnectionPreparation : public QObject
{
    Q_OBJECT

public:
    // The application shell's mergeBuiltinPresets: the built-in presets merged with the
    // received ones. Without one, the received presets are used as they are.
    using PresetMerger = std::function<QJsonArray(const QJsonArray &received)>;
    using RunnerFactory = std::function<VpnProtocol *(qelv::DockerContainer, const QJsonObject &)>;

    explicit ConnectionPreparation(std::shared_ptr<Settings> settings, PresetMerger mergeBuiltinPresets = {},
                                   RunnerFactory createRunner = &VpnProtocol::createVpnProtocol,
                                   QObject *parent = nullptr);

    enum class Outcome { Ready, NoRunner, Cancelled };
    struct Prepared
    {
        Outcome outcome = Outcome::Cancelled;
        QJsonObject configuration;           // the completed configuration; empty when cancelled
        std::shared_ptr<VpnProtocol> runner; // set when Ready
    };

    // Adds the kill-switch and split-tunnel keys to a copy of the configuration, then
    // creates the runner for the container unless the preparation was abandoned.
    Prepared prepare(qelv::DockerContainer container, const QJsonObject &configuration);

    void addKillSwitchKeys(QJsonObject &configuration) const;
    // False, with the configuration left as it was, when abandoned during a wait.
    bool addSplitTunnelKeys(QJsonObject &configuration);
    // The group's addresses, then the first IPv4 answer of each host name unless it lies in
    // one of those addresses' subnets. Waits at most lookupWaitLimitMs for the answers.
    QJsonArray resolveSiteAddresses(const SitePresetGroup &group);

    static int lookupWaitLimitMs(int hostCount);

public slots:
    void cancel();

signals:
    void abandoned(QPrivateSignal);

private:
    // The protocol section normalised in place; whether the tunnel carries everything.
    static bool normaliseProtocolSection(QJsonObject &configuration);
    // Resolves the enabled presets into the include and exclude lists; false when abandoned.
    bool addPresetSites(int routeMode, QJsonArray &include, QJsonArray &exclude);
    void abandonCurrent();

    std::shared_ptr<Settings> m_settings;
    PresetMerger m_mergeBuiltinPresets;
    RunnerFactory m_createRunner;
    // Advanced by every cancel and every new preparation; a wait that returns to a changed
    // value belongs to an abandoned preparation.
    quint64 m_generation = 0;
};
