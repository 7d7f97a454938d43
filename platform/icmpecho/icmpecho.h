#pragma once

#include "events/events.h"

#include <QtGlobal>

// ICMP echo of the IP Helper (IcmpCreateFile, IcmpSendEcho2, IcmpSendEcho2Ex,
// IcmpParseReplies, IcmpCloseHandle), asynchronous only: each request names an event and a
// reply buffer of its own; when the request is done (a reply, an error report or the time-out)
// its result is in the buffer and the event is signalled. Every call sets the thread's last
// error (lasterror.h).
namespace icmpecho {

struct IcmpFile;
using IcmpHandle = IcmpFile *; // null: INVALID_HANDLE_VALUE

// An IPv4 address in network byte order.
using IpAddr = quint32;

struct IpOptionInformation
{
    quint8 ttl = 0;
    quint8 tos = 0;
    quint8 flags = 0;
    quint8 optionsSize = 0;
    quint8 *optionsData = nullptr;
};

// The reply record at the start of a reply buffer.
struct IcmpEchoReply
{
    IpAddr address = 0; // the node that answered (or reported the error)
    quint32 status = 0; // 0, or one of the IP status codes of errorcodes.h
    quint32 roundTripTime = 0; // milliseconds
    quint16 dataSize = 0;
    quint16 reserved = 0;
    void *data = nullptr; // the echoed payload, right after this record in the buffer
    IpOptionInformation options;
};

// The completion record at the end of a reply buffer.
struct IoStatusBlock
{
    quint64 status = 0;
    quint64 information = 0; // bytes of the buffer written; 0 while the request is not done
};

// The room an ICMP error message takes in a reply buffer.
inline constexpr quint32 icmpErrorMessageSize = 8;

// The least reply buffer for a request of requestSize bytes: one reply, its payload, an
// ICMP error message and the completion record.
constexpr quint32 replyBufferSize(quint16 requestSize)
{
    return quint32(sizeof(IcmpEchoReply)) + requestSize + icmpErrorMessageSize + quint32(sizeof(IoStatusBlock));
}

// Null (with the last error) when this system lets the caller send no echo requests.
IcmpHandle icmpCreateFile();
// Ends every request still outstanding: its buffer is not written and its event not
// signalled any more once this returns.
bool icmpCloseHandle(IcmpHandle handle);

// Sends one echo request of requestData to destination, from sourceAddress (Ex; 0: the
// system chooses). Returns 0 with ERROR_IO_PENDING when the request is under way, or 0 with
// another code when it could not be started. Only the time-to-live of options is used.
quint32 icmpSendEcho2(IcmpHandle handle, events::EventHandle event, IpAddr destination, const void *requestData,
                      quint16 requestSize, const IpOptionInformation *options, void *replyBuffer, quint32 replySize,
                      quint32 timeoutMs);
quint32 icmpSendEcho2Ex(IcmpHandle handle, events::EventHandle event, IpAddr sourceAddress, IpAddr destination,
                        const void *requestData, quint16 requestSize, const IpOptionInformation *options,
                        void *replyBuffer, quint32 replySize, quint32 timeoutMs);

// The number of replies in a completed buffer (at most one); 0 when the request got none,
// with its status as the last error (ipRequestTimedOut, an unreachable code...).
quint32 icmpParseReplies(void *replyBuffer, quint32 replySize);

} // namespace icmpecho
