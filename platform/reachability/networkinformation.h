#pragma once

#include <QNetworkInformation>
#include <QObject>

namespace reachability {

// The system's view of the network, as QNetworkInformation gives it: a backend is loaded
// once, after which the one instance reports the reachability and announces each change.
// Here Qt's own backend is used when the machine offers one; without it there is no
// instance, which the callers take as a network that is present. Tests put in a backend of
// their own, whose reachability they set. GUI thread only.
class NetworkInformation : public QObject
{
    Q_OBJECT

public:
    using Reachability = QNetworkInformation::Reachability;

    // True when a backend is loaded (now or earlier) and instance() exists.
    static bool loadDefaultBackend();
    // Null until a backend has been loaded, and when none could be.
    static NetworkInformation *instance();

    Reachability reachability() const;

    // Test hooks: a backend of the test's own takes the place of the system's, reporting
    // this reachability (each change announced); loadDefaultBackend then succeeds. The
    // reset drops it, and with it every connection to the instance.
    static void setReachabilityForTesting(Reachability reachability);
    static void resetForTesting();

signals:
    void reachabilityChanged(QNetworkInformation::Reachability reachability);

private:
    NetworkInformation() = default;
    void setReachability(Reachability reachability);

    bool m_injected = false;
    Reachability m_reachability = Reachability::Unknown;
};

} // namespace reachability
