#pragma once

#include <QtEndian>
#include <QtGlobal>

// The split-tunnel kernel driver as its users see it: the device it serves, the file it is
// loaded from, its control codes, its states and the layout of the buffers it takes. Every
// multi-byte field is little-endian; addresses are in network byte order.
namespace splittunnel {

inline constexpr char deviceName[] = "\\\\.\\MULLVADSPLITTUNNEL";
inline constexpr char driverFileName[] = "mullvad-split-tunnel.sys";

// Control codes; all take their input whole and answer synchronously.
inline constexpr quint32 ioctlInitialize = 0x80000007;
inline constexpr quint32 ioctlRegisterProcesses = 0x8000000C;
inline constexpr quint32 ioctlRegisterAddresses = 0x80000010;
inline constexpr quint32 ioctlSetConfiguration = 0x80000018;
inline constexpr quint32 ioctlStopSplitting = 0x80000023;
inline constexpr quint32 ioctlGetState = 0x80000024;
inline constexpr quint32 ioctlReset = 0x8000002F;

// The driver's states, as the get-state code reports them in the first four of its eight
// output bytes.
enum SplitTunnelState : qint32 {
    StateUnknown = -1, // not a driver state: the state could not be read
    StateNone = 0,
    StateStarted = 1, // loaded, waits for the initialise code
    StateInitialized = 2, // waits for the process snapshot
    StateReady = 3, // takes configuration and addresses
    StateRunning = 4, // splitting
    StateZombie = 5, // failed for good; only reports its state
};

inline constexpr quint32 stateOutputSize = 8;

// The first 16 bytes of the process buffer and of the application buffer.
struct SplitTunnelBlobHeader
{
    quint64_le numRecords;
    quint64_le totalLength; // of the whole buffer
};

// One process of the process buffer; the image path lies in the string area after the
// records, offset counted from the area's start, UTF-16LE without terminator.
struct SplitTunnelProcessRecord
{
    quint64_le processId;
    quint64_le parentProcessId;
    quint64_le imageNameOffset;
    quint16_le imageNameLength; // bytes
    quint8 reserved[6];
};

// One application of the application buffer: its device path in the string area.
struct SplitTunnelAppRecord
{
    quint64_le imageNameOffset;
    quint16_le imageNameLength; // bytes
    quint8 reserved[6];
};

// The addresses of the tunnel and the internet adapter; an IPv6 field is zero when the
// adapter has none.
struct SplitTunnelAddresses
{
    quint8 tunnelIpv4[4];
    quint8 internetIpv4[4];
    quint8 tunnelIpv6[16];
    quint8 internetIpv6[16];
};

static_assert(sizeof(SplitTunnelBlobHeader) == 16);
static_assert(sizeof(SplitTunnelProcessRecord) == 32);
static_assert(sizeof(SplitTunnelAppRecord) == 16);
static_assert(sizeof(SplitTunnelAddresses) == 40);

} // namespace splittunnel
