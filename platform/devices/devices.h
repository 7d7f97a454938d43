#pragma once

#include <QString>
#include <QtGlobal>

// Devices of kernel drivers as the programs reach them: opened by their "\\.\NAME" with
// CreateFile, driven with DeviceIoControl (synchronous calls only), and the MS-DOS drive
// names with their device paths (QueryDosDevice). The devices this system has are the
// in-memory driver models of the platform layer (splittunnel/); no file system path opens
// here. Every call sets the thread's last error (lasterror.h).
namespace devices {

// Access rights, share modes and creation dispositions of CreateFile.
inline constexpr quint32 genericRead = 0x80000000;
inline constexpr quint32 genericWrite = 0x40000000;
inline constexpr quint32 fileShareRead = 0x1;
inline constexpr quint32 fileShareWrite = 0x2;
inline constexpr quint32 openExisting = 3;

// The drive that stands for this system's root folder: "/usr/bin/app" is
// "C:\usr\bin\app", and in device form the drive's device path followed by
// "\usr\bin\app".
inline constexpr char rootDrive[] = "C:";

// HANDLE of an open device; closed when it goes away.
class DeviceHandle
{
public:
    DeviceHandle() = default;
    ~DeviceHandle();
    DeviceHandle(DeviceHandle &&other) noexcept;
    DeviceHandle &operator=(DeviceHandle &&other) noexcept;
    DeviceHandle(const DeviceHandle &) = delete;
    DeviceHandle &operator=(const DeviceHandle &) = delete;

    bool isValid() const { return m_id != 0; }
    explicit operator bool() const { return isValid(); }

private:
    friend class DeviceHandleAccess;
    int m_device = -1;
    quint64 m_id = 0;
};

// CreateFileW of a device name: error 2 when no such device is present, 87 for a
// disposition other than openExisting or a name that is no device name.
DeviceHandle createFile(const QString &fileName, quint32 desiredAccess, quint32 shareMode,
                        quint32 creationDisposition, quint32 flagsAndAttributes);

// DeviceIoControl without overlapped I/O: the driver reads inBufferSize bytes of the input
// and writes at most outBufferSize bytes, *bytesReturned of them.
bool deviceIoControl(const DeviceHandle &device, quint32 ioControlCode, const void *inBuffer, quint32 inBufferSize,
                     void *outBuffer, quint32 outBufferSize, quint32 *bytesReturned);

// CloseHandle.
bool closeHandle(DeviceHandle &device);

// The file-existence test of a name: a device name exists while its device is present,
// any other name is looked up in the file system.
bool fileExists(const QString &fileName);

// QueryDosDeviceW of one drive name ("C:"): its device paths, each ended by a NUL, and one
// more NUL, into targetPath of ucchMax characters. Returns the characters written, or 0:
// error 2 for an unknown name, 122 when the buffer is too small.
quint32 queryDosDevice(const QString &deviceName, char16_t *targetPath, quint32 ucchMax);

// DefineDosDeviceW flags.
inline constexpr quint32 dddRawTargetPath = 0x1;
inline constexpr quint32 dddRemoveDefinition = 0x2;

// DefineDosDeviceW for this process: a new definition of a drive name goes before the ones
// it has (queryDosDevice lists the newest first); dddRemoveDefinition takes the newest one
// away. This system starts with rootDrive naming "\Device\HarddiskVolume3".
bool defineDosDevice(quint32 flags, const QString &deviceName, const QString &targetPath);

} // namespace devices
