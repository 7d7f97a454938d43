#include "dnspingsender.h"

#include "logger.h"

#include <QMetaEnum>
#include <QNetworkDatagram>
#include <QtEndian>

namespace {

const Logger logger(QStringLiteral("DnsPingSender"));

constexpr int headerSize = 12;
constexpr quint16 flagResponse = 0x8000;
constexpr quint16 opcodeMask = 0x7800;

// A standard query for the root name, type A, class IN, recursion not desired.
QByteArray probe(quint16 id)
{
    QByteArray query(17, '\0');
    qToBigEndian<quint16>(id, query.data());
    qToBigEndian<quint16>(1, query.data() + 4);  // QDCOUNT
    qToBigEndian<quint16>(1, query.data() + 13); // QTYPE A, after the root name's zero byte
    qToBigEndian<quint16>(1, query.data() + 15); // QCLASS IN
    return query;
}

} // namespace

DnsPingSender::DnsPingSender(const QHostAddress &source, QObject *parent)
    : PingSender(parent), m_socket(this), m_source(source)
{
    // A socket that is not bound is not valid yet, and would never send: it is bound to the
    // tunnel address (any address without one), on a port the system chooses.
    if (!m_socket.bind(m_source.isNull() ? QHostAddress(QHostAddress::AnyIPv4) : m_source, 0))
        logger.error() << "Cannot bind the UDP socket:" << m_socket.errorString();
    connect(&m_socket, &QUdpSocket::readyRead, this, &DnsPingSender::readData);
}

void DnsPingSender::sendPing(const QHostAddress &destination, quint16 sequence)
{
    if (destination.isNull()) {
        logger.error() << "Attempted to send DNS ping to invalid destination:" << destination.toString()
                       << "Ignoring.";
        return;
    }
    if (!m_socket.isValid()) {
        logger.error() << "Attempted to send DNS ping, but socket is invalid.";
        return;
    }
    m_destination = destination;
    const QByteArray query = probe(sequence);
    logger.debug() << "Sending" << int(query.size()) << "bytes to UDP socket.";
    const qint64 written = m_socket.writeDatagram(query, destination, dnsPort);
    if (written < 0) {
        logger.error() << "Error writing to UDP socket:"
                       << QMetaEnum::fromType<QAbstractSocket::SocketError>().valueToKey(m_socket.error());
        return;
    }
    logger.debug() << "Number of bytes written to UDP socket:" << written;
}

void DnsPingSender::readData()
{
    while (m_socket.hasPendingDatagrams()) {
        const QNetworkDatagram datagram = m_socket.receiveDatagram();
        if (!datagram.isValid())
            break;
        // Anyone on the way could send an answer; only the probed server's counts.
        if (m_destination.isNull() || !datagram.senderAddress().isEqual(m_destination)) {
            logger.debug() << "Received DNS reply from an address that was not probed";
            continue;
        }
        const QByteArray reply = datagram.data();
        if (reply.size() < headerSize) {
            logger.debug() << "Received bogus DNS reply: truncated header";
            continue;
        }
        const quint16 flags = qFromBigEndian<quint16>(reply.constData() + 2);
        if (!(flags & flagResponse)) {
            logger.debug() << "Received bogus DNS reply: QR == query";
            continue;
        }
        if (flags & opcodeMask) {
            logger.debug() << "Received bogus DNS reply: OPCODE != query";
            continue;
        }
        logger.debug() << "Received valid DNS reply";
        emit recvPing(qFromBigEndian<quint16>(reply.constData()));
    }
}
