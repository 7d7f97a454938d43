// The reachability seam: a backend of the test's own stands for the system's, and every
// change of its reachability reaches the instance's listeners once.

#include "reachability/networkinformation.h"

#include <QSignalSpy>
#include <QTest>

using reachability::NetworkInformation;
using Reachability = QNetworkInformation::Reachability;

class TestNetworkInformation : public QObject
{
    Q_OBJECT

private slots:
    // The override and the instance are static and would otherwise carry over into the next test.
    void cleanup() { NetworkInformation::resetForTesting(); }

    void injectedReachability();
    void resetDropsTheInstance();
};

void TestNetworkInformation::injectedReachability()
{
    // Set before the backend is loaded, so the instance starts from the injected value instead of
    // the system's.
    NetworkInformation::setReachabilityForTesting(Reachability::Online);
    QVERIFY(NetworkInformation::loadDefaultBackend());
    NetworkInformation *information = NetworkInformation::instance();
    QVERIFY(information);
    QCOMPARE(information->reachability(), Reachability::Online);

    QSignalSpy changes(information, &NetworkInformation::reachabilityChanged);
    NetworkInformation::setReachabilityForTesting(Reachability::Disconnected);
    NetworkInformation::setReachabilityForTesting(Reachability::Disconnected);
    NetworkInformation::setReachabilityForTesting(Reachability::Online);
    // Three calls but two signals: Online to Disconnected, the repeated Disconnected which changes
    // nothing, and back to Online.
    QCOMPARE(changes.size(), 2);
    QCOMPARE(changes.at(0).at(0).value<Reachability>(), Reachability::Disconnected);
    QCOMPARE(changes.at(1).at(0).value<Reachability>(), Reachability::Online);
    QCOMPARE(information->reachability(), Reachability::Online);
    // Still the one instance.
    QCOMPARE(NetworkInformation::instance(), information);
}

void TestNetworkInformation::resetDropsTheInstance()
{
    NetworkInformation::setReachabilityForTesting(Reachability::Disconnected);
    // A QPointer becomes null when its object is destroyed, so the check after the reset shows
    // that the instance was deleted at once and not merely detached.
    QPointer<NetworkInformation> information = NetworkInformation::instance();
    QVERIFY(information);
    NetworkInformation::resetForTesting();
    QVERIFY(information.isNull());
    // Asking again must give null: after a reset, instance() does not create a new object by
    // itself.
    QVERIFY(!NetworkInformation::instance());
}

QTEST_GUILESS_MAIN(TestNetworkInformation)
#include "tst_networkinformation.moc"
