/*
 * Recognises and sends X11 close requests, and finds which of the application's windows has the
 * input focus. The public functions borrow Qt's own xcb connection, which they must not close;
 * where there is none, as on Wayland, they answer false or 0. Recognising and sending share one
 * pair of atoms, fetched from the server at first use.
 */
#include "windowmessages.h"

#include <QGuiApplication>
#include <QWindow>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

namespace windowmanager {
namespace {

// The event type that Qt's xcb platform passes to native event filters.
constexpr char xcbEventType[] = "xcb_generic_event_t";

xcb_connection_t *displayConnection()
{
    if (!qGuiApp)
        return nullptr;
    // Null when Qt runs on a platform other than X11.
    auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

xcb_atom_t internAtom(xcb_connection_t *connection, const char *name)
{
    // The 0 asks the server to create a missing atom, so XCB_ATOM_NONE comes back only when the
    // request itself fails.
    const xcb_intern_atom_cookie_t cookie = xcb_intern_atom(connection, 0, std::strlen(name), name);
    xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(connection, cookie, nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    // xcb hands the reply to the caller, who frees it; free accepts the null of a failed request.
    std::free(reply);
    return atom;
}

struct CloseAtoms
{
    xcb_atom_t protocols = XCB_ATOM_NONE;
    xcb_atom_t deleteWindow = XCB_ATOM_NONE;
};

// An application has one display connection for its whole life.
const CloseAtoms &closeAtoms(xcb_connection_t *connection)
{
    // The first call waits for two server replies; later calls return the stored atoms and ignore
    // their argument.
    static const CloseAtoms atoms{internAtom(connection, "WM_PROTOCOLS"), internAtom(connection, "WM_DELETE_WINDOW")};
    return atoms;
}

} // namespace

bool isCloseMessage(const QByteArray &eventType, void *message, quintptr *window)
{
    if (eventType != xcbEventType || !message)
        return false;
    const auto *event = static_cast<const xcb_generic_event_t *>(message);
    // The top bit marks an event sent by another client with SendEvent. A client message is 33, so
    // a sent one arrives as 161 and is 33 again once masked.
    if ((event->response_type & ~0x80) != XCB_CLIENT_MESSAGE)
        return false;
    xcb_connection_t *connection = displayConnection();
    if (!connection)
        return false;
    const auto *clientMessage = reinterpret_cast<const xcb_client_message_event_t *>(event);
    const CloseAtoms &atoms = closeAtoms(connection);
    // The format is checked first because the data is read as 32-bit words. WM_PROTOCOLS messages
    // also carry other requests, such as WM_TAKE_FOCUS, so the first word decides.
    if (clientMessage->format != 32 || clientMessage->type != atoms.protocols
        || clientMessage->data.data32[0] != atoms.deleteWindow)
        return false;
    // Written only when the answer is true; otherwise the caller's variable keeps its value.
    if (window)
        *window = clientMessage->window;
    return true;
}

quintptr activeWindow()
{
    xcb_connection_t *connection = displayConnection();
    if (!connection)
        return 0;
    xcb_get_input_focus_reply_t *reply = xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr);
    const xcb_window_t focus = reply ? reply->focus : xcb_window_t(XCB_WINDOW_NONE);
    std::free(reply);
    if (focus == XCB_WINDOW_NONE)
        return 0;
    // Only a window of this application counts, as GetActiveWindow answers for the
    // calling thread's windows alone.
    const QWindowList windows = QGuiApplication::topLevelWindows();
    for (const QWindow *window : windows) {
        // handle() is tested first because winId() would create a native window for a QWindow that
        // has none yet.
        if (window->handle() && window->winId() == focus)
            return focus;
    }
    return 0;
}

bool postCloseMessageForTesting(quintptr window)
{
    xcb_connection_t *connection = displayConnection();
    if (!connection || !window)
        return false;
    const CloseAtoms &atoms = closeAtoms(connection);
    xcb_client_message_event_t event;
    // The server gets the event as a fixed 32-byte block, so the fields not set below go out as
    // zeros.
    std::memset(&event, 0, sizeof(event));
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = xcb_window_t(window);
    event.type = atoms.protocols;
    event.data.data32[0] = atoms.deleteWindow;
    event.data.data32[1] = XCB_CURRENT_TIME;
    // With an empty event mask the server delivers the event to the client that created the
    // window.
    xcb_send_event(connection, 0, xcb_window_t(window), XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char *>(&event));
    // xcb buffers requests, so without the flush the message could stay unsent. No reply is
    // awaited: true means it was handed over, not that it arrived.
    xcb_flush(connection);
    return true;
}

} // namespace windowmanager
