#include "importcontroller.h"

#include "logger.h"
#include "servernames.h"
#include "settings.h"

#include <QFutureWatcher>
#include <QJsonArray>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSet>
#include <QThread>
#include <QThreadPool>
#include <QUrl>
#include <QtConcurrent>

#include <algorithm>
#include <optional>
#include <utility>

namespace {

Logger logger("ImportController");

// Pending lists longer than this are freed on the thread pool.
constexpr qsizetype releaseOffThreadFrom = 1000;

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
    emit subscriptionFetchStarted();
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

    // An empty body is an outcome of its own, taken in turn with the bodies before it.
    parseSubscriptionPayload(reply->readAll());
}

// Every entry is held, stored and encrypted with the whole list when confirmed: far
// more than any real subscription lists (maxSubscriptionEntries) would take the client
// past what it can hold.
ImportController::SubscriptionBatch ImportController::readSubscriptionBody(const QByteArray &body,
                                                                           const QJsonArray &stored,
                                                                           const QJsonArray &keptPending)
{
    SubscriptionBatch batch;
    const QStringList lines = payloadText(body).split(u'\n', Qt::SkipEmptyParts);
    batch.lines = int(lines.size());
    const qsizetype entries = std::count_if(lines.cbegin(), lines.cend(),
                                            [](const QString &line) { return !line.trimmed().isEmpty(); });
    if (entries > maxSubscriptionEntries) {
        batch.outcome = SubscriptionBatch::Outcome::TooManyLinks;
        return batch;
    }

    QSet<QString> known;
    for (const QJsonValue &server : stored)
        addContainerKeys(server.toObject(), known);
    for (const QJsonValue &pending : keptPending)
        addContainerKeys(pending.toObject(), known);

    // Each link is parsed on its own, on as many threads as the pool has; what depends on
    // the order (duplicates, names) is done after, in the order of the lines.
    struct Parsed
    {
        QJsonObject entry;
        QString configText; // its duplicate key
    };
    const QList<Parsed> parsed = QtConcurrent::blockingMapped(lines, [](const QString &line) {
        Parsed link;
        link.entry = shareLinkEntry(line, &link.configText);
        return link;
    });

    batch.pending = keptPending;
    std::optional<ServerNames> names; // made when the first entry without a name comes
    for (const Parsed &link : parsed) {
        QJsonObject entry = link.entry;
        if (entry.isEmpty())
            continue;
        ++batch.valid;
        const QString &key = link.configText;
        if (known.contains(key))
            continue;
        if (!key.isEmpty())
            known.insert(key);
        if (entry.value(QLatin1String("description")).toString().isEmpty()) {
            if (!names) {
                names.emplace(stored);
                names->avoid(keptPending);
            }
            entry.insert(QLatin1String("description"), names->next());
        }
        batch.pending.append(entry);
        ++batch.added;
    }
    batch.outcome = batch.valid == 0   ? SubscriptionBatch::Outcome::NoValidLinks
                    : batch.added == 0 ? SubscriptionBatch::Outcome::AllDuplicates
                                       : SubscriptionBatch::Outcome::Added;
    return batch;
}

// The body replaces the pending list (entries of an earlier body not yet shown stay);
// duplicates are filtered against the stored servers and what stays pending. Bodies are
// read in the order they came, one at a time.
void ImportController::parseSubscriptionPayload(const QByteArray &body)
{
    m_subscriptionBodies.append(body);
    if (!m_subscriptionReader) {
        m_subscriptionReader = new QFutureWatcher<SubscriptionBatch>(this);
        connect(m_subscriptionReader, &QFutureWatcher<SubscriptionBatch>::finished, this,
                &ImportController::subscriptionBodyRead);
    }
    if (!m_subscriptionReader->isRunning())
        readNextSubscriptionBody();
}

void ImportController::readNextSubscriptionBody()
{
    while (!m_subscriptionBodies.isEmpty() && !m_subscriptionReader->isRunning()) {
        m_readBody = m_subscriptionBodies.takeFirst();
        if (m_readBody.isEmpty()) {
            m_pendingSubscriptionConfigs = unshownPendingConfigs();
            emit subscriptionErrorOccurred(tr("Empty response from server"));
            continue;
        }
        // Copies: the task reads them while this thread goes on.
        m_readStored = m_settings->serversArray();
        m_readKept = unshownPendingConfigs();
        m_subscriptionReader->setFuture(QtConcurrent::run(
            [body = m_readBody, stored = m_readStored, kept = m_readKept] { return readSubscriptionBody(body, stored, kept); }));
    }
}

void ImportController::subscriptionBodyRead()
{
    const SubscriptionBatch batch = m_subscriptionReader->result();
    // The stored list or the entries that stay pending changed while the body was read:
    // it is read again against what holds now.
    if (m_settings->serversArray() != m_readStored || unshownPendingConfigs() != m_readKept) {
        m_subscriptionBodies.prepend(m_readBody);
    } else {
        m_readBody.clear();
        m_readStored = QJsonArray();
        m_readKept = QJsonArray();
        applySubscriptionBatch(batch);
    }
    readNextSubscriptionBody();
}

void ImportController::applySubscriptionBatch(const SubscriptionBatch &batch)
{
    if (batch.outcome == SubscriptionBatch::Outcome::TooManyLinks) {
        logger.warning() << "[SUBSCRIPTION]" << batch.lines << "lines, more than" << maxSubscriptionEntries
                         << "entries; refused";
        emit subscriptionErrorOccurred(
            tr("The subscription lists more than %1 configurations").arg(maxSubscriptionEntries));
        return;
    }
    // The list it replaces may hold thousands of entries, whose freeing would hold up the
    // GUI thread: that happens on the pool.
    QJsonArray replaced = std::exchange(m_pendingSubscriptionConfigs, batch.pending);
    if (replaced.size() > releaseOffThreadFrom)
        QThreadPool::globalInstance()->start([old = std::move(replaced)]() mutable { old = QJsonArray(); });
    logger.info() << "[SUBSCRIPTION]" << batch.lines << "lines," << batch.valid << "valid," << batch.added << "new";
    switch (batch.outcome) {
    case SubscriptionBatch::Outcome::NoValidLinks:
        emit subscriptionErrorOccurred(tr("No valid configurations found at the provided URL"));
        break;
    case SubscriptionBatch::Outcome::AllDuplicates:
        emit subscriptionAllDuplicates();
        break;
    default:
        announcePendingConfigs(batch.added);
    }
}

void ImportController::discardPendingSubscription()
{
    QJsonArray discarded = std::exchange(m_pendingSubscriptionConfigs, QJsonArray());
    m_unshownPendingCount = 0;
    m_config = QJsonObject();
    m_configFileName.clear();
    if (!discarded.isEmpty())
        logger.info() << "[IMPORT]" << int(discarded.size()) << "entries waiting for confirmation were discarded";
    // A list of thousands of entries is freed off the GUI thread, as when it is replaced.
    if (discarded.size() > releaseOffThreadFrom)
        QThreadPool::globalInstance()->start([old = std::move(discarded)]() mutable { old = QJsonArray(); });
}
