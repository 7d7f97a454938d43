/*
 * Sends ICMP echo requests without blocking and reports each reply through recvPing with the
 * sequence number echoed in its payload. sendPing() starts the echo and ties the request's event
 * to a notifier, which calls pingEventReady() to evaluate the buffer and then finish(). A started
 * request is held twice: m_state owns it, and m_notifiers maps it to its notifier, so finish()
 * removes it from both. Requests still outstanding at destruction go with State, normally on a
 * detached thread.
 */
#include "windowspingsender.h"

#include "events/events.h"
#include "icmpecho/icmpecho.h"
#include "lasterror/lasterror.h"
#include "logger.h"
#include "windowsutils.h"

#include <QSocketNotifier>
#include <QtEndian>

#include <cstring>
#include <system_error>
#include <thread>
#include <vector>

namespace {

const Logger logger(QStringLiteral("WindowsPingSender"));

// The payload is the sequence number as this machine stores it; the reply echoes it.
constexpr quint16 payloadSize = sizeof(quint16);

} // namespace

// The system fills the buffer and signals the event while the echo runs, so neither may go before
// the request ends. There is no destructor: whoever drops a Request closes its event first.
struct WindowsPingSender::Request
{
    events::EventHandle event = nullptr;
    std::vector<unsigned char> buffer;
};

struct WindowsPingSender::State
{
    icmpecho::IcmpHandle icmp = nullptr;
    // Held by pointer, so a growing vector does not move a Request whose address the notifier's
    // lambda and the m_notifiers key use.
    std::vector<std::unique_ptr<Request>> requests;

    // Ends the outstanding requests before their events and buffers go.
    ~State()
    {
        if (icmp)
            icmpecho::icmpCloseHandle(icmp);
        for (const auto &request : requests)
            events::closeHandle(request->event);
    }
};

WindowsPingSender::WindowsPingSender(const QHostAddress &source, QObject *parent)
    : PingSender(parent), m_source(source), m_state(std::make_unique<State>())
{
    m_state->icmp = icmpecho::icmpCreateFile();
    if (!m_state->icmp)
        WindowsUtils::logWindowsError(QStringLiteral("IcmpCreateFile failed"));
}

WindowsPingSender::~WindowsPingSender()
{
    // The notifiers watch events that State closes, so they go first; no handler can then run on a
    // request that is being deleted.
    qDeleteAll(m_notifiers);
    m_notifiers.clear();
    // Closing the handle waits for the requests to end; the caller does not.
    State *state = m_state.release();
    try {
        std::thread([state] { delete state; }).detach();
    } catch (const std::system_error &) {
        // No thread could be started, so the state is deleted here and the caller does wait.
        delete state;
    }
}

bool WindowsPingSender::isValid()
{
    return m_state->icmp != nullptr;
}

void WindowsPingSender::sendPing(const QHostAddress &destination, quint16 sequence)
{
    if (!m_state->icmp)
        return;
    auto owned = std::make_unique<Request>();
    Request *request = owned.get();
    // An auto-reset event that starts unsignalled: the successful wait in pingEventReady() also
    // clears it.
    request->event = events::createEvent(false, false);
    if (!request->event) {
        WindowsUtils::logWindowsError(QStringLiteral("CreateEventA failed"));
        return;
    }
    request->buffer.assign(icmpecho::replyBufferSize(payloadSize), 0);

    const icmpecho::IpAddr destinationAddress = qToBigEndian(destination.toIPv4Address());
    quint32 result = 0;
    // Without a source address the system chooses the outgoing one itself.
    if (m_source.isNull()) {
        result = icmpecho::icmpSendEcho2(m_state->icmp, request->event, destinationAddress, &sequence, payloadSize,
                                     nullptr, request->buffer.data(), quint32(request->buffer.size()), m_timeoutMs);
    } else {
        result = icmpecho::icmpSendEcho2Ex(m_state->icmp, request->event, qToBigEndian(m_source.toIPv4Address()),
                                       destinationAddress, &sequence, payloadSize, nullptr, request->buffer.data(),
                                       quint32(request->buffer.size()), m_timeoutMs);
    }
    // Read straight after the call, before anything else can overwrite it. With an event given, a
    // started request returns 0 with errorIoPending; every other outcome is treated as not
    // started.
    const quint32 error = lasterror::lastError();
    if (result != 0 || error != lasterror::errorIoPending) {
        logger.error() << "failed to start Code:" << error << "Message:" << lastWindowsErrorText()
                       << "dest:" << Logger::sensitive(destination.toString());
        // The request was not yet handed to m_state, so its event is closed here and its memory
        // goes with the local owner.
        events::closeHandle(request->event);
        return;
    }

    auto *notifier = new QSocketNotifier(events::notifierDescriptor(request->event), QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, [this, request] { pingEventReady(request); });
    m_notifiers.insert(request, notifier);
    m_state->requests.push_back(std::move(owned));
}

void WindowsPingSender::pingEventReady(Request *request)
{
    // A wait of zero only tests the event, so a wake-up without a signal leaves the request
    // outstanding.
    if (events::waitForSingleObject(request->event, 0) != events::waitObject0)
        return;
    const quint32 replies = icmpecho::icmpParseReplies(request->buffer.data(), quint32(request->buffer.size()));
    if (replies == 0) {
        const quint32 error = lasterror::lastError();
        // A lost ping is no error.
        if (error != lasterror::ipRequestTimedOut) {
            const QString text = lastWindowsErrorText(); // before the handlers run
            emit criticalPingError();
            logger.error() << "No ping reply. Code:" << error << "Message:" << text;
        }
    } else if (replies == 1) {
        icmpecho::IcmpEchoReply reply;
        // With exactly one reply, its header stands at the start of the buffer and the echoed
        // payload directly behind it. The two bytes are copied back without conversion: on a
        // little-endian machine 0x0102 travels as 02 01 and reads as 0x0102 again.
        std::memcpy(&reply, request->buffer.data(), sizeof reply);
        if (reply.data && reply.dataSize >= payloadSize) {
            quint16 sequence = 0;
            std::memcpy(&sequence, request->buffer.data() + sizeof(icmpecho::IcmpEchoReply), sizeof sequence);
            emit recvPing(sequence);
        } else {
            logger.error() << "Did get a ping response without payload";
        }
    } else {
        logger.error() << "Invalid amount of responses recieved";
    }
    finish(request);
}

// Ends a request on every outcome of pingEventReady(). Notifications stop before the event is
// closed, and the erase frees the Request, so the pointer must not be used afterwards.
void WindowsPingSender::finish(Request *request)
{
    // Its own signal is being handled: the notifier goes once that is over.
    if (QSocketNotifier *notifier = m_notifiers.take(request)) {
        notifier->setEnabled(false);
        notifier->deleteLater();
    }
    events::closeHandle(request->event);
    request->event = nullptr;
    auto &requests = m_state->requests;
    for (auto it = requests.begin(); it != requests.end(); ++it) {
        if (it->get() == request) {
            requests.erase(it);
            break;
        }
    }
}
