// A connected UDP socket on the loopback of a network namespace of the test's own: what an
// echo, a closed port and a refused address give.

#include "privatenetns.h"
#include "winsock/connectedudpsocket.h"

#include <QNetworkDatagram>
#include <QSignalSpy>
#include <QTest>
#include <QUdpSocket>

// The cases share nothing but the namespace entered in initTestCase(); each makes its own sockets
// and ports.
class TestConnectedUdpSocket : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void echoIsReceived();
    void closedPortIsRefused();
    void onlyAddressesConnect();
};

// Runs once before the cases, so every socket they open is created inside the private namespace.
void TestConnectedUdpSocket::initTestCase()
{
    VELMORIN_ENTER_PRIVATE_NETNS();
}

void TestConnectedUdpSocket::echoIsReceived()
{
    QUdpSocket echo;
    QVERIFY(echo.bind(QHostAddress::LocalHostIPv6, 0));
    // The echo lives in this thread: its slot runs only while received.wait() below turns the
    // event loop. It loops because one readyRead may stand for several datagrams.
    connect(&echo, &QUdpSocket::readyRead, this, [&echo] {
        while (echo.hasPendingDatagrams()) {
            const QNetworkDatagram datagram = echo.receiveDatagram();
            echo.writeDatagram(datagram.makeReply(datagram.data()));
        }
    });
    winsock::ConnectedUdpSocket socket;
    QSignalSpy received(&socket, &winsock::ConnectedUdpSocket::datagramReceived);
    QSignalSpy refused(&socket, &winsock::ConnectedUdpSocket::connectionRefused);
    QVERIFY(socket.connectTo(QHostAddress::LocalHostIPv6, echo.localPort()));
    QVERIFY(socket.send("hello"));
    QVERIFY(received.wait(5000));
    QCOMPARE(refused.count(), 0);
}

void TestConnectedUdpSocket::closedPortIsRefused()
{
    // Port 0 lets the system pick a free port. Leaving the block closes the socket again, so the
    // number is a valid port on which nobody listens.
    quint16 closedPort = 0;
    {
        QUdpSocket taken;
        QVERIFY(taken.bind(QHostAddress::LocalHost, 0));
        closedPort = taken.localPort();
    }
    winsock::ConnectedUdpSocket socket;
    QSignalSpy received(&socket, &winsock::ConnectedUdpSocket::datagramReceived);
    QSignalSpy refused(&socket, &winsock::ConnectedUdpSocket::connectionRefused);
    QVERIFY(socket.connectTo(QHostAddress::LocalHost, closedPort));
    // Connecting a UDP socket sends nothing, so a closed port shows only after a datagram has
    // drawn an answer from it.
    QVERIFY(socket.send("anyone?"));
    QVERIFY(refused.wait(5000));
    QCOMPARE(received.count(), 0);
}

void TestConnectedUdpSocket::onlyAddressesConnect()
{
    winsock::ConnectedUdpSocket socket;
    // The null address is refused and leaves the socket unconnected: send() fails, yet a later
    // connectTo() with a real address still works.
    QVERIFY(!socket.connectTo(QHostAddress(), 9));
    QVERIFY(!socket.send("nothing"));
    QVERIFY(socket.connectTo(QHostAddress::LocalHost, 9));
    // Once connected it stays with its peer.
    QVERIFY(!socket.connectTo(QHostAddress::LocalHost, 10));
}

QTEST_GUILESS_MAIN(TestConnectedUdpSocket)
#include "tst_connectedudpsocket.moc"
