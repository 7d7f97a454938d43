/*
 * Sends a numbered echo request on each timer tick and times the replies. A start picks a sender,
 * clears the records and arms the timer; each tick then stores a record in a ring and sends, and a
 * reply is looked up there by its sequence number. Stopping deletes the sender, which also cuts
 * its signals off from this object.
 */
#include "pinghelper.h"

#include "dnspingsender.h"
#include "logger.h"
#include "windowspingsender.h"

#include <QDateTime>

namespace {
const Logger logger(QStringLiteral("PingHelper"));
}

PingHelper::PingHelper(QObject *parent) : QObject(parent)
{
    m_pingData.fill(PingRecord());
    connect(&m_pingTimer, &QTimer::timeout, this, &PingHelper::nextPing);
}

PingHelper::~PingHelper() = default;

void PingHelper::start(const QString &serverIpv4Gateway, const QString &deviceIpv4Address)
{
    logger.debug() << "PingHelper activated for server:" << Logger::sensitive(serverIpv4Gateway);

    m_gateway = QHostAddress(serverIpv4Gateway);
    m_source = QHostAddress(deviceIpv4Address.section(QLatin1Char('/'), 0, 0));

    // One sender at a time: the one of an earlier start would ping on, and report its
    // errors a second time.
    dropSender();
    PingSender *sender = new WindowsPingSender(m_source, this);
    if (!sender->isValid()) {
        delete sender;
        sender = new DnsPingSender(m_source, this);
    }
    m_pingSender = sender;
    connect(sender, &PingSender::recvPing, this, &PingHelper::pingReceived, Qt::QueuedConnection);
    connect(sender, &PingSender::criticalPingError, this, [this] {
        logger.info() << "Encountered Unrecoverable ping error";
        emit connectionLose();
    });

    m_sequence = 0;
    // With every timestamp back at -1, a queued reply from an earlier run is ignored unless its
    // number has been sent again.
    m_pingData.fill(PingRecord());
    m_pingTimer.start(m_intervalMs);
}

void PingHelper::stop()
{
    logger.debug() << "PingHelper deactivated";
    dropSender();
    m_pingTimer.stop();
}

void PingHelper::dropSender()
{
    delete m_pingSender.data();
    m_pingSender.clear();
}

void PingHelper::nextPing()
{
    if (!m_pingSender)
        return;
    const quint16 sequence = m_sequence;
    // Sequence 33 takes slot 1 and overwrites the record of sequence 1, so a reply counts only
    // until 32 newer requests have gone out. The record is stored before sending so that a reply
    // always finds it.
    m_pingData[sequence % ringSize] = {QDateTime::currentMSecsSinceEpoch(), -1, sequence};
    m_pingSender->sendPing(m_gateway, sequence);
    m_sequence = quint16(sequence + 1);
}

void PingHelper::pingReceived(quint16 sequence)
{
    PingRecord &record = m_pingData[sequence % ringSize];
    // An older request whose record a newer one took, or one never sent since the start.
    if (record.sequence != sequence || record.timestamp < 0)
        return;
    record.latency = QDateTime::currentMSecsSinceEpoch() - record.timestamp;
    emit pingSentAndReceived(record.latency);
}
