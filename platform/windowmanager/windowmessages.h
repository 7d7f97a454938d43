#pragma once

#include <QByteArray>
#include <QtGlobal>

// The window messages the client reacts to, in the terms of the Windows message loop: the
// WM_CLOSE that a top-level window receives from the system or another program, and the
// thread's active window (GetActiveWindow). Window handles are the platform's window ids
// (QWindow::winId). On a platform without such messages nothing is ever a close message.
namespace windowmanager {

// Whether a native event of the application (as a QAbstractNativeEventFilter sees it) is a
// WM_CLOSE for a window; *window receives that window. On X11 it is the window manager
// protocol's WM_DELETE_WINDOW message.
bool isCloseMessage(const QByteArray &eventType, void *message, quintptr *window = nullptr);

// GetActiveWindow: the application's window that has the input focus, 0 when none of its
// windows has it (another program's window is active). Asks the display server, so it holds
// at the moment of the call.
quintptr activeWindow();

// Sends WM_CLOSE to a window the way another program does (it arrives through the display
// server, not from within the application). False when there is no display to send it on.
bool postCloseMessageForTesting(quintptr window);

} // namespace windowmanager
