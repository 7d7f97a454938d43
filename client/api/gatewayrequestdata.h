#pragma once

#include <QJsonObject>
#include <QLocale>
#include <QString>

class Settings;

// The descriptive fields most service-API requests carry about the client, the user's
// service and the requested location. Callers fill a record on the stack, build the
// request JSON from it and add the fields of their own request before posting.
struct GatewayRequestData
{
    QString osVersion;
    QString appVersion;
    QString appLanguage;
    QString installationUuid;
    QString userCountryCode;
    QString serverCountryCode;
    QString serviceType;
    QString serviceProtocol;
    QJsonObject authData;

    // Each text goes in under its key only when it is not empty; "auth_data" is always
    // there, an empty object when the record has none.
    QJsonObject buildGatewayRequestJson() const;

    // A record with the four fields every caller fills the same way: the operating
    // system, the client's version, the interface language and the installation id
    // (created and stored on first use).
    static GatewayRequestData forClient(Settings &settings);
    // The operating system's product type ("windows" on the target platform).
    static QString currentOsVersion();
    // The language part of a locale name: "ru" for "ru_RU".
    static QString languageCode(const QLocale &locale);
};
