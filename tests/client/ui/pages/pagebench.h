#pragma once

#include "connectionstate.h"
#include "pageloader.h"
#include "recordingsources.h"

#include <QImage>
#include <QJsonArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QtQml/QQmlContext>
#include <QtQml/QQmlApplicationEngine>

#include <optional>

class CoreController;
class PageController;
class QQuickItem;
class QQuickWindow;
class VelmorinApplication;

// The whole client in the test's process: a temporary home and keyring of its own, the
// recording service on the client's socket name, and the program started as it starts
// itself (types, fonts, composition root, main window). Page tests go to a page through
// the page controller, find its items by object name, click and type into them, and keep
// screenshots of the window among the test artefacts.
class PageBench
{
public:
    // The bench of the running test program (made by VELMORIN_PAGE_TEST_MAIN).
    static PageBench &instance();

    VelmorinApplication &app() const { return *m_app; }
    CoreController *core() const;
    QQmlApplicationEngine *engine() const;
    PageController *pages() const;
    QQuickWindow *window() const;
    RecordingIpcInterface &service() { return m_service; }

    // An object the composition root published under its class name.
    template <typename T>
    T *published(const char *name) const
    {
        return qobject_cast<T *>(engine()->rootContext()->contextProperty(QLatin1String(name)).value<QObject *>());
    }

    // Goes to a page as the program does and waits until the stack shows it: the page,
    // or null when it did not come.
    QQuickItem *goToPage(PageLoader::PageEnum page);
    // The page at the top of the main stack (a page pushed by another page included).
    QQuickItem *currentPage() const;
    // Whether the main stack's top is the page of that name ("PageHome").
    bool showsPage(const QString &pageName) const;
    // Back to the first page with nothing stacked above it.
    void goToStartPage();

    // The first item with that object name under `under` (the window when null); with
    // visibleOnly, only one shown on screen.
    static QQuickItem *find(QObject *under, const QString &objectName, bool visibleOnly = false);
    QQuickItem *find(const QString &objectName, bool visibleOnly = false) const;
    static QList<QQuickItem *> findAll(QObject *under, const QString &objectName);

    // A left click at the item's centre as the window system delivers it.
    bool click(QQuickItem *item) const;
    // Gives the field focus, clears it and types the text key by key.
    bool typeInto(QQuickItem *field, const QString &text) const;
    void pressKey(int key) const;

    // The window as shown now, also saved as <artefacts>/<program>/<name>.png.
    QImage screenshot(const QString &name) const;
    QString artefactFolder() const;

    // Replaces the stored server list (rows as the store keeps them) and reloads the
    // server model; defaultIndex is the chosen row.
    void storeServers(const QJsonArray &rows, int defaultIndex = 0);
    // Empties the stored server list.
    void clearServers();

    // What the VPN connection object reports while a tunnel comes and goes (its state and
    // its byte counters), as its protocol runner makes it report them, from its own thread:
    // true once the connection controller has taken the state in (the composition root
    // hears it right after).
    bool reportConnectionState(Vpn::ConnectionState state) const;
    void reportTraffic(quint64 receivedBytes, quint64 sentBytes) const;
    // A reported tunnel is checked by nothing else: no liveness probes, no look-up after
    // it came up, and no telemetry question over the page.
    void quietReportedTunnels() const;
    // A tunnel coming up: connecting, then connected.
    void reportConnected() const;
    // Back to no connection when a test left one up or coming.
    void endConnection() const;

    // The window's banners ("errorBanner", "notificationBanner"; popups, not items): the
    // banner, its text while it is open (empty otherwise), and closing both.
    QObject *banner(const QString &name) const;
    QString openBannerText(const QString &name) const;
    void closeBanners() const;

    // Internal: the program main's steps.
    bool start(VelmorinApplication *app, const QString &home);
    void stop();

private:
    VelmorinApplication *m_app = nullptr;
    RecordingIpcInterface m_service;
    std::optional<TestHost> m_host;
    QString m_home;
};

namespace pagebench {
// The program main: an environment of the test's own, the program, then the test object.
int run(int argc, char **argv, QObject *(*makeTest)());
} // namespace pagebench

#define VELMORIN_PAGE_TEST_MAIN(TestObject)                                                   \
    int main(int argc, char **argv)                                                           \
    {                                                                                         \
        return pagebench::run(argc, argv, [] () -> QObject * { return new TestObject; });     \
    }
