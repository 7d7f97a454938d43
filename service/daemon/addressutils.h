#pragma once

#include "interfaceconfig.h"

#include <QObject>

// Sets the tunnel interface's own addresses and brings it up, on platforms whose WireGuard
// back end leaves that to the daemon. Where the back end does it itself there is none.
class AddressUtils : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    virtual bool addInterfaceIPs(const InterfaceConfig &config) = 0;
    virtual bool setMTUAndUp(const InterfaceConfig &config) = 0;
};
