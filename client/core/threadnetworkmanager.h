#pragma once

class QNetworkAccessManager;

namespace qelv {

// The network access manager of the calling thread. A manager and its replies belong to
// the thread that made them, so every thread that sends requests uses its own: on the
// GUI thread the application's manager (a manager owned by the application object when
// none was handed in), on any other thread one made on first use and destroyed when the
// thread ends.
QNetworkAccessManager *threadNetworkManager();

// The application object hands in its manager, on the GUI thread, before any request;
// the manager stays the application's.
void setGuiThreadNetworkManager(QNetworkAccessManager *manager);

} // namespace qelv
