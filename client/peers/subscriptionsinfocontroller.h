#pragma once

#include <QFutureWatcher>
#include <QObject>
#include <QString>
#include <QVariantList>

#include <memory>

class ServersModel;
class Settings;

// The "Subscription" settings page: one entry per subscription this installation is
// linked to, with its id, short code, plan, end date and traffic. The subscriptions are
// found among the stored rows on the GUI thread; the service is asked about them in one
// pool task (the peers API's locations first, the gateway's account information when that
// gives nothing, the traffic figures and short codes from the API host), which hands its
// rows back through a watcher. Ids, answers and request bodies never reach the log.
class SubscriptionsInfoController : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QVariantList subscriptions READ subscriptions NOTIFY subscriptionsChanged)
    Q_PROPERTY(bool busy READ isBusy NOTIFY busyChanged)

public:
    // One subscription to ask about, copied to the task.
    struct SubscriptionSource
    {
        QString id;
        QString serviceType;
        QString userCountryCode;
        bool isTestPurchase = false;
    };

    // Each gateway call waits this long; each plain call to the API host at most
    // plainCallWaitMs (its transfer ends after apihost::transferTimeoutMs).
    static constexpr int requestTimeoutMs = 45000;
    static constexpr int plainCallWaitMs = 12000;

    SubscriptionsInfoController(std::shared_ptr<ServersModel> serversModel, std::shared_ptr<Settings> settings,
                                QObject *parent = nullptr);

    QVariantList subscriptions() const { return m_subscriptions; }
    bool isBusy() const { return m_busy; }

    // "5.0 MB", "1.5 GB", "20 GB": one decimal below 10 of the unit, none from 10 on.
    static QString trafficText(qint64 bytes);

    // The "host[:port]" of the API host, in place of the build's.
    void setApiHostForTesting(const QString &hostAndPort) { m_apiHost = hostAndPort; }

public slots:
    // Ignored while a refresh runs.
    void refresh();
    // An empty text leaves the clipboard as it is.
    void copyToClipboard(const QString &text);

signals:
    void subscriptionsChanged();
    void busyChanged();

private:
    QList<SubscriptionSource> gatherSources() const;
    void setBusy(bool busy);

    std::shared_ptr<ServersModel> m_serversModel;
    std::shared_ptr<Settings> m_settings;
    QString m_apiHost;
    QVariantList m_subscriptions;
    bool m_busy = false;
};
