#include "foreground.h"

namespace windowmanager {

bool allowSetForegroundWindow(qint64 processId)
{
    // X11 and Wayland have no such right to hand on: a program raises its own window, and
    // holding back focus stealing is the window manager's business.
    Q_UNUSED(processId)
    return true;
}

} // namespace windowmanager
