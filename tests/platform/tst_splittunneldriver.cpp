/*
 * Drives a model of a split tunnel driver through device calls: opening the device, sending
 * control codes with binary buffers and reading the state back. Helpers build well-formed and
 * malformed buffers, and a table of steps gives the expected error and state for each call. The
 * model is shared by the whole process, so it is reset before and after each case, and a case must
 * make the device present before opening it. One case ties that presence to a driver service in a
 * temporary registry; the others switch it directly.
 */
#include "devices/devices.h"
#include "lasterror/lasterror.h"
#include "servicemanager/servicemanager.h"
#include "splittunnel/splittunneldriver.h"
#include "splittunnel/splittunnelmodel.h"
#include "bytelayout.h"
#include "systemstate.h"
#include "testsupport.h"

#include <QFile>
#include <QTest>

#include <array>

using namespace splittunnel;
namespace sm = servicemanager;
using testsupport::littleEndian;
using testsupport::utf16le;

namespace {

// A process buffer of records {id, parent, offset, length} before the string area; total -1
// writes the buffer's own length.
QByteArray processBlob(const QList<std::array<quint64, 4>> &records, const QByteArray &area, qint64 total = -1,
                       char reserved = 0)
{
    QByteArray body;
    // A record takes 32 bytes: three numbers of 8, a length of 2 and 6 reserved bytes, which a
    // case can fill with something other than zero to have the buffer refused.
    for (const auto &record : records)
        body += littleEndian(record[0], 8) + littleEndian(record[1], 8) + littleEndian(record[2], 8)
                + littleEndian(record[3], 2) + QByteArray(6, reserved);
    // The header adds 16 bytes, the record count and the total length. One record with a 30-byte
    // path gives 16 + 32 + 30 = 78, so passing 999 as the total makes a buffer that lies about its
    // size.
    const qint64 length = 16 + body.size() + area.size();
    return littleEndian(records.size(), 8) + littleEndian(quint64(total < 0 ? length : total), 8) + body + area;
}

// An application buffer of records {offset, length}.
QByteArray appBlob(const QList<std::array<quint64, 2>> &records, const QByteArray &area)
{
    QByteArray body;
    // These records take 16 bytes each: an offset of 8, a length of 2 and 6 reserved bytes. Two
    // records with 62 bytes of paths give 16 + 32 + 62 = 110.
    for (const auto &record : records)
        body += littleEndian(record[0], 8) + littleEndian(record[1], 2) + QByteArray(6, '\0');
    return littleEndian(records.size(), 8) + littleEndian(quint64(16 + body.size() + area.size()), 8) + body + area;
}

// The paths have 15 and 16 characters, so in UTF-16 they take 30 and 32 bytes; the offsets and
// lengths in the tables below depend on this. It must stay above the buffers built from it, as
// these constants are initialized in the order they are written.
const QByteArray twoPaths = utf16le("\\Device\\A\\a.exe") + utf16le("\\Device\\B\\bb.exe");
// The ids rise, and the paths fill the area without gaps: process 100 has bytes 0 to 29 and
// process 200 bytes 30 to 61. Process 4 has no path, which is allowed with offset and length 0.
const QByteArray goodProcesses = processBlob({{4, 0, 0, 0}, {100, 4, 0, 30}, {200, 100, 30, 32}}, twoPaths);
const QByteArray goodConfiguration = appBlob({{0, 30}, {30, 32}}, twoPaths);
// The content is arbitrary; what counts is the length, since 39 and 41 bytes are refused.
const QByteArray goodAddresses(40, '\x01');

// One control call with what it must lead to: the expected last error, where 0 stands for success,
// and the state read back afterwards.
struct Step
{
    quint32 code;
    QByteArray input;
    quint32 error;
    qint32 state;
};

devices::DeviceHandle openDevice()
{
    return devices::createFile(deviceName, devices::genericRead | devices::genericWrite,
                               devices::fileShareRead | devices::fileShareWrite, devices::openExisting, 0);
}

// Returns the state or, on failure, a number of -100 or below that carries the error: code 6
// becomes -106. States and errors thus fit into one comparison. An answer that is not exactly 8
// bytes long counts as a failure too.
qint32 stateOf(const devices::DeviceHandle &device)
{
    char output[8];
    quint32 returned = 0;
    if (!devices::deviceIoControl(device, ioctlGetState, nullptr, 0, output, sizeof output, &returned)
        || returned != 8)
        return -100 - qint32(lasterror::lastError());
    // Puts the low four bytes together in little-endian order. The casts to quint8 keep a byte of
    // 0x80 or more from being sign-extended into the higher ones.
    return qint32(quint8(output[0]) | quint8(output[1]) << 8 | quint8(output[2]) << 16 | quint8(output[3]) << 24);
}

} // namespace

// Lets a list of steps be stored in a test data column. It has to stand at global scope, after the
// full definition of Step.
Q_DECLARE_METATYPE(Step)

class TestSplitTunnelDriver : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void deviceFollowsTheDriverService();
    void stateMachine_data();
    void stateMachine();
    void stateOutput();
    void callsAreRecordedAndFaultsInjected();
};

void TestSplitTunnelDriver::init()
{
    // Presence, state and injected faults are set through free functions and would otherwise carry
    // over from one case to the next.
    resetModelForTesting();
}

void TestSplitTunnelDriver::cleanup()
{
    resetModelForTesting();
}

void TestSplitTunnelDriver::deviceFollowsTheDriverService()
{
    // Root is required here and not in init, because this is the case that works with the service
    // registry.
    VELMORIN_REQUIRE_ROOT();
    testsupport::TemporaryServiceRegistry registry;
    QVERIFY(registry.isValid());
    const QString driverFile = registry.folder() + "/" + driverFileName;
    const QString otherFile = registry.folder() + "/other.sys";
    // Both drivers need an existing file to start, and an empty one will do. The second is there
    // to show that starting some other driver does not bring up the device.
    for (const QString &path : {driverFile, otherFile}) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
    }
    const sm::ServiceManagerHandle manager = sm::openSCManager(sm::scManagerAllAccess);
    const sm::ServiceHandle other = sm::createService(manager, "Other", "Other", sm::serviceAllAccess,
                                                      sm::serviceKernelDriver, sm::serviceDemandStart,
                                                      sm::serviceErrorNormal, otherFile);
    const sm::ServiceHandle driver = sm::createService(manager, "AnyName", "AnyName", sm::serviceAllAccess,
                                                       sm::serviceKernelDriver, sm::serviceDemandStart,
                                                       sm::serviceErrorNormal, driverFile);
    QVERIFY(other && driver);

    QVERIFY(sm::startService(other));
    QVERIFY(!devices::fileExists(deviceName));
    QVERIFY(!openDevice());
    QCOMPARE(lasterror::lastError(), lasterror::errorFileNotFound);

    // Loaded by whichever service names the driver's file, and started afresh.
    QVERIFY(sm::startService(driver));
    QVERIFY(devices::fileExists(deviceName));
    const devices::DeviceHandle device = openDevice();
    QVERIFY(device);
    QCOMPARE(stateOf(device), StateStarted);
    quint32 returned = 0;
    // Moves the state on, so that the restart further down can show it begins again at
    // StateStarted.
    QVERIFY(devices::deviceIoControl(device, ioctlInitialize, nullptr, 0, nullptr, 0, &returned));
    QCOMPARE(stateOf(device), StateInitialized);

    sm::ServiceStatus status;
    QVERIFY(sm::controlService(driver, sm::serviceControlStop, &status));
    QVERIFY(!devices::fileExists(deviceName));
    // A handle opened before the stop becomes invalid and does not revive with a later start; the
    // device has to be opened anew.
    QCOMPARE(stateOf(device), -100 - qint32(lasterror::errorInvalidHandle));

    QVERIFY(sm::startService(driver));
    QCOMPARE(stateOf(openDevice()), StateStarted);

    // The switch stands for another product's copy, or for none at all.
    setPresenceForTesting(Presence::Absent);
    QVERIFY(!devices::fileExists(deviceName));
    QVERIFY(sm::controlService(driver, sm::serviceControlStop, &status));
    // The service is stopped by now, yet the device is there: the switch decides by itself,
    // without a running driver service.
    setPresenceForTesting(Presence::Loaded);
    QVERIFY(devices::fileExists(deviceName));
    QCOMPARE(stateOf(openDevice()), StateStarted);
}

void TestSplitTunnelDriver::stateMachine_data()
{
    QTest::addColumn<qint32>("initialState");
    QTest::addColumn<QList<Step>>("steps");

    const quint32 ok = 0;
    const quint32 badCommand = lasterror::errorBadCommand;
    const quint32 badBuffer = lasterror::errorInvalidParameter;

    // Running needs both a configuration and addresses, in either order. After the stop, addresses
    // alone leave the state at Ready, so the earlier configuration was forgotten; a new one then
    // completes the pair. While running, a configuration can be replaced without leaving that
    // state. Reset leads back to the start, where registering is refused.
    QTest::newRow("the whole way to running, stopped, running again and reset")
        << qint32(StateStarted)
        << QList<Step>{{ioctlInitialize, {}, ok, StateInitialized},
                       {ioctlRegisterProcesses, goodProcesses, ok, StateReady},
                       {ioctlSetConfiguration, goodConfiguration, ok, StateReady},
                       {ioctlRegisterAddresses, goodAddresses, ok, StateRunning},
                       {ioctlStopSplitting, {}, ok, StateReady},
                       {ioctlRegisterAddresses, goodAddresses, ok, StateReady},
                       {ioctlSetConfiguration, goodConfiguration, ok, StateRunning},
                       {ioctlSetConfiguration, appBlob({{0, 30}}, twoPaths.left(30)), ok, StateRunning},
                       {ioctlReset, {}, ok, StateStarted},
                       {ioctlRegisterAddresses, goodAddresses, badCommand, StateStarted}};
    // Stopping is the exception among the early codes: it succeeds in the initialized state and
    // changes nothing. An unknown code gets an error of its own, apart from the one for a known
    // code at the wrong time.
    QTest::newRow("codes out of their order are refused")
        << qint32(StateStarted)
        << QList<Step>{{ioctlRegisterProcesses, goodProcesses, badCommand, StateStarted},
                       {ioctlSetConfiguration, goodConfiguration, badCommand, StateStarted},
                       {ioctlInitialize, {}, ok, StateInitialized},
                       {ioctlInitialize, {}, badCommand, StateInitialized},
                       {ioctlRegisterAddresses, goodAddresses, badCommand, StateInitialized},
                       {ioctlStopSplitting, {}, ok, StateInitialized},
                       {0x80000099, {}, lasterror::errorInvalidFunction, StateInitialized}};
    // One rule is broken at a time: an empty buffer, one cut short, a wrong total, no records, a
    // repeated id, falling ids, an odd path length, an area not used from its beginning, an offset
    // without a path, bytes no record uses (62 where 30 are named) and a filled reserved field.
    // The good buffer at the end still works, so the refusals left nothing behind.
    QTest::newRow("malformed process buffers change nothing")
        << qint32(StateInitialized)
        << QList<Step>{{ioctlRegisterProcesses, {}, badBuffer, StateInitialized},
                       {ioctlRegisterProcesses, goodProcesses.left(goodProcesses.size() - 2), badBuffer, StateInitialized},
                       {ioctlRegisterProcesses, processBlob({{100, 4, 0, 30}}, twoPaths.left(30), 999), badBuffer,
                        StateInitialized},
                       {ioctlRegisterProcesses, processBlob({}, {}), badBuffer, StateInitialized},
                       {ioctlRegisterProcesses, processBlob({{100, 4, 0, 30}, {100, 4, 30, 32}}, twoPaths), badBuffer,
                        StateInitialized},
                       {ioctlRegisterProcesses, processBlob({{200, 4, 0, 30}, {100, 4, 30, 32}}, twoPaths), badBuffer,
                        StateInitialized},
                       {ioctlRegisterProcesses, processBlob({{100, 4, 0, 29}}, twoPaths.left(29)), badBuffer,
                        StateInitialized},
                       {ioctlRegisterProcesses, processBlob({{100, 4, 2, 28}}, twoPaths.left(30)), badBuffer,
                        StateInitialized},
                       {ioctlRegisterProcesses, processBlob({{4, 0, 8, 0}}, {}), badBuffer, StateInitialized},
                       {ioctlRegisterProcesses, processBlob({{100, 4, 0, 30}}, twoPaths), badBuffer, StateInitialized},
                       {ioctlRegisterProcesses, processBlob({{100, 4, 0, 30}}, twoPaths.left(30), -1, 1), badBuffer,
                        StateInitialized},
                       {ioctlRegisterProcesses, goodProcesses, ok, StateReady}};
    // An application needs a path, unlike a process, so length 0 is refused, and so are two
    // records that both start at offset 0. The last step proves more than it seems: had one of the
    // wrong address buffers been kept, the good configuration would complete the pair and lead to
    // Running instead of Ready.
    QTest::newRow("malformed configurations and addresses change nothing")
        << qint32(StateReady)
        << QList<Step>{{ioctlSetConfiguration, appBlob({}, {}), badBuffer, StateReady},
                       {ioctlSetConfiguration, appBlob({{0, 0}}, {}), badBuffer, StateReady},
                       {ioctlSetConfiguration, appBlob({{0, 30}, {0, 32}}, twoPaths), badBuffer, StateReady},
                       {ioctlRegisterAddresses, goodAddresses.left(39), badBuffer, StateReady},
                       {ioctlRegisterAddresses, goodAddresses + '\0', badBuffer, StateReady},
                       {ioctlSetConfiguration, goodConfiguration, ok, StateReady}};
    // Even a reset does not lead out of this state. Reading it still works, as stateMachine does
    // after each step.
    QTest::newRow("a zombie only reports its state")
        << qint32(StateZombie)
        << QList<Step>{{ioctlInitialize, {}, badCommand, StateZombie},
                       {ioctlReset, {}, badCommand, StateZombie},
                       {ioctlStopSplitting, {}, badCommand, StateZombie},
                       {ioctlRegisterAddresses, goodAddresses, badCommand, StateZombie}};
}

void TestSplitTunnelDriver::stateMachine()
{
    QFETCH(qint32, initialState);
    QFETCH(QList<Step>, steps);
    setPresenceForTesting(Presence::Loaded);
    const devices::DeviceHandle device = openDevice();
    QVERIFY(device);
    // Set directly, so a row can begin in any state without the calls that normally lead there,
    // including one that none of the tables reach by calls.
    setStateForTesting(initialState);
    for (qsizetype i = 0; i < steps.size(); ++i) {
        const Step &step = steps.at(i);
        // A value other than 0, so the check below shows that the call wrote the count itself, on
        // failure as well as on success.
        quint32 returned = 99;
        const bool done = devices::deviceIoControl(device, step.code, step.input.constData(),
                                                   quint32(step.input.size()), nullptr, 0, &returned);
        const QByteArray where = "step " + QByteArray::number(i);
        QVERIFY2(done == (step.error == 0), where);
        // Compared for successful steps too, so a call that succeeds has to set the last error to
        // 0. It is read before stateOf, whose own call could replace it.
        QCOMPARE(lasterror::lastError(), step.error);
        QCOMPARE(returned, 0u);
        QVERIFY2(stateOf(device) == step.state, where + " state " + QByteArray::number(stateOf(device)));
    }
}

void TestSplitTunnelDriver::stateOutput()
{
    setPresenceForTesting(Presence::Loaded);
    const devices::DeviceHandle device = openDevice();
    setStateForTesting(StateRunning);
    // Larger than the answer and filled with a pattern, so writing past the 8 bytes would show.
    // Running is 4 and comes first, in little-endian order, followed by seven zero bytes; the last
    // four bytes keep the pattern.
    QByteArray output(12, '\x7f');
    quint32 returned = 0;
    QVERIFY(devices::deviceIoControl(device, ioctlGetState, nullptr, 0, output.data(), 12, &returned));
    QCOMPARE(returned, 8u);
    QCOMPARE(output, QByteArray::fromHex("0400000000000000") + QByteArray(4, '\x7f'));
    // One byte too few is refused outright, with a count of 0 and no partial answer.
    QVERIFY(!devices::deviceIoControl(device, ioctlGetState, nullptr, 0, output.data(), 7, &returned));
    QCOMPARE(lasterror::lastError(), lasterror::errorInsufficientBuffer);
    QCOMPARE(returned, 0u);
}

void TestSplitTunnelDriver::callsAreRecordedAndFaultsInjected()
{
    setPresenceForTesting(Presence::Loaded);
    // The function is asked about the calls to the device. A nonzero return becomes the call's
    // error, while 0 lets it proceed normally.
    injectFaultForTesting([](const DeviceCall &call) -> quint32 {
        if (call.kind == DeviceCall::Kind::Control && call.ioControlCode == ioctlRegisterProcesses)
            return lasterror::errorGenFailure;
        return 0;
    });
    devices::DeviceHandle device = openDevice();
    QVERIFY(device);
    quint32 returned = 0;
    QVERIFY(devices::deviceIoControl(device, ioctlInitialize, nullptr, 0, nullptr, 0, &returned));
    QVERIFY(!devices::deviceIoControl(device, ioctlRegisterProcesses, goodProcesses.constData(),
                                      quint32(goodProcesses.size()), nullptr, 0, &returned));
    QCOMPARE(lasterror::lastError(), lasterror::errorGenFailure);
    // The buffer was good, so without the fault the state would have become Ready; a faulted call
    // does not advance it. The state is read from the model directly because stateOf would send
    // another control call and upset the count of four below.
    QCOMPARE(stateForTesting(), StateInitialized);
    QVERIFY(devices::closeHandle(device));

    const QList<DeviceCall> calls = callsForTesting();
    QCOMPARE(calls.size(), 4);
    QCOMPARE(calls[0].kind, DeviceCall::Kind::Open);
    QCOMPARE(calls[1].ioControlCode, ioctlInitialize);
    QCOMPARE(calls[1].stateAfter, StateInitialized);
    QCOMPARE(calls[2].ioControlCode, ioctlRegisterProcesses);
    QCOMPARE(calls[2].input, goodProcesses);
    // A faulted call is recorded like the others, with its full input and the injected error.
    QCOMPARE(calls[2].error, lasterror::errorGenFailure);
    QCOMPARE(calls[3].kind, DeviceCall::Kind::Close);

    // Takes the place of the earlier function, so now opening fails and control codes would pass.
    injectFaultForTesting([](const DeviceCall &call) -> quint32 {
        return call.kind == DeviceCall::Kind::Open ? lasterror::errorAccessDenied : 0;
    });
    QVERIFY(!openDevice());
    QCOMPARE(lasterror::lastError(), lasterror::errorAccessDenied);
    // An empty function ends the injection, and the device, present all along, can be opened
    // again.
    injectFaultForTesting({});
    QVERIFY(openDevice());
}

QTEST_GUILESS_MAIN(TestSplitTunnelDriver)
#include "tst_splittunneldriver.moc"
