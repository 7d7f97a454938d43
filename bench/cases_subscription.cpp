// Subscription import: a body of share links turned into entries waiting for confirmation.

#include "bench.h"
#include "fixtures.h"

#include "importcontroller.h"
#include "serversmodel.h"
#include "settings.h"

#include <QJsonObject>
#include <QUrl>

#include <memory>

namespace {

// A controller over a stored list, and a way to hand it a body as a finished fetch does
// and wait, on this thread's event loop, until the entries are announced.
struct Importer
{
    // The members are built in this order, and the later ones take the earlier ones: the model
    // needs the settings, and the controller needs both.
    std::shared_ptr<Settings> settings = std::make_shared<Settings>();
    std::shared_ptr<ServersModel> model = std::make_shared<ServersModel>(settings);
    ImportController controller{model, nullptr, settings};
    bench::StallMeter stalls;
    int announced = 0;
    int lastCount = 0;

    explicit Importer(const QJsonArray &stored)
    {
        if (!settings->setServersArray(stored))
            qFatal("bench: the stored servers were not written");
        // The model was constructed before the constructor body stored the servers, so it has to
        // be reset after the write, and before the first import.
        model->resetModel();
        // The lambda captures this, so an Importer has to stay at its address. The cases below
        // keep it behind a shared_ptr.
        QObject::connect(&controller, &ImportController::subscriptionConfigsReady, [this](int count) {
            lastCount = count;
            ++announced;
        });
    }

    void import(const QByteArray &body)
    {
        // Comparing with an earlier count, not testing a flag, lets import() run again and again,
        // and it also works if the signal comes before takeSubscriptionBodyForTesting() returns.
        const int before = announced;
        stalls.start();
        controller.takeSubscriptionBodyForTesting(body);
        if (!bench::waitUntil([&] { return announced > before; }))
            qFatal("bench: the subscription was not announced");
        stalls.stop();
    }
};

// The bare work: decode, split, one URL parse per link.
void floorParse(const QByteArray &body)
{
    const QList<QByteArray> lines = QByteArray::fromBase64(body).split('\n');
    // Each valid URL adds 1, so the parse results are used and a body that decodes to nothing
    // usable ends the run.
    int valid = 0;
    for (const QByteArray &line : lines)
        valid += QUrl(QString::fromUtf8(line), QUrl::TolerantMode).isValid();
    if (valid == 0)
        qFatal("bench: no link parsed");
}

QJsonArray namedServers(int n)
{
    QJsonArray servers;
    for (int i = 1; i <= n; ++i)
        servers.append(QJsonObject{{"description", QStringLiteral("Server %1").arg(i)},
                                   {"hostName", QStringLiteral("198.51.100.%1").arg(i % 250)}});
    return servers;
}

} // namespace

VELMORIN_BENCH_CASE(subscriptionParse, "a Base64 body of share links to announced pending entries (GUI thread waits)",
                    "Base64 decode, line split, one QUrl parse per link", {1000, 10000})
{
    // The closures share one importer by pointer, which also keeps it alive as long as they are.
    // The body is made here, outside them, so making the links is no part of either run.
    auto importer = std::make_shared<Importer>(QJsonArray());
    const QByteArray body = bench::subscriptionBody(bench::shareLinks(size));
    return bench::Run{
        [importer, body] { importer->import(body); },
        [body] { floorParse(body); },
        [importer, size] {
            // One entry per link is expected, so a link that was dropped shows up here as a
            // smaller count.
            if (importer->lastCount != size)
                qFatal("bench: %d of %d links announced", importer->lastCount, size);
            return QStringLiteral("longest GUI-thread stall %1 ms").arg(importer->stalls.longestGapMs(), 0, 'f', 1);
        },
    };
}

VELMORIN_BENCH_CASE(unnamedLinks, "links without names against as many stored servers (named \"Server N\")",
                    "the same links with names against the same servers", {1000})
{
    // At size 1000 the names "Server 1" to "Server 1000" are already taken when the unnamed links
    // arrive.
    auto importer = std::make_shared<Importer>(namedServers(size));
    const QByteArray unnamed = bench::subscriptionBody(bench::shareLinks(size, bench::LinkNames::Unnamed));
    // These are made as unnamed links and then given a fragment, because LinkNames::Named would
    // mix in other protocols and the two runs would differ in more than the names.
    QStringList links = bench::shareLinks(size, bench::LinkNames::Unnamed);
    for (int i = 0; i < links.size(); ++i)
        links[i] += QStringLiteral("#Frankfurt-%1").arg(i);
    const QByteArray named = bench::subscriptionBody(links);
    return bench::Run{
        [importer, unnamed] { importer->import(unnamed); },
        [importer, named] { importer->import(named); },
    };
}
