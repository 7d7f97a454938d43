// The per-address switch of the settings pages. It is global: an address switched off is
// off for every row.

#include "connectioncontroller.h"

#include "secureqsettings.h"
#include "serversmodel.h"
#include "settings.h"

// Reads and changes the single list of switched-off addresses in the settings. The methods without
// a row argument take the model's processed server and, without a model, return a default or do
// nothing; those with a row argument ignore it, as the list is shared. Changes go through
// setPoolAddressEnabledFor, which stores the list, announces it and logs the result.
QStringList ConnectionController::poolAddresses()
{
    if (!m_serversModel)
        return {};
    const int row = m_serversModel->getProcessedServerIndex();
    if (row < 0 || row >= m_serversModel->getServersCount())
        return {};
    return ServersModel::nodeIpsOf(m_serversModel->getServerConfig(row));
}

QStringList ConnectionController::poolDisabledAddresses()
{
    if (!m_serversModel)
        return {};
    return poolDisabledAddressesFor(m_serversModel->getProcessedServerIndex());
}

QStringList ConnectionController::poolDisabledAddressesFor(int serverIndex)
{
    Q_UNUSED(serverIndex);
    const QStringList disabled = m_settings ? m_settings->poolDisabledIps() : QStringList();
    qDebug().noquote() << "[POOL] disabled endpoints:" << disabled;
    return disabled;
}

bool ConnectionController::isPoolAddressEnabled(const QString &ip)
{
    if (!m_serversModel)
        return true;
    // Only switched-off addresses are listed, so an address the list does not know counts as
    // enabled.
    const QStringList disabled = m_settings ? m_settings->poolDisabledIps() : QStringList();
    qDebug().noquote() << "[POOL] disabled endpoints:" << disabled;
    return !disabled.contains(ip);
}

void ConnectionController::setPoolAddressEnabled(const QString &ip, bool enabled)
{
    if (!m_serversModel)
        return;
    setPoolAddressEnabledFor(m_serversModel->getProcessedServerIndex(), ip, enabled);
}

void ConnectionController::setPoolAddressEnabledFor(int serverIndex, const QString &ip, bool enabled)
{
    Q_UNUSED(serverIndex);
    if (ip.isEmpty() || !m_settings)
        return;
    QStringList disabled = m_settings->poolDisabledIps();
    // removeAll also clears an address stored twice, so switching it on once is enough. The check
    // in the other branch keeps a repeated switch-off from adding a second copy.
    if (enabled)
        disabled.removeAll(ip);
    else if (!disabled.contains(ip))
        disabled.append(ip);
    // The list is stored and synced before the signal goes out, so a slot that reads it again gets
    // the new state.
    m_settings->setPoolDisabledEndpoints(disabled);
    m_settings->store()->sync();
    emit m_settings->poolDisabledIpsChanged();

    const QString state = enabled ? QStringLiteral("enabled") : QStringLiteral("disabled");
    writeEndpointLog(m_settings.get(),
                     QStringLiteral("[SET] %1 %2 now=[%3]").arg(ip, state, disabled.join(u',')));
    qDebug().noquote() << "[POOL] endpoint" << ip << state << "now:" << disabled;
}
