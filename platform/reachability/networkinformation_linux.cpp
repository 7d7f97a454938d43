/*
 * Wraps Qt's network information in one process-wide object that passes on its reachability and
 * change signal. Once a test sets a value, m_injected makes both the getter and the forwarding
 * ignore Qt, until a reset destroys the object.
 */
#include "networkinformation.h"

#include <memory>

namespace reachability {

namespace {

std::unique_ptr<NetworkInformation> &theInstance()
{
    static std::unique_ptr<NetworkInformation> instance;
    return instance;
}

} // namespace

bool NetworkInformation::loadDefaultBackend()
{
    if (theInstance())
        return true;
    // Qt's backends need a network service of the system (NetworkManager, GLib's monitor);
    // on a machine without one nothing loads and there is no instance.
    if (!QNetworkInformation::loadDefaultBackend() || !QNetworkInformation::instance())
        return false;
    // The constructor is private, so std::make_unique could not call it.
    theInstance().reset(new NetworkInformation);
    NetworkInformation *wrapper = theInstance().get();
    // The wrapper is also the context object: destroying it cuts the connection, so the captured
    // pointer is not used afterwards.
    connect(QNetworkInformation::instance(), &QNetworkInformation::reachabilityChanged, wrapper,
            [wrapper](Reachability reachability) {
                if (!wrapper->m_injected)
                    emit wrapper->reachabilityChanged(reachability);
            });
    return true;
}

NetworkInformation *NetworkInformation::instance()
{
    return theInstance().get();
}

NetworkInformation::Reachability NetworkInformation::reachability() const
{
    if (m_injected || !QNetworkInformation::instance())
        return m_reachability;
    return QNetworkInformation::instance()->reachability();
}

void NetworkInformation::setReachability(Reachability reachability)
{
    m_injected = true;
    // The field starts as Unknown, so injecting Unknown first announces nothing, though it does
    // switch Qt's value off.
    if (m_reachability == reachability)
        return;
    m_reachability = reachability;
    emit reachabilityChanged(reachability);
}

void NetworkInformation::setReachabilityForTesting(Reachability reachability)
{
    if (!theInstance())
        theInstance().reset(new NetworkInformation);
    theInstance()->setReachability(reachability);
}

void NetworkInformation::resetForTesting()
{
    theInstance().reset();
}

} // namespace reachability
