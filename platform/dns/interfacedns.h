#pragma once

#include <QString>
#include <QUuid>
#include <QtGlobal>

// The DNS settings of one network interface (iphlpapi's SetInterfaceDnsSettings), keyed by
// the interface's GUID (iphelper::getIfEntry2). The settings are kept per interface and
// address family, as the system keeps them, and applied for real where this system can:
// - through systemd-resolved (resolvectl) when that service runs in this network namespace;
// - into the resolv.conf file named by the environment variable below, when it is set:
//   the servers of every interface while any are set, the file's own content again, byte
//   for byte, when none are left. That content is saved, root's alone, below the machine's
//   data folder before the file first changes, so that a process that ends without putting
//   it back (killed) leaves it for the next one.
// An adapter that is removed takes its servers with it, as on the system.
namespace dns {

inline constexpr char resolvConfEnvironmentVariable[] = "VELMORIN_RESOLV_CONF";

inline constexpr quint32 dnsInterfaceSettingsVersion1 = 1;

// Flags of DnsInterfaceSettings: which members the call sets.
inline constexpr quint64 dnsSettingIpv6 = 0x0001;
inline constexpr quint64 dnsSettingNameServer = 0x0002;
inline constexpr quint64 dnsSettingSearchList = 0x0004;
inline constexpr quint64 dnsSettingRegistrationEnabled = 0x0008;
inline constexpr quint64 dnsSettingRegisterAdapterName = 0x0010;
inline constexpr quint64 dnsSettingDomain = 0x0020;
inline constexpr quint64 dnsSettingHostname = 0x0040;
inline constexpr quint64 dnsSettingsEnableLlmnr = 0x0080;
inline constexpr quint64 dnsSettingsQueryAdapterName = 0x0100;
inline constexpr quint64 dnsSettingProfileNameServer = 0x0200;

// DNS_INTERFACE_SETTINGS, version 1. Text members that the system takes as pointers are null
// QStrings where the caller passes null.
struct DnsInterfaceSettings
{
    quint32 version = 0;
    quint64 flags = 0;
    QString domain;
    QString nameServer; // addresses joined with ","
    QString searchList; // suffixes joined with ","
    quint32 registrationEnabled = 0;
    quint32 registerAdapterName = 0;
    quint32 enableLlmnr = 0;
    quint32 queryAdapterName = 0;
    QString profileNameServer;
};

// Returns 0 or a system error code: errorInvalidParameter for a missing record or another
// version, errorFileNotFound for an interface that does not exist, errorGenFailure when the
// settings could not be applied (nothing is kept then).
using SetInterfaceDnsSettingsFunction = quint32 (*)(const QUuid &interfaceGuid, const DnsInterfaceSettings *settings);

// The call as a run-time lookup in "iphlpapi.dll" finds it; null where the system lacks it.
SetInterfaceDnsSettingsFunction lookUpSetInterfaceDnsSettings();

// What the call holds for one interface and family.
struct FamilyDnsSettings
{
    QString nameServer;
    QString searchList;
    bool operator==(const FamilyDnsSettings &) const = default;
};

struct InterfaceDnsSettings
{
    FamilyDnsSettings ipv4;
    FamilyDnsSettings ipv6;
};

InterfaceDnsSettings interfaceDnsSettings(const QUuid &interfaceGuid);

// Puts back the resolv.conf file that an earlier process left with its servers in it, from
// the saved content; a file changed since by someone else is kept as it is. Once per
// process (the first settings call does it too); false when the file could not be put back.
bool restoreLeftoverResolvConf();

// Drops the servers of adapters that no longer exist and writes the resolv.conf file anew
// (its own content when nothing is left); what a caller does that finds its adapter gone.
bool forgetRemovedInterfaces();

// Test hooks: whether the lookup finds the call (as on systems that have it; true at
// start), and forgetting every stored setting, as a new process starts without them.
void setSetInterfaceDnsSettingsPresentForTesting(bool present);
void clearInterfaceDnsSettingsForTesting();

} // namespace dns
