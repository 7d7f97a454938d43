/*
 * Keeps an in-process model of user32 windows: registered classes are held by name and live
 * windows by handle, both tables under one mutex. A class has to be registered before createWindow
 * can copy it into a window and attach a helper object that ties the window to a thread. Creation
 * and destruction messages are direct calls on the caller's thread, while power broadcasts go
 * through post(), which queues them to each window's helper. Window procedures run with the mutex
 * released, so they can call back into these functions.
 */
#include "window/window.h"

#include "lasterror/lasterror.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDBusConnection>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QThread>

#include <cstring>
#include <mutex>

// The handle is the address of this object. It holds its own copy of the class, so calling the
// procedure needs neither a lookup in g_classes nor the lock.
struct window::WindowObject
{
    WindowClass windowClass;
    QPointer<QObject> thread; // lives on the thread that created the window
    qintptr userData = 0;
    // Sized once from windowExtraBytes and zero-filled, so a slot that was never set reads as 0.
    QByteArray extraBytes;
};

namespace window {

namespace {

// Guards the two tables and g_failure. It is not recursive: code that holds it must not call
// failing(), exists() or a window procedure, or it deadlocks.
std::mutex g_mutex;
QHash<QString, WindowClass> g_classes;
QSet<Hwnd> g_windows;
FailureForTesting g_failure = FailureForTesting::None;
// Only its address is used, as a non-null value that stays the same while the program runs.
char g_module = 0;

bool failing(FailureForTesting failure)
{
    std::lock_guard lock(g_mutex);
    return g_failure == failure;
}

// Looks up the pointer value without dereferencing it, so it can be asked about a handle whose
// window is already deleted.
bool exists(Hwnd window)
{
    std::lock_guard lock(g_mutex);
    return g_windows.contains(window);
}

// Each window gets the message on its own thread, if it is still there by then.
void post(quint32 message, quintptr wParam)
{
    std::lock_guard lock(g_mutex);
    for (Hwnd window : std::as_const(g_windows)) {
        QObject *thread = window->thread;
        // The QPointer turns null when the helper object has been deleted; such a window gets no
        // broadcasts.
        if (!thread)
            continue;
        // Queued even for windows of the calling thread: a direct call would reach exists() while
        // this function still holds the mutex.
        QMetaObject::invokeMethod(
            thread,
            [window, message, wParam] {
                // The window may be destroyed between queuing and delivery, so the captured handle
                // is looked up before it is dereferenced.
                if (exists(window))
                    window->windowClass.windowProcedure(window, message, wParam, 0);
            },
            Qt::QueuedConnection);
    }
}

// logind announces a suspend with PrepareForSleep(true) and the resume with
// PrepareForSleep(false); the system broadcasts an automatic resume before the one that
// follows a suspend.
class SleepSignal : public QObject
{
    Q_OBJECT

public:
    // Called for each created window, but the connection is tried once per process. The
    // application object has to exist by the first of these calls, as later ones do nothing.
    static void listen()
    {
        static std::once_flag once;
        std::call_once(once, [] {
            QCoreApplication *application = QCoreApplication::instance();
            if (!application)
                return;
            auto *signal = new SleepSignal;
            // The move comes before the parent is set: Qt refuses to move an object that has a
            // parent, and parent and child must live on the same thread.
            signal->moveToThread(application->thread());
            signal->setParent(application);
            QDBusConnection bus = QDBusConnection::systemBus();
            // A failure here is only logged. Windows work as before, and power events then come
            // from broadcastPowerEventForTesting alone.
            if (!bus.isConnected()
                || !bus.connect(QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
                                QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"),
                                signal, SLOT(onPrepareForSleep(bool))))
                qInfo("No system bus: suspend and resume are not noticed");
        });
    }

private slots:
    void onPrepareForSleep(bool suspending)
    {
        if (suspending) {
            post(wmPowerBroadcast, pbtApmSuspend);
            return;
        }
        // Both go to the same helper object, and Qt keeps the order of queued calls, so a
        // procedure sees 0x12 and then 0x7.
        post(wmPowerBroadcast, pbtApmResumeAutomatic);
        post(wmPowerBroadcast, pbtApmResumeSuspend);
    }
};

} // namespace

void *moduleHandle()
{
    return &g_module;
}

quint16 registerClass(const WindowClass &windowClass)
{
    // failing() locks the mutex itself, so this check stays ahead of the lock below. A negative
    // windowExtraBytes is refused because createWindow uses it as a buffer size.
    if (failing(FailureForTesting::RegisterClass)
        || !windowClass.windowProcedure || windowClass.className.isEmpty() || windowClass.windowExtraBytes < 0) {
        lasterror::setLastError(lasterror::errorInvalidParameter);
        return 0;
    }
    std::lock_guard lock(g_mutex);
    if (g_classes.contains(windowClass.className)) {
        lasterror::setLastError(lasterror::errorClassAlreadyExists);
        return 0;
    }
    // Inserted before the atom is computed, so the size counts this class too: the first gets
    // 0xC001, the second 0xC002. Classes are not removed, which keeps the atoms distinct.
    g_classes.insert(windowClass.className, windowClass);
    lasterror::setLastError(lasterror::errorSuccess);
    // Atoms of registered classes start at 0xC000.
    return quint16(0xC000 + g_classes.size());
}

// Only className and parameter have an effect; the other arguments are accepted to match the
// Windows call.
Hwnd createWindow(quint32 extendedStyle, const QString &className, const QString &windowName, quint32 style, int x,
                  int y, int width, int height, Hwnd parent, void *menu, void *instance, void *parameter)
{
    Q_UNUSED(extendedStyle) Q_UNUSED(windowName) Q_UNUSED(style) Q_UNUSED(x) Q_UNUSED(y) Q_UNUSED(width)
    Q_UNUSED(height) Q_UNUSED(parent) Q_UNUSED(menu) Q_UNUSED(instance)
    if (failing(FailureForTesting::CreateWindow)) {
        lasterror::setLastError(lasterror::errorNotEnoughMemory);
        return nullptr;
    }
    auto *window = new WindowObject;
    {
        std::lock_guard lock(g_mutex);
        const auto found = g_classes.constFind(className);
        if (found == g_classes.cend()) {
            // The window is not in g_windows yet, so no other code can hold its handle and a plain
            // delete is enough.
            delete window;
            lasterror::setLastError(lasterror::errorCannotFindWndClass);
            return nullptr;
        }
        window->windowClass = *found;
        window->extraBytes = QByteArray(found->windowExtraBytes, '\0');
        // Carries the window's messages to the thread that made it (the program's main thread
        // when that one has no event loop).
        window->thread = new QObject;
        if (QThread::currentThread()->eventDispatcher() == nullptr && QCoreApplication::instance())
            window->thread->moveToThread(QCoreApplication::instance()->thread());
        // The last step under the lock, so a broadcast from another thread finds the window only
        // with its class, bytes and helper in place.
        g_windows.insert(window);
    }
    SleepSignal::listen();
    const auto creation = reinterpret_cast<qintptr>(parameter);
    // By now the handle is registered, so the procedure can already store the creation parameter
    // with setWindowLongPtr during WM_NCCREATE.
    window->windowClass.windowProcedure(window, wmNcCreate, 0, creation);
    window->windowClass.windowProcedure(window, wmCreate, 0, creation);
    // Set after the procedure has run, since calls made inside it may have changed the last error.
    lasterror::setLastError(lasterror::errorSuccess);
    return window;
}

bool destroyWindow(Hwnd window)
{
    if (!exists(window))
        return lasterror::fail(lasterror::errorInvalidHandle);
    // Sent while the window is still registered, so the procedure can read its user data one last
    // time.
    window->windowClass.windowProcedure(window, wmDestroy, 0, 0);
    {
        std::lock_guard lock(g_mutex);
        // Removed before the delete below: broadcasts still queued for the window then fail the
        // exists() check and are dropped.
        g_windows.remove(window);
    }
    // The helper may live on another thread, so it is left to that thread's event loop to delete.
    if (window->thread)
        window->thread->deleteLater();
    delete window;
    return lasterror::succeed();
}

// A result of 0 can be the previous value or a failure; the last error, set on both paths, tells
// them apart.
qintptr setWindowLongPtr(Hwnd window, int index, qintptr value)
{
    if (!exists(window)) {
        lasterror::setLastError(lasterror::errorInvalidHandle);
        return 0;
    }
    qintptr previous = 0;
    if (index == gwlpUserData) {
        previous = window->userData;
        window->userData = value;
    } else if (index >= 0 && index + qsizetype(sizeof value) <= window->extraBytes.size()) {
        // The whole value must fit: with 16 extra bytes and an 8-byte qintptr, index 8 is accepted
        // (8 + 8 = 16) and 9 is not. memcpy allows offsets that are not aligned.
        std::memcpy(&previous, window->extraBytes.constData() + index, sizeof previous);
        std::memcpy(window->extraBytes.data() + index, &value, sizeof value);
    } else {
        lasterror::setLastError(lasterror::errorInvalidParameter);
        return 0;
    }
    lasterror::setLastError(lasterror::errorSuccess);
    return previous;
}

qintptr getWindowLongPtr(Hwnd window, int index)
{
    if (!exists(window)) {
        lasterror::setLastError(lasterror::errorInvalidHandle);
        return 0;
    }
    qintptr value = 0;
    if (index == gwlpUserData)
        value = window->userData;
    else if (index >= 0 && index + qsizetype(sizeof value) <= window->extraBytes.size())
        std::memcpy(&value, window->extraBytes.constData() + index, sizeof value);
    lasterror::setLastError(lasterror::errorSuccess);
    return value;
}

qintptr defWindowProc(Hwnd window, quint32 message, quintptr wParam, qintptr lParam)
{
    Q_UNUSED(window) Q_UNUSED(wParam) Q_UNUSED(lParam)
    // WM_NCCREATE goes on to create the window only when it is answered with TRUE.
    return message == wmNcCreate ? 1 : 0;
}

// Returns once the messages are queued; the procedures run only when their threads' event loops
// do.
void broadcastPowerEventForTesting(quint32 event)
{
    post(wmPowerBroadcast, event);
}

// The chosen failure stays in force for every later call of that kind until another value is set.
void failForTesting(FailureForTesting failure)
{
    std::lock_guard lock(g_mutex);
    g_failure = failure;
}

} // namespace window

#include "window_linux.moc"
