/*
 * Turns typed text or a row number into changes of the list model and tells the outcome by
 * signals. Adding splits and normalises the text, then offers each result to the model, whose
 * answer feeds the counts in the messages.
 */
#include "localsubnetexclusionscontroller.h"

#include "localsubnetexclusionsmodel.h"
#include "networkutilities.h"

#include <QRegularExpression>
#include <QStringList>

LocalSubnetExclusionsController::LocalSubnetExclusionsController(
    std::shared_ptr<Settings> settings, std::shared_ptr<LocalSubnetExclusionsModel> localSubnetExclusionsModel,
    QObject *parent)
    : QObject(parent), m_settings(std::move(settings)), m_localSubnetExclusionsModel(std::move(localSubnetExclusionsModel))
{
}

void LocalSubnetExclusionsController::addSubnet(const QString &subnet)
{
    static const QRegularExpression separators(QStringLiteral("[\\s,;]+"));
    const QStringList pieces = subnet.split(separators, Qt::SkipEmptyParts);
    if (pieces.isEmpty())
        return;

    QStringList invalid;
    const QStringList normalised = NetworkUtilities::normalizeSubnets(pieces, &invalid);
    int added = 0;
    int listed = 0;
    for (const QString &entry : normalised) {
        if (m_localSubnetExclusionsModel->addSubnet(entry))
            ++added;
        else
            ++listed;
    }

    if (invalid.size() == 1)
        emit errorOccurred(tr("%1 is not an IPv4/IPv6 subnet, use e.g. 192.168.0.0/16 or 10.0.0.1").arg(invalid.constFirst()));
    else if (invalid.size() > 1)
        emit errorOccurred(tr("Not valid IPv4/IPv6 subnets: %1").arg(invalid.join(QStringLiteral(", "))));
    if (listed > 0)
        emit errorOccurred(tr("Local subnets already in the list: %1").arg(listed));
    if (added > 0)
        emit finished(tr("Local subnets added: %1").arg(added));
}

void LocalSubnetExclusionsController::removeSubnet(int index)
{
    const QModelIndex row = m_localSubnetExclusionsModel->index(index);
    // Read before the removal, since afterwards the row is gone or holds the next subnet. An index
    // out of range reads as empty, so nothing is removed or reported.
    const QString subnet = m_localSubnetExclusionsModel->data(row, LocalSubnetExclusionsModel::SubnetRole).toString();
    m_localSubnetExclusionsModel->removeSubnet(row);
    if (!subnet.isEmpty())
        emit finished(tr("Local subnet removed: %1").arg(subnet));
}

void LocalSubnetExclusionsController::removeSubnets()
{
    m_localSubnetExclusionsModel->removeSubnets();
    emit finished(tr("The list of local subnets has been cleared"));
}
