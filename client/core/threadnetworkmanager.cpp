#include "threadnetworkmanager.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QThread>
#include <QThreadPool>
#include <QThreadStorage>

#include <mutex>

namespace qelv {

namespace {

// Read and written on the GUI thread only.
QPointer<QNetworkAccessManager> guiThreadManager;
QPointer<QNetworkAccessManager> ownGuiThreadManager;

// A manager of our own goes while the application still stands: its HTTP thread closes
// TLS connections as it ends, which needs the application's TLS back end.
void deleteOwnGuiThreadManager()
{
    delete ownGuiThreadManager.data();
}

// Deleted as its thread finishes, while Qt still holds the thread's data; a thread_local would
// go only after that, and the manager's own HTTP thread would end against freed state.
QThreadStorage<QNetworkAccessManager *> threadManagers;

// The application would end the pool's threads only once it is no longer the application;
// their managers go while it stands, like the GUI thread's.
void endPoolThreads()
{
    QThreadPool::globalInstance()->waitForDone();
}

bool onGuiThread()
{
    const QCoreApplication *application = QCoreApplication::instance();
    return application && QThread::currentThread() == application->thread();
}

} // namespace

QNetworkAccessManager *threadNetworkManager()
{
    if (onGuiThread()) {
        if (!guiThreadManager) {
            if (!ownGuiThreadManager) {
                ownGuiThreadManager = new QNetworkAccessManager(QCoreApplication::instance());
                qAddPostRoutine(deleteOwnGuiThreadManager);
            }
            guiThreadManager = ownGuiThreadManager;
        }
        return guiThreadManager;
    }
    if (!threadManagers.hasLocalData()) {
        static std::once_flag poolEnd;
        std::call_once(poolEnd, [] { qAddPostRoutine(endPoolThreads); });
        threadManagers.setLocalData(new QNetworkAccessManager);
    }
    return threadManagers.localData();
}

void setGuiThreadNetworkManager(QNetworkAccessManager *manager)
{
    Q_ASSERT(onGuiThread());
    guiThreadManager = manager;
}

} // namespace qelv
