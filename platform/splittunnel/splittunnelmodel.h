#pragma once

#include <QByteArray>
#include <QList>
#include <QtGlobal>

#include <functional>

// This system has no split-tunnel driver: its device is served by an in-memory model of
// the driver, one per process. The model is loaded while a kernel-driver service whose
// file is the driver's file runs (or while a test says another product's copy is loaded),
// starts in StateStarted on each load, walks the driver's states on the control codes,
// checks every buffer it takes, and keeps a record of every call with the bytes it got.
// Refusals: error 2 opening an absent device, 6 for a call after the driver went away,
// 22 for a code the current state does not take, 87 for a malformed buffer, 122 for a
// short output buffer, 1 for an unknown code.
namespace splittunnel {

struct DeviceCall
{
    enum class Kind { Open, Control, Close };
    Kind kind = Kind::Control;
    quint32 ioControlCode = 0; // Control only
    QByteArray input;
    quint32 error = 0; // what the call answered
    qint32 stateAfter = 0;
};

// Whether the driver is loaded: by a running driver service (the normal way), or forced.
enum class Presence { FollowsDriverService, Loaded, Absent };

// Back to a model that follows the driver service, was never loaded, has no calls and no
// fault.
void resetModelForTesting();
void setPresenceForTesting(Presence presence);
// The driver's state as it is now (StateNone while not loaded).
qint32 stateForTesting();
// Puts a loaded driver into a state, as if it had got there by itself.
void setStateForTesting(qint32 state);
QList<DeviceCall> callsForTesting();
void clearCallsForTesting();

// Runs before each call, outside the model's lock, with the call's kind, code and input; a
// non-zero answer makes the call fail with that error before the driver sees it. An empty
// function removes it.
using FaultInjector = std::function<quint32(const DeviceCall &call)>;
void injectFaultForTesting(FaultInjector injector);

} // namespace splittunnel
