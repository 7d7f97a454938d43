/*
 * Creates the Windows watcher, wires its signals to this object's own and starts it. Network
 * changes and wake-ups pass straight through as signals, while reports of unsecured networks end
 * in a handler that logs them. Each step of the setup is logged.
 */
#include "networkwatcher.h"

#include "logger.h"
#include "windowsnetworkwatcher.h"

#include <exception>

namespace {

const Logger logger(QStringLiteral("NetworkWatcher"));

} // namespace

NetworkWatcher::NetworkWatcher() = default;

NetworkWatcher::~NetworkWatcher() = default;

void NetworkWatcher::initialize()
{
    logger.debug() << "Initialize NetworkWatcher";
    m_impl = new WindowsNetworkWatcher(this);
    // The connections are made before the watcher is initialized and started, so a signal it emits
    // during either step is not missed. The default connection type queues signals that come from
    // another thread.
    connect(m_impl, &NetworkWatcherImpl::unsecuredNetwork, this, &NetworkWatcher::unsecuredNetwork);
    connect(m_impl, &NetworkWatcherImpl::networkChanged, this, &NetworkWatcher::networkChanged);
    connect(m_impl, &NetworkWatcherImpl::wakeup, this, &NetworkWatcher::wakeup);

    m_impl->initialize();
    logger.debug() << "Starting NetworkWatcher for sleep/wake monitoring";
    logger.debug() << "About to call m_impl->start()";
    // An exception from start() is logged and goes no further, so the caller of initialize() does
    // not see it.
    try {
        m_impl->start();
        logger.debug() << "m_impl->start() completed successfully";
    } catch (const std::exception &exception) {
        logger.error() << "Exception in m_impl->start():" << exception.what();
    } catch (...) {
        logger.error() << "Unknown exception in m_impl->start()";
    }
    m_active = true;
    m_reportUnsecuredNetwork = false;
}

void NetworkWatcher::unsecuredNetwork(const QString &networkName, const QString &networkId)
{
    logger.debug() << "Unsecured network:" << Logger::sensitive(networkName) << "id:" << Logger::sensitive(networkId);
    if (!m_reportUnsecuredNetwork) {
        logger.debug() << "Disabled. Ignoring unsecured network";
        return;
    }
}
