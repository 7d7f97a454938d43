#pragma once

#include "gatewaycontroller.h"

#include <QPromise>

// One asynchronous call: its promise and the request every attempt of it re-sends.
struct GatewayController::AsyncCall
{
    QPromise<GatewayResult> promise;
    GatewayRequestContext context;
    QString endpointTemplate;
    QJsonObject apiPayload;
};
