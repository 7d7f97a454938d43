/*
 * Takes what the import controller recognises in a text (a subscription id, share token, short
 * code, activation key or backup) to the controller that handles it, and turns the outcome into
 * messages and page changes. Subscription fetches run one after another: startSubscriptionImport
 * begins or queues one, and onSubscriptionImportFetched installs the result and takes up the next.
 * A fetch that installs nothing leaves a timed wait for location cards, which cards, a failure or
 * the timeout ends. Fetches made by the import controller itself are matched to their results
 * through m_importWatches, oldest first. A backup waits in m_pendingBackup until the user answers.
 */
#include "corecontroller.h"

#include "apiconfigscontroller.h"
#include "apihostrequests.h"
#include "buildconstants.h"
#include "connectioncontroller.h"
#include "importcontroller.h"
#include "keyactivationcontroller.h"
#include "logger.h"
#include "logredaction.h"
#include "pagecontroller.h"
#include "serversmodel.h"
#include "settingscontroller.h"
#include "threadnetworkmanager.h"
#include "velmorinapplication.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QScopedValueRollback>
#include <QTimer>
#include <QUrl>

#include <memory>
#include <utility>

using qelv::logPrefix;

namespace {

Logger logger(QStringLiteral("CoreController"));

constexpr int shortCodeTransferTimeoutMs = 45000;
constexpr int httpOk = 200;
constexpr int httpNotFound = 404;

// The cast gives null when the running application is of another class; the manager of the current
// thread serves then.
QNetworkAccessManager *applicationNetworkManager()
{
    if (auto *application = qobject_cast<VelmorinApplication *>(QCoreApplication::instance()))
        return application->networkManager();
    return qelv::threadNetworkManager();
}

// Letters, digits and "-._~" pass as they are and the rest becomes percent codes of its UTF-8
// bytes, so "a/b" gives "a%2Fb". The result is plain ASCII, so the Latin-1 conversion loses
// nothing.
QString percentEncoded(const QString &text)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

} // namespace

// Has to run before a short code is resolved, since it sets m_shortLinkHost, and to run once: a
// second call would double the connections and so the reactions.
void CoreController::initImportRouting()
{
    m_shortLinkHost = QString::fromLatin1(qelv::build::shortLinkHost);
    ImportController *import = m_importController.get();
    KeyActivationController *keys = m_keyActivationController.get();
    PageController *pages = m_pageController.data();

    connect(m_peersImportController.data(), &PeersImportController::cardsReady, this, &CoreController::onCardsReady);
    connect(m_cardsErrorTimer, &QTimer::timeout, this, &CoreController::onCardsErrorTimeout);
    connect(m_peersImportController.data(), &PeersImportController::cardsFailed, this, &CoreController::onCardsFailed);
    connect(import, &ImportController::qelvSubscriptionLinkDetected, this, [this](const QString &subscriptionId) {
        logger.debug() << "[CORE] qelv subscription link detected:" << logPrefix(subscriptionId);
        startSubscriptionImport(subscriptionId, false);
    });
    connect(import, &ImportController::qelvShortCodeDetected, this, &CoreController::resolveShortCode);
    connect(import, &ImportController::qelvSharedSubLinkDetected, this, [this](const QString &shareToken) {
        logger.debug() << "[CORE] qelv shared subscription link detected";
        startSubscriptionImport(shareToken, true);
    });
    connect(import, &ImportController::qelvActivationKeyDetected, this, &CoreController::onActivationKeyDetected);
    const auto importLinkedSubscription = [this](const QString &subscriptionId) {
        // Ends the busy state that onActivationKeyDetected began; startSubscriptionImport begins
        // its own for the fetch.
        m_pageController->busyOff();
        startSubscriptionImport(subscriptionId, false);
    };
    connect(keys, &KeyActivationController::keyAlreadyLinked, this, importLinkedSubscription);
    connect(keys, &KeyActivationController::keyActivated, this, importLinkedSubscription);
    connect(keys, &KeyActivationController::keyErrorOccurred, this, [this](const QString &message) {
        m_pageController->busyOff();
        emit m_pageController->showErrorMessage(message);
    });
    // A key from outside the window waits for the user at its offer.
    connect(keys, &KeyActivationController::keyConfirmationRequired, pages, &PageController::busyOff);
    connect(import, &ImportController::qelvShareLinkDetected, this, [this](const QString &shareToken) {
        logger.debug() << "[CORE] qelv share link detected";
        m_pageController->busyOn();
        m_apiConfigsController->importSharedConnection(shareToken);
        m_pageController->busyOff();
    });
    connect(m_apiConfigsController.get(), &ApiConfigsController::reloadSubscriptionConfigsFinished, this,
            &CoreController::onSubscriptionConfigsReloaded);

    // The outcomes of the imports this routing follows.
    connect(import, &ImportController::qrDecodingFinished, this, [this] {
        onImportResult([this] {
            // A result signalled from inside the queueing call is no new outcome: while the flag
            // is up, onImportResult ignores it and leaves the watches of other imports alone.
            const QScopedValueRollback queueing(m_queueingConfig, true);
            m_importController->queueConfigForConfirmation();
            emit m_pageController->goToPageConfigSource();
        });
    });
    connect(import, &ImportController::subscriptionConfigsReady, this,
            [this] { onImportResult([this] { emit m_pageController->goToPageConfigSource(); }); });
    connect(import, &ImportController::subscriptionErrorOccurred, this, [this](const QString &message) {
        onImportResult([this, message] { emit m_pageController->showErrorMessage(message); });
    });
    connect(import, &ImportController::subscriptionAllDuplicates, this, [this] {
        onImportResult([this] {
            emit m_pageController->showNotificationMessage(tr("All configurations have already been added"));
        });
    });

    // A backup replaces every setting: it is restored only once the user has said so.
    connect(import, &ImportController::restoreAppConfig, this, &CoreController::onBackupRecognised);
    connect(pages, &PageController::backupRestoreAnswered, this, &CoreController::onBackupRestoreAnswered);

    // After a reset nothing an earlier import left waiting is offered again.
    connect(m_settingsController.get(), &SettingsController::settingsCleared, this, [this] {
        m_importController->discardPendingSubscription();
        // An answer given after the reset then finds an empty backup and restores nothing.
        m_pendingBackup.clear();
    });
}

// A config found in the text itself goes to the confirmation page at once. Otherwise one watch is
// armed for each fetch the text set off, so two fetches leave two watches and both results are
// followed.
void CoreController::importFromData(const QString &data)
{
    if (!m_importController)
        return;

    int fetches = 0;
    // The lambda holds a reference to the local counter, so this connection must be cut before the
    // function returns.
    const QMetaObject::Connection counting = connect(m_importController.get(), &ImportController::subscriptionFetchStarted,
                                                     this, [&fetches] { ++fetches; });
    bool extracted = false;
    {
        // onActivationKeyDetected reads this flag while the extraction runs. The block restores it
        // right after, so that a key detected later is not taken for one from this text.
        const QScopedValueRollback outside(m_readingOutsideText, true);
        extracted = m_importController->extractConfigFromData(data);
    }
    disconnect(counting);

    if (extracted) {
        {
            const QScopedValueRollback queueing(m_queueingConfig, true);
            m_importController->queueConfigForConfirmation();
        }
        emit m_pageController->goToPageConfigSource();
        return;
    }
    // Only a fetch has a result still to come: a service item, an error or a backup has
    // already been handed on, and a watch armed for it would take a later import's result.
    for (int i = 0; i < fetches; ++i)
        watchImportResult();
}

// Arms onImportResult for one more result. releaseBusy means that a busyOn is still open and that
// the result has to end it.
void CoreController::watchImportResult(bool releaseBusy)
{
    m_importWatches.append(releaseBusy);
}

// The result signals name no import, so a result takes the oldest watch. With the watches [false,
// true] the first result just runs its effect, and the second calls busyOff before its own. A
// result that finds no watch is dropped together with its effect.
void CoreController::onImportResult(const std::function<void()> &effect)
{
    if (m_queueingConfig || m_importWatches.isEmpty())
        return;
    if (m_importWatches.takeFirst())
        m_pageController->busyOff();
    effect();
}

// The busy state begun here ends in the handlers of initImportRouting, when the key turns out
// linked, activated, failed or in need of confirmation.
void CoreController::onActivationKeyDetected(const QString &code)
{
    logger.debug() << "[CORE] qelv activation key detected";
    m_pageController->busyOn();
    // A key from a link or another program is redeemed only once the user has seen its offer.
    if (m_readingOutsideText)
        m_keyActivationController->validateExternalKey(code);
    else
        m_keyActivationController->validateKey(code);
}

// ---- Subscription imports -------------------------------------------------------------

void CoreController::startSubscriptionImport(const QString &subscriptionId, bool shared)
{
    // Called for an import that has to queue as well: onSubscriptionImportFetched calls busyOff
    // once per fetch, so three started imports make three calls of each.
    m_pageController->busyOn();
    // The service API controller keeps the entries of the fetch that ended last, and its
    // signal names no fetch: a second import waits until the first has installed its own.
    if (m_subscriptionFetchRunning) {
        m_waitingSubscriptionImports.append({subscriptionId, shared});
        return;
    }
    beginSubscriptionImport(subscriptionId, shared);
}

// Relies on the busyOn made in startSubscriptionImport; an import taken from the queue gets here
// without a second one.
void CoreController::beginSubscriptionImport(const QString &subscriptionId, bool shared)
{
    m_subscriptionFetchRunning = true;
    // Tells onCardsReady that a page change is still owed. It falls with the first success, or
    // when the last card wait runs out with no fetch under way.
    m_importPending = true;
    m_cardsArrived = false;
    m_cardsErrorTimer->stop();
    m_pendingCardsError = 0;
    // An earlier import that still waits for its cards keeps waiting: its outcome is its own.

    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = connect(m_apiConfigsController.get(), &ApiConfigsController::fetchSubscriptionConfigsFinished, this,
                          [this, connection, subscriptionId](bool success) {
                              // The handler serves one fetch: left connected, it would run again
                              // for the next import with this subscription's id. The shared
                              // pointer lets the lambda reach its own connection, which is known
                              // only after connect has returned.
                              disconnect(*connection);
                              onSubscriptionImportFetched(success, subscriptionId);
                          });
    // Comes after the connect, so that a fetch ending within this call is heard too.
    m_apiConfigsController->fetchSubscriptionConfigs(subscriptionId, shared);
}

void CoreController::onSubscriptionImportFetched(bool success, const QString &subscriptionId)
{
    m_pageController->busyOff();
    logger.debug() << "[CORE] fetch subscription configs result:" << (success ? "true" : "false");
    // Asked for after a failed fetch as well, since cards alone can serve a subscription.
    m_peersImportController->refreshCards(subscriptionId, true);

    int count = 0;
    if (success) {
        // Ends a wait left by an earlier import of the same subscription. If nothing gets
        // installed, awaitCards below starts a new one.
        endCardWait(subscriptionId);
        count = m_apiConfigsController->installAllSubscriptionConfigs();
        logger.debug() << "[CORE] imported all subscription configs:" << count;
    }
    if (count > 0) {
        emit m_pageController->showNotificationMessage(tr("Imported %1 configurations").arg(count));
        // Cleared so that cards arriving later show their banner without changing the page again.
        m_importPending = false;
        emit m_pageController->goToPageHome();
    } else {
        // The subscription may still be served by location cards.
        awaitCards(subscriptionId);
    }

    // The running flag has stayed up until here, so an import started from one of the signals
    // above was queued and is taken up now.
    if (m_waitingSubscriptionImports.isEmpty()) {
        m_subscriptionFetchRunning = false;
        return;
    }
    const SubscriptionImport next = m_waitingSubscriptionImports.takeFirst();
    beginSubscriptionImport(next.subscriptionId, next.shared);
}

// Keeps one wait per subscription: importing it again replaces the old timer, and the delay counts
// from the start.
void CoreController::awaitCards(const QString &subscriptionId)
{
    endCardWait(subscriptionId);
    auto *timer = new QTimer(this);
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, this, [this, subscriptionId] { onNoServersTimeout(subscriptionId); });
    m_cardWaits.append({subscriptionId, timer});
    timer->start(noServersDelayMs);
}

// Walks backwards because takeAt moves the later entries down: taking index 1 of 3 moves entry 2,
// already checked, to 1. An id without a wait changes nothing.
void CoreController::endCardWait(const QString &subscriptionId)
{
    for (qsizetype i = m_cardWaits.size() - 1; i >= 0; --i) {
        if (m_cardWaits.at(i).first != subscriptionId)
            continue;
        // Perhaps the timer that is firing now.
        QTimer *timer = m_cardWaits.takeAt(i).second;
        // deleteLater leaves the timer alive until the event loop gets to it; once stopped, it
        // cannot time out in between.
        timer->stop();
        timer->deleteLater();
    }
}

void CoreController::onCardsReady(int count)
{
    if (count < 1)
        return;
    // Order matters for the report: a failure after this point is shown as a partial one, while a
    // failure already waiting for its report is cancelled by the next two lines.
    m_cardsArrived = true;
    m_cardsErrorTimer->stop();
    m_pendingCardsError = 0;
    // The signal names no subscription: the waits that end are those whose subscription
    // now has cards.
    QStringList served;
    // The ids are gathered first because endCardWait removes entries from the very list this loop
    // walks.
    for (const auto &wait : std::as_const(m_cardWaits)) {
        if (m_peersImportController->hasV2Cards(wait.first))
            served.append(wait.first);
    }
    for (const QString &subscriptionId : std::as_const(served))
        endCardWait(subscriptionId);
    // With no import pending, the user stays on the current page and sees just the banner.
    if (m_importPending) {
        m_importPending = false;
        emit m_pageController->goToPageHome();
    }
    emit m_pageController->showServersAddedBanner(count);
}

void CoreController::onCardsFailed(int httpStatus, const QString &error, const QString &subscriptionId)
{
    logger.warning() << "[PEERS] cards failed:" << httpStatus << error << logPrefix(subscriptionId);
    // The failure settles the wait, so the "No servers" message does not follow it.
    endCardWait(subscriptionId);
    if (httpStatus == httpNotFound) {
        logger.warning() << "[PEERS] stale subscription, nothing to report:" << logPrefix(subscriptionId);
        return;
    }
    // Cards that arrive meanwhile cancel the report.
    m_pendingCardsError = httpStatus;
    // Starting a running timer begins its delay anew: a 500 followed by a 503 within the delay
    // gives one report, with 503.
    m_cardsErrorTimer->start();
}

void CoreController::onCardsErrorTimeout()
{
    // Both values are taken and cleared together, so the next report judges what happens after
    // this one. A status of 0 means that no failure is waiting.
    const int status = std::exchange(m_pendingCardsError, 0);
    const bool cardsArrived = std::exchange(m_cardsArrived, false);
    if (status == 0)
        return;
    emit m_pageController->showNotificationMessage(cardsArrived ? tr("Part of the servers did not refresh (%1)").arg(status)
                                                                : tr("Could not load servers (%1)").arg(status));
}

void CoreController::onNoServersTimeout(const QString &subscriptionId)
{
    // Removed before the check below, so that the list holds just the other waits. With A and B
    // waiting, A's timeout leaves the import pending, and B's cards can still lead home.
    endCardWait(subscriptionId);
    // An import that is still under way goes home on its own result.
    if (!m_subscriptionFetchRunning && m_cardWaits.isEmpty())
        m_importPending = false;
    logger.warning() << "[CORE] import produced no configs and no cards";
    emit m_pageController->showErrorMessage(tr("No servers for this subscription: the plan is not active, its traffic "
                                               "is used up, or no server is assigned to it yet."));
}

void CoreController::onSubscriptionConfigsReloaded(bool success)
{
    if (!success)
        return;
    // The refreshes below start a new round, in which earlier cards and failures must not colour
    // the report.
    m_cardsArrived = false;
    m_cardsErrorTimer->stop();
    m_pendingCardsError = 0;
    m_apiConfigsController->pruneAbsentRowsForFetched();

    const QString current = m_apiConfigsController->getSubscriptionId();
    if (!current.isEmpty())
        m_peersImportController->refreshCards(current, false);
    const QStringList subscriptions = m_serversModel->availableSubscriptions();
    for (const QString &subscriptionId : subscriptions) {
        // The current subscription was asked for above, ahead of the others, and is not asked for
        // twice.
        if (subscriptionId != current)
            m_peersImportController->refreshCards(subscriptionId, false);
    }

    if (!m_connectionController->isConnected() && !m_connectionController->isConnectionInProgress())
        m_healthCheckController->startProbe(true);
}

// ---- Short codes ----------------------------------------------------------------------

void CoreController::resolveShortCode(const QString &code)
{
    logger.debug() << "[CORE] qelv short code detected:";
    m_pageController->busyOn();

    // StrictMode takes the path as already encoded. The default mode of setPath would encode the
    // percent signs again and turn "%2F" into "%252F".
    QUrl url(QStringLiteral("https://") + m_shortLinkHost);
    // Encoded, so that nothing in a code can leave its path segment.
    url.setPath(QStringLiteral("/s/") + percentEncoded(code), QUrl::StrictMode);
    QNetworkRequest request(url);
    request.setRawHeader("Accept", "application/json");
    // A redirect is not followed: it finishes with its own status, such as 302, which is not
    // httpOk, and the code counts as unresolved.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // A transfer that stalls for 45 seconds is aborted. The reply still emits finished, so the
    // busy state ends in that case too.
    request.setTransferTimeout(shortCodeTransferTimeoutMs);
    QNetworkReply *reply = applicationNetworkManager()->get(request);
    connect(reply, &QNetworkReply::finished, this, [this, reply, code] { onShortCodeResolved(reply, code); });
}

void CoreController::onShortCodeResolved(QNetworkReply *reply, const QString &code)
{
    // Deletion waits for the event loop, so the reply stays readable to the end of this function.
    reply->deleteLater();
    // Without an HTTP answer the attribute is invalid and gives 0, which matches neither status
    // tested below.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    QString subscriptionId;
    if (reply->error() == QNetworkReply::NoError && status == httpOk)
        subscriptionId =
            QJsonDocument::fromJson(reply->readAll()).object().value(QLatin1String("subscription_id")).toString();

    if (!subscriptionId.isEmpty()) {
        m_pageController->busyOff();
        startSubscriptionImport(subscriptionId, false);
        return;
    }
    if (status == httpNotFound) {
        // Perhaps the code is a subscription id itself. The fetch's result ends the wait.
        m_importController->fetchAndImportFromUrl(m_importController->subscriptionByIdUrl() + percentEncoded(code));
        // No busyOff in this branch: the true passes the busyOn of resolveShortCode on to
        // onImportResult.
        watchImportResult(true);
        return;
    }
    // Qt's own error text quotes the address, and with it the code.
    logger.warning() << "[QELV] Short code resolve failed:" << qelv::apihost::failureText(*reply);
    // A 200 answer whose body is not JSON or lacks "subscription_id" ends here too, since the
    // lookup then gives an empty string.
    m_pageController->busyOff();
    emit m_importController->unknownFormatDetected(code);
}

// ---- Backups --------------------------------------------------------------------------

void CoreController::onBackupRecognised(const QByteArray &data)
{
    // Asked before the data is stored, so a refused backup does not replace one already waiting.
    if (refuseBackupWhileConnected())
        return;
    // A newer backup replaces one still waiting for its answer.
    m_pendingBackup = data;
    emit m_pageController->showBackupRestoreQuestion();
}

void CoreController::onBackupRestoreAnswered(bool restore)
{
    // Taken whatever the answer, so a "no" drops the backup and a second answer finds nothing.
    const QByteArray backup = std::exchange(m_pendingBackup, QByteArray());
    // The connection is checked again because it may have come up while the question was open. It
    // is checked last, so that a "no" does not bring up the refusal message.
    if (!restore || backup.isEmpty() || refuseBackupWhileConnected())
        return;
    m_pageController->busyOn();
    m_settingsController->restoreAppConfigFromData(backup);
    m_pageController->busyOff();
}

// Shows the message itself; a caller that gets true has just to return.
bool CoreController::refuseBackupWhileConnected()
{
    if (!m_connectionController->isConnected())
        return false;
    emit m_pageController->showErrorMessage(tr("Cannot restore backup settings during active connection"));
    return true;
}
