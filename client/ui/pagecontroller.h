#pragma once

#include "errorcodes.h"
#include "pageloader.h"

#include <QObject>
#include <QString>

#include <memory>

class QTimer;
class ServersModel;
class Settings;

// Navigation and banner service of the QML pages. The page stack itself lives in QML:
// this object broadcasts the requests the start page and the main window carry out,
// keeps the reference-counted busy indicator, counts the open bottom drawers so that
// Escape and Back close the top one before they leave a page, and turns error codes
// into banners linked to their documentation. GUI thread only.
class PageController : public QObject
{
    Q_OBJECT

public:
    PageController(std::shared_ptr<ServersModel> serversModel, std::shared_ptr<Settings> settings,
                   QObject *parent = nullptr);

    // Test hook: the busy watchdog, null before the first busyOn.
    QTimer *busyWatchdogForTesting() const { return m_busyWatchdog; }

signals:
    void goToPage(PageLoader::PageEnum page, bool slide = true);
    void goToStartPage();
    void goToPageHome();
    void goToPageSettings();
    void goToPageViewConfig();
    void goToPageConfigSource();
    void goToPageSettingsBackup();
    void closePage();
    void restorePageHomeState(bool isContainerInstalled = false);
    void showErrorMessage(qelv::ErrorCode errorCode);
    void showErrorMessage(const QString &errorMessage);
    void showNotificationMessage(const QString &message);
    void showServersAddedBanner(int count);
    // A settings backup that came through an import waits for the user: the window asks
    // the backup page's question and sends the answer back with backupRestoreAnswered.
    void showBackupRestoreQuestion();
    void backupRestoreAnswered(bool restore);
    void showBusyIndicator(bool visible);
    void disableControls(bool disabled);
    void disableTabBar(bool disabled);
    void hideMainWindow();
    void raiseMainWindow();
    void escapePressed();
    void closeTopDrawer();
    void shakeDetected();

public slots:
    void notifyServersLoaded();
    bool isStartPageVisible();
    QString getPagePath(PageLoader::PageEnum page) const;

    void busyOn();
    void busyOff();

    void closeWindow();
    void hideWindow();
    void keyPressEvent(Qt::Key key);
    unsigned int getInitialPageNavigationBarColor() const;
    void updateNavigationBarColor(int color);
    void showOnStartup();

    bool isTriggeredByConnectButton() const;
    void setTriggeredByConnectButton(bool trigger);
    void closeApplication();

    void setDrawerDepth(int depth);
    int getDrawerDepth() const;
    int incrementDrawerDepth();
    int decrementDrawerDepth();

    void onShowErrorMessage(qelv::ErrorCode errorCode);

private:
    void onBusyWatchdogTimeout();

    std::shared_ptr<ServersModel> m_serversModel;
    std::shared_ptr<Settings> m_settings;

    int m_busyRefCount = 0;
    QTimer *m_busyWatchdog = nullptr;
    bool m_triggeredByConnectButton = false;
    int m_drawerDepth = 0;
    // While the drawers are told to close the top one, each compares its index with the
    // depth; the depth holds still until all of them have, and drops once afterwards.
    bool m_closingTopDrawer = false;
};
