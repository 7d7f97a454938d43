/*
 * Runs removals and the check before a connection against the servers model, and reports each
 * result by signal. The removals announce success only when the model confirms it, and otherwise
 * log a warning and emit an error. validateConfig goes from the cheapest answer to the most
 * detailed one and leaves the last step, the look into the stored protocol configurations, to
 * defaultServerHasUsableContainer.
 */
#include "installcontroller.h"

#include "apiutils.h"
#include "containerprops.h"
#include "logger.h"
#include "networkutilities.h"
#include "protocolprops.h"
#include "serversmodel.h"

#include <QJsonArray>
#include <QJsonObject>

using qelv::ContainerProps;
using qelv::DockerContainer;
using qelv::ProtocolProps;

namespace {

Logger logger("InstallController");

} // namespace

InstallController::InstallController(std::shared_ptr<ServersModel> serversModel, std::shared_ptr<Settings> settings,
                                     QObject *parent)
    : QObject(parent), m_serversModel(std::move(serversModel)), m_settings(std::move(settings))
{
}

void InstallController::removeProcessedServer()
{
    const int serverIndex = m_serversModel->getProcessedServerIndex();
    // The name is read before the removal, because afterwards the index no longer stands for this
    // server.
    const QString name = m_serversModel->data(serverIndex, ServersModel::NameRole).toString();

    // The model refuses when no server is being viewed or the store does not take the
    // shorter list; telling the user it was removed would then be untrue.
    if (!m_serversModel->removeServer()) {
        logger.warning() << "The viewed server" << serverIndex << "was not removed";
        emit installationErrorOccurred(qelv::ErrorCode::InternalError);
        return;
    }
    emit removeProcessedServerFinished(tr("Server '%1' was removed").arg(name));
}

void InstallController::removeApiConfig(int serverIndex)
{
    if (!m_serversModel->removeApiConfig(serverIndex)) {
        logger.warning() << "The service data of server" << serverIndex << "was not removed";
        emit installationErrorOccurred(qelv::ErrorCode::InternalError);
        return;
    }
    emit apiConfigRemoved(tr("Api config removed"));
}

QRegularExpression InstallController::ipAddressRegExp()
{
    return NetworkUtilities::ipAddressRegExp();
}

// Every path emits configValidated exactly once. Where a more specific signal applies, it goes out
// first, so a receiver knows the reason before it gets the negative result.
void InstallController::validateConfig()
{
    const int serverIndex = m_serversModel->getDefaultServerIndex();
    const QJsonObject serverConfig = m_serversModel->getServerConfig(serverIndex);

    // A service server's configuration is fetched when it connects.
    if (ApiUtils::isServerFromApi(serverConfig)) {
        emit configValidated(true);
        return;
    }

    if (!m_serversModel->data(serverIndex, ServersModel::HasInstalledContainersRole).toBool()) {
        emit noInstalledContainers();
        emit configValidated(false);
        return;
    }

    const auto container =
        static_cast<DockerContainer>(m_serversModel->data(serverIndex, ServersModel::DefaultContainerRole).toInt());
    // Containers are installed here, but none of them is the default, so there is nothing to
    // connect with. This is reported as an error, unlike the case above, which has a signal of its
    // own.
    if (container == DockerContainer::None) {
        emit installationErrorOccurred(qelv::ErrorCode::NoInstalledContainersError);
        emit configValidated(false);
        return;
    }

    emit configValidated(defaultServerHasUsableContainer(serverIndex));
}

// The default container's entry must exist and hold a last configuration for every
// protocol of the container.
bool InstallController::defaultServerHasUsableContainer(int serverIndex) const
{
    const QJsonObject serverConfig = m_serversModel->getServerConfig(serverIndex);
    const auto container =
        static_cast<DockerContainer>(m_serversModel->data(serverIndex, ServersModel::DefaultContainerRole).toInt());

    // Stays empty when no entry names the default container. The lookups below then find no last
    // configuration and the check fails.
    QJsonObject containerEntry;
    for (const QJsonValue &value : serverConfig.value(QLatin1String("containers")).toArray()) {
        const QJsonObject entry = value.toObject();
        if (ContainerProps::containerFromString(entry.value(QLatin1String("container")).toString()) == container) {
            containerEntry = entry;
            break;
        }
    }

    for (const qelv::Proto protocol : ContainerProps::protocolsForContainer(container)) {
        // A missing protocol key gives an empty object and so an empty string, which counts the
        // same as an empty configuration. With two protocols of which only one has a last_config,
        // the result is false.
        const QJsonObject protocolConfig = containerEntry.value(ProtocolProps::protoToString(protocol)).toObject();
        if (protocolConfig.value(QLatin1String("last_config")).toString().isEmpty())
            return false;
    }
    // Decides for a container without protocols, where the loop above checks nothing.
    return !containerEntry.isEmpty();
}
