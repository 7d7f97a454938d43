#pragma once

#include "iphelper/iphelper.h"

#include <QHostAddress>
#include <QNetworkInterface>
#include <QPair>
#include <QRegExp>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

#include <functional>

class QObject;

// Addresses, subnets and the machine's adapters. Stateless; the adapter functions and
// host resolution block the calling thread.
class NetworkUtilities
{
public:
    static int routingAdapterIndex(const QHostAddress &destination);
    // On 0 the caller owns *adapterAddresses and frees it with free(); on failure it is null.
    static quint32 getAdaptersAddresses(quint32 family, quint32 flags,
                                        iphelper::IpAdapterAddresses *&adapterAddresses);
    static QPair<QString, QNetworkInterface> ipv4GatewayAndInterface();

    static bool isIpv4Address(const QString &text);
    static bool isIpv4Subnet(const QString &text);
    static QStringList normalizeSubnets(const QStringList &entries, QStringList *rejected = nullptr);
    static QString resolveHostAddress(const QString &host);
    // The same answer without blocking: done runs on the calling thread, at once for an
    // address literal, otherwise once the lookup ends; never after context is destroyed.
    static void resolveHostAddress(const QString &host, QObject *context, std::function<void(const QString &)> done);
    static QString ipAddressFromIpWithSubnet(const QString &ipWithSubnet);
    static QString netMaskFromIpWithSubnet(const QString &ipWithSubnet);

    static QRegularExpression ipAddressRegExp();
    static QRegExp ipAddressWithSubnetRegExp();
};
