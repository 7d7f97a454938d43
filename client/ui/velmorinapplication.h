#pragma once

#include <QApplication>
#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QSharedPointer>
#include <QUrl>

#include <memory>

class CoreController;
class QClipboard;
class QLocalServer;
class QLocalSocket;
class QNetworkAccessManager;
class QQmlApplicationEngine;
class QThread;
class Settings;
class VpnConnection;

namespace qelv {
class ContainerProps;
class ProtocolProps;
} // namespace qelv

// The client's application object. It decides, with velmorinMain, whether this process
// becomes the running client or hands its deep link to the one that runs; registers the
// types of the client for QML, installs the style and fonts, reads the command line,
// creates the QML engine, the VPN connection object on its worker thread and the
// composition root, loads the main window, and tears all of it down in a fixed order with
// fixed time limits. Closing the main window hides it. GUI thread only.
class VelmorinApplication : public QApplication
{
    Q_OBJECT

public:
    // The name of the single-instance channel.
    static constexpr char instanceServerName[] = "VelmorinVPNInstance";
    static constexpr char mainQmlUrl[] = "qrc:/ui/qml/main2.qml";

    VelmorinApplication(int &argc, char *argv[]);
    ~VelmorinApplication() override;

    // Whether text is a deep link: it begins with "qelv://", "https://" or "http://", in
    // that case.
    static bool isDeepLink(const QString &text);
    // The first deep link among the arguments after the program name; empty when none.
    static QString deepLinkIn(const QStringList &arguments);
    // Overwrites in place every value given to the import option ("--import <data>",
    // "--import=<data>") among the arguments after the program name, so that the
    // process's command line no longer holds it.
    static void forgetImportValues(int argc, char *argv[]);

    // What a second instance hands to the running client: the import option's value when
    // it is given, else the first positional deep link; empty when there is neither.
    QString handOverText() const;

    void startLocalServer();
    void registerTypes();
    void loadFonts();
    // False when the command line's work is done: the cleanup option, the help or the
    // version shown, or an option that is wrong; the program then ends with
    // commandsExitCode().
    bool parseCommands();
    int commandsExitCode() const { return m_commandsExitCode; }
    void init();

    // The main window could not be created. The creation handler normally ends the event
    // loop with -1; when a nested wait of init ran it already, no loop was there to end.
    bool mainWindowFailed() const { return m_mainWindowFailed; }

    QNetworkAccessManager *networkManager() const { return m_nam; }
    QClipboard *getClipboard() const;

    static void setMainQmlUrlForTesting(const QUrl &url);
    CoreController *coreControllerForTesting() const { return m_coreController.get(); }
    QQmlApplicationEngine *engineForTesting() const { return m_engine; }
    QThread *vpnConnectionThreadForTesting() const { return m_vpnConnectionThread.get(); }
    VpnConnection *vpnConnectionForTesting() const { return m_vpnConnection.data(); }
    const std::shared_ptr<Settings> &settingsForTesting() const { return m_settings; }

public slots:
    void forceQuit();

protected:
    bool event(QEvent *event) override;
    bool eventFilter(QObject *object, QEvent *event) override;

private:
    void addOptionsTo(QCommandLineParser &parser) const;
    // The import option's value when it is set, else the first positional deep link.
    QString importTextOf(const QCommandLineParser &parser) const;
    void receiveInstanceMessage(QLocalSocket *socket);
    void onInstanceMessage(const QByteArray &message);
    void onObjectCreated(QObject *object, const QUrl &url);
    void raiseMainWindow();
    void stopVpnConnectionThread();

    QQmlApplicationEngine *m_engine = nullptr;
    std::shared_ptr<Settings> m_settings;
    std::unique_ptr<CoreController> m_coreController;
    std::shared_ptr<qelv::ContainerProps> m_containerProps;
    std::shared_ptr<qelv::ProtocolProps> m_protocolProps;

    // The command line as it was given; the process's own copy has its import values
    // overwritten.
    QStringList m_arguments;
    std::unique_ptr<QCommandLineParser> m_parser;
    QCommandLineOption m_autostartOption;
    QCommandLineOption m_cleanupOption;
    QCommandLineOption m_connectOption;
    QCommandLineOption m_importOption;

    QSharedPointer<VpnConnection> m_vpnConnection;
    std::unique_ptr<QThread> m_vpnConnectionThread;
    QNetworkAccessManager *m_nam = nullptr;
    QLocalServer *m_instanceServer = nullptr;
    bool m_mainWindowFailed = false;
    int m_commandsExitCode = 0;
};
