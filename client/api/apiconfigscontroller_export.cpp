/*
 * Answers the export, revoke, share and clipboard calls with fixed results: false, an empty text
 * or nothing at all, with no request sent, no server row touched and no errorOccurred emitted. A
 * caller therefore sees a refusal without a reason. Real state is kept for two import choices, the
 * selected country and the all-countries flag, which importServiceFromGateway reads when an import
 * runs. Their setters store first and signal afterwards, and only on a change.
 */
#include "apiconfigscontroller.h"

// Native configurations, server configuration texts, connection shares, device
// revocation and the key export. Until these are built they do nothing and answer empty
// texts.

bool ApiConfigsController::exportNativeConfig(const QString &serverCountryCode, const QString &fileName)
{
    Q_UNUSED(serverCountryCode)
    Q_UNUSED(fileName)
    return false;
}

bool ApiConfigsController::revokeNativeConfig(const QString &serverCountryCode)
{
    Q_UNUSED(serverCountryCode)
    return false;
}

QString ApiConfigsController::serverConfigJsonForIndex(int serverIndex)
{
    Q_UNUSED(serverIndex)
    return QString();
}

QString ApiConfigsController::serverConfigIniForIndex(int serverIndex)
{
    Q_UNUSED(serverIndex)
    return QString();
}

QString ApiConfigsController::getCurrentServerConfigJson()
{
    return QString();
}

QString ApiConfigsController::getCurrentServerConfigIni()
{
    return QString();
}

QString ApiConfigsController::getCurrentServerTunnelParams()
{
    return QString();
}

QString ApiConfigsController::getCurrentServerMtu()
{
    return QString();
}

QString ApiConfigsController::getCurrentServerDns()
{
    return QString();
}

QString ApiConfigsController::getCurrentServerClientIp()
{
    return QString();
}

void ApiConfigsController::shareConnection(int serverIndex, const QString &label)
{
    Q_UNUSED(serverIndex)
    Q_UNUSED(label)
}

void ApiConfigsController::listShares() {}

void ApiConfigsController::revokeShare(const QString &shareToken)
{
    Q_UNUSED(shareToken)
}

bool ApiConfigsController::deactivateDevice(bool isRemoveEvent)
{
    Q_UNUSED(isRemoveEvent)
    return false;
}

bool ApiConfigsController::deactivateExternalDevice(const QString &uuid, const QString &serverCountryCode)
{
    Q_UNUSED(uuid)
    Q_UNUSED(serverCountryCode)
    return false;
}

bool ApiConfigsController::exportVpnKey(const QString &fileName)
{
    Q_UNUSED(fileName)
    return false;
}

void ApiConfigsController::prepareVpnKeyExport() {}

void ApiConfigsController::copyVpnKeyToClipboard() {}

void ApiConfigsController::fetchShortCode() {}

void ApiConfigsController::copyShortCodeToClipboard() {}

QString ApiConfigsController::getShortCode() const
{
    return m_shortCode;
}

void ApiConfigsController::copySubscriptionIdToClipboard() {}

QString ApiConfigsController::getSelectedServerCountryCode() const
{
    return m_selectedServerCountryCode;
}

// An empty code is a valid choice: importServiceFromGateway then leaves the country to the gateway
// or, for owg, may put an offered country in its place.
void ApiConfigsController::setSelectedServerCountryCode(const QString &countryCode)
{
    // Setting "NL" over "NL" emits nothing, so a listener that writes back the value it was just
    // told does not start another round.
    if (countryCode == m_selectedServerCountryCode)
        return;
    m_selectedServerCountryCode = countryCode;
    emit selectedServerCountryCodeChanged();
}

bool ApiConfigsController::getImportAllCountries() const
{
    return m_importAllCountries;
}

// True makes importServiceFromGateway walk all countries of the selected service and leave the
// selected country code unread.
void ApiConfigsController::setImportAllCountries(bool importAll)
{
    if (importAll == m_importAllCountries)
        return;
    m_importAllCountries = importAll;
    emit importAllCountriesChanged();
}

void ApiConfigsController::setCurrentProtocol(const QString &protocolName)
{
    Q_UNUSED(protocolName)
}

bool ApiConfigsController::importService()
{
    return false;
}
