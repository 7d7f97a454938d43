#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>

#include "errorcodes.h"
#include "systemcontroller.h"

class ContainersModel;
template <typename T>
class QFutureWatcher;
class QNetworkAccessManager;
class QNetworkReply;
class ServersModel;
class Settings;

// Turns whatever the user pastes, opens, scans or follows into a server entry waiting
// for confirmation, a request handed to another part of the client (subscription ids,
// share tokens, short codes, subscription keys, backups), or an error; and commits
// confirmed entries into the server store. GUI thread only, apart from
// fetchAndImportFromUrl, which re-posts itself there.
//
// The implementation is split by concern: recognition, dispatch and commit here in
// importcontroller.cpp, the WireGuard and owg reader in importcontroller_wireguard.cpp,
// the subscription fetch in importcontroller_subscription.cpp, share-link entries in
// importcontroller_links.cpp.
//
// A subscription body is read off the GUI thread (a body of ten thousand links takes a
// while): readSubscriptionBody runs on the global thread pool over copies of the stored
// list and of the entries that stay pending, and its result comes back to the GUI thread
// through a future watcher. Bodies are read one after another, in the order they came.
class ImportController : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool hasPendingSubscription READ hasPendingSubscription)

public:
    enum ConfigType { Native = 0, WireGuard = 1, Owg = 2, Xray = 3, ShadowSocks = 4, Backup = 5, Invalid = 6 };
    Q_ENUM(ConfigType)

    ImportController(std::shared_ptr<ServersModel> serversModel, std::shared_ptr<ContainersModel> containersModel,
                     std::shared_ptr<Settings> settings, QObject *parent = nullptr);
    ~ImportController() override;

    // The network manager of the GUI thread that subscription fetches use. Until one
    // is handed over, the controller makes its own on first use.
    void setNetworkManager(QNetworkAccessManager *manager);
    // The address a bare subscription word is appended to (percent-encoded); by default
    // "https://" followed by the service's API host and "/sub?id=".
    void setSubscriptionByIdUrl(const QString &baseUrl);
    QString subscriptionByIdUrl() const { return m_subscriptionByIdUrl; }
    // Test hook: a subscription server that sends nothing for this long ends the fetch.
    void setSubscriptionTransferTimeoutForTesting(int milliseconds);
    // Test hook: a subscription body handled as the body of a finished fetch is (its
    // outcome comes later, from this thread's event loop).
    void takeSubscriptionBodyForTesting(const QByteArray &body) { parseSubscriptionPayload(body); }

    // A subscription server can send a body of any size, a file can be of any size, and a
    // compressed key or QR payload can expand to any size; larger ones are refused rather
    // than held.
    static constexpr qint64 maxImportedDataSize = SystemController::maxImportedDataSize;
    static constexpr int subscriptionTransferTimeoutMs = 45000;


    // What one subscription body leaves: the pending list (the entries that stayed from
    // before, then the body's new ones), or why it leaves none.
    struct SubscriptionBatch
    {
        enum class Outcome { Added, AllDuplicates, NoValidLinks, TooManyLinks };
        Outcome outcome = Outcome::NoValidLinks;
        QJsonArray pending;
        int lines = 0;
        int valid = 0;
        int added = 0;
    };
    // A pure function of the body and what is known (the stored servers, the entries kept
    // pending ahead of the body's): duplicates of either are left out, and entries without
    // a name are named "Server N" in one pass over the names of both.
    static SubscriptionBatch readSubscriptionBody(const QByteArray &body, const QJsonArray &stored,
                                                  const QJsonArray &keptPending);
    static constexpr int maxSubscriptionEntries = 50000;

    // The entry of one share link ("vless://", "vmess://", "trojan://", or "ss://" without
    // a plugin), built from the parser's object: its description is the link's name, empty
    // when the link has none; configText, when given, receives its configuration text.
    // Empty for any other line and for a link its parser refuses.
    static QJsonObject shareLinkEntry(const QString &line, QString *configText = nullptr);
    // The Xray-family entry of a configuration text: one container, "ostrelo-ssxray" for
    // Shadowsocks, else "ostrelo-xray".
    static QJsonObject xrayServerEntry(const QString &configText, const QString &description, bool shadowsocks);

    // Whether the text is a share link for shareLinkEntry (prefixes are case-sensitive;
    // "ss://" links with a plugin are none), and whether it is a Shadowsocks one.
    static bool isShareLink(const QString &text, bool *shadowsocks);

    static QString normalizeShortCode(const QString &text);

    // The host of the first "address" member in an Xray configuration text, else empty.
    static QString xrayAddressOf(const QString &configText);

    void applyDefaultMtu(QJsonObject &entry) const;

public slots:
    bool extractConfigFromData(QString data);
    bool extractConfigFromFile(const QString &fileName);
    bool extractConfigFromQr(const QByteArray &data);

    void queueConfigForConfirmation();
    void importSubscriptionConfigs(bool replaceExisting);
    void importSubscriptionConfigs();
    int subscriptionConfigsCount() const;
    bool hasPendingSubscription() const;
    // The user declined the entries waiting for confirmation (or every setting was reset):
    // nothing of them is offered again.
    void discardPendingSubscription();

    void importConfig();

    QString getConfig() const;
    QString getConfigFileName() const;
    void clearConfigFileName();
    QString getMaliciousWarningText() const;

    bool isNativeWireGuardConfig() const;
    void processNativeWireGuardConfig();

    void fetchAndImportFromUrl(const QString &url);

signals:
    void importFinished();
    void importErrorOccurred(qelv::error_code_ns::ErrorCode errorCode, bool goToPageHome);

    void qelvSubscriptionLinkDetected(const QString &subscriptionId);
    void qelvSharedSubLinkDetected(const QString &shareToken);
    void qelvShareLinkDetected(const QString &shareToken);
    void qelvShortCodeDetected(const QString &code);
    void qelvActivationKeyDetected(const QString &code);
    void unknownFormatDetected(const QString &rawInput);

    void qrDecodingFinished();

    // A settings backup, to be handed whole to the settings store's restore, which
    // takes only the keys a backup itself holds.
    void restoreAppConfig(const QByteArray &data);

    // A fetch of fetchAndImportFromUrl went out: exactly one of the next three signals
    // ends it.
    void subscriptionFetchStarted();
    // count: the entries the last body (or queue operation) added.
    void subscriptionConfigsReady(int count);
    void subscriptionErrorOccurred(const QString &message);
    void subscriptionAllDuplicates();

private:
    ConfigType checkConfigFormat(const QString &text) const;
    QJsonObject extractXrayConfig(const QString &data, const QString &description) const;

    // Step of extractConfigFromData for the service's own link forms, subscription
    // words and URLs; true when it recognised the text (and so ended the call).
    bool dispatchServiceText(const QString &text);
    bool readContent(const QString &data, QString text);

    QJsonObject extractWireGuardConfig(const QString &text);
    // An entry of the system's own form whose WireGuard-family configuration holds a
    // value with a line break or a control character is refused: the error is emitted
    // and true returned.
    bool refuseUnsafeWireGuardValues(const QJsonObject &entry);

    void onSubscriptionFetchFinished(QNetworkReply *reply);
    void parseSubscriptionPayload(const QByteArray &body);
    void readNextSubscriptionBody();
    void subscriptionBodyRead();
    void applySubscriptionBatch(const SubscriptionBatch &batch);
    // A new subscription body replaces the pending list; only entries of an earlier body
    // whose announcement is still under way (the user has not been shown them) stay,
    // ahead of the new ones.
    QJsonArray unshownPendingConfigs() const;
    void announcePendingConfigs(int added);
    QNetworkAccessManager *networkManager();

    std::shared_ptr<ServersModel> m_serversModel;
    std::shared_ptr<ContainersModel> m_containersModel;
    std::shared_ptr<Settings> m_settings;

    QJsonObject m_config;
    QString m_configFileName;
    ConfigType m_configType = Invalid;
    QString m_maliciousWarningText;
    QJsonArray m_pendingSubscriptionConfigs;
    qsizetype m_unshownPendingCount = 0;

    // Bodies waiting to be read; the one being read and what it was read against.
    QList<QByteArray> m_subscriptionBodies;
    QFutureWatcher<SubscriptionBatch> *m_subscriptionReader = nullptr;
    QByteArray m_readBody;
    QJsonArray m_readStored;
    QJsonArray m_readKept;

    QPointer<QNetworkAccessManager> m_networkManager;
    QString m_subscriptionByIdUrl;
    int m_subscriptionTransferTimeoutMs = subscriptionTransferTimeoutMs;
};
