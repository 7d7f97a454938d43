// The server list as the user sees it: the list view (Components/ServersListView.qml) on
// a window, over the real server store and its model, with the page and settings
// controllers of the client; only the connection and the service's controllers are
// stand-ins (nothing here connects or calls the service).

#include "bench.h"
#include "fixtures.h"

#include "focuscontroller.h"
#include "importcontroller.h"
#include "languagemodel.h"
#include "pagecontroller.h"
#include "pageloader.h"
#include "serverslistlayout.h"
#include "serverslistmodel.h"
#include "serversmodel.h"
#include "settings.h"
#include "settingscontroller.h"
#include "tintedimageprovider.h"

#include <QFontDatabase>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQmlComponent>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickWindow>

#include <memory>

namespace {

// What the list calls of the connection and of the service's controllers.
constexpr char standInsQml[] = R"(
import QtQml
QtObject {
    property QtObject connection: QtObject {
        property bool isConnected: false
        signal connectionStateChanged
        function isConnectedToRow(row) { return false }
        function isConnectedToCard(cardId) { return false }
        function openConnection() {}
    }
    property QtObject health: QtObject {
        function startProbe(force) {}
    }
    property QtObject peers: QtObject {
        signal cardsReady(int count)
        signal cardsFailed(int httpStatus, string error, string subscriptionId)
        function refreshCards(subscriptionId, provision) {}
        function forgetSubscription(subscriptionId) {}
    }
    property QtObject apiConfigs: QtObject {
        signal reloadSubscriptionConfigsFinished(bool success)
        function reloadSubscriptionConfigs(silent, subscriptionId) {}
    }
    property QtObject apiSettings: QtObject {
        function getAccountInfo(reload) { return false }
    }
}
)";

// The list page's list, as the page places it in the client's window.
constexpr char listQml[] = R"(
import QtQuick
import "qrc:/ui/qml/Components"
Item {
    width: 380
    height: 680
    function showQuestionDrawer(headerText, descriptionText, yesText, noText, yesFunction, noFunction) {}
    ServersListView {
        objectName: "serversListView"
        anchors.fill: parent
    }
}
)";

constexpr int protocolsPerPool = 5;
// Its length has to equal protocolsPerPool, which is the modulus used to index it. Positions 2 and
// 3 are the WireGuard ones; serversListChoice relies on that.
const QStringList poolProtocols{"owg", "vless", "wireguard", "wireguard", "hysteria2"};

// n rows of two subscriptions as the service delivers them, five per location (two of them
// WireGuard), each with a WireGuard configuration of the size an import makes.
QJsonArray subscriptionRows(int n)
{
    static const QStringList countries{"DE", "FI", "NL", "EST", "SE", "GB", "FR", "PL"};
    // At most 200 configurations are made and then reused in turn, so row 200 gets the first
    // again. With n = 0 the array may be empty, but the loop with its modulo does not run.
    const QJsonArray configured = bench::wireGuardServers(std::min(n, 200));
    QJsonArray rows;
    for (int i = 0; i < n; ++i) {
        // Rows 0 to 4 are location 0, rows 5 to 9 location 1, and so on; 1000 rows make 200
        // locations.
        const int pool = i / protocolsPerPool;
        QJsonObject row = configured.at(i % configured.size()).toObject();
        // Every third location is Pro, beginning with 0: City 0 | Pro, City 1 | Premium, City 2 |
        // Premium, City 3 | Pro.
        const QString name = QStringLiteral("City %1 | %2").arg(pool).arg(pool % 3 ? "Premium" : "Pro");
        row.insert("config_version", 2);
        row.insert("name", name);
        row.insert("displayInfo", QJsonObject{{"pool", name}, {"countryCode", countries.at(pool % countries.size())}});
        // Even locations belong to sub-0 and odd ones to sub-1. Together with the name this makes
        // the group key that serversListRebuild folds, v1|sub-0|City 0 | Pro for location 0.
        row.insert("api_config",
                   QJsonObject{{"service_protocol", poolProtocols.at(i % protocolsPerPool)},
                               {"server_country_code", countries.at(pool % countries.size())},
                               {"connection_uuid", QStringLiteral("conn-%1").arg(i)},
                               {"env", pool % 3 ? "custompremium" : "pro"},
                               {"auth_data", QJsonObject{{"api_key", QStringLiteral("sub-%1").arg(pool % 2)}}}});
        rows.append(row);
    }
    return rows;
}

// What the program sets up before its first QML: style, fonts, the types the list imports.
void prepareQml()
{
    // The cases here each build a screen, but this is done once per process. The style has to be
    // set before QML that imports Qt Quick Controls is loaded, which is why the constructor calls
    // this first.
    static bool prepared = false;
    if (prepared)
        return;
    prepared = true;
    qmlRegisterUncreatableMetaObject(PageLoader::staticMetaObject, "PageEnum", 1, 0, "PageEnum",
                                     QStringLiteral("PageEnum is an enumeration"));
    registerServersListQmlTypes();
    QQuickStyle::setStyle(QStringLiteral("Basic"));
    for (const char *face : {"Regular", "Medium", "SemiBold", "Bold"})
        QFontDatabase::addApplicationFont(QStringLiteral(":/fonts/IBMPlexMono-%1.ttf").arg(QLatin1String(face)));
}

// The list view on a window over the store: the rows given are stored first.
struct ListOnScreen
{
    std::shared_ptr<Settings> settings = std::make_shared<Settings>();
    std::shared_ptr<ServersModel> servers;
    std::shared_ptr<LanguageModel> languages = std::make_shared<LanguageModel>(settings);
    QQmlEngine engine;
    QQuickWindow window;
    std::unique_ptr<QObject> standIns;
    std::unique_ptr<QQuickItem> root;
    QQuickItem *list = nullptr;
    int frames = 0;
    bench::StallMeter stalls;

    explicit ListOnScreen(const QJsonArray &rows)
    {
        prepareQml();
        if (!settings->setServersArray(rows))
            qFatal("bench: the rows were not stored");
        servers = std::make_shared<ServersModel>(settings);
        servers->resetModel();

        engine.addImportPath(QStringLiteral("qrc:/ui/qml/Modules/"));
        TintedImageProvider::install(&engine);
        QQmlContext *context = engine.rootContext();
        // Context properties are set before the list is created, so its bindings find each name at
        // their first evaluation. The context takes no ownership of what it is given.
        context->setContextProperty("ServersModel", servers.get());
        context->setContextProperty("FocusController", new FocusController(nullptr, &engine));
        context->setContextProperty("PageController", new PageController(servers, settings, &engine));
        context->setContextProperty("LanguageModel", languages.get());
        context->setContextProperty("SettingsController", new SettingsController(servers, nullptr, languages, nullptr,
                                                                                 nullptr, settings, &engine));
        QQmlComponent standInsComponent(&engine);
        standInsComponent.setData(standInsQml, QUrl(QStringLiteral("qrc:/bench/StandIns.qml")));
        standIns.reset(standInsComponent.create());
        if (!standIns)
            qFatal("bench: %s", qPrintable(standInsComponent.errorString()));
        const std::pair<const char *, const char *> names[] = {
            {"ConnectionController", "connection"},  {"HealthCheckController", "health"},
            {"PeersImportController", "peers"},      {"ApiConfigsController", "apiConfigs"},
            {"ApiSettingsController", "apiSettings"},
        };
        for (const auto &[name, property] : names)
            context->setContextProperty(QLatin1String(name), standIns->property(property).value<QObject *>());

        QQmlComponent listComponent(&engine);
        listComponent.setData(listQml, QUrl(QStringLiteral("qrc:/bench/ServersList.qml")));
        root.reset(qobject_cast<QQuickItem *>(listComponent.create()));
        if (!root)
            qFatal("bench: %s", qPrintable(listComponent.errorString()));
        list = root->findChild<QQuickItem *>(QStringLiteral("serversListView"));
        window.resize(380, 680);
        // Sets the visual parent alone: the item is still owned by root.
        root->setParentItem(window.contentItem());
        // With a threaded render loop this signal comes from the render thread. The window as
        // context object queues the call to the GUI thread, so frames is touched by one thread.
        // Connected before show(), so the first frame counts.
        QObject::connect(&window, &QQuickWindow::frameSwapped, &window, [this] { ++frames; });
        window.show();
        if (!bench::waitUntil([this] { return frames > 0 && settled(); }))
            qFatal("bench: the list did not show");
    }

    // A counter of the QML list. Waiting compares it with an earlier reading, so a rebuild that
    // ends quickly is not missed.
    int rebuilds() const { return list->property("rebuilds").toInt(); }

    // The list shows what the store says (its lines are not being computed).
    bool settled() const
    {
        // A list without a model counts as settled, since there is nothing that could be building.
        auto *model = list->property("listModel").value<QObject *>();
        return !model || !model->property("building").toBool();
    }

    // Until the list has rebuilt since `before` and the window has drawn it.
    void waitForRebuild(int before)
    {
        // The earlier count has to be read ahead of the action that causes the rebuild; read after
        // it, a quick rebuild could already be in the number and the wait would fail.
        if (!bench::waitUntil([&] { return rebuilds() > before && settled(); }))
            qFatal("bench: the list did not rebuild");
        // Read after the rebuild, so frames counted until then do not end the wait. update() asks
        // for a frame even when the scene sees no change.
        const int drawn = frames;
        window.update();
        if (!bench::waitUntil([&] { return frames > drawn; }))
            qFatal("bench: the window did not draw");
    }

    int shownRows() const
    {
        // Lines come from the list's ServersListModel when there is one, otherwise from its items
        // property.
        auto *model = list->property("listModel").value<ServersListModel *>();
        return model ? int(model->count()) : list->property("items").toList().size();
    }
};

QString stallNote(const bench::StallMeter &stalls)
{
    return QStringLiteral("longest GUI-thread stall %1 ms").arg(stalls.longestGapMs(), 0, 'f', 1);
}

} // namespace

VELMORIN_BENCH_CASE(serversListRebuild,
                    "the list view on screen over the store folds a location open and shut: its lines computed, "
                    "announced and drawn",
                    "the C++ grouping, order and shown rows of the same rows", {1000, 3000, 10000})
{
    auto screen = std::make_shared<ListOnScreen>(subscriptionRows(size));
    QList<ServersModel::DisplayRecord> records;
    // The records are made from the same rows the list on screen is given, ahead of the timing:
    // the floor then measures the layout and not the reading of JSON.
    const QJsonArray rows = screen->servers->rowsSnapshot();
    const ServersModel::DisplayContext context = screen->servers->displayContext();
    for (qsizetype i = 0; i < rows.size(); ++i)
        records.append(ServersModel::displayRecordOf(rows.at(i).toObject(), int(i), context));
    auto floorRecords = std::make_shared<QList<ServersModel::DisplayRecord>>(std::move(records));
    auto floorLines = std::make_shared<qsizetype>(0);
    auto round = std::make_shared<int>(0);
    return bench::Run{
        [screen, round] {
            // One of the first locations on screen, as the user taps its header.
            const QString key = QStringLiteral("v1|sub-%1|City %1 | Pro").arg(0);
            const int before = screen->rebuilds();
            screen->stalls.start();
            // arg fills both %1 marks with 0, which gives v1|sub-0|City 0 | Pro, the group of the
            // first five rows. The function is called by name because it belongs to the QML list.
            QMetaObject::invokeMethod(screen->list, "toggleGroup", Q_ARG(QVariant, key));
            screen->waitForRebuild(before);
            screen->stalls.stop();
            ++*round;
        },
        [floorRecords, floorLines, round, screen] {
            ServersListLayout::Options options;
            options.knownSubscriptions = screen->servers->availableSubscriptions();
            // round counts the folds: after the first it is 1 and the location is open, so the
            // floor expands it too; after the second it is 2 and the location is shut again.
            if (*round % 2)
                options.expandedGroups.insert(QStringLiteral("v1|sub-0|City 0 | Pro"));
            *floorLines = ServersListLayout::items(*floorRecords, options).size();
        },
        [screen, floorLines] {
            return QStringLiteral("%1 lines; %2").arg(*floorLines).arg(stallNote(screen->stalls));
        },
    };
}

VELMORIN_BENCH_CASE(serversListChoice,
                    "choosing another server with the list on screen: the store keeps the choice, the list shows it",
                    "the C++ grouping, order and shown rows of the same rows", {1000, 10000})
{
    auto screen = std::make_shared<ListOnScreen>(subscriptionRows(size));
    QList<ServersModel::DisplayRecord> records;
    const QJsonArray rows = screen->servers->rowsSnapshot();
    const ServersModel::DisplayContext context = screen->servers->displayContext();
    for (qsizetype i = 0; i < rows.size(); ++i)
        records.append(ServersModel::displayRecordOf(rows.at(i).toObject(), int(i), context));
    auto floorRecords = std::make_shared<QList<ServersModel::DisplayRecord>>(std::move(records));
    // The second WireGuard row of a location on screen and the first in turn: the one
    // chosen is the one its location shows.
    constexpr int firstWireGuard = 2 * protocolsPerPool + 2;
    // Gives 13 when 12 is chosen and 12 otherwise, so the answer differs from the current choice
    // and the store has something to change. Index 12 is 2 * 5 + 2: the third location's first
    // WireGuard row.
    const auto chosen = [screen] {
        return screen->servers->getDefaultServerIndex() == firstWireGuard ? firstWireGuard + 1 : firstWireGuard;
    };
    return bench::Run{
        [screen, chosen] {
            const int before = screen->rebuilds();
            screen->stalls.start();
            screen->servers->setDefaultServerIndex(chosen());
            screen->waitForRebuild(before);
            screen->stalls.stop();
        },
        [floorRecords, screen, chosen] {
            ServersListLayout::Options options;
            options.knownSubscriptions = screen->servers->availableSubscriptions();
            // The floor picks an index by the same rule but leaves the store as it is, so it does
            // not disturb the alternation.
            options.selectedIndex = chosen();
            ServersListLayout::items(*floorRecords, options);
        },
        [screen] { return stallNote(screen->stalls); },
    };
}

VELMORIN_BENCH_CASE(subscriptionConfirm,
                    "confirming a subscription of n share links with the list on screen, until the list shows them",
                    "parsing the stored list's text (n entries)", {1000, 10000})
{
    auto screen = std::make_shared<ListOnScreen>(QJsonArray());
    auto importer = std::make_shared<ImportController>(screen->servers, nullptr, screen->settings);
    // Counts announcements, so that the preparation can wait for a new one instead of taking an
    // earlier one for it.
    auto announced = std::make_shared<int>(0);
    QObject::connect(importer.get(), &ImportController::subscriptionConfigsReady, importer.get(),
                     [announced](int) { ++*announced; });
    const QByteArray body = bench::subscriptionBody(bench::shareLinks(size));
    // Empty until the last function below has filled it, and that takes an import; with empty text
    // the floor would count 0 entries and stop the run.
    auto storedText = std::make_shared<QByteArray>();
    return bench::Run{
        [screen, importer, size] {
            const int before = screen->rebuilds();
            screen->stalls.start();
            importer->importSubscriptionConfigs();
            // Two waits: first until the store has all rows, then until the list has been rebuilt
            // and drawn.
            if (!bench::waitUntil([&] { return screen->servers->rowCount() == size; }))
                qFatal("bench: the subscription was not stored");
            screen->waitForRebuild(before);
            screen->stalls.stop();
            // A lower bound: fewer lines than rows means that some are not shown, while extra
            // lines are allowed.
            if (screen->shownRows() < size)
                qFatal("bench: the list shows %d lines of %d rows", screen->shownRows(), size);
        },
        [storedText, size] {
            if (QJsonDocument::fromJson(*storedText).array().size() != size)
                qFatal("bench: the floor did not parse");
        },
        [screen] { return stallNote(screen->stalls); },
        [screen, importer, announced, body] {
            // Untimed: an empty list again, and the subscription read and waiting.
            screen->servers->removeAllServers();
            // The emptied list is written here, so that this write does not fall into the timed
            // import.
            screen->settings->flushServers();
            const int before = *announced;
            importer->takeSubscriptionBodyForTesting(body);
            // Waiting for the list to settle as well keeps a rebuild still under way after the
            // emptying from running into the timed part.
            if (!bench::waitUntil([&] { return *announced > before && screen->settled(); }))
                qFatal("bench: the subscription was not read");
        },
        [screen, storedText] {
            // The text is that of the rows just imported, so the floor parses n entries. The flush
            // comes first and, like the serialising, is kept out of the timed functions.
            screen->settings->flushServers();
            *storedText = QJsonDocument(screen->servers->rowsSnapshot()).toJson(QJsonDocument::Indented);
        },
    };
}
