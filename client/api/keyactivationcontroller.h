#pragma once

#include <QObject>
#include <QString>

class QNetworkReply;

// Redeems subscription keys at the API host's plain HTTPS key endpoints (JSON answers, no
// envelope). It keeps nothing between requests: the key and the reply travel with each
// request's handler, so several checks and redemptions may run at once, and each ends in
// exactly one result signal (a checked unused key first gives its offer).
//
// A key the user typed into the window is redeemed as soon as its check passes. A key
// that reached the client from outside the window (a deep link, the command line, a
// second instance) goes through validateExternalKey: it is checked, its offer shown, and
// it is redeemed only when the window calls activateKey for it.
//
// Requests and their handlers run on the controller's thread; calls from other threads
// are queued there. Log lines carry statuses and sizes, never a key or an answer.
class KeyActivationController : public QObject
{
    Q_OBJECT

public:
    static constexpr int transferTimeoutMs = 45000;

    explicit KeyActivationController(QObject *parent = nullptr);

    // The "host[:port]" the key endpoints are reached at, in place of the build's.
    void setApiHostForTesting(const QString &hostAndPort) { m_apiHost = hostAndPort; }
    void setTransferTimeoutForTesting(int milliseconds) { m_transferTimeoutMs = milliseconds; }

signals:
    void keyAlreadyLinked(const QString &subscriptionId);
    void keyValidationPassed(const QString &code, int days, int trafficGib, bool isLite);
    void keyActivated(const QString &subscriptionId);
    void emailRequired();
    void keyErrorOccurred(const QString &message);
    // An unused key from outside the window: nothing is redeemed until activateKey.
    void keyConfirmationRequired(const QString &code, int days, int trafficGib, bool isLite);

public slots:
    // Checks the key and, when it is valid and unused, redeems it at once.
    void validateKey(const QString &code);
    // Checks a key from outside the window; an unused one waits for the user.
    void validateExternalKey(const QString &code);
    void activateKey(const QString &code, const QString &email);
    void activateKey(const QString &code);

private:
    // What the key check found out about a valid key.
    struct KeyState
    {
        QString subscriptionId;
        bool activated = false;
        bool isLite = false;
        int trafficGib = 0;
        int days = 0;
    };
    static KeyState readKeyState(const QByteArray &answer);

    void checkKey(const QString &code, bool redeemAtOnce);
    void onCheckFinished(QNetworkReply *reply, const QString &code, bool redeemAtOnce);
    void onActivationFinished(QNetworkReply *reply, const QString &code);
    // After a redemption whose answer failed or may have been lost.
    void checkRedemption(const QString &code);
    void onRedemptionCheckFinished(QNetworkReply *reply);

    QNetworkReply *sendCheck(const QString &code) const;
    QString baseUrl() const;

    QString m_apiHost;
    int m_transferTimeoutMs = transferTimeoutMs;
};
