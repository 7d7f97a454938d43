/*
 * Ties a LocalServer to the service's running time and prepares the local group at install.
 * start() creates the server and stop() destroys it, so m_localServer is null before and after.
 * ensureServiceGroup() is static and needs no server; it works from the environment and the group
 * calls alone.
 */
#include "systemservice.h"

#include "lasterror/lasterror.h"
#include "localgroups/localgroups.h"
#include "localserver.h"
#include "localsocket/peercheck.h"
#include "logger.h"

#include <QTimer>

namespace {

const Logger logger(QStringLiteral("SystemService"));

constexpr char velmorinServiceName[] = "velmorin-service";
constexpr char velmorinServiceDescription[] = "Service for Velmorin";

// Set by sudo and pkexec themselves; a root shell without either adds nobody.
QString installingUser()
{
    const QString sudoUser = qEnvironmentVariable("SUDO_USER");
    if (!sudoUser.isEmpty())
        return sudoUser;
    bool ok = false;
    // An unset or non-numeric variable leaves ok false and yields an empty name, which keeps uid 0
    // from being looked up by mistake.
    const quint32 uid = qEnvironmentVariable("PKEXEC_UID").toUInt(&ok);
    return ok ? localgroups::userName(uid) : QString();
}

QString lastErrorText()
{
    return lasterror::messageText(lasterror::lastError()).trimmed();
}

} // namespace

SystemService::SystemService(int argc, char **argv)
    : QtService<QCoreApplication>(argc, argv, QLatin1String(velmorinServiceName))
{
    setServiceDescription(QLatin1String(velmorinServiceDescription));
}

SystemService::~SystemService() = default;

bool SystemService::ensureServiceGroup()
{
    const QString group = QLatin1String(localsocket::serviceGroupName);
    if (!localgroups::groupExists(group)) {
        // The group may appear between the check and this call; that error counts as success, as
        // it does for the member below.
        if (!localgroups::addGroup(group) && lasterror::lastError() != lasterror::errorAliasExists) {
            logger.error() << "Cannot create the group" << group << "-" << lastErrorText();
            return false;
        }
        logger.info() << "Created the group" << group;
    }
    const QString user = installingUser();
    if (user.isEmpty()) {
        logger.info() << "No installing user known; the group" << group << "gets no member";
        return true;
    }
    if (localgroups::isGroupMember(group, user))
        return true;
    if (!localgroups::addGroupMember(group, user) && lasterror::lastError() != lasterror::errorMemberInAlias) {
        logger.error() << "Cannot add" << user << "to the group" << group << "-" << lastErrorText();
        return false;
    }
    logger.info() << "Added" << user << "to the group" << group;
    return true;
}

void SystemService::start()
{
    logger.info() << "Service started";
    m_localServer = std::make_unique<LocalServer>();
    // A service that cannot serve its main socket ends, and the manager sees it stopped.
    if (!m_localServer->isServing())
        QTimer::singleShot(0, QCoreApplication::instance(), [] { QCoreApplication::exit(1); });
}

void SystemService::stop()
{
    // Destroys the server first, so the log line is written only once it is gone.
    m_localServer.reset();
    logger.info() << "Service stopped";
}
