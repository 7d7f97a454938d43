#pragma once

#include "devices/devices.h"
#include "iphelper/iphelper.h"
#include "splittunnel/splittunneldriver.h"

#include <QByteArray>
#include <QHostAddress>
#include <QString>
#include <QStringList>

#include <cstdlib>
#include <memory>

class WindowsFirewall;

// One reading of the adapter list: every family, without anycast, multicast and DNS server
// addresses.
class AdapterAddresses
{
public:
    struct Addresses
    {
        QHostAddress ipv4;
        QHostAddress ipv6; // null when the adapter has none outside fe80::/10
        bool found() const { return !ipv4.isNull(); }
    };

    AdapterAddresses();

    // The adapter of that interface index, or the one whose first IPv4 address the address
    // table files under it; found only when it has an IPv4 address.
    Addresses findByIndex(int index) const;
    // The adapter of that friendly name, any case.
    Addresses findByFriendlyName(const QString &name) const;

private:
    static Addresses addressesOf(const iphelper::IpAdapterAddresses *adapter);

    std::unique_ptr<iphelper::IpAdapterAddresses, decltype(&std::free)> m_adapters{nullptr, &std::free};
};

// The service's handle on the split-tunnel driver: makes sure no other product's copy of
// the driver is in use, installs and starts the driver service, opens and initialises the
// device, and for each connection with excluded applications hands the driver a snapshot
// of the processes, the applications as device paths and the adapters' addresses. Used on
// the service's main thread only; the device calls are synchronous.
class WindowsSplitTunnel
{
public:
    // Null when split tunnelling is unavailable for the life of the service. The firewall
    // must exist (the driver works in its sublayer); it is not used here.
    static std::unique_ptr<WindowsSplitTunnel> create(WindowsFirewall *firewall);
    // Closes the device and removes the legacy service; the driver service stays installed.
    ~WindowsSplitTunnel();

    WindowsSplitTunnel(const WindowsSplitTunnel &) = delete;
    WindowsSplitTunnel &operator=(const WindowsSplitTunnel &) = delete;

    // The driver is configured and asked to split the applications off the tunnel.
    bool start(int inetAdapterIndex, int vpnAdapterIndex, const QStringList &appPaths);
    bool stop();
    bool isRunning();
    // The driver's state, or StateUnknown.
    int getState();
    static QString stateName(int state);

    // The device form of an application path ("C:/Apps/app.exe" becomes
    // "\Device\HarddiskVolume3\Apps\app.exe"); empty when it has no drive letter the system
    // knows.
    static QString convertPath(const QString &path);
    // The buffers the driver takes; empty when there is nothing to send.
    static QByteArray buildProcessSnapshot();
    static QByteArray buildAppConfig(const QStringList &appPaths);
    // The 40-byte address record; empty when an adapter cannot be resolved or the internet
    // adapter is the tunnel's.
    static QByteArray buildAddressConfig(int inetAdapterIndex, int vpnAdapterIndex);

    static void removeLegacyService();
    static void logAdapter(const iphelper::IpAdapterAddresses *adapter);
    // The interface index the IPv4 address table gives the address (network order); 0 when
    // it lists the address nowhere.
    static quint32 ipv4InterfaceIndex(quint32 address);

private:
    explicit WindowsSplitTunnel(devices::DeviceHandle device);

    static int getState(const devices::DeviceHandle &device);
    static bool initDriver(const devices::DeviceHandle &device);
    static bool installDriver();
    bool setAppConfig(const QStringList &appPaths);

    devices::DeviceHandle m_device;
};
