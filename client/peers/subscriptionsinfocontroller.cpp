/*
 * Collects the distinct subscriptions named by the server rows and builds one display row for
 * each, with plan, expiry, traffic and short code. refresh gathers the sources on the calling
 * thread; one pool task then works through them in order with blocking requests, and its finished
 * list is published on the controller's thread. Each row is filled from the peers service or, when
 * that fails or knows no access, from the account information. Failed requests leave their fields
 * at the defaults, so the subscription is still listed by its id. The busy flag admits one run at
 * a time.
 */
#include "subscriptionsinfocontroller.h"

#include "apihostrequests.h"
#include "buildconstants.h"
#include "gatewaycontroller.h"
#include "gatewayrequestdata.h"
#include "jsonfields.h"
#include "peerscontroller.h"
#include "serversmodel.h"
#include "settings.h"

#include <QClipboard>
#include <QDebug>
#include <QEventLoop>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSet>
#include <QTimer>
#include <QtConcurrent>

using qelv::ErrorCode;
using qelv::jsonfields::isoDateTime;
using qelv::jsonfields::object;
using qelv::jsonfields::text;
using qelv::jsonfields::truncatedNumber;
using Source = SubscriptionsInfoController::SubscriptionSource;

namespace {

const QString accountInfoTemplate = QStringLiteral("%1v1/account_info");
const QString shareTokenKey = QStringLiteral("share_token");
const QString datePattern = QStringLiteral("d MMM yyyy");

// What the page shows of one subscription.
struct SubscriptionRow
{
    QString id;
    QString code;
    QString planTitle;
    QString expiresText;
    bool expired = false;
    QString usedText;
    // Empty both for no limit and for a limit that is not known.
    QString limitText;
    // Stays false when the account information holds neither usage nor limit, which tells missing
    // figures from a real "0.0 MB".
    bool hasTraffic = false;
    // Set as the last step of either fill function. False means that neither source gave an
    // answer, and only the id and perhaps the code are filled.
    bool hasDetails = false;

    QVariantMap toMap() const
    {
        return QVariantMap{{QStringLiteral("id"), id},
                           {QStringLiteral("code"), code},
                           {QStringLiteral("planTitle"), planTitle},
                           {QStringLiteral("expiresText"), expiresText},
                           {QStringLiteral("expired"), expired},
                           {QStringLiteral("usedText"), usedText},
                           {QStringLiteral("limitText"), limitText},
                           {QStringLiteral("hasTraffic"), hasTraffic},
                           {QStringLiteral("hasDetails"), hasDetails}};
    }
};

// What the task needs of the controller, copied.
struct TaskContext
{
    // A shared owner, so the settings stay alive until the task ends even if the controller goes
    // first.
    std::shared_ptr<Settings> settings;
    QString apiHost;
};

struct PlainAnswer
{
    // The body is filled only when this is true.
    bool ok = false;
    QByteArray body;
    QString errorText;
};

// One GET on a manager of the calling (pool) thread, waited for at most plainCallWaitMs;
// a reply still running then is aborted.
PlainAnswer plainGet(const QNetworkRequest &request)
{
    // Declared before the reply, so the reply is destroyed first. The other way round the manager
    // would delete its child and the unique_ptr would delete it again.
    QNetworkAccessManager manager;
    std::unique_ptr<QNetworkReply> reply(manager.get(request));
    // A reply that has already finished sends no further signal, and the loop would then sit out
    // the whole time limit.
    if (!reply->isFinished()) {
        QEventLoop loop;
        QTimer limit;
        limit.setSingleShot(true);
        QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
        QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
        limit.start(SubscriptionsInfoController::plainCallWaitMs);
        loop.exec();
        // Reached unfinished only through the timer. Aborting gives the reply an error, so the
        // answer below is not ok.
        if (!reply->isFinished())
            reply->abort();
    }
    PlainAnswer answer;
    answer.ok = reply->error() == QNetworkReply::NoError;
    answer.errorText = qelv::apihost::failureText(*reply);
    if (answer.ok)
        answer.body = reply->readAll();
    return answer;
}

// A failed fetch is logged and gives an empty code; the rest of the row is not affected.
QString shortCodeOf(const TaskContext &context, const QString &id)
{
    const PlainAnswer answer = plainGet(qelv::apihost::shortCodeRequest(context.apiHost, id));
    if (!answer.ok) {
        qWarning().noquote() << "[SUBSCRIPTIONS] short code fetch failed:" << answer.errorText;
        return QString();
    }
    return qelv::apihost::shortCodeOfAnswer(answer.body);
}

// A limit of zero reads as no limit, whichever source gave it: the account information
// has always meant that, and the same subscription must not show "0.0 MB" on one path
// and "unlimited" on the other.
QString limitTextOf(qint64 limit)
{
    return limit < 1 ? QString() : SubscriptionsInfoController::trafficText(limit);
}

void setExpiry(SubscriptionRow &row, const QDateTime &expiresAt)
{
    // Without a valid date the text stays empty and expired stays false, so an unknown end is not
    // shown as a past one.
    if (!expiresAt.isValid())
        return;
    const QDateTime local = expiresAt.toLocalTime();
    row.expiresText = local.toString(datePattern);
    // Compares moments, not days: a subscription that ended an hour ago counts as expired although
    // the text may show today's date.
    row.expired = local < QDateTime::currentDateTime();
}

void fillFromAccess(SubscriptionRow &row, const TaskContext &context, const qelv::peers::PeerAccess &access)
{
    row.planTitle = access.planTitle.isEmpty() ? access.plan : access.planTitle;
    setExpiry(row, access.expiresAt);
    row.hasTraffic = true;
    // The figure from the access entry is the fallback, with a negative one read as zero.
    qint64 used = qMax<qint64>(access.usedBytes, 0);

    const PlainAnswer traffic = plainGet(qelv::apihost::trafficRequest(context.apiHost, row.id));
    if (traffic.ok) {
        const QJsonObject figures = QJsonDocument::fromJson(traffic.body).object();
        const qint64 sum = truncatedNumber(figures, "downlink", 0) + truncatedNumber(figures, "uplink", 0);
        // The separate counters win only if they add up to something. With 5 MB in the access
        // entry, counters of 0 and 0 leave 5 MB, while 3 MB down and 4 MB up give 7 MB.
        if (sum >= 1)
            used = sum;
    }
    row.usedText = SubscriptionsInfoController::trafficText(used);
    row.limitText = access.trafficLimit < 0 ? QString() : limitTextOf(access.trafficLimit);
    row.hasDetails = true;
}

// The first of the keys the object holds, as a whole number; -1 for none or a null.
qint64 firstCount(const QJsonObject &answer, std::initializer_list<const char *> keys, bool *present)
{
    for (const char *key : keys) {
        // The order of the keys is their precedence. A key that is there settles the matter even
        // with a null value: later names are not tried. The flag is only ever raised, so several
        // calls can share one.
        if (answer.contains(QLatin1String(key))) {
            *present = true;
            return truncatedNumber(answer, key, -1);
        }
    }
    return -1;
}

void fillFromAccountInfo(SubscriptionRow &row, GatewayController &gateway, const Source &source,
                         const QString &language)
{
    const QJsonObject request{
        {QStringLiteral("user_country_code"), source.userCountryCode},
        {QStringLiteral("service_type"), source.serviceType},
        {QStringLiteral("auth_data"), QJsonObject{{QStringLiteral("api_key"), source.id},
                                                  {QStringLiteral("id"), source.id}}},
        {QStringLiteral("cli_version"), QString::fromLatin1(qelv::build::version)},
        {QStringLiteral("app_language"), language},
    };
    QByteArray body;
    // Returning early here or below leaves the row untouched, hasDetails included.
    if (gateway.post(accountInfoTemplate, request, body) != ErrorCode::NoError)
        return;
    const QJsonObject answer = QJsonDocument::fromJson(body).object();
    // A body that is not a JSON object, or an empty one, counts as no answer.
    if (answer.isEmpty())
        return;

    row.planTitle = text(answer, "subscription_description");
    setExpiry(row, isoDateTime(answer, "subscription_end_date"));
    bool usagePresent = false;
    bool limitPresent = false;
    const qint64 down = firstCount(answer, {"downlink", "used_bytes", "traffic_used"}, &usagePresent);
    const qint64 up = firstCount(answer, {"uplink"}, &usagePresent);
    const qint64 limit = firstCount(answer, {"traffic_limit", "traffic_limit_bytes"}, &limitPresent);
    if (usagePresent || limitPresent) {
        row.hasTraffic = true;
        // A missing uplink is -1 and must not enter the sum: 500 down without an uplink stays 500,
        // not 499. If only a limit is present, the -1 for usage becomes 0 in the next step.
        const qint64 used = up < 1 ? down : down + up;
        row.usedText = SubscriptionsInfoController::trafficText(qMax<qint64>(used, 0));
        if (limitPresent)
            row.limitText = limitTextOf(limit);
    }
    row.hasDetails = true;
}

// Runs on the pool thread. The gateway is declared before the peers client, which holds a pointer
// to it, and serves the fallback request too.
QVariantMap buildRow(const TaskContext &context, const Source &source)
{
    SubscriptionRow row;
    row.id = source.id;
    GatewayController gateway(context.settings->getGatewayEndpoint(source.isTestPurchase),
                              context.settings->isDevGatewayEnv(source.isTestPurchase),
                              SubscriptionsInfoController::requestTimeoutMs, false);
    qelv::peers::PeersController peers(&gateway);
    QList<qelv::peers::PeerCard> cards;
    QList<qelv::peers::PeerAccess> access;
    // Success with an empty access list also takes the fallback. Of several entries only the first
    // is shown.
    if (peers.fetchLocations(source.id, cards, access) == ErrorCode::NoError && !access.isEmpty())
        fillFromAccess(row, context, access.first());
    else
        fillFromAccountInfo(row, gateway, source,
                            GatewayRequestData::languageCode(context.settings->getAppLanguage()));
    // Asked for after either path, so a row without details can still have its code.
    row.code = shortCodeOf(context, source.id);
    return row.toMap();
}

} // namespace

SubscriptionsInfoController::SubscriptionsInfoController(std::shared_ptr<ServersModel> serversModel,
                                                         std::shared_ptr<Settings> settings, QObject *parent)
    : QObject(parent),
      m_serversModel(std::move(serversModel)),
      m_settings(std::move(settings)),
      m_apiHost(QString::fromLatin1(qelv::build::apiHost))
{
}

// Counts in powers of 1024 and gives one decimal below 10, none from there on: 0 is "0.0 MB",
// 524288000 is "500 MB", 1610612736 is "1.5 GB".
QString SubscriptionsInfoController::trafficText(qint64 bytes)
{
    const auto figure = [](double value) { return QString::number(value, 'f', value < 10 ? 1 : 0); };
    const double gib = double(bytes) / double(1LL << 30);
    if (gib < 1)
        return figure(double(bytes) / double(1LL << 20)) + QStringLiteral(" MB");
    return figure(gib) + QStringLiteral(" GB");
}

QList<Source> SubscriptionsInfoController::gatherSources() const
{
    QList<Source> sources;
    QSet<QString> seen;
    // The count is read again each time: nothing here changes it, but nothing relies on that.
    for (int row = 0; row < m_serversModel->getServersCount(); ++row) {
        const QJsonObject entry = m_serversModel->getServerConfig(row);
        const QJsonObject apiConfig = object(entry, "api_config");
        const QJsonObject innerAuth = object(apiConfig, "auth_data");
        const QJsonObject topAuth = object(entry, "auth_data");
        // A shared connection is somebody else's subscription.
        if (innerAuth.contains(shareTokenKey) || topAuth.contains(shareTokenKey))
            continue;
        // The peer subscription id comes first, then the key in the API configuration, then the
        // one at the top of the entry. A row with none of them is left out.
        QString id = text(entry, "peerSubscriptionId");
        if (id.isEmpty())
            id = text(innerAuth, "api_key");
        if (id.isEmpty())
            id = text(topAuth, "api_key");
        if (id.isEmpty() || seen.contains(id))
            continue;
        // The first row with an id supplies the service type, country and test flag for it. If
        // rows 0 and 3 share an id, row 3 adds nothing.
        seen.insert(id);
        sources.append(Source{id, text(apiConfig, "service_type"), text(apiConfig, "user_country_code"),
                              apiConfig.value(QLatin1String("is_test_purchase")).toBool()});
    }
    return sources;
}

void SubscriptionsInfoController::setBusy(bool busy)
{
    if (busy == m_busy)
        return;
    m_busy = busy;
    emit busyChanged();
}

// A call during a run is dropped, not queued. Otherwise the list is emptied and announced first,
// so old figures do not stand while new ones are fetched.
void SubscriptionsInfoController::refresh()
{
    if (m_busy || !m_serversModel || !m_settings)
        return;
    m_subscriptions.clear();
    emit subscriptionsChanged();

    const QList<Source> sources = gatherSources();
    if (sources.isEmpty()) {
        m_subscriptions.clear();
        emit subscriptionsChanged();
        return;
    }

    setBusy(true);
    // As a child of the controller the watcher goes with it; the handler then never runs, and the
    // task finishes on its own copies.
    auto *watcher = new QFutureWatcher<QVariantList>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher] {
        watcher->deleteLater();
        // Busy ends before the new list is set, so receivers of busyChanged still see the emptied
        // list; the rows come with the signal that follows.
        setBusy(false);
        // result() needs at least one result to be there, so a run that ended without any gives an
        // empty list.
        m_subscriptions = watcher->future().resultCount() > 0 ? watcher->result() : QVariantList();
        emit subscriptionsChanged();
    });
    const TaskContext context{m_settings, m_apiHost};
    // The sources are handled one after another, so the waiting times of their requests add up.
    watcher->setFuture(QtConcurrent::run([context, sources] {
        QVariantList rows;
        for (const Source &source : sources)
            rows.append(buildRow(context, source));
        return rows;
    }));
}

void SubscriptionsInfoController::copyToClipboard(const QString &text)
{
    if (text.isEmpty())
        return;
    if (QClipboard *clipboard = QGuiApplication::clipboard())
        clipboard->setText(text, QClipboard::Clipboard);
}
