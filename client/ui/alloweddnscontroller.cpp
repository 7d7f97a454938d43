/*
 * Checks DNS addresses and passes them to the list model, which keeps and stores them. Typed and
 * imported addresses go through the same check before they reach the model. Files are read and
 * written by the listfile helpers, whose error text is handed on unchanged. Outcomes go to the
 * page as finished or errorOccurred; an empty address or an invalid row number is ignored
 * silently.
 */
#include "alloweddnscontroller.h"

#include "alloweddnsmodel.h"
#include "listfile.h"
#include "networkutilities.h"

#include <QDebug>
#include <QJsonArray>
#include <QRegularExpression>

AllowedDnsController::AllowedDnsController(std::shared_ptr<Settings> settings,
                                           std::shared_ptr<AllowedDnsModel> allowedDnsModel, QObject *parent)
    : QObject(parent), m_settings(std::move(settings)), m_allowedDnsModel(std::move(allowedDnsModel))
{
}

bool AllowedDnsController::isValidDnsAddress(const QString &ip)
{
    static const QRegularExpression address = NetworkUtilities::ipAddressRegExp();
    // The pattern's "$" also matches before a final line break, which must not be stored.
    const QRegularExpressionMatch match = address.match(ip);
    return match.hasMatch() && match.capturedLength() == ip.size();
}

void AllowedDnsController::addDns(const QString &ip)
{
    if (ip.isEmpty())
        return;
    if (!isValidDnsAddress(ip)) {
        emit errorOccurred(tr("The address does not look like a valid IP address"));
        return;
    }
    if (m_allowedDnsModel->addDns(ip))
        emit finished(tr("New DNS server added: %1").arg(ip));
    else
        emit errorOccurred(tr("DNS server already exists: %1").arg(ip));
}

void AllowedDnsController::removeDns(int index)
{
    const QModelIndex row = m_allowedDnsModel->index(index);
    // Read before the removal, since the row no longer exists afterwards. An index out of range
    // gives an empty string, the model removes nothing, and no message appears.
    const QString ip = m_allowedDnsModel->data(row, AllowedDnsModel::IpRole).toString();
    m_allowedDnsModel->removeDns(row);
    if (!ip.isEmpty())
        emit finished(tr("DNS server removed: %1").arg(ip));
}

void AllowedDnsController::importDns(const QString &fileName, bool replaceExisting)
{
    QJsonArray array;
    QString error;
    if (!listfile::readArray(fileName, staticMetaObject.className(), array, &error)) {
        emit errorOccurred(error);
        return;
    }

    QStringList addresses;
    for (const QJsonValue &value : std::as_const(array)) {
        // A JSON value that is not a string becomes an empty string and fails the check. Bad
        // entries are skipped and logged without stopping the import.
        const QString ip = value.toString();
        if (isValidDnsAddress(ip))
            addresses.append(ip);
        else
            qDebug().noquote() << ip + " is not a valid IP address";
    }
    // With replaceExisting and no valid address in the file, the list ends up empty.
    m_allowedDnsModel->addDnsList(addresses, replaceExisting);
    emit finished(tr("Import completed"));
}

void AllowedDnsController::exportDns(const QString &fileName)
{
    QString error;
    if (!listfile::writeArray(fileName, QJsonArray::fromStringList(m_allowedDnsModel->getCurrentDnsServers()),
                              staticMetaObject.className(), &error)) {
        emit errorOccurred(error);
        return;
    }
    emit finished(tr("Export completed"));
}
