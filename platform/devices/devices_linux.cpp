/*
 * Routes calls on device names to the driver model behind them, and keeps this process's table of
 * drive names. An open handle pairs an index into knownDevices with the model's own number;
 * createFile fills in both, and deviceIoControl, closeHandle and the destructor use them to reach
 * the same model again. Those three functions turn the model's error code into the last error
 * through fail or succeed. The drive table is independent of the devices and is read and changed
 * only under its mutex.
 */
#include "devices/devices.h"

#include "devices/devicemodel_linux.h"
#include "lasterror/lasterror.h"
#include "splittunnel/splittunneldevice_linux.h"

#include <QFileInfo>
#include <QHash>
#include <QMutex>
#include <QMutexLocker>
#include <QStringList>

#include <cstring>

namespace devices {

using lasterror::fail;
using lasterror::succeed;

class DeviceHandleAccess
{
public:
    static int device(const DeviceHandle &handle) { return handle.m_device; }
    static quint64 id(const DeviceHandle &handle) { return handle.m_id; }
    // Overwrites both fields without closing anything, so the handle passed in must be empty
    // (createFile) or just closed (closeHandle).
    static void set(DeviceHandle &handle, int device, quint64 id)
    {
        handle.m_device = device;
        handle.m_id = id;
    }
};

namespace {

const QString deviceNamePrefix = QStringLiteral("\\\\.\\");

// The devices this system has, each its driver model's.
const detail::DeviceModel *const knownDevices[] = {&splittunnel::detail::deviceModel()};

// The whole name must match, in any case; the index found is what handles store, and -1 means no
// such device.
int deviceIndexOf(const QString &fileName)
{
    for (int i = 0; i < int(std::size(knownDevices)); ++i)
        if (fileName.compare(QLatin1String(knownDevices[i]->name), Qt::CaseInsensitive) == 0)
            return i;
    return -1;
}

struct DosDevices
{
    QMutex mutex;
    // Newest definition first, as the system lists them.
    QHash<QString, QStringList> targets{{QString::fromLatin1(rootDrive), {QStringLiteral("\\Device\\HarddiskVolume3")}}};
};

DosDevices &dosDevices()
{
    static DosDevices devices;
    return devices;
}

// Every lookup in targets goes through this key, so "c:" and "C:" share one entry.
QString dosKey(const QString &deviceName)
{
    return deviceName.toUpper();
}

} // namespace

// Closing on the way out leaves the last error alone: it may still be the caller's to log.
DeviceHandle::~DeviceHandle()
{
    if (isValid())
        knownDevices[m_device]->close(m_id);
}

DeviceHandle::DeviceHandle(DeviceHandle &&other) noexcept : m_device(other.m_device), m_id(other.m_id)
{
    // isValid looks only at the id, so clearing it keeps the moved-from handle from closing the
    // same device a second time.
    other.m_device = -1;
    other.m_id = 0;
}

DeviceHandle &DeviceHandle::operator=(DeviceHandle &&other) noexcept
{
    if (this != &other) {
        if (isValid())
            knownDevices[m_device]->close(m_id);
        m_device = other.m_device;
        m_id = other.m_id;
        other.m_device = -1;
        other.m_id = 0;
    }
    return *this;
}

DeviceHandle createFile(const QString &fileName, quint32 desiredAccess, quint32 shareMode,
                        quint32 creationDisposition, quint32 flagsAndAttributes)
{
    Q_UNUSED(flagsAndAttributes)
    DeviceHandle handle;
    const int device = deviceIndexOf(fileName);
    // The disposition is checked first, even for a known device. Of the unknown names, "C:\x"
    // stops here with 87, while "\\.\X" has the prefix and gets error 2 below.
    if (creationDisposition != openExisting || (device < 0 && !fileName.startsWith(deviceNamePrefix))) {
        fail(lasterror::errorInvalidParameter);
        return handle;
    }
    if (device < 0) {
        fail(lasterror::errorFileNotFound);
        return handle;
    }
    quint64 id = 0;
    const quint32 error = knownDevices[device]->open(desiredAccess, shareMode, &id);
    if (error != lasterror::errorSuccess) {
        fail(error);
        return handle;
    }
    DeviceHandleAccess::set(handle, device, id);
    succeed();
    return handle;
}

bool deviceIoControl(const DeviceHandle &device, quint32 ioControlCode, const void *inBuffer, quint32 inBufferSize,
                     void *outBuffer, quint32 outBufferSize, quint32 *bytesReturned)
{
    // Cleared before the checks, so a caller reads 0 after an early failure too.
    if (bytesReturned)
        *bytesReturned = 0;
    if (!device.isValid())
        return fail(lasterror::errorInvalidHandle);
    if ((inBufferSize > 0 && !inBuffer) || (outBufferSize > 0 && !outBuffer))
        return fail(lasterror::errorInvalidParameter);
    // A local count gives the model a valid pointer even when the caller passes null for
    // bytesReturned.
    quint32 written = 0;
    const quint32 error = knownDevices[DeviceHandleAccess::device(device)]->control(
        DeviceHandleAccess::id(device), ioControlCode, inBuffer, inBufferSize, outBuffer, outBufferSize, &written);
    if (bytesReturned)
        *bytesReturned = written;
    return error == lasterror::errorSuccess ? succeed() : fail(error);
}

bool closeHandle(DeviceHandle &device)
{
    if (!device.isValid())
        return fail(lasterror::errorInvalidHandle);
    const quint32 error = knownDevices[DeviceHandleAccess::device(device)]->close(DeviceHandleAccess::id(device));
    // Emptied even when the model reports an error, so the destructor won't close it again; a
    // failed close cannot be retried.
    DeviceHandleAccess::set(device, -1, 0);
    return error == lasterror::errorSuccess ? succeed() : fail(error);
}

bool fileExists(const QString &fileName)
{
    if (fileName.startsWith(deviceNamePrefix)) {
        const int device = deviceIndexOf(fileName);
        return device >= 0 && knownDevices[device]->isPresent();
    }
    return QFileInfo::exists(fileName);
}

quint32 queryDosDevice(const QString &deviceName, char16_t *targetPath, quint32 ucchMax)
{
    QStringList targets;
    {
        DosDevices &devices = dosDevices();
        QMutexLocker lock(&devices.mutex);
        // Copied under the lock, so the text is built without it; value() adds no entry for an
        // unknown name.
        targets = devices.targets.value(dosKey(deviceName));
    }
    if (deviceName.isEmpty() || targets.isEmpty()) {
        fail(deviceName.isEmpty() ? lasterror::errorInvalidParameter : lasterror::errorFileNotFound);
        return 0;
    }
    QString list;
    for (const QString &target : std::as_const(targets))
        list += target + QChar(0);
    // For "\Device\HarddiskVolume3" alone this makes 23 characters plus two NULs: ucchMax 25 is
    // enough, 24 fails.
    list += QChar(0);
    if (!targetPath || quint32(list.size()) > ucchMax) {
        fail(lasterror::errorInsufficientBuffer);
        return 0;
    }
    memcpy(targetPath, list.utf16(), size_t(list.size()) * sizeof(char16_t));
    succeed();
    return quint32(list.size());
}

bool defineDosDevice(quint32 flags, const QString &deviceName, const QString &targetPath)
{
    // A NUL inside a path would split it in queryDosDevice's list. An empty target is accepted
    // only for a removal.
    if (deviceName.isEmpty() || deviceName.contains(QChar(0)) || targetPath.contains(QChar(0))
        || (!(flags & dddRemoveDefinition) && targetPath.isEmpty()))
        return fail(lasterror::errorInvalidParameter);
    DosDevices &devices = dosDevices();
    QMutexLocker lock(&devices.mutex);
    // operator[] inserts an empty list for an unknown name, so both removal paths below drop the
    // entry once it is empty.
    QStringList &targets = devices.targets[dosKey(deviceName)];
    if (flags & dddRemoveDefinition) {
        // An empty target picks the newest definition; otherwise the newest one equal to it,
        // compared with case, goes.
        const qsizetype at = targetPath.isEmpty() ? (targets.isEmpty() ? -1 : 0) : targets.indexOf(targetPath);
        if (at < 0) {
            if (targets.isEmpty())
                devices.targets.remove(dosKey(deviceName));
            return fail(lasterror::errorFileNotFound);
        }
        targets.removeAt(at);
        if (targets.isEmpty())
            devices.targets.remove(dosKey(deviceName));
        return succeed();
    }
    targets.prepend(targetPath);
    return succeed();
}

} // namespace devices
