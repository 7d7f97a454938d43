#pragma once

#include <QAbstractNativeEventFilter>

class QCoreApplication;

// Quits the client when the system or another program asks its window to close while the
// window is not the active one (a log-off, an installer, a script). The user's own close of
// the active window reaches the window as an ordinary close and only hides it.
class WindowsCloseFilter : public QAbstractNativeEventFilter
{
public:
    // Once per process; the filter is removed and deleted when the application is about to quit.
    static void install(QCoreApplication *application);

    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *result) override;
};
