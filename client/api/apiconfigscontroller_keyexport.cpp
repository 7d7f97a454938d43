// The small services of the service pages: the processed entry exported as a "vpn://"
// key (text, QR series, clipboard, file), the subscription's short code, and the import
// choices of country and protocol. The key is a credential of the subscription: it goes
// to the clipboard or a private file on the user's request and never to the log.

#include "apiconfigscontroller.h"

#include "apihostrequests.h"
#include "apiservicesmodel.h"
#include "apiutils.h"
#include "jsonfields.h"
#include "qrcodeseries.h"
#include "serversmodel.h"
#include "systemcontroller.h"

#include <QClipboard>
#include <QDebug>
#include <QGuiApplication>
#include <QNetworkReply>

using qelv::ErrorCode;
using qelv::jsonfields::object;
using qelv::jsonfields::text;

namespace {

const QString vpnKeyPrefix = QStringLiteral("vpn://");

void copyToClipboard(const QString &text)
{
    if (QClipboard *clipboard = QGuiApplication::clipboard())
        clipboard->setText(text, QClipboard::Clipboard);
}

} // namespace

void ApiConfigsController::prepareVpnKeyExport()
{
    const int row = m_serversModel->getProcessedServerIndex();
    QJsonObject entry = m_serversModel->getServerConfig(row);
    QJsonObject apiConfig = object(entry, "api_config");
    QString key = text(apiConfig, "vpn_key");
    if (key.isEmpty()) {
        // Built once and kept, so that every later export hands out the same key.
        key = ApiUtils::apiConfigVpnKey(entry);
        apiConfig.insert(QStringLiteral("vpn_key"), key);
        entry.insert(QStringLiteral("api_config"), apiConfig);
        m_serversModel->editServer(entry, row);
    }
    m_vpnKey = key;

    // The codes carry the key without its prefix; readers add it back.
    QString payload = key;
    payload.remove(vpnKeyPrefix);
    QString errorText;
    m_qrCodes = generateQrCodeSeries(payload.toUtf8(), &errorText);
    if (!errorText.isEmpty())
        qWarning().noquote() << "[EXPORT] no QR codes for a key of" << payload.size() << "characters:" << errorText;
    emit vpnKeyExportReady();
}

bool ApiConfigsController::exportVpnKey(const QString &fileName)
{
    if (fileName.isEmpty()) {
        emit errorOccurred(ErrorCode::PermissionsError);
        return false;
    }
    prepareVpnKeyExport();
    if (m_vpnKey.isEmpty()) {
        emit errorOccurred(ErrorCode::ApiConfigEmptyError);
        return false;
    }
    // Whoever reads the key owns the subscription's access: the file is the user's alone.
    if (!SystemController::saveFile(fileName, m_vpnKey, SystemController::FileAccess::OwnerOnly)) {
        qWarning() << "[EXPORT] the key file could not be written";
        emit errorOccurred(ErrorCode::PermissionsError);
        return false;
    }
    return true;
}

void ApiConfigsController::copyVpnKeyToClipboard()
{
    copyToClipboard(m_vpnKey);
}

void ApiConfigsController::fetchShortCode()
{
    if (!m_shortCode.isEmpty()) {
        m_shortCode.clear();
        emit shortCodeChanged();
    }
    const QString id = findSubscriptionId();
    if (id.isEmpty())
        return;
    QNetworkReply *reply = m_networkManager.get(qelv::apihost::shortCodeRequest(m_apiHost, id));
    connect(reply, &QNetworkReply::finished, this, [this, reply] { onShortCodeReply(reply); });
}

void ApiConfigsController::onShortCodeReply(QNetworkReply *reply)
{
    reply->deleteLater();
    if (reply->error() != QNetworkReply::NoError) {
        qWarning().noquote() << "[QELV] short code fetch failed:" << qelv::apihost::failureText(*reply);
        return;
    }
    const QString code = qelv::apihost::shortCodeOfAnswer(reply->readAll());
    if (!code.isEmpty() && code != m_shortCode) {
        m_shortCode = code;
        emit shortCodeChanged();
    }
}

QString ApiConfigsController::getShortCode() const
{
    return m_shortCode;
}

void ApiConfigsController::copyShortCodeToClipboard()
{
    copyToClipboard(m_shortCode);
}

void ApiConfigsController::copySubscriptionIdToClipboard()
{
    copyToClipboard(findSubscriptionId());
}

QString ApiConfigsController::getSelectedServerCountryCode() const
{
    return m_selectedServerCountryCode;
}

void ApiConfigsController::setSelectedServerCountryCode(const QString &countryCode)
{
    if (countryCode == m_selectedServerCountryCode)
        return;
    m_selectedServerCountryCode = countryCode;
    emit selectedServerCountryCodeChanged();
}

bool ApiConfigsController::getImportAllCountries() const
{
    return m_importAllCountries;
}

void ApiConfigsController::setImportAllCountries(bool importAll)
{
    if (importAll == m_importAllCountries)
        return;
    m_importAllCountries = importAll;
    emit importAllCountriesChanged();
}

void ApiConfigsController::setCurrentProtocol(const QString &protocolName)
{
    const int row = m_serversModel->getProcessedServerIndex();
    QJsonObject entry = m_serversModel->getServerConfig(row);
    QJsonObject apiConfig = object(entry, "api_config");
    apiConfig.insert(QStringLiteral("service_protocol"), protocolName);
    entry.insert(QStringLiteral("api_config"), apiConfig);
    m_serversModel->editServer(entry, row);
}

bool ApiConfigsController::importService()
{
    // Paid services are bought in the store first; the page opens it on false.
    if (m_apiServicesModel->isSelectedServicePremium())
        return false;
    importServiceFromGateway();
    return true;
}
