#pragma once

#include "connectionstate.h"
#include "pageloader.h"
#include "publishedobject.h"
#include "recordingsources.h"

#include <QImage>
#include <QJsonArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QtQml/QQmlContext>
#include <QtQml/QQmlApplicationEngine>

#include <memory>
#include <optional>

class CoreController;
class PageController;
class QQuickItem;
class QQuickWindow;
class QSignalSpy;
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
        return publishedIn<T>(engine(), name);
    }

    // Goes to a page as the program does and waits until the stack shows it: the page,
    // or null when it did not come.
    QQuickItem *goToPage(PageLoader::PageEnum page);
    // Waits until the page of that name ("PageHome") shows at the top of the stack, its
    // transition over and its focus set: the page, or null when it did not come.
    QQuickItem *waitForPage(const QString &pageName) const;
    // The page at the top of the main stack (a page pushed by another page included).
    QQuickItem *currentPage() const;
    // Whether the main stack's top is the page of that name ("PageHome").
    bool showsPage(const QString &pageName) const;
    // Back to the first page with nothing stacked above it.
    void goToStartPage();
    // Empties the stack and makes the page its first one, the one goToStartPage returns
    // to: the page, or null when it did not come.
    QQuickItem *startFrom(PageLoader::PageEnum page);

    // The first item with that object name under `under` (the window when null); with
    // visibleOnly, only one shown on screen.
    static QQuickItem *find(QObject *under, const QString &objectName, bool visibleOnly = false);
    QQuickItem *find(const QString &objectName, bool visibleOnly = false) const;
    static QList<QQuickItem *> findAll(QObject *under, const QString &objectName);

    // A left click at the item's centre as the window system delivers it.
    bool click(QQuickItem *item) const;
    // Lets the window lay out and draw one frame.
    void drawOnce() const;
    // Closes the notification and error banners, which lie over the bottom of the page
    // for seconds after every message.
    void closeBanners() const;
    // Closes the banners and scrolls the page body that holds the item until the item
    // shows, then clicks it.
    bool clickShown(QQuickItem *item) const;
    // Gives the field focus, clears it and types the text key by key.
    bool typeInto(QQuickItem *field, const QString &text) const;
    void pressKey(int key) const;

    // Waits until a bottom drawer is open and has risen all the way (or closed and gone
    // down), so that a click lands where its items show (or on the page under it).
    static bool waitForDrawer(QQuickItem *drawer, bool open);
    // Answers the window's question drawer once it is open, with its yes or its no button,
    // and waits until it has gone. The header the question had; empty when no question
    // came.
    QString answerQuestion(bool yes) const;
    // Every text shown under the item, in the order of its items.
    static QStringList textsOf(QQuickItem *item);
    // The first argument of every signal a spy caught, as text (the banners' messages).
    static QStringList textsCaught(const QSignalSpy &spy);

    // What the window's file dialog was asked, once it opened.
    struct FileDialogRequest
    {
        bool opened = false;
        QString acceptLabel;
        QStringList nameFilters;
        QString defaultSuffix;
        bool saveMode = false;
        // The file the dialog proposed as it opened.
        QUrl selectedFile;
    };
    // Call before the action that opens the file dialog (the page then waits inside it):
    // when the dialog opens, what it was asked is recorded and it is accepted with that
    // file, or cancelled when the file is empty. Stops watching after a few seconds.
    std::shared_ptr<FileDialogRequest> answerFileDialog(const QString &file) const;

    // The window as shown once it has stopped moving, also saved as <artefacts>/<program>/<name>.png.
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
    // banner, and its text while it is open (empty otherwise).
    QObject *banner(const QString &name) const;
    QString openBannerText(const QString &name) const;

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
