#pragma once

#include <QtGlobal>

// Kernel event objects (CreateEventA, SetEvent, ResetEvent, WaitForSingleObject, CloseHandle)
// for the layers that signal the completion of asynchronous work. An event is either
// signalled or not; an auto-reset event goes back to not signalled when a wait sees it.
// Every call sets the thread's last error (lasterror.h).
namespace events {

struct Event;
using EventHandle = Event *; // null: no event (CreateEvent's NULL)

inline constexpr quint32 waitObject0 = 0;
inline constexpr quint32 waitTimeout = 258;
inline constexpr quint32 waitFailed = 0xFFFFFFFF;
inline constexpr quint32 infinite = 0xFFFFFFFF;

EventHandle createEvent(bool manualReset, bool initialState);
bool setEvent(EventHandle event);
bool resetEvent(EventHandle event);
// waitObject0 when the event is signalled within the time (an auto-reset event is reset
// then), waitTimeout when not, waitFailed for no event.
quint32 waitForSingleObject(EventHandle event, quint32 milliseconds);
bool closeHandle(EventHandle event);

// A descriptor that is readable while the event is signalled, for a QSocketNotifier in
// the place of QWinEventNotifier; the notifier's handler waits on the event with no time
// (which resets an auto-reset event). -1 for no event.
qintptr notifierDescriptor(EventHandle event);

} // namespace events
