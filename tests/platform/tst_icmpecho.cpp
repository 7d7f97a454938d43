// ICMP echo against a peer namespace joined by a veth pair; this process runs in a network
// namespace of its own, where echo sockets are allowed for every group.

#include "events/events.h"
#include "icmpecho/icmpecho.h"
#include "lasterror/lasterror.h"
#include "peerlink.h"
#include "privatenetns.h"

#include <QFile>
#include <QTest>
#include <QtEndian>

#include <cstring>
#include <optional>
#include <vector>

using testsupport::PeerLink;

namespace {

icmpecho::IpAddr networkOrder(const QHostAddress &address)
{
    return qToBigEndian(address.toIPv4Address());
}

bool setPingGroupRange(const QByteArray &range)
{
    QFile file(QStringLiteral("/proc/sys/net/ipv4/ping_group_range"));
    return file.open(QIODevice::WriteOnly) && file.write(range) == range.size();
}

} // namespace

class TestIcmpEcho : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void echoIsCompletedIntoTheBuffer();
    void requestsThatCannotStart_data();
    void requestsThatCannotStart();
    void closingEndsOutstandingRequests();
    void echoSocketsNotAllowed();

private:
    // Empty until initTestCase(), because the test object is built before the process enters its
    // own namespace and a link made then would land outside it.
    std::optional<PeerLink> m_link;
    // A member so that cleanup() can close it after a failed check has returned early; null means
    // nothing is open.
    icmpecho::IcmpHandle m_handle = nullptr;
};

void TestIcmpEcho::initTestCase()
{
    VELMORIN_ENTER_PRIVATE_NETNS();
    m_link.emplace();
    QVERIFY2(m_link->isValid(), qPrintable(m_link->errorString()));
    QVERIFY(m_link->peer().ip({"route", "add", "blackhole", "10.98.0.0/24"}));
    QVERIFY(testsupport::runProgram(testsupport::findTool("ip"), {"route", "add", "10.98.0.0/24", "via", "10.77.0.2"})
                .ok());
    QVERIFY(setPingGroupRange("0 2147483647"));
}

// Runs after each test function and data row, also a failed one. The range is reset because
// echoSocketsNotAllowed() leaves it empty.
void TestIcmpEcho::cleanup()
{
    if (m_handle)
        QVERIFY(icmpecho::icmpCloseHandle(m_handle));
    m_handle = nullptr;
    QVERIFY(setPingGroupRange("0 2147483647"));
}

void TestIcmpEcho::echoIsCompletedIntoTheBuffer()
{
    m_handle = icmpecho::icmpCreateFile();
    QVERIFY(m_handle);
    const events::EventHandle event = events::createEvent(false, false);
    // The length is explicit because the payload contains a zero byte.
    const QByteArray payload("\x2a\x00", 2);
    std::vector<unsigned char> buffer(icmpecho::replyBufferSize(2), 0);

    // Zero alone does not mean failure: with an event the call returns before the reply is in, and
    // the last error tells a started request (errorIoPending) from a refused one. Buffer and event
    // must stay alive until the request has ended.
    QCOMPARE(icmpecho::icmpSendEcho2Ex(m_handle, event, networkOrder(PeerLink::localV4()),
                                       networkOrder(PeerLink::peerV4()), payload.constData(), 2, nullptr,
                                       buffer.data(), quint32(buffer.size()), 5000),
             0u);
    QCOMPARE(lasterror::lastError(), lasterror::errorIoPending);
    QCOMPARE(events::waitForSingleObject(event, 5000), events::waitObject0);

    QCOMPARE(icmpecho::icmpParseReplies(buffer.data(), quint32(buffer.size())), 1u);
    icmpecho::IcmpEchoReply reply;
    // Copied because the byte vector holds no reply object to read in place. The copy's data
    // pointer still leads into the buffer, right behind the structure.
    std::memcpy(&reply, buffer.data(), sizeof reply);
    QCOMPARE(reply.status, 0u);
    QCOMPARE(qFromBigEndian(reply.address), PeerLink::peerV4().toIPv4Address());
    QCOMPARE(reply.dataSize, quint16(2));
    QCOMPARE(static_cast<unsigned char *>(reply.data), buffer.data() + sizeof reply);
    QCOMPARE(QByteArray(static_cast<const char *>(reply.data), 2), payload);
    QVERIFY(reply.roundTripTime < 5000);
    events::closeHandle(event);
}

void TestIcmpEcho::requestsThatCannotStart_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("destination");
    QTest::addColumn<quint32>("bufferSize");
    QTest::addColumn<quint32>("lastError");

    const quint32 enough = icmpecho::replyBufferSize(2);
    QTest::newRow("a source that is no address here")
        << "192.0.2.1" << PeerLink::peerV4().toString() << enough << lasterror::errorInvalidParameter;
    QTest::newRow("a reply buffer too small for the request")
        << PeerLink::localV4().toString() << PeerLink::peerV4().toString() << enough - 1
        << lasterror::errorInvalidParameter;
}

void TestIcmpEcho::requestsThatCannotStart()
{
    QFETCH(QString, source);
    QFETCH(QString, destination);
    QFETCH(quint32, bufferSize);
    QFETCH(quint32, lastError);

    m_handle = icmpecho::icmpCreateFile();
    const events::EventHandle event = events::createEvent(false, false);
    std::vector<unsigned char> buffer(bufferSize, 0);
    const quint16 payload = 1;
    QCOMPARE(icmpecho::icmpSendEcho2Ex(m_handle, event, networkOrder(QHostAddress(source)),
                                       networkOrder(QHostAddress(destination)), &payload, 2, nullptr, buffer.data(),
                                       bufferSize, 1000),
             0u);
    QCOMPARE(lasterror::lastError(), lastError);
    // A refused request must leave the event alone; the short wait lets a late signal show up.
    QCOMPARE(events::waitForSingleObject(event, 100), events::waitTimeout);
    events::closeHandle(event);
}

void TestIcmpEcho::closingEndsOutstandingRequests()
{
    m_handle = icmpecho::icmpCreateFile();
    const events::EventHandle event = events::createEvent(false, false);
    std::vector<unsigned char> buffer(icmpecho::replyBufferSize(2), 0);
    const quint16 payload = 1;
    // With no answer from the blackholed network and a timeout of a minute, the request is still
    // open when the handle is closed below.
    icmpecho::icmpSendEcho2(m_handle, event, networkOrder(QHostAddress("10.98.0.1")), &payload, 2, nullptr,
                            buffer.data(), quint32(buffer.size()), 60000);
    QCOMPARE(lasterror::lastError(), lasterror::errorIoPending);
    // Not done yet: nothing to parse.
    QCOMPARE(icmpecho::icmpParseReplies(buffer.data(), quint32(buffer.size())), 0u);
    QCOMPARE(lasterror::lastError(), lasterror::errorIoPending);

    QVERIFY(icmpecho::icmpCloseHandle(m_handle));
    // Already closed, so cleanup() must not close it again.
    m_handle = nullptr;
    // The buffer may go now: it is not written again, and the event is not signalled.
    QVERIFY(std::all_of(buffer.cbegin(), buffer.cend(), [](unsigned char byte) { return byte == 0; }));
    QCOMPARE(events::waitForSingleObject(event, 0), events::waitTimeout);
    events::closeHandle(event);
}

void TestIcmpEcho::echoSocketsNotAllowed()
{
    // Lowest above highest makes the range empty, so no group may open an echo socket. m_handle
    // stays null, and cleanup() opens the range again.
    QVERIFY(setPingGroupRange("1 0"));
    QVERIFY(!icmpecho::icmpCreateFile());
    QCOMPARE(lasterror::lastError(), lasterror::errorAccessDenied);
}

QTEST_GUILESS_MAIN(TestIcmpEcho)
#include "tst_icmpecho.moc"
