#include "importcontroller.h"

#include "logger.h"
#include "settings.h"

#include <QJsonArray>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSet>
#include <QThread>
#include <QUrl>

#include <algorithm>

namespace {

Logger logger("ImportController");

// Every entry is held, stored and encrypted with the whole list when confirmed: far
// more than any real subscription lists would take the client past what it can hold.
constexpr int maxSubscriptionEntries = 50000;

// Set on a reply whose body passed the size limit before it was aborted.
constexpr char tooLargeProperty[] = "velmorinBodyTooLarge";

// Subscription addresses carry the subscription id or token in their path or query:
// only the scheme, host and port reach the log.
QString loggableUrl(const QUrl &url)
{
    return url.adjusted(QUrl::RemovePath | QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::RemoveUserInfo)
        .toString();
}

// Qt's error texts quote the whole address.
QString loggableError(QString errorText, const QUrl &url)
{
    for (const QString &form : {url.toString(), url.toDisplayString(), QString::fromUtf8(url.toEncoded())}) {
        if (!form.isEmpty())
            errorText.replace(form, loggableUrl(url) + QStringLiteral("/..."));
    }
    return errorText;
}

// The Xray configuration text an entry is compared by: the first non-empty
// "last_config" under "xray", else under "ssxray".
QString duplicateKey(const QJsonObject &entry)
{
    const QJsonArray containers = entry.value(QLatin1String("containers")).toArray();
    for (const QJsonValue &container : containers) {
        const QJsonObject object = container.toObject();
        for (const char *protocol : {"xray", "ssxray"}) {
            const QString text =
                object.value(QLatin1String(protocol)).toObject().value(QLatin1String("last_config")).toString();
            if (!text.isEmpty())
                return text;
        }
    }
    return QString();
}

void addContainerKeys(const QJsonObject &entry, QSet<QString> &known)
{
    const QJsonArray containers = entry.value(QLatin1String("containers")).toArray();
    for (const QJsonValue &container : containers) {
        const QJsonObject object = container.toObject();
        QString text = object.value(QLatin1String("xray")).toObject().value(QLatin1String("last_config")).toString();
        if (text.isEmpty())
            text = object.value(QLatin1String("ssxray")).toObject().value(QLatin1String("last_config")).toString();
        if (!text.isEmpty())
            known.insert(text);
    }
}

// Plain text, or Base64 of it. Bytes that decode to nothing or to broken UTF-8 were
// never Base64 and are read as they are.
QString payloadText(const QByteArray &body)
{
    if (body.isEmpty())
        return QString();
    if (body.contains("://"))
        return QString::fromUtf8(body);
    const QByteArray decoded = QByteArray::fromBase64(body);
    if (decoded.isEmpty() || QString::fromUtf8(decoded).toUtf8() != decoded)
        return QString::fromUtf8(body);
    return QString::fromUtf8(decoded);
}

} // namespace

void ImportController::setNetworkManager(QNetworkAccessManager *manager)
{
    m_networkManager = manager;
}

void ImportController::setSubscriptionTransferTimeoutForTesting(int milliseconds)
{
    m_subscriptionTransferTimeoutMs = milliseconds;
}

QNetworkAccessManager *ImportController::networkManager()
{
    if (!m_networkManager)
        m_networkManager = new QNetworkAccessManager(this);
    return m_networkManager;
}

void ImportController::fetchAndImportFromUrl(const QString &url)
{
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(this, [this, url] { fetchAndImportFromUrl(url); }, Qt::QueuedConnection);
        return;
    }

    QNetworkRequest request(QUrl(url, QUrl::TolerantMode));
    request.setTransferTimeout(m_subscriptionTransferTimeoutMs);
    QNetworkReply *reply = networkManager()->get(request);
    logger.info() << "[SUBSCRIPTION] fetching from" << loggableUrl(reply->url());

    // Stop reading as soon as the body is known to be too large, before it is held.
    connect(reply, &QNetworkReply::downloadProgress, this, [reply](qint64 received, qint64 total) {
        if (received > maxImportedDataSize || total > maxImportedDataSize) {
            reply->setProperty(tooLargeProperty, true);
            reply->abort();
        }
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply] { onSubscriptionFetchFinished(reply); });
}

void ImportController::onSubscriptionFetchFinished(QNetworkReply *reply)
{
    reply->deleteLater();

    if (reply->property(tooLargeProperty).toBool()) {
        logger.warning() << "[QELV] Subscription body is larger than" << maxImportedDataSize
                         << "bytes, url:" << loggableUrl(reply->url());
        emit subscriptionErrorOccurred(
            tr("The subscription is too large (more than %1 MiB)").arg(maxImportedDataSize / (1024 * 1024)));
        return;
    }
    if (reply->error() != QNetworkReply::NoError) {
        logger.warning() << "[QELV] Subscription fetch failed:" << loggableError(reply->errorString(), reply->url())
                         << "url:" << loggableUrl(reply->url());
        emit subscriptionErrorOccurred(tr("Failed to fetch configurations: %1").arg(reply->errorString()));
        return;
    }

    const QByteArray body = reply->readAll();
    if (body.isEmpty()) {
        m_pendingSubscriptionConfigs = unshownPendingConfigs();
        emit subscriptionErrorOccurred(tr("Empty response from server"));
        return;
    }
    parseSubscriptionPayload(body);
}

// The body replaces the pending list (entries of an earlier body not yet shown stay);
// duplicates are filtered against the stored servers and what stays pending.
void ImportController::parseSubscriptionPayload(const QByteArray &body)
{
    const QStringList lines = payloadText(body).split(u'\n', Qt::SkipEmptyParts);
    const qsizetype entries = std::count_if(lines.cbegin(), lines.cend(),
                                            [](const QString &line) { return !line.trimmed().isEmpty(); });
    if (entries > maxSubscriptionEntries) {
        logger.warning() << "[SUBSCRIPTION]" << entries << "entries, more than" << maxSubscriptionEntries << "; refused";
        emit subscriptionErrorOccurred(
            tr("The subscription lists more than %1 configurations").arg(maxSubscriptionEntries));
        return;
    }
    m_pendingSubscriptionConfigs = unshownPendingConfigs();

    QSet<QString> known;
    const QJsonArray stored = m_settings->serversArray();
    for (const QJsonValue &server : stored)
        addContainerKeys(server.toObject(), known);
    for (const QJsonValue &pending : std::as_const(m_pendingSubscriptionConfigs))
        addContainerKeys(pending.toObject(), known);

    int valid = 0;
    int added = 0;
    for (const QString &line : lines) {
        QJsonObject entry;
        if (!extractConfigFromLink(line, entry))
            continue;
        ++valid;
        const QString key = duplicateKey(entry);
        if (known.contains(key))
            continue;
        if (!key.isEmpty())
            known.insert(key);
        m_pendingSubscriptionConfigs.append(entry);
        ++added;
    }

    logger.info() << "[SUBSCRIPTION]" << lines.size() << "lines," << valid << "valid," << added << "new";
    if (valid == 0)
        emit subscriptionErrorOccurred(tr("No valid configurations found at the provided URL"));
    else if (added > 0)
        announcePendingConfigs(added);
    else
        emit subscriptionAllDuplicates();
}
