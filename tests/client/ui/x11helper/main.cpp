// A program on the test's X display that does what another program on the desktop would:
//   grab FILE X Y W H             saves that part of the screen as a PNG file
//   close WINDOW                  sends the window a close message once it has the focus
//   close WINDOW --from-own-window  takes the focus with a window of its own first
//   click X Y                     moves the pointer there and clicks the left button, as the
//                                 server's own input (XTEST), so the window takes it as a user's
// It prints "done" when it has done it and then stays until its input closes, so that
// the focus it took is still its own when the window reacts.

#include "windowmanager/windowmessages.h"

#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QSocketNotifier>
#include <QTextStream>
#include <QThread>
#include <QWindow>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <cstdio>
#include <functional>
#include <cstdlib>
#include <unistd.h>

namespace {

quintptr focusedWindow()
{
    auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t *connection = x11->connection();
    xcb_get_input_focus_reply_t *reply = xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr);
    const quintptr focus = reply ? reply->focus : 0;
    std::free(reply);
    return focus;
}

bool waitUntil(const std::function<bool()> &condition)
{
    QDeadlineTimer deadline(20000);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(20);
    }
    return true;
}

bool click(int x, int y)
{
    auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t *connection = x11->connection();
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    xcb_test_fake_input(connection, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root, qint16(x), qint16(y), 0);
    xcb_test_fake_input(connection, XCB_BUTTON_PRESS, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    xcb_test_fake_input(connection, XCB_BUTTON_RELEASE, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    // A round trip: the server has taken the input once it answers.
    xcb_get_input_focus_reply_t *reply = xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr);
    const bool done = reply != nullptr;
    std::free(reply);
    return done;
}

int stayUntilInputCloses()
{
    QTextStream(stdout) << "done" << Qt::endl;
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [] {
        char buffer[64];
        if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0)
            QCoreApplication::quit();
    });
    return QCoreApplication::exec();
}

} // namespace

int main(int argc, char *argv[])
{
    QGuiApplication app(argc, argv);
    const QStringList arguments = app.arguments();

    if (arguments.size() == 7 && arguments.at(1) == QLatin1String("grab")) {
        const QPixmap shot = app.primaryScreen()->grabWindow(0, arguments.at(3).toInt(), arguments.at(4).toInt(),
                                                             arguments.at(5).toInt(), arguments.at(6).toInt());
        return shot.save(arguments.at(2), "PNG") ? 0 : 1;
    }

    if (arguments.size() == 4 && arguments.at(1) == QLatin1String("click"))
        return click(arguments.at(2).toInt(), arguments.at(3).toInt()) ? 0 : 1;

    if (arguments.size() >= 3 && arguments.at(1) == QLatin1String("close")) {
        bool ok = false;
        const quintptr target = arguments.at(2).toULongLong(&ok, 0);
        if (!ok)
            return 2;
        QWindow own;
        if (arguments.contains(QLatin1String("--from-own-window"))) {
            own.setTitle(QStringLiteral("velmorin-test-other-program"));
            own.resize(120, 80);
            own.show();
            own.requestActivate();
            if (!waitUntil([&own] { return focusedWindow() == own.winId(); }))
                return 3;
        } else if (!waitUntil([target] { return focusedWindow() == target; })) {
            return 4;
        }
        if (!windowmanager::postCloseMessageForTesting(target))
            return 5;
        return stayUntilInputCloses();
    }
    return 2;
}
