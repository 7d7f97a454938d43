/*
 * Asks the Windows IP helper API which adapter routes to a destination and which one holds an IPv4
 * gateway. The gateway search runs on the adapter list that getAdaptersAddresses allocates, and
 * releases it on return. Interface indexes from the API are turned into QNetworkInterface objects,
 * and failures are logged or returned, not thrown.
 */
#include "networkutilities.h"

#include "lasterror/errorcodes.h"

#include <QDebug>
#include <QtEndian>

#include <cstdlib>
#include <memory>

using namespace iphelper;
using namespace lasterror;

namespace {

// The list grows between the size query and the next call when adapters appear, hence a
// few attempts with the size each call reports.
constexpr quint32 initialAdaptersBufferSize = 15000;
constexpr int maximumOverflowAttempts = 3;

} // namespace

int NetworkUtilities::routingAdapterIndex(const QHostAddress &destination)
{
    qDebug().noquote() << "Getting Current Internet Adapter that routes to" << destination.toString();
    MibIpForwardRow bestRoute;
    // toIPv4Address yields host byte order while the route lookup expects network order, hence the
    // swap. A destination with no IPv4 form is looked up as 0.0.0.0.
    if (getBestRoute(qToBigEndian(destination.toIPv4Address()), 0, &bestRoute) != errorSuccess)
        return -1;
    const int index = int(bestRoute.forwardIfIndex);
    qDebug().noquote() << "Internet Adapter:" << QNetworkInterface::interfaceFromIndex(index).name();
    return index;
}

quint32 NetworkUtilities::getAdaptersAddresses(quint32 family, quint32 flags, IpAdapterAddresses *&adapterAddresses)
{
    adapterAddresses = nullptr;
    quint32 size = initialAdaptersBufferSize;
    int overflows = 0;
    quint32 result = errorSuccess;
    // Each round allocates afresh with the size the previous call wrote back. Only an overflow is
    // retried, and the third one ends the loop with that error; a failed buffer is freed before
    // leaving, so the caller's pointer stays null.
    for (;;) {
        auto *buffer = static_cast<IpAdapterAddresses *>(malloc(size));
        if (!buffer) {
            qDebug() << "can not malloc" << size << "bytes";
            return errorOutOfMemory;
        }
        // The namespace is spelled out because the member function of the same name would
        // otherwise be found first.
        result = iphelper::getAdaptersAddresses(family, flags, nullptr, buffer, &size);
        if (result == errorSuccess) {
            adapterAddresses = buffer;
            return errorSuccess;
        }
        free(buffer);
        if (result != errorBufferOverflow || ++overflows >= maximumOverflowAttempts)
            break;
    }
    qDebug().nospace() << "Family: " << family << ", Flags: " << flags << " AdapterAddressesLen: " << size
                       << ", dwRetVal:" << result << ", iter: " << overflows;
    return result;
}

QPair<QString, QNetworkInterface> NetworkUtilities::ipv4GatewayAndInterface()
{
    IpAdapterAddresses *adapters = nullptr;
    if (getAdaptersAddresses(afInet, gaaFlagIncludeGateways, adapters) != errorSuccess) {
        qDebug() << "ipv4 stack detect GetAdaptersAddresses failed.";
        return {QString(), QNetworkInterface()};
    }
    // The whole list lives in one block, so a single free releases every node; the loop below
    // copies out what it keeps.
    const std::unique_ptr<IpAdapterAddresses, decltype(&free)> owner(adapters, &free);

    QString gateway;
    int index = 0;
    // The walk does not stop at a match, so with several IPv4 gateways the last adapter in the
    // list wins. Only the first gateway of each adapter is looked at.
    for (const IpAdapterAddresses *adapter = adapters; adapter; adapter = adapter->next) {
        const IpAdapterGatewayAddress *first = adapter->firstGatewayAddress;
        if (!first || !first->address.socketAddress || first->address.socketAddress->sa_family != AF_INET)
            continue;
        const QString text = QHostAddress(first->address.socketAddress).toString();
        qDebug().noquote() << "gateway IPV4:" << text;
        if (QHostAddress(text).protocol() == QAbstractSocket::IPv4Protocol) {
            qDebug() << "this is true v4 !";
            gateway = text;
            index = int(adapter->ifIndex);
        }
    }
    if (gateway.isEmpty())
        return {QString(), QNetworkInterface()};
    return {gateway, QNetworkInterface::interfaceFromIndex(index)};
}
