// The settings as a whole and the logs: backup, restore, reset, log export and clearing.

#include "settingscontroller.h"

#include "appsplittunnelingmodel.h"
#include "autostart.h"
#include "buildconstants.h"
#include "languagemodel.h"
#include "logger.h"
#include "secureqsettings.h"
#include "serversmodel.h"
#include "settings.h"
#include "settingskeys.h"
#include "sitesmodel.h"
#include "systemcontroller.h"

#include <QDebug>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSslSocket>
#include <QSysInfo>

namespace keys = qelv::settingskeys;

namespace {

// These two entries are added by backupAppConfig itself. Their spelling is part of the backup
// format: change it, and older backups lose their platform mark and autostart choice on restore.
const QString platformKey = QStringLiteral("AppPlatform");
const QString autoStartKey = QStringLiteral("Conf/autoStart");

// JSON objects are looked up by QString, while the shared key names are plain char constants.
QString key(const char *name)
{
    return QString::fromLatin1(name);
}

// A backup's switch: a JSON true and the text "true" in any letter case both count.
bool isOn(const QJsonValue &value)
{
    // Going through text covers both forms. A missing key gives an empty string and so false; a
    // JSON number 1 becomes "1" and is false as well.
    return value.toVariant().toString().toLower() == QLatin1String("true");
}

} // namespace

// The pattern gets the product name as %1, the version as %2 and the commit as %3. A caller
// chooses the wording but has to keep all three places.
void SettingsController::writeSystemLines(const QString &firstLinePattern)
{
    qInfo().noquote() << firstLinePattern.arg(QStringLiteral("Velmorin by QELV"), QString::fromUtf8(qelv::build::version),
                                              QString::fromUtf8(qelv::build::commit));
    qInfo().noquote() << QStringLiteral("%1 (%2)").arg(QSysInfo::prettyProductName(), QSysInfo::currentCpuArchitecture());
}

void SettingsController::openLogsFolder()
{
    Logger::openLogsFolder(false);
}

void SettingsController::openServiceLogsFolder()
{
    Logger::openLogsFolder(true);
}

bool SettingsController::exportLogsFile(const QString &fileName)
{
    return exportText(fileName, Logger::getLogFile());
}

bool SettingsController::exportServiceLogsFile(const QString &fileName)
{
    return exportText(fileName, Logger::getServiceLogFile());
}

bool SettingsController::exportText(const QString &fileName, const QString &text)
{
    if (!SystemController::saveFile(fileName, text)) {
        reportUnwritten(fileName);
        return false;
    }
    return true;
}

// Shared by the log exports and the backup, so that a failed write reads the same in both.
void SettingsController::reportUnwritten(const QString &fileName)
{
    emit changeSettingsErrorOccurred(tr("Can't open file: %1").arg(fileName));
}

void SettingsController::clearLogs()
{
    // Clearing comes first. The lines written afterwards let the emptied log start with the
    // version, system and SSL library again, as they would otherwise be wiped too.
    Logger::clearLogs(false);
    Logger::clearServiceLogs();
    writeSystemLines(QStringLiteral("Started %1 version %2 %3"));
    qInfo().noquote() << QStringLiteral("SSL backend: %1").arg(QSslSocket::sslLibraryVersionString());
}

bool SettingsController::backupAppConfig(const QString &fileName)
{
    const QByteArray stored = m_settings->store()->backupAppConfig();
    // Empty when a stored value cannot be read now: a backup without it would lose it.
    if (stored.isEmpty()) {
        emit changeSettingsErrorOccurred(tr("The settings cannot be read now, no backup was made"));
        return false;
    }
    QJsonObject backup = QJsonDocument::fromJson(stored).object();
    // insert replaces a key that is already there. The values below are asked from Autostart and
    // the settings' getters, so the backup states them even where the stored document has no such
    // entry.
    backup.insert(platformKey, QLatin1String(backupPlatform));
    backup.insert(autoStartKey, Autostart::isAutostart());
    backup.insert(key(keys::killSwitchEnabled), m_settings->isKillSwitchEnabled());
    backup.insert(key(keys::strictKillSwitchEnabled), m_settings->isStrictKillSwitchEnabled());
    backup.insert(key(keys::useOstreloDns), m_settings->useOstreloDns());

    // toJson gives UTF-8 bytes and saveFile takes a QString, hence the conversion. Decoding as
    // anything but UTF-8 would damage server names outside ASCII.
    const QString text = QString::fromUtf8(QJsonDocument(backup).toJson(QJsonDocument::Indented));
    if (!SystemController::saveFile(fileName, text, SystemController::FileAccess::OwnerOnly)) {
        reportUnwritten(fileName);
        return false;
    }
    return true;
}

void SettingsController::restoreAppConfig(const QString &fileName)
{
    QByteArray data;
    if (!SystemController::readFile(fileName, data)) {
        emit changeSettingsErrorOccurred(tr("Can't open file: %1").arg(fileName));
        return;
    }
    restoreAppConfigFromData(data);
}

void SettingsController::restoreAppConfigFromData(const QByteArray &data)
{
    // The store takes only the keys a backup holds, and refuses the whole document when
    // it cannot take the server list.
    if (!m_settings->store()->restoreAppConfig(data)) {
        emit changeSettingsErrorOccurred(tr("Backup file is corrupted"));
        return;
    }
    // Parsed a second time for the values applied here through the models and autostart. This
    // waits until the store has accepted the document, so a refused backup changes none of them.
    const QJsonObject backup = QJsonDocument::fromJson(data).object();

    const QJsonValue autoStart = backup.value(autoStartKey);
    // A backup without this entry switches autostart off; it does not keep the present state. The
    // variant also takes text: "false", "0" and an empty string give false.
    toggleAutoStart(autoStart.isUndefined() ? false : autoStart.toVariant().toBool());

    m_serversModel->resetModel();
    // Asks for the language index after the store was replaced and applies it again, so the model
    // runs its full language change for the restored choice.
    m_languageModel->changeLanguage(
        LanguageSettings::AvailableLanguageEnum(m_languageModel->getCurrentLanguageIndex()));

    const int appsRouteMode = backup.value(key(keys::appsRouteMode)).toVariant().toInt();
    const bool appsSplitTunneling = isOn(backup.value(key(keys::appsSplitTunnelingEnabled)));
    m_appSplitTunnelingModel->setRouteMode(appsRouteMode);
    m_appSplitTunnelingModel->setRouteMode(Settings::VpnAllExceptApps);
    // Program paths of another platform name nothing here, in any of the lists.
    if (backup.contains(platformKey) && backup.value(platformKey).toString() != QLatin1String(backupPlatform)) {
        // The loop empties the two modes the app model is not in; clearAppsList then deals with
        // the model, which was put into VpnAllExceptApps above. A backup marked "Linux" loses its
        // paths this way, while one marked "Windows" or without a mark keeps them.
        for (const auto mode : {Settings::VpnAllApps, Settings::VpnOnlyForwardApps})
            m_settings->setVpnApps(mode, {});
        m_appSplitTunnelingModel->clearAppsList();
    }
    m_appSplitTunnelingModel->toggleSplitTunneling(appsSplitTunneling);

    // A number and its text form both work, and a missing key gives 0. The call also reloads the
    // site rows from the restored store.
    m_sitesModel->setRouteMode(backup.value(key(keys::routeMode)).toVariant().toInt());
    m_sitesModel->toggleSplitTunneling(isOn(backup.value(key(keys::sitesSplitTunnelingEnabled))));

    const QJsonValue ostreloDns = backup.value(key(keys::useOstreloDns));
    // A backup without this key leaves the switch as the store has it now, but the signal is sent
    // anyway so that listeners can settle on a state.
    emit ostreloDnsToggled(ostreloDns.isUndefined() ? m_settings->useOstreloDns() : ostreloDns.toVariant().toBool());
    emit restoreBackupFinished();
}

void SettingsController::clearSettings()
{
    // Stopping here keeps the models as they are and holds back settingsCleared, so nothing in
    // memory is dropped when the reset failed.
    if (!m_settings->clearSettings()) {
        emit changeSettingsErrorOccurred(tr("The settings could not be reset"));
        return;
    }
    m_serversModel->resetModel();
    // The reset goes back to the language of the system, not to one fixed language.
    m_languageModel->changeLanguage(
        LanguageSettings::AvailableLanguageEnum(LanguageModel::languageIndexOf(QLocale::system())));
    // The same mode SitesModel falls back to when it finds VpnAllSites stored, because that mode
    // has no list to show.
    m_sitesModel->setRouteMode(Settings::VpnOnlyForwardSites);
    m_sitesModel->toggleSplitTunneling(false);
    m_appSplitTunnelingModel->setRouteMode(Settings::VpnAllExceptApps);
    m_appSplitTunnelingModel->toggleSplitTunneling(false);
    toggleAutoStart(false);
    // Sent ahead of the banner text, so directly connected listeners have dropped their data
    // before the user is told that the reset is done.
    emit settingsCleared();
    emit changeSettingsFinished(tr("All settings have been reset to default values"));
}
