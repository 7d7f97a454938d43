#pragma once

#include <QObject>

// The identifier of every page. The key of a value is also the name of its QML file, so
// renaming or renumbering a value loads another file; QML names the values, never the
// numbers.
class PageLoader
{
    Q_GADGET

public:
    enum PageEnum {
        PageStart = 0,
        PageHome,
        PageSettingsServersList,
        PageSettings,
        PageSettingsServerData,
        PageSettingsServerInfo,
        PageSettingsConnection,
        PageSettingsDns,
        PageSettingsApplication,
        PageSettingsBackup,
        PageSettingsAbout,
        PageSettingsLogging,
        PageSettingsSplitTunneling,
        PageSettingsSplitTunnelingOverview,
        PageSettingsSplitPresets,
        PageSettingsAppSplitTunneling,
        PageSettingsKillSwitch,
        PageSettingsApiServerInfo,
        PageSettingsApiSupport,
        PageSettingsApiInstructions,
        PageSettingsApiNativeConfigs,
        PageSettingsApiDevices,
        PageSettingsApiSubscriptionKey,
        PageSettingsKillSwitchExceptions,
        PageSetupWizardStart,
        PageSetupWizardConfigSource,
        PageSetupWizardViewConfig,
        PageSetupWizardQrReader,
        PageSetupWizardApiServicesList,
        PageSetupWizardApiServiceInfo,
        PageSetupWizardSubscriptionProtocols, // has no page file
        PageSettingsRuAppsHelp,
        PageDevMenu,
        PageSettingsShare,
        PageSettingsLocalSubnets,
        PageServerTest,
        PageServerTestInfo,
        PageSettingsSubscriptions,
        PageHowItWorks
    };
    Q_ENUM(PageEnum)
};
