/*
 * Sets and clears an adapter's DNS servers on Windows by one of two routes, chosen by whether the
 * system offers the per-interface settings call. updateResolvers turns the adapter's alias into a
 * LUID, remembers it and looks up the GUID and index; restoreResolvers repeats the lookup from the
 * remembered LUID and applies an empty list. Both end in apply, where the settings call needs the
 * GUID and netsh needs the index.
 */
#include "dnsutilswindows.h"

#include "iphelper/iphelper.h"
#include "knownfolders/knownfolders.h"
#include "lasterror/errorcodes.h"
#include "logger.h"

#include <QProcess>
#include <QStringList>

namespace {

Logger logger("DnsUtilsWindows");

// netsh starts and reads a few lines in well under a second; the limits keep a wedged one
// from holding the service's main thread.
constexpr int netshStartTimeoutMs = 2000;
constexpr int netshExitTimeoutMs = 2000;

// Family and interface index fill the places, so index 12 gives "interface ipv4 set dnsservers
// name=12 address=none ...". It empties the adapter's list for that family.
const QString netshClearLine = QStringLiteral("interface %1 set dnsservers name=%2 address=none validate=no register=both");
const QString netshAddLine = QStringLiteral("interface %1 add dnsservers name=%2 address=%3 validate=no");
const QString netshExitLine = QStringLiteral("exit");

} // namespace

DnsUtilsWindows::DnsUtilsWindows(QObject *parent) : DnsUtils(parent)
{
    logger.debug() << "DnsUtilsWindows created.";
    m_setInterfaceDnsSettings = dns::lookUpSetInterfaceDnsSettings();
    // A service that was killed left its servers in the machine's resolver file.
    if (!dns::restoreLeftoverResolvConf())
        logger.error() << "Failed to restore the resolver settings left by an earlier run";
}

DnsUtilsWindows::~DnsUtilsWindows()
{
    // Does nothing unless updateResolvers got as far as remembering an adapter.
    restoreResolvers();
    logger.debug() << "DnsUtilsWindows destroyed.";
}

bool DnsUtilsWindows::updateResolvers(const QString &ifname, const QList<QHostAddress> &resolvers)
{
    quint64 luid = 0;
    if (iphelper::convertInterfaceAliasToLuid(ifname, &luid) != lasterror::errorSuccess) {
        logger.error() << "Failed to resolve LUID for" << ifname;
        return false;
    }
    iphelper::MibIfRow2 entry;
    entry.interfaceLuid = luid;
    if (iphelper::getIfEntry2(&entry) != lasterror::errorSuccess) {
        logger.error() << "Failed to resolve interface for" << ifname;
        return false;
    }
    // Remembered before anything is applied, so restoreResolvers also cleans up after an apply
    // that failed halfway. A failed lookup above leaves the earlier adapter remembered.
    m_luid = luid;
    logger.debug() << "Configuring DNS for" << ifname;
    return apply(entry.interfaceGuid, entry.interfaceIndex, resolvers);
}

bool DnsUtilsWindows::restoreResolvers()
{
    // Zero means that no adapter was ever configured, which counts as success.
    if (m_luid == 0)
        return true;
    iphelper::MibIfRow2 entry;
    entry.interfaceLuid = m_luid;
    const quint32 result = iphelper::getIfEntry2(&entry);
    if (result == lasterror::errorFileNotFound)
        return dns::forgetRemovedInterfaces(); // the adapter is gone, and its servers with it
    if (result != lasterror::errorSuccess) {
        logger.error() << "Failed to resolve interface entry:" << result;
        return false;
    }
    // The LUID is kept, so a later call simply clears the same adapter again.
    return apply(entry.interfaceGuid, entry.interfaceIndex, {});
}

bool DnsUtilsWindows::apply(const QUuid &interfaceGuid, quint32 interfaceIndex, const QList<QHostAddress> &resolvers)
{
    if (m_setInterfaceDnsSettings)
        return applyWithSettingsCall(interfaceGuid, resolvers);
    return applyWithNetsh(interfaceIndex, resolvers);
}

bool DnsUtilsWindows::applyWithSettingsCall(const QUuid &interfaceGuid, const QList<QHostAddress> &resolvers)
{
    // One settings call covers one address family, so the resolvers are split first. Two IPv4
    // servers and one IPv6 server become a comma-joined pair for the first call and a single entry
    // for the second. With no resolvers both texts are empty while the name server flag stays set,
    // and that clears the lists.
    QStringList ipv4;
    QStringList ipv6;
    for (const QHostAddress &resolver : resolvers) {
        if (resolver.protocol() == QAbstractSocket::IPv4Protocol)
            ipv4.append(resolver.toString());
        else if (resolver.protocol() == QAbstractSocket::IPv6Protocol)
            ipv6.append(resolver.toString());
    }

    dns::DnsInterfaceSettings settings;
    settings.version = dns::dnsInterfaceSettingsVersion1;
    settings.flags = dns::dnsSettingNameServer | dns::dnsSettingSearchList;
    settings.nameServer = ipv4.join(',');
    settings.searchList = QStringLiteral(".");
    const quint32 ipv4Result = m_setInterfaceDnsSettings(interfaceGuid, &settings);
    if (ipv4Result != lasterror::errorSuccess)
        logger.error() << "Failed to configure IPv4 resolvers:" << ipv4Result;

    // The same structure is reused with the IPv6 flag added, so this call must come after the IPv4
    // one. It runs even if that one failed, and success needs both.
    settings.flags |= dns::dnsSettingIpv6;
    settings.nameServer = ipv6.join(',');
    const quint32 ipv6Result = m_setInterfaceDnsSettings(interfaceGuid, &settings);
    if (ipv6Result != lasterror::errorSuccess)
        logger.error() << "Failed to configure IPv6 resolvers" << ipv6Result;

    return ipv4Result == lasterror::errorSuccess && ipv6Result == lasterror::errorSuccess;
}

// Blocks the calling thread: the start, write, exit and after-kill waits are 2000 ms each, so 8
// seconds at the very worst.
bool DnsUtilsWindows::applyWithNetsh(quint32 interfaceIndex, const QList<QHostAddress> &resolvers)
{
    QProcess netsh;
    netsh.start(knownfolders::systemProgramPath(QStringLiteral("netsh")), QStringList(), QIODevice::ReadWrite);
    if (!netsh.waitForStarted(netshStartTimeoutMs)) {
        logger.error() << "Failed to start netsh";
        return false;
    }

    const QString index = QString::number(interfaceIndex);
    // Both families are cleared before any server is added, because "add" extends the existing
    // list. Three resolvers thus make two clearing lines, three adding lines and the final exit.
    QStringList lines = {netshClearLine.arg(QStringLiteral("ipv4"), index),
                         netshClearLine.arg(QStringLiteral("ipv6"), index)};
    for (const QHostAddress &resolver : resolvers) {
        const QString family =
            resolver.protocol() == QAbstractSocket::IPv6Protocol ? QStringLiteral("ipv6") : QStringLiteral("ipv4");
        lines.append(netshAddLine.arg(family, index, resolver.toString()));
    }
    for (const QString &line : std::as_const(lines)) {
        logger.debug() << "netsh write:" << line.trimmed();
        netsh.write((line + QStringLiteral("\r\n")).toUtf8());
    }
    // netsh was started without arguments and reads commands until told to stop; without this line
    // the wait below would run into its timeout.
    netsh.write((netshExitLine + QStringLiteral("\r\n")).toUtf8());
    netsh.waitForBytesWritten(netshExitTimeoutMs);

    if (!netsh.waitForFinished(netshExitTimeoutMs)) {
        logger.error() << "Failed to exit netsh";
        netsh.kill();
        // Waits for the killed process to end before the local QProcess is destroyed.
        netsh.waitForFinished(netshExitTimeoutMs);
        return false;
    }
    return netsh.exitStatus() == QProcess::NormalExit && netsh.exitCode() == 0;
}
