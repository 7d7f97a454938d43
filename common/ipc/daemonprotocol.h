#pragma once

#include "ipcendpoints.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>

// The WireGuard daemon's command channel, shared by the client's daemon client and the
// service's daemon: where the socket is, how messages are framed, and every message type
// and key. A message is one compact JSON object followed by one line feed.

// The reason of a back-end failure, sent as "errorCode".
enum class DaemonError : quint8 {
    None = 0,
    Fatal = 1,                  // the tunnel back end stopped
    SplitTunnelUnavailable = 2, // applications should bypass the tunnel, but there is no split tunnel
    SplitTunnelStartFailed = 3, // the split tunnel did not start or did not reach its running state
};

namespace qelv::daemonprotocol {

// The channel is the named pipe "\\.\pipe\qelv"; both sides find its socket through the
// endpoint table. This is the name both hand to QLocalServer::listen and
// QLocalSocket::connectToServer.
inline QString socketPath()
{
    return qelv::ipc::socketPath(QLatin1String(qelv::ipc::daemonSocketName));
}

// Framing. Each side writes the JSON text and then the line end. A reader keeps at most
// maxLineLength bytes without a line end and drops a peer that sends more.
inline constexpr char lineEnd = '\n';
inline constexpr qsizetype maxLineLength = 1024 * 1024;

// Cuts the first line off the front of buffer into *line, white space trimmed at both ends
// (so "\r\n" ends a line too). False, with buffer unchanged, while no line end has come.
inline bool takeLine(QByteArray &buffer, QByteArray *line)
{
    const qsizetype end = buffer.indexOf(lineEnd);
    if (end < 0)
        return false;
    *line = buffer.left(end).trimmed();
    buffer.remove(0, end + 1);
    return true;
}

// The texts of "type".
namespace messages {
inline constexpr char activate[] = "activate";
inline constexpr char deactivate[] = "deactivate";
inline constexpr char status[] = "status";
inline constexpr char logs[] = "logs";
inline constexpr char cleanlogs[] = "cleanlogs";
inline constexpr char connected[] = "connected";
inline constexpr char disconnected[] = "disconnected";
inline constexpr char backendFailure[] = "backendFailure";
} // namespace messages

namespace keys {
inline constexpr char type[] = "type";

// The "status" reply.
inline constexpr char connected[] = "connected";
inline constexpr char date[] = "date"; // Qt's text-date form, local time; empty before the first handshake
inline constexpr char txBytes[] = "txBytes";
inline constexpr char rxBytes[] = "rxBytes";

// The "logs" reply, the "connected" event and the "backendFailure" event.
inline constexpr char logs[] = "logs";
inline constexpr char pubkey[] = "pubkey";
inline constexpr char errorCode[] = "errorCode";

// The configuration of "activate", in the order the daemon reads them.
inline constexpr char privateKey[] = "privateKey";
inline constexpr char serverPublicKey[] = "serverPublicKey";
inline constexpr char serverPort[] = "serverPort";
inline constexpr char serverPskKey[] = "serverPskKey";
inline constexpr char deviceMTU[] = "deviceMTU";
inline constexpr char deviceIpv4Address[] = "deviceIpv4Address"; // also in the "status" reply
inline constexpr char deviceIpv6Address[] = "deviceIpv6Address";
inline constexpr char serverIpv4AddrIn[] = "serverIpv4AddrIn";
inline constexpr char serverIpv6AddrIn[] = "serverIpv6AddrIn";
inline constexpr char serverIpv4Gateway[] = "serverIpv4Gateway"; // also in the "status" reply
inline constexpr char serverIpv6Gateway[] = "serverIpv6Gateway";
inline constexpr char primaryDnsServer[] = "primaryDnsServer";
inline constexpr char secondaryDnsServer[] = "secondaryDnsServer";
inline constexpr char hopType[] = "hopType";
inline constexpr char allowedIPAddressRanges[] = "allowedIPAddressRanges";
inline constexpr char rangeAddress[] = "address";
inline constexpr char rangeLength[] = "range";
inline constexpr char rangeIsIpv6[] = "isIpv6";
inline constexpr char excludedAddresses[] = "excludedAddresses";
inline constexpr char vpnDisabledApps[] = "vpnDisabledApps";
inline constexpr char allowedDnsServers[] = "allowedDnsServers";
inline constexpr char killSwitchOption[] = "killSwitchOption";
inline constexpr char routeLanThroughVpn[] = "routeLanThroughVpn";

// The owg parameters, passed on as text. The command says "Jmin" and "Jmax"; the tunnel
// text writes "JMin" and "JMax".
inline constexpr char jc[] = "Jc";
inline constexpr char jmin[] = "Jmin";
inline constexpr char jmax[] = "Jmax";
inline constexpr char s1[] = "S1";
inline constexpr char s2[] = "S2";
inline constexpr char s3[] = "S3";
inline constexpr char s4[] = "S4";
inline constexpr char h1[] = "H1";
inline constexpr char h2[] = "H2";
inline constexpr char h3[] = "H3";
inline constexpr char h4[] = "H4";
inline constexpr char i1[] = "I1";
inline constexpr char i2[] = "I2";
inline constexpr char i3[] = "I3";
inline constexpr char i4[] = "I4";
inline constexpr char i5[] = "I5";
inline constexpr char randomTrailers[] = "RandomTrailers";
inline constexpr char disableCookies[] = "DisableCookies";
inline constexpr char headerProtectionKey[] = "HeaderProtectionKey";
inline constexpr char contentPaddingAddition[] = "ContentPaddingAddition";
inline constexpr char rekeyAfterTime[] = "RekeyAfterTime";
inline constexpr char rekeyTimeout[] = "RekeyTimeout";
inline constexpr char rejectAfterTime[] = "RejectAfterTime";
inline constexpr char keepaliveTimeout[] = "KeepaliveTimeout";
inline constexpr char maxHandshakeAttempts[] = "MaxHandshakeAttempts";
} // namespace keys

} // namespace qelv::daemonprotocol
