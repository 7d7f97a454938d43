#include "threadnetworkmanager.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
#include <QPointer>
#include <QThread>

#include <memory>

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
    thread_local std::unique_ptr<QNetworkAccessManager> threadManager;
    if (!threadManager)
        threadManager = std::make_unique<QNetworkAccessManager>();
    return threadManager.get();
}

void setGuiThreadNetworkManager(QNetworkAccessManager *manager)
{
    Q_ASSERT(onGuiThread());
    guiThreadManager = manager;
}

} // namespace qelv
