#pragma once

#include "iphelper/iphelper.h"
#include "networkwatcherimpl.h"
#include "window/window.h"
#include "wlan/wlanapi.h"

#include <QString>

// The watcher over the WLAN service (a connection to another access point is a network
// change; one without adequate security is reported), a hidden window that hears of the
// resume from sleep, and the IP Helper's interface changes (a wired link that comes or goes is
// a network change too). Each source is set up on its own, so that a computer without a
// wireless service still hears of resumes and wired changes.
class WindowsNetworkWatcher final : public NetworkWatcherImpl
{
    Q_OBJECT

public:
    explicit WindowsNetworkWatcher(QObject *parent = nullptr);
    ~WindowsNetworkWatcher() override;

    void initialize() override;

private:
    static void wlanCallback(wlan::NotificationData *data, void *context);
    void processWlan(const wlan::NotificationData *data);
    bool createPowerMonitorWindow();
    static qintptr powerWindowProcedure(window::Hwnd hwnd, quint32 message, quintptr wParam, qintptr lParam);
    static void interfaceChanged(void *context, const iphelper::MibIpInterfaceRow *row,
                                 iphelper::MibNotificationType type);

    wlan::Handle m_wlanHandle = nullptr;
    QString m_lastBSSID; // written by the WLAN callback only
    window::Hwnd m_powerWindow = nullptr;
    iphelper::NotificationHandle m_interfaceChanges = nullptr;
};
