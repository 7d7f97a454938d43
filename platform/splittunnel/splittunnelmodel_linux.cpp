/*
 * Plays the split-tunnel driver in memory and gives the device layer a table of functions that
 * answer in its place. Open and control calls first ask the fault injector, then bring the load up
 * to date, then act on the one shared Model under its mutex and log the outcome. Control codes
 * lead from started through initialised and ready to running; process, address and application
 * buffers are checked before they count. The injector runs with the mutex free because it may call
 * the ForTesting functions, which take the same mutex.
 */
#include "splittunnel/splittunnelmodel.h"

#include "lasterror/lasterror.h"
#include "servicemanager/servicemanager.h"
#include "splittunnel/splittunneldevice_linux.h"
#include "splittunnel/splittunneldriver.h"

#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QSet>

#include <cstring>

namespace splittunnel {

namespace {

namespace sm = servicemanager;

// The mutex guards every other field, and the helpers that take a Model expect it to be held.
// Handles exist only while loaded is true, since an unload clears them.
struct Model
{
    QMutex mutex;
    Presence presence = Presence::FollowsDriverService;
    bool loaded = false;
    qint32 state = StateNone;
    QSet<quint64> handles;
    // Starts at 1 and only rises, even across resetModelForTesting(), so a handle kept from before
    // a reset or an unload never matches a newer one.
    quint64 nextHandle = 1;
    bool hasProcesses = false;
    bool hasConfiguration = false;
    bool hasAddresses = false;
    QList<DeviceCall> calls;
    FaultInjector injector;
};

Model &model()
{
    static Model instance;
    return instance;
}

// Whether a kernel-driver service loaded from the driver's file runs; the caller's last
// error is kept, since the device calls set their own.
bool driverServiceRuns()
{
    const quint32 savedError = lasterror::lastError();
    bool runs = false;
    const sm::ServiceManagerHandle manager = sm::openSCManager(sm::scManagerEnumerateService);
    QList<sm::EnumServiceStatusProcess> active;
    if (manager && sm::enumServicesStatusEx(manager, sm::serviceKernelDriver, sm::serviceActive, &active)) {
        for (const sm::EnumServiceStatusProcess &entry : std::as_const(active)) {
            // A service counts by the file it is loaded from, not by its own name. Folder and
            // letter case are ignored, and an entry that cannot be opened or queried is passed
            // over.
            const sm::ServiceHandle service = sm::openService(manager, entry.serviceName, sm::serviceQueryConfig);
            sm::ServiceConfig config;
            if (service && sm::queryServiceConfig(service, &config)
                && QFileInfo(config.binaryPathName).fileName().compare(QLatin1String(driverFileName),
                                                                        Qt::CaseInsensitive) == 0) {
                runs = true;
                break;
            }
        }
    }
    lasterror::setLastError(savedError);
    return runs;
}

void forgetRegistrations(Model &m)
{
    m.hasProcesses = false;
    m.hasConfiguration = false;
    m.hasAddresses = false;
}

// Brings the model's idea of being loaded up to date: a new load starts the driver afresh,
// an unload drops its state and its handles.
void refreshLoad(Model &m, bool present)
{
    // Only a change of presence acts. A driver that was loaded and still is keeps its state,
    // handles and registrations, so this can run before each open or control call.
    if (present && !m.loaded) {
        m.loaded = true;
        m.state = StateStarted;
        forgetRegistrations(m);
    } else if (!present && m.loaded) {
        m.loaded = false;
        m.state = StateNone;
        m.handles.clear();
        forgetRegistrations(m);
    }
}

bool isPresentNow(Presence presence)
{
    switch (presence) {
    case Presence::Loaded:
        return true;
    case Presence::Absent:
        return false;
    case Presence::FollowsDriverService:
        break;
    }
    return driverServiceRuns();
}

// Reads the presence outside the model's lock (it asks the service manager), then applies it.
void refresh()
{
    Presence presence;
    {
        QMutexLocker lock(&model().mutex);
        presence = model().presence;
    }
    const bool present = isPresentNow(presence);
    QMutexLocker lock(&model().mutex);
    // The setting may have changed while the mutex was free; an answer worked out for the old
    // setting is then dropped, and the next refresh decides.
    if (model().presence == presence)
        refreshLoad(model(), present);
}

template <typename T>
T readAt(const QByteArray &buffer, qsizetype offset)
{
    T value;
    memcpy(&value, buffer.constData() + offset, sizeof value);
    return value;
}

bool reservedIsZero(const quint8 *reserved, size_t size)
{
    for (size_t i = 0; i < size; ++i)
        if (reserved[i] != 0)
            return false;
    return true;
}

// The header, the records and the string area of a process or application buffer: the
// total length is the buffer's, the strings lie back to back in the area and fill it, each
// of an even length; a record with an empty string has offset 0.
template <typename Record>
bool isWellFormedBlob(const QByteArray &buffer, bool emptyStringsAllowed, QList<Record> *records)
{
    constexpr qsizetype headerSize = sizeof(SplitTunnelBlobHeader);
    if (buffer.size() < headerSize)
        return false;
    const auto header = readAt<SplitTunnelBlobHeader>(buffer, 0);
    const quint64 count = header.numRecords;
    // Dividing the space instead of multiplying count keeps a huge count from overflowing. A
    // 98-byte application buffer leaves 82 bytes after the header, room for at most 82 / 16 = 5
    // records; a count of 2 passes and puts the string area at 16 + 2 * 16 = 48, with 50 bytes in
    // it.
    if (header.totalLength != quint64(buffer.size()) || count == 0
        || count > quint64(buffer.size() - headerSize) / sizeof(Record))
        return false;
    const qsizetype areaStart = headerSize + qsizetype(count) * qsizetype(sizeof(Record));
    const quint64 areaSize = quint64(buffer.size() - areaStart);
    quint64 used = 0;
    for (qsizetype i = 0; i < qsizetype(count); ++i) {
        const auto record = readAt<Record>(buffer, headerSize + i * qsizetype(sizeof(Record)));
        const quint64 length = record.imageNameLength;
        if (!reservedIsZero(record.reserved, sizeof record.reserved) || length % 2 != 0)
            return false;
        // used is both the bytes claimed so far and the offset the next string must have. In an
        // area of 50 bytes, strings of 20 and 30 bytes need offsets 0 and 20 and end at used = 50.
        // It never passes areaSize, so areaSize - used cannot wrap.
        if (length == 0) {
            if (!emptyStringsAllowed || record.imageNameOffset != 0)
                return false;
        } else if (record.imageNameOffset != used || length > areaSize - used) {
            return false;
        }
        used += length;
        records->append(record);
    }
    return used == areaSize;
}

bool isWellFormedProcessBuffer(const QByteArray &buffer)
{
    QList<SplitTunnelProcessRecord> records;
    if (!isWellFormedBlob(buffer, true, &records))
        return false;
    // The driver looks processes up by id, so they come sorted, each once.
    for (qsizetype i = 1; i < records.size(); ++i)
        if (records.at(i).processId <= records.at(i - 1).processId)
            return false;
    return true;
}

bool isWellFormedConfiguration(const QByteArray &buffer)
{
    QList<SplitTunnelAppRecord> records;
    return isWellFormedBlob(buffer, false, &records);
}

// Called after either registration, so the two may come in any order. Registered addresses outlive
// a stop, so a new configuration alone is then enough to run again.
void enterRunningWhenComplete(Model &m)
{
    if (m.hasConfiguration && m.hasAddresses)
        m.state = StateRunning;
}

// One control code on a loaded driver; the caller holds the lock.
quint32 control(Model &m, quint32 code, const QByteArray &input, void *outBuffer, quint32 outBufferSize,
                quint32 *bytesReturned)
{
    // Answered before the state is looked at, so it works in every state, zombie included. The
    // size is checked before anything is written; for StateRunning the eight bytes are a 4
    // followed by seven zeros.
    if (code == ioctlGetState) {
        if (outBufferSize < stateOutputSize)
            return lasterror::errorInsufficientBuffer;
        const quint32_le state(quint32(m.state));
        memset(outBuffer, 0, stateOutputSize);
        memcpy(outBuffer, &state, sizeof state);
        *bytesReturned = stateOutputSize;
        return lasterror::errorSuccess;
    }
    // The cases below look at the state before the input, so a malformed buffer sent in the wrong
    // state gets errorBadCommand, not errorInvalidParameter. A refused call changes neither the
    // state nor the flags.
    const bool configurable = m.state == StateReady || m.state == StateRunning;
    switch (code) {
    case ioctlInitialize:
        if (m.state != StateStarted)
            return lasterror::errorBadCommand;
        m.state = StateInitialized;
        return lasterror::errorSuccess;
    case ioctlRegisterProcesses:
        if (m.state != StateInitialized)
            return lasterror::errorBadCommand;
        if (!isWellFormedProcessBuffer(input))
            return lasterror::errorInvalidParameter;
        m.hasProcesses = true;
        m.state = StateReady;
        return lasterror::errorSuccess;
    case ioctlRegisterAddresses:
        if (!configurable)
            return lasterror::errorBadCommand;
        if (input.size() != qsizetype(sizeof(SplitTunnelAddresses)))
            return lasterror::errorInvalidParameter;
        m.hasAddresses = true;
        enterRunningWhenComplete(m);
        return lasterror::errorSuccess;
    case ioctlSetConfiguration:
        if (!configurable)
            return lasterror::errorBadCommand;
        if (!isWellFormedConfiguration(input))
            return lasterror::errorInvalidParameter;
        m.hasConfiguration = true;
        enterRunningWhenComplete(m);
        return lasterror::errorSuccess;
    case ioctlStopSplitting:
        // Nothing to stop before splitting began; the registered addresses stay.
        if (m.state == StateZombie)
            return lasterror::errorBadCommand;
        m.hasConfiguration = false;
        if (m.state == StateRunning)
            m.state = StateReady;
        return lasterror::errorSuccess;
    case ioctlReset:
        if (m.state == StateZombie)
            return lasterror::errorBadCommand;
        // Open handles survive a reset: the caller goes on with the same one and starts again at
        // the initialise code.
        m.state = StateStarted;
        forgetRegistrations(m);
        return lasterror::errorSuccess;
    default:
        return lasterror::errorInvalidFunction;
    }
}

// Asks the injector about a call, outside the lock; 0 lets it through.
quint32 injectedError(const DeviceCall &call)
{
    FaultInjector injector;
    {
        QMutexLocker lock(&model().mutex);
        // A copy is taken, so the function can be replaced or removed, even by itself, while it
        // runs.
        injector = model().injector;
    }
    return injector ? injector(call) : 0;
}

// Called last, after the state has moved, so stateAfter shows the call's effect. Failed and
// injected calls are logged as well; the caller holds the lock.
void record(Model &m, DeviceCall call, quint32 error)
{
    call.error = error;
    call.stateAfter = m.state;
    m.calls.append(call);
}

bool deviceIsPresent()
{
    refresh();
    QMutexLocker lock(&model().mutex);
    return model().loaded;
}

quint32 deviceOpen(quint32 desiredAccess, quint32 shareMode, quint64 *handle)
{
    Q_UNUSED(desiredAccess)
    Q_UNUSED(shareMode)
    DeviceCall call;
    call.kind = DeviceCall::Kind::Open;
    const quint32 injected = injectedError(call);
    refresh();
    Model &m = model();
    QMutexLocker lock(&m.mutex);
    quint32 error = injected;
    if (error == 0 && !m.loaded)
        error = lasterror::errorFileNotFound;
    if (error == 0) {
        *handle = m.nextHandle++;
        m.handles.insert(*handle);
    }
    record(m, call, error);
    return error;
}

quint32 deviceControl(quint64 handle, quint32 ioControlCode, const void *inBuffer, quint32 inBufferSize,
                      void *outBuffer, quint32 outBufferSize, quint32 *bytesReturned)
{
    DeviceCall call;
    call.kind = DeviceCall::Kind::Control;
    call.ioControlCode = ioControlCode;
    // Copied, so the log keeps the bytes after the caller's buffer is gone; a null pointer gives
    // an empty input.
    call.input = QByteArray(static_cast<const char *>(inBuffer), qsizetype(inBufferSize));
    const quint32 injected = injectedError(call);
    refresh();
    Model &m = model();
    QMutexLocker lock(&m.mutex);
    quint32 error = injected;
    // An unload noticed by a refresh empties the handles, so one opened before it is refused here
    // even when the driver has been loaded again since.
    if (error == 0 && !m.handles.contains(handle))
        error = lasterror::errorInvalidHandle;
    if (error == 0)
        error = control(m, ioControlCode, call.input, outBuffer, outBufferSize, bytesReturned);
    record(m, call, error);
    return error;
}

quint32 deviceClose(quint64 handle)
{
    DeviceCall call;
    call.kind = DeviceCall::Kind::Close;
    const quint32 injected = injectedError(call);
    Model &m = model();
    QMutexLocker lock(&m.mutex);
    // The handle goes whatever the answer: nobody can use it afterwards.
    const bool known = m.handles.remove(handle);
    const quint32 error = injected != 0 ? injected : (known ? 0 : lasterror::errorInvalidHandle);
    record(m, call, error);
    return error;
}

} // namespace

void resetModelForTesting()
{
    Model &m = model();
    QMutexLocker lock(&m.mutex);
    m.presence = Presence::FollowsDriverService;
    m.loaded = false;
    m.state = StateNone;
    m.handles.clear();
    forgetRegistrations(m);
    m.calls.clear();
    m.injector = {};
}

// The lock is let go before refresh(), which takes it again, and a QMutex is not recursive.
// Refreshing at once makes Loaded, Absent, Loaded a real unload and load even with no device call
// in between.
void setPresenceForTesting(Presence presence)
{
    {
        QMutexLocker lock(&model().mutex);
        model().presence = presence;
    }
    refresh();
}

qint32 stateForTesting()
{
    refresh();
    QMutexLocker lock(&model().mutex);
    return model().state;
}

void setStateForTesting(qint32 state)
{
    // Refreshed first, so that a load not yet noticed cannot overwrite the forced state later. The
    // registration flags stay: a driver forced into StateReady still needs whichever of
    // configuration and addresses is missing before it runs.
    refresh();
    QMutexLocker lock(&model().mutex);
    if (model().loaded)
        model().state = state;
}

QList<DeviceCall> callsForTesting()
{
    QMutexLocker lock(&model().mutex);
    return model().calls;
}

void clearCallsForTesting()
{
    QMutexLocker lock(&model().mutex);
    model().calls.clear();
}

void injectFaultForTesting(FaultInjector injector)
{
    QMutexLocker lock(&model().mutex);
    model().injector = std::move(injector);
}

namespace detail {

const devices::detail::DeviceModel &deviceModel()
{
    static const devices::detail::DeviceModel device{deviceName, &deviceIsPresent, &deviceOpen,
                                                     &deviceControl, &deviceClose};
    return device;
}

} // namespace detail

} // namespace splittunnel
