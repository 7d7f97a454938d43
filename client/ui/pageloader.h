#pragma once

#include <QObject>

// The identifier of every page; the key of a value is also the name of its QML file. QML
// writes PageEnum.PageHome and so on. Renumbering or renaming a value changes which file
// a stored or sent number loads.
class PageLoader : public QObject
{
    Q_OBJECT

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
        PageSetupWizardSubscriptionProtocols,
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
