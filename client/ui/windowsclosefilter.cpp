/*
 * Holds one native event filter for the process, from install until the application's aboutToQuit
 * signal. A close message for a window that is not the active one queues the application's
 * forceQuit slot.
 */
#include "windowsclosefilter.h"

#include "windowmanager/windowmessages.h"

#include <QCoreApplication>

namespace {

WindowsCloseFilter *installedFilter = nullptr;
// Stays true after the filter is deleted, so a later install does nothing.
bool filterInstalled = false;

} // namespace

void WindowsCloseFilter::install(QCoreApplication *application)
{
    if (filterInstalled)
        return;
    filterInstalled = true;
    installedFilter = new WindowsCloseFilter;
    application->installNativeEventFilter(installedFilter);
    QObject::connect(
        application, &QCoreApplication::aboutToQuit, application,
        [application] {
            if (!installedFilter)
                return;
            application->removeNativeEventFilter(installedFilter);
            delete installedFilter;
            installedFilter = nullptr;
        },
        Qt::DirectConnection);
}

bool WindowsCloseFilter::nativeEventFilter(const QByteArray &eventType, void *message, qintptr *result)
{
    Q_UNUSED(result)
    quintptr window = 0;
    if (windowmanager::isCloseMessage(eventType, message, &window) && windowmanager::activeWindow() != window)
        QMetaObject::invokeMethod(QCoreApplication::instance(), "forceQuit", Qt::QueuedConnection);
    // False lets the message go on to its window; the queued quit runs later.
    return false;
}
