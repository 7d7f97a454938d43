// The firewall's nftables update: one commit of the filter engine that puts a set of filters in
// place of the earlier one, as each step of a connection's kill switch does, written into the
// table of a network namespace of the benchmark's own.

#include "bench.h"

#include "firewall/filterengine.h"
#include "firewall/nftables_linux.h"
#include "netns.h"
#include "testsupport.h"

#include <QElapsedTimer>
#include <QFile>

#include <nftables/libnftables.h>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

namespace {

// A thread inside a network namespace that runs what it is given, one task at a time, and
// answers when it is done: the engine writes into the namespace of the thread that commits.
class NamespaceThread
{
public:
    // Returns once the new thread has tried to enter the namespace, so entered() has its final
    // value from then on. A failure is not thrown: it leaves m_entered false, and the thread still
    // runs its loop.
    explicit NamespaceThread(const QString &name)
    {
        const int fd = ::open(QFile::encodeName("/run/netns/" + name).constData(), O_RDONLY | O_CLOEXEC);
        m_thread = std::thread([this, fd] {
            // setns moves just the calling thread, which is why it is called here and not by the
            // constructor's caller: the rest of the process keeps the network it started with. The
            // descriptor is not needed once the thread is inside.
            const bool entered = fd >= 0 && ::setns(fd, CLONE_NEWNET) == 0;
            if (fd >= 0)
                ::close(fd);
            std::unique_lock lock(m_mutex);
            m_entered = entered;
            m_ready = true;
            m_changed.notify_all();
            while (true) {
                m_changed.wait(lock, [this] { return m_task || m_stopping; });
                if (m_stopping)
                    return;
                std::function<void()> task = std::move(m_task);
                // A moved-from std::function may hold anything, so it is emptied by hand;
                // otherwise the next wait could pass at once and run a stale task.
                m_task = nullptr;
                lock.unlock();
                // Outside the namespace the task is dropped but still reported as done: the caller
                // does not hang, and the task cannot write a ruleset into the network the process
                // itself runs in.
                if (m_entered)
                    task();
                lock.lock();
                m_done = true;
                m_changed.notify_all();
            }
        });
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return m_ready; });
    }
    ~NamespaceThread()
    {
        {
            // Set under the lock, so the change cannot fall between the thread's check of its
            // predicate and its going to sleep. The lock is given up before the join, because the
            // thread needs it to wake.
            const std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_changed.notify_all();
        m_thread.join();
    }
    bool entered() const { return m_entered; }
    // Blocks until the task is done with, so a task may capture the caller's locals by reference.
    // There is one slot and one m_done flag, hence one caller at a time, and a task must not call
    // run() itself: it would wait for the thread it occupies.
    void run(std::function<void()> task)
    {
        std::unique_lock lock(m_mutex);
        m_task = std::move(task);
        // Cleared under the same lock that hands over the task; a true left by the previous task
        // would end the wait below before this one had run.
        m_done = false;
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return m_done; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::function<void()> m_task;
    bool m_ready = false;
    bool m_entered = false;
    bool m_done = false;
    bool m_stopping = false;
    std::thread m_thread;
};

fwpm::FilterCondition condition(fwpm::ConditionField field, const fwpm::ConditionValue &value,
                                fwpm::MatchType match = fwpm::MatchType::Equal)
{
    return {field, match, value};
}

// n filters of the kinds a kill switch has: blocks of whole ranges, permits of one address
// and port, permits of an interface, on both directions and families.
QList<fwpm::Filter> killSwitchLikeFilters(int n, const QUuid &subLayer)
{
    using namespace fwpm;
    QList<Filter> filters;
    const Layer layers[] = {Layer::AleAuthConnectV4, Layer::AleAuthRecvAcceptV4, Layer::AleAuthConnectV6,
                            Layer::AleAuthRecvAcceptV6};
    for (int i = 0; i < n; ++i) {
        Filter filter;
        filter.name = QStringLiteral("bench %1").arg(i);
        filter.subLayerKey = subLayer;
        // Layers repeat every 4 filters and kinds every 3, so all 12 pairings occur before one
        // returns: 36 filters hold each pairing three times. Filter 4 is a UDP permit on the IPv4
        // connect layer, filter 10 the same kind on the IPv6 one.
        filter.layerKey = layers[i % 4];
        const bool ipv6 = filter.layerKey == Layer::AleAuthConnectV6 || filter.layerKey == Layer::AleAuthRecvAcceptV6;
        switch (i % 3) {
        case 0: {
            filter.action = ActionType::Block;
            filter.weight = 0;
            const Value low = Value::address(QHostAddress(ipv6 ? QStringLiteral("::") : QStringLiteral("0.0.0.0")));
            const Value high = Value::address(QHostAddress(
                ipv6 ? QStringLiteral("ffff:ffff:ffff:ffff:ffff:ffff:ffff:ffff") : QStringLiteral("255.255.255.255")));
            filter.filterConditions = {condition(ConditionField::IpRemoteAddress, ConditionValue::range(low, high),
                                                 MatchType::Range)};
            break;
        }
        case 1:
            filter.action = ActionType::Permit;
            filter.flags = filterFlagClearActionRight;
            filter.weight = 13;
            filter.filterConditions = {
                condition(ConditionField::IpProtocol, ConditionValue::of(Value::uint8(ipProtocolUdp))),
                condition(ConditionField::IpRemotePort, ConditionValue::of(Value::uint16(53))),
                condition(ConditionField::IpRemoteAddress,
                          ConditionValue::of(Value::address(QHostAddress(
                              ipv6 ? QStringLiteral("2001:db8::%1").arg(i) : QStringLiteral("192.0.2.%1").arg(i % 250))))),
                condition(ConditionField::InterfaceIndex, ConditionValue::of(Value::uint32(1)))};
            break;
        default:
            filter.action = ActionType::Permit;
            filter.weight = 7;
            filter.filterConditions = {condition(ConditionField::InterfaceIndex, ConditionValue::of(Value::uint32(1)))};
            break;
        }
        filters << filter;
    }
    return filters;
}

// Member order matters: the thread is started from the name of ns, so ns comes first, and on
// destruction the thread is joined before the namespace object goes.
struct FirewallRig
{
    explicit FirewallRig(int size) : thread(ns.name())
    {
        filters = killSwitchLikeFilters(size, subLayer);
        // Skipped as a whole when the namespace was not entered; session then stays 0 and
        // floorContext null, and the destructor's task is skipped the same way.
        thread.run([this] {
            fwpm::engineOpen(fwpm::Session{fwpm::sessionFlagDynamic}, &session);
            fwpm::subLayerAdd(session, {subLayer, QStringLiteral("bench"), QString(), 0, 0xffff});
            commit();
            // The floor's text is rendered once, from the filters the engine reports after the
            // first commit, so running it costs no rendering.
            QList<fwpm::Filter> active;
            fwpm::filterEnum(session, &active);
            script = fwpm::nftables::rulesetScript({active});
            floorContext = nft_ctx_new(NFT_CTX_DEFAULT);
            nft_ctx_buffer_output(floorContext);
            nft_ctx_buffer_error(floorContext);
        });
    }
    ~FirewallRig()
    {
        thread.run([this] {
            nft_ctx_free(floorContext);
            fwpm::engineClose(session);
            fwpm::nftables::releaseContexts();
        });
    }

    // The project's update: the earlier set out, the new one in, one commit.
    void commit()
    {
        if (fwpm::transactionBegin(session, 0) != 0)
            qFatal("bench: no transaction");
        // ids holds what the last commit added. With n = 36 the first call, made by the
        // constructor, deletes none and adds 36; the later ones delete 36, add 36 and keep the new
        // ids for the next time.
        for (const quint64 id : std::as_const(ids))
            fwpm::filterDeleteById(session, id);
        ids.clear();
        for (const fwpm::Filter &filter : std::as_const(filters)) {
            quint64 id = 0;
            if (fwpm::filterAdd(session, filter, &id) != 0)
                qFatal("bench: a filter was refused");
            ids << id;
        }
        if (fwpm::transactionCommit(session) != 0)
            qFatal("bench: the commit failed");
    }

    testsupport::NetworkNamespace ns;
    NamespaceThread thread;
    const QUuid subLayer = QUuid::createUuid();
    QList<fwpm::Filter> filters;
    fwpm::EngineHandle session = 0;
    QList<quint64> ids;
    QByteArray script;
    nft_ctx *floorContext = nullptr;
};

} // namespace

VELMORIN_BENCH_CASE(nftablesUpdate,
                    "a filter-engine commit putting n new filters in place of n (the table rewritten in one "
                    "transaction through the context the namespace keeps open)",
                    "the same ruleset text run by libnftables on an open context: the kernel's transaction alone",
                    {36, 150})
{
    if (!testsupport::isRoot() || testsupport::findTool(QStringLiteral("ip")).isEmpty()) {
        bench::Run run;
        run.skipped = QStringLiteral("needs root (a network namespace)");
        return run;
    }
    auto rig = std::make_shared<FirewallRig>(size);
    if (!rig->ns.isValid() || !rig->thread.entered()) {
        bench::Run run;
        run.skipped = QStringLiteral("no network namespace: ") + rig->ns.errorString();
        return run;
    }
    // Both timed functions go through the thread's hand-over, so its cost is in both figures. Each
    // closure shares the rig, which lives until the last of them is gone.
    return bench::Run{
        [rig] { rig->thread.run([rig] { rig->commit(); }); },
        [rig] {
            rig->thread.run([rig] {
                if (nft_run_cmd_from_buffer(rig->floorContext, rig->script.constData()) != 0)
                    qFatal("bench: nft refused the script");
                nft_ctx_get_error_buffer(rig->floorContext);
                nft_ctx_get_output_buffer(rig->floorContext);
            });
        },
        // What an update took when each made a context of its own and freed it after.
        [rig] {
            QList<double> times;
            rig->thread.run([rig, &times] {
                for (int round = 0; round < 5; ++round) {
                    // The clock starts before the context is made and is read after it is freed,
                    // so both count. Nanoseconds over 1e6 are milliseconds: 2500000 becomes 2.5.
                    QElapsedTimer clock;
                    clock.start();
                    nft_ctx *context = nft_ctx_new(NFT_CTX_DEFAULT);
                    nft_ctx_buffer_output(context);
                    nft_ctx_buffer_error(context);
                    nft_run_cmd_from_buffer(context, rig->script.constData());
                    nft_ctx_free(context);
                    times << clock.nsecsElapsed() / 1e6;
                }
            });
            std::sort(times.begin(), times.end());
            // The median: of five sorted times, index 5 / 2 = 2 is the third, which one slow round
            // does not move.
            return QStringLiteral("a context made and freed per update: %1 ms").arg(times.at(times.size() / 2), 0, 'f', 1);
        },
    };
}
