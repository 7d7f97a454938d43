/*
 * Gives the rest of the program typed access to the stored settings and keeps the store itself
 * behind value and setValue. Construction has a fixed order: the server list's read check and the
 * flush of held writes are registered first, then the one-time migrations run, which already read
 * and write through the store. The gateway address is held in memory only, while the other
 * settings here go to the store. Held server list writes go out on a timer, when the store asks,
 * at application quit and on destruction.
 */
#include "settings.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QTimer>
#include <QUuid>

#include <atomic>

#include "buildconstants.h"
#include "logger.h"
#include "secureqsettings.h"
#include "settingskeys.h"

namespace keys = qelv::settingskeys;

namespace {
std::atomic<std::chrono::milliseconds> coalescedWriteWindowUsed{Settings::coalescedWriteWindow};
} // namespace

// The constructor copies the window once, so a change here reaches only objects created
// afterwards.
void Settings::setCoalescedWriteWindowForTesting(std::chrono::milliseconds window)
{
    coalescedWriteWindowUsed.store(window);
}

Settings::Settings(QObject *parent)
    : QObject(parent),
      m_store(new SecureQSettings(QString::fromUtf8(qelv::build::organisationName),
                                  QString::fromUtf8(qelv::build::applicationName), this)),
      m_coalescedWriteWindow(coalescedWriteWindowUsed.load())
{
    // The check parses the list anyway: what it parsed is kept for the facade to take.
    m_store->setReadCheck(QString::fromLatin1(keys::serversList), [this](const QVariant &stored) {
        // Other types are refused before parsing. An empty value fails to parse and "{}" is not an
        // array, so both count as unreadable, while "[]" passes as an empty list.
        if (stored.typeId() != QMetaType::QString && stored.typeId() != QMetaType::QByteArray)
            return false;
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(stored.toByteArray(), &error);
        if (error.error != QJsonParseError::NoError || !document.isArray())
            return false;
        // The store is shared between threads, so the check may run outside the facade's own
        // thread. Source and array change together under this lock, so the pair belongs to one
        // stored value.
        QMutexLocker locker(&m_checkedLock);
        m_checkedSource = stored;
        m_checkedServers = document.array();
        return true;
    });
    connect(m_store, &SecureQSettings::encryptedValuesReadable, this, &Settings::serversListReadable);

    m_heldWriteTimer = new QTimer(this);
    m_heldWriteTimer->setSingleShot(true);
    connect(m_heldWriteTimer, &QTimer::timeout, this, &Settings::flushServers);
    m_store->setHeldWritesFlush([this] { flushServers(); });
    // Settings outlive the event loop, but an application may end without deleting them.
    if (QCoreApplication::instance())
        connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, &Settings::flushServers);

    // Reads the server list, so the read check has to be registered by now.
    migrateLegacyServer();
    migratePoolDisabled();
    migrateEndpointTogglesDefaultOff();
    m_gatewayEndpoint = QString::fromUtf8(qelv::build::gatewayUrl);
}

Settings::~Settings()
{
    // The store may still call the flush (another store opening) until it is cleared;
    // nothing coalesced is lost when the facade goes.
    m_store->setHeldWritesFlush({});
    // The store is a child object, deleted only in the QObject destructor that runs after this
    // body, so it can still take this last write.
    flushServers();
}

// The default counts only for a key that is not stored. A stored value that cannot be read comes
// back invalid, which toBool turns into false and toString into an empty string, whatever default
// was passed.
QVariant Settings::value(const char *key, const QVariant &defaultValue) const
{
    return m_store->value(QString::fromLatin1(key), defaultValue);
}

bool Settings::setValue(const char *key, const QVariant &value)
{
    return m_store->setValue(QString::fromLatin1(key), value);
}

// A missing key, malformed text and a JSON array all give an empty object; callers cannot tell
// them apart.
QJsonObject Settings::jsonObjectValue(const char *key) const
{
    return QJsonDocument::fromJson(value(key).toString().toUtf8()).object();
}

// Versions that knew a single server kept its login under "Server/"; it becomes the first
// entry of the list. The keys go only once the list holding them is stored, so a refused
// write leaves the old login where the next start finds it again.
void Settings::migrateLegacyServer()
{
    if (!serversArray().isEmpty())
        return;

    const QString userName = value(keys::legacyUserName).toString();
    const QString password = value(keys::legacyPassword).toString();
    const QString serverName = value(keys::legacyServerName).toString();
    // A missing port reads as 0 and, unlike the other three values, does not stop the migration.
    const int port = value(keys::legacyServerPort).toInt();
    if (userName.isEmpty() || password.isEmpty() || serverName.isEmpty())
        return;

    QJsonObject server;
    server.insert("userName", userName);
    server.insert("password", password);
    server.insert("hostName", serverName);
    server.insert("port", port);
    server.insert("description", tr("Server #1"));

    QJsonArray servers = serversArray();
    servers.append(server);
    if (!setServersArray(servers)) {
        qWarning() << "[SETTINGS] the legacy server could not be stored; its keys stay for the next start";
        return;
    }
    for (const char *key : {keys::legacyUserName, keys::legacyPassword, keys::legacyServerName,
                            keys::legacyServerPort})
        m_store->remove(QString::fromLatin1(key));
    qInfo() << "[SETTINGS] migrated the legacy single server into the server list";
}

void Settings::migratePoolDisabled()
{
    if (value(keys::poolDisabledMigrated, false).toBool())
        return;
    m_store->remove(QString::fromLatin1(keys::legacyPoolDisabled));
    // Written after the removal: if the program ends in between, the next start repeats a removal
    // that does no harm.
    setValue(keys::poolDisabledMigrated, true);
}

// Every installation starts with the single-address toggles off once; what the user
// chooses afterwards stays.
void Settings::migrateEndpointTogglesDefaultOff()
{
    if (value(keys::endpointTogglesDefaultOff, false).toBool())
        return;
    setValue(keys::endpointTogglesAllowed, false);
    // The flag comes last, so an interrupted run is repeated instead of leaving the toggles as
    // they were.
    setValue(keys::endpointTogglesDefaultOff, true);
}

QString Settings::getGatewayEndpoint(bool isTestPurchase) const
{
    return isTestPurchase ? QString() : m_gatewayEndpoint;
}

QString Settings::getFallbackGatewayEndpoint(bool isTestPurchase) const
{
    return isTestPurchase ? QString() : QString::fromUtf8(qelv::build::gatewayFallbackUrl);
}

// Not stored: the next start begins with the built-in address again, and the fallback address is
// unaffected.
void Settings::setGatewayEndpoint(const QString &endpoint)
{
    m_gatewayEndpoint = endpoint;
}

void Settings::resetGatewayEndpoint()
{
    m_gatewayEndpoint = QString::fromUtf8(qelv::build::gatewayUrl);
}

void Settings::clearGatewayEndpoint()
{
    m_gatewayEndpoint.clear();
}

bool Settings::isDevGatewayEnv(bool isTestPurchase) const
{
    return isTestPurchase || value(keys::devGatewayEnv, false).toBool();
}

void Settings::setDevGatewayEnv(bool enabled)
{
    setValue(keys::devGatewayEnv, enabled);
}

QString Settings::getInstallationUuid(bool createIfEmpty)
{
    const QString stored = value(keys::installationUuid, QString()).toString();
    if (stored.isEmpty() && createIfEmpty) {
        const QString created = QUuid::createUuid().toString(QUuid::WithoutBraces);
        setValue(keys::installationUuid, created);
        return created;
    }
    if (stored.contains('{') && stored.contains('}')) {
        // Strips the first and last character, so "{1b4e}" becomes "1b4e", and stores the result
        // so that later calls skip this step.
        const QString unbraced = stored.mid(1, stored.size() - 2);
        setValue(keys::installationUuid, unbraced);
        return unbraced;
    }
    return stored;
}

void Settings::setInstallationUuid(const QString &uuid)
{
    setValue(keys::installationUuid, uuid);
}

bool Settings::isSaveLogs() const
{
    return value(keys::saveLogs, false).toBool();
}

void Settings::setSaveLogs(bool enabled)
{
    setValue(keys::saveLogs, enabled);
    // Reads the setting back instead of using the argument: when the store refused the write, the
    // logger follows what is actually stored.
    if (!isSaveLogs()) {
        Logger::deInit();
    } else if (!Logger::init(false)) {
        qWarning() << "Initialization of debug subsystem failed";
    }
    Logger::setServiceLogsEnabled(enabled);
    // Switching logs off leaves the date of the last enabling in place.
    if (enabled)
        setValue(keys::logEnableDate, QDateTime::currentDateTime());
    emit saveLogsChanged(enabled);
}

QDateTime Settings::logEnableDate() const
{
    return value(keys::logEnableDate).toDateTime();
}

QLocale Settings::getAppLanguage() const
{
    // The name has the form "de_DE", which the QLocale constructor parses back; without a stored
    // choice the system locale is used.
    return QLocale(value(keys::appLanguage, QLocale::system().name()).toString());
}

void Settings::setAppLanguage(const QLocale &locale)
{
    setValue(keys::appLanguage, locale.name());
}

// The installation identifier outlives a reset: the service knows the device by it.
bool Settings::clearSettings()
{
    // Read before the store is emptied, and without creating one: an installation that has no
    // identifier yet still has none after the reset.
    const QString uuid = getInstallationUuid(false);
    if (!m_store->clearSettings())
        return false;
    // Put back before the signal, so that its receivers already find the identifier. The migration
    // flags are gone with the rest, so the next start runs the one-time migrations again.
    setValue(keys::installationUuid, uuid);
    emit settingsCleared();
    return true;
}
