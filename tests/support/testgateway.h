#pragma once

#include "localhttpserver.h"

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QQueue>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace testsupport {

// A local stand-in for the service's API gateway and API hosts: HTTPS on 127.0.0.1 with
// a certificate of a test CA that only this test process trusts (start() adds the CA to
// the process's default TLS configuration; verification stays on everywhere).
//
// It opens the encrypted envelope the way the real gateway does, with the private half
// of the key pair the test build compiles in as ":/ogw_public.pem": RSA (PKCS#1 v1.5) for
// "keyPayload", then AES-256-CBC under "aes_key" and the first 16 bytes of "aes_iv" for
// "apiPayload". Every request is recorded with what it carried; a request whose envelope
// breaks a rule of the format (members, key sizes, request id) is recorded with the
// reason in envelopeError and answered 400, unencrypted.
//
// Answers are scripted per path (path and query as the client sent them; a path without
// a reply of its own falls back to the same path without its query): a queued reply is
// used once, before the path's standing reply. Encrypted replies are sealed with the
// request's own key and IV, as the real gateway seals its answers; plain replies go out
// as written (garbage, an HTML page, the plain JSON endpoints). An unscripted path gets
// an encrypted {"http_status": 404} for an envelope request, a plain 404 otherwise.
//
//     TestGateway gateway;
//     QVERIFY(gateway.start());
//     gateway.setReply("/v1/services", TestGateway::Reply::json(QJsonObject{{"services", QJsonArray()}}));
//     gateway.queueReply("/v1/config", TestGateway::Reply::stalled()); // the first one times out
//     GatewayController controller(gateway.baseUrl(), false, 45000, false);
//     ... gateway.requestsTo("/v1/services").first().payloadJson() ...
class TestGateway : public QObject
{
public:
    struct Reply
    {
        int status = 200;
        QByteArray body;        // the answer text; encrypted unless `encrypted` is false
        bool encrypted = true;
        int delayMs = 0;
        bool stall = false;     // never answered: the client's transfer timeout ends it
        bool close = false;     // the connection is closed without an answer

        static Reply json(const QJsonObject &answer, int status = 200);
        static Reply json(const QByteArray &answerText, int status = 200);
        // Keep garbage bodies at a length that is not a multiple of 16 bytes: a whole
        // number of blocks may, once in a few hundred runs, decrypt to valid padding.
        static Reply plain(const QByteArray &body, int status = 200);
        static Reply stalled();
        static Reply closed();
        Reply delayed(int milliseconds) const;
    };

    struct Request
    {
        LocalHttpServer::Request http;
        QByteArray requestId; // the X-Client-Request-ID header
        // Only for a POST whose body is a JSON object naming "apiPayload" or "keyPayload":
        bool hasEnvelope = false;
        QString envelopeError;       // empty when the envelope opened as the gateway opens it
        QStringList envelopeMembers; // member names of the body, sorted
        QStringList keyMembers;      // member names of the decrypted key payload, sorted
        QByteArray keyPayloadText;   // the decrypted key payload as sent
        int keyCiphertextSize = 0;   // bytes of the RSA ciphertext
        QByteArray aesKey, aesIv, aesSalt;
        QByteArray payload;          // the decrypted "apiPayload" text

        QJsonObject payloadJson() const;
    };

    TestGateway();
    ~TestGateway() override;

    bool start();
    // With a certificate from a CA that nobody trusts.
    bool startUntrusted();

    QString baseUrl() const;     // "https://127.0.0.1:<port>/"
    QString hostAndPort() const; // "127.0.0.1:<port>", for the API hosts
    quint16 port() const;

    void setReply(const QString &path, const Reply &reply);
    void queueReply(const QString &path, const Reply &reply);
    // Chooses the reply of a path from the request itself (its decrypted payload, say),
    // before the queued and standing replies; nullopt leaves the request to those.
    using ReplyChooser = std::function<std::optional<Reply>(const Request &request)>;
    void setReplyChooser(const QString &path, ReplyChooser chooser);
    void clear(); // forgets every reply and request

    QList<Request> requests() const { return m_requests; }
    QList<Request> requestsTo(const QString &path) const;
    // The most requests that were received and not yet answered at one time.
    int peakInFlight() const { return m_server.peakInFlight; }

    // Adds the test CA to this process's default TLS configuration; start() does it.
    static bool trustTestCa();
    // The test CA's certificate, for a child process that talks to this process's gateway.
    static QByteArray testCaPem();
    // The child's side: adds that certificate to its default TLS configuration.
    static void trustCaPem(const QByteArray &pem);

private:
    LocalHttpServer::Answer answer(const LocalHttpServer::Request &http);
    Request open(const LocalHttpServer::Request &http) const;
    std::optional<Reply> replyFor(const Request &request);

    LocalHttpServer m_server;
    QHash<QString, Reply> m_replies;
    QHash<QString, QQueue<Reply>> m_queued;
    QHash<QString, ReplyChooser> m_choosers;
    QList<Request> m_requests;
};

// Takes ":/ogw_public.pem" out of the process's resources while it lives.
class HiddenGatewayKey
{
public:
    HiddenGatewayKey();
    ~HiddenGatewayKey();
    HiddenGatewayKey(const HiddenGatewayKey &) = delete;
    HiddenGatewayKey &operator=(const HiddenGatewayKey &) = delete;
};

// A loopback port that refuses every connection for as long as the object lives: bound,
// so no other process can take it, and never listening.
class RefusedPort
{
public:
    RefusedPort();
    ~RefusedPort();
    RefusedPort(const RefusedPort &) = delete;
    RefusedPort &operator=(const RefusedPort &) = delete;
    quint16 port() const { return m_port; }
    QString baseUrl() const; // "https://127.0.0.1:<port>/"

private:
    int m_descriptor = -1;
    quint16 m_port = 0;
};

} // namespace testsupport

Q_DECLARE_METATYPE(testsupport::TestGateway::Reply)
