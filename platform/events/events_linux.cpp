#include "events.h"

#include "lasterror/lasterror.h"

#include <cerrno>

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

namespace events {

struct Event
{
    int fd = -1; // an eventfd whose counter is non-zero while the event is signalled
    bool manualReset = false;
};

namespace {

bool drain(int fd)
{
    eventfd_t value = 0;
    return eventfd_read(fd, &value) == 0;
}

} // namespace

EventHandle createEvent(bool manualReset, bool initialState)
{
    const int fd = eventfd(initialState ? 1 : 0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd < 0) {
        lasterror::setLastError(lasterror::errorNotEnoughMemory);
        return nullptr;
    }
    lasterror::setLastError(lasterror::errorSuccess);
    return new Event{fd, manualReset};
}

bool setEvent(EventHandle event)
{
    if (!event)
        return lasterror::fail(lasterror::errorInvalidHandle);
    // The counter only grows, so a signalled event stays signalled (and never overflows
    // in practice: every wait or reset takes it back to zero).
    if (eventfd_write(event->fd, 1) != 0)
        return lasterror::fail(lasterror::errorGenFailure);
    return lasterror::succeed();
}

bool resetEvent(EventHandle event)
{
    if (!event)
        return lasterror::fail(lasterror::errorInvalidHandle);
    drain(event->fd);
    return lasterror::succeed();
}

quint32 waitForSingleObject(EventHandle event, quint32 milliseconds)
{
    if (!event) {
        lasterror::setLastError(lasterror::errorInvalidHandle);
        return waitFailed;
    }
    pollfd entry{event->fd, POLLIN, 0};
    const int timeout = milliseconds == infinite ? -1 : int(qMin<quint32>(milliseconds, 0x7FFFFFFF));
    for (;;) {
        const int ready = poll(&entry, 1, timeout);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0) {
            lasterror::setLastError(ready == 0 ? lasterror::errorSuccess : lasterror::errorGenFailure);
            return ready == 0 ? waitTimeout : waitFailed;
        }
        // Another waiter may have taken an auto-reset event first.
        if (event->manualReset || drain(event->fd)) {
            lasterror::setLastError(lasterror::errorSuccess);
            return waitObject0;
        }
        if (timeout == 0) {
            lasterror::setLastError(lasterror::errorSuccess);
            return waitTimeout;
        }
    }
}

bool closeHandle(EventHandle event)
{
    if (!event)
        return lasterror::fail(lasterror::errorInvalidHandle);
    ::close(event->fd);
    delete event;
    return lasterror::succeed();
}

qintptr notifierDescriptor(EventHandle event)
{
    return event ? event->fd : -1;
}

} // namespace events
