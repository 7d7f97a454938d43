/*
 * Turns three system event sources into the watcher's signals: WLAN notifications, power
 * broadcasts to a hidden window, and IP interface changes. initialize() gives each source a
 * pointer to this object, and the static callbacks recover it to reach the instance. WLAN and
 * interface events are dropped while isActive() is false, whereas a resume is passed on without
 * that check. The WLAN and interface callbacks run on system threads and the window procedure on
 * the thread that created the window, so the signals do not all come from one thread.
 */
#include "windowsnetworkwatcher.h"

#include "lasterror/lasterror.h"
#include "logger.h"
#include "windowsutils.h"

namespace {

const Logger logger(QStringLiteral("WindowsNetworkWatcher"));

const QString powerWindowClass = QStringLiteral("PowerMonitorClass");
const QString powerWindowTitle = QStringLiteral("Power Monitor");
constexpr int powerWindowExtraBytes = 8;

// Two upper-case hex digits per byte give every address the same width, so processWlan() can
// compare access points as plain strings.
QString bssidText(const quint8 (&bssid)[6])
{
    QString text;
    for (int i = 0; i < 6; ++i)
        text += QString::asprintf(i < 5 ? "%.2X-" : "%.2X\n", bssid[i]);
    return text;
}

// Judges by two values: open authentication fails whatever the cipher, and a WEP cipher fails
// whatever the authentication. WPA2 with CCMP, for example, passes both tests and reaches the
// default, as does any cipher not listed here.
bool isSecureEnough(const wlan::SecurityAttributes &security)
{
    if (security.dot11AuthAlgorithm == wlan::dot11AuthAlgo80211Open)
        return false;
    switch (security.dot11CipherAlgorithm) {
    case wlan::dot11CipherAlgoWep40:
    case wlan::dot11CipherAlgoWep104:
    case wlan::dot11CipherAlgoWep:
        return false;
    default:
        return true;
    }
}

// The links a network comes over; the tunnels' own adapters and loopback are not.
bool isNetworkLink(quint32 interfaceIndex)
{
    // The row is looked up by index, and a failed look-up counts as no link. Wireless adapters
    // have an interface type of their own, so they do not pass here and are left to the WLAN
    // notifications.
    iphelper::MibIfRow2 row;
    row.interfaceIndex = interfaceIndex;
    return iphelper::getIfEntry2(&row) == lasterror::errorSuccess && row.type == iphelper::ifTypeEthernetCsmacd;
}

} // namespace

WindowsNetworkWatcher::WindowsNetworkWatcher(QObject *parent) : NetworkWatcherImpl(parent) {}

WindowsNetworkWatcher::~WindowsNetworkWatcher()
{
    // The callbacks hold this object: none may run once it is gone.
    if (m_interfaceChanges)
        iphelper::cancelMibChangeNotify2(m_interfaceChanges);
    // Windows destroys a window only from the thread that created it, so this object has to be
    // destroyed on the thread that called initialize().
    if (m_powerWindow)
        window::destroyWindow(m_powerWindow);
    // Closing the handle waits for a running WLAN callback and discards pending notifications.
    // Called from inside such a callback it would never return, so a slot run directly by one must
    // not delete the watcher.
    if (m_wlanHandle)
        wlan::closeHandle(m_wlanHandle, nullptr);
}

void WindowsNetworkWatcher::initialize()
{
    logger.debug() << "initialize";

    quint32 negotiatedVersion = 0;
    if (wlan::openHandle(wlan::clientVersion2, nullptr, &negotiatedVersion, &m_wlanHandle) != lasterror::errorSuccess) {
        WindowsUtils::logWindowsError(QStringLiteral("Failed to open the WLAN handle"));
        // Null tells the destructor that there is nothing to close. If only the registration below
        // fails, the handle stays open until the destructor.
        m_wlanHandle = nullptr;
    } else if (wlan::registerNotification(m_wlanHandle, wlan::notificationSourceMsm, true, &wlanCallback, this,
                                          nullptr, nullptr)
               != lasterror::errorSuccess) {
        WindowsUtils::logWindowsError(QStringLiteral("Failed to register a wlan callback"));
    }

    // Resumes and wired links do not depend on a wireless service.
    createPowerMonitorWindow();
    // Watches the IPv4 side of the interfaces only, and asks for no initial call, so links already
    // present are not announced.
    if (iphelper::notifyIpInterfaceChange(iphelper::afInet, &interfaceChanged, this, false, &m_interfaceChanges)
        != lasterror::errorSuccess) {
        WindowsUtils::logWindowsError(QStringLiteral("Failed to register an interface callback"));
        m_interfaceChanges = nullptr;
    }
}

void WindowsNetworkWatcher::wlanCallback(wlan::NotificationData *data, void *context)
{
    logger.debug() << "Callback";
    static_cast<WindowsNetworkWatcher *>(context)->processWlan(data);
}

// Lets only a completed MSM connection through; the checks run before the query, so other
// notifications cost no call to the WLAN service.
void WindowsNetworkWatcher::processWlan(const wlan::NotificationData *data)
{
    logger.debug() << "Processing wlan data";
    if (!isActive()) {
        logger.debug() << "The watcher is off";
        return;
    }
    if (data->notificationSource != wlan::notificationSourceMsm) {
        logger.debug() << "The wlan source is not MSM";
        return;
    }
    if (data->notificationCode != wlan::notificationMsmConnected) {
        logger.debug() << "Wlan unprocessed code: " << data->notificationCode;
        return;
    }

    quint32 size = 0;
    void *queried = nullptr;
    if (wlan::queryInterface(m_wlanHandle, data->interfaceGuid, wlan::intfOpcodeCurrentConnection, nullptr, &size,
                             &queried, nullptr)
        != lasterror::errorSuccess) {
        WindowsUtils::logWindowsError(QStringLiteral("Failed to query the interface"));
        return;
    }
    // The result belongs to the WLAN API and must be given back with freeMemory() at the end, so a
    // return added below has to free it first.
    const auto *attributes = static_cast<const wlan::ConnectionAttributes *>(queried);

    const QString bssid = bssidText(attributes->association.dot11Bssid);
    // Joining the same access point again is no change. The first connection is compared with an
    // empty string and so is announced. The security check below runs either way.
    if (bssid != m_lastBSSID) {
        emit networkChanged(bssid);
        m_lastBSSID = bssid;
    }

    if (isSecureEnough(attributes->security)) {
        logger.debug() << "The network is secure enough";
    } else {
        const wlan::Dot11Ssid &ssid = attributes->association.dot11Ssid;
        QString name;
        // The SSID is a counted run of bytes without a terminator; the second bound keeps the loop
        // inside the array whatever length is given.
        for (quint32 i = 0; i < ssid.ssidLength && i < sizeof ssid.ssid; ++i)
            name += QChar(ssid.ssid[i]);
        logger.debug() << "Unsecure network:" << Logger::sensitive(name) << "id:" << Logger::sensitive(bssid);
        emit unsecuredNetwork(name, bssid);
    }
    wlan::freeMemory(queried);
}

bool WindowsNetworkWatcher::createPowerMonitorWindow()
{
    window::WindowClass windowClass;
    windowClass.windowProcedure = &powerWindowProcedure;
    windowClass.windowExtraBytes = powerWindowExtraBytes;
    windowClass.instance = window::moduleHandle();
    windowClass.className = powerWindowClass;
    // A watcher made again in the same process finds its class there.
    if (!window::registerClass(windowClass) && lasterror::lastError() != lasterror::errorClassAlreadyExists) {
        logger.debug() << "Failed to register window class in createPowerMonitorWindow.";
        return false;
    }
    // A top-level window that is not shown, since system broadcasts do not reach message-only
    // windows. Its messages arrive only while this thread dispatches them.
    m_powerWindow = window::createWindow(0, powerWindowClass, powerWindowTitle, 0, 0, 0, 0, 0, nullptr, nullptr,
                                         window::moduleHandle(), this);
    if (!m_powerWindow) {
        logger.debug() << "Failed to create window in createPowerMonitorWindow.";
        return false;
    }
    // Messages sent during creation come before this pointer is stored; powerWindowProcedure()
    // finds null then and leaves them to the default handling.
    window::setWindowLongPtr(m_powerWindow, window::gwlpUserData, reinterpret_cast<qintptr>(this));
    logger.debug() << "callback registered";
    return true;
}

qintptr WindowsNetworkWatcher::powerWindowProcedure(window::Hwnd hwnd, quint32 message, quintptr wParam,
                                                    qintptr lParam)
{
    auto *watcher = reinterpret_cast<WindowsNetworkWatcher *>(window::getWindowLongPtr(hwnd, window::gwlpUserData));
    if (!watcher) {
        logger.debug() << "obj not casted";
        return window::defWindowProc(hwnd, message, wParam, lParam);
    }
    if (message == window::wmPowerBroadcast) {
        if (wParam == window::pbtApmResumeSuspend)
            emit watcher->wakeup();
        return 0;
    }
    return window::defWindowProc(hwnd, message, wParam, lParam);
}

// Reacts to changed parameters of an existing interface; rows for added or removed interfaces are
// passed over. The signal carries an empty string because a wired link has no access point, and
// m_lastBSSID stays untouched.
void WindowsNetworkWatcher::interfaceChanged(void *context, const iphelper::MibIpInterfaceRow *row,
                                             iphelper::MibNotificationType type)
{
    auto *watcher = static_cast<WindowsNetworkWatcher *>(context);
    if (!row || type != iphelper::MibNotificationType::ParameterNotification || !watcher->isActive()
        || !isNetworkLink(row->interfaceIndex))
        return;
    logger.debug() << "Network link" << row->interfaceIndex << (row->connected ? "connected" : "disconnected");
    emit watcher->networkChanged(QString());
}
