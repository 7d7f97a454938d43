#pragma once

#include <QJsonObject>
#include <QString>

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
};
