#include "bench.h"

#include "settingskeyring.h"
#include "testsupport.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QEventLoop>
#include <QRegularExpression>

#include <algorithm>
#include <cstdio>

#include <malloc.h>

namespace bench {

namespace {

QList<Case> &registry()
{
    static QList<Case> all;
    return all;
}

double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    const qsizetype n = values.size();
    return n % 2 ? values.at(n / 2) : (values.at(n / 2 - 1) + values.at(n / 2)) / 2;
}

double timedMs(const std::function<void()> &work)
{
    QElapsedTimer timer;
    timer.start();
    work();
    return timer.nsecsElapsed() / 1e6;
}

struct Figures
{
    double projectMs = 0;
    double floorMs = 0;
    int rounds = 0;
};

double timedMs(const std::function<void()> &before, const std::function<void()> &work,
               const std::function<void()> &after)
{
    if (before)
        before();
    const double ms = timedMs(work);
    if (after)
        after();
    return ms;
}

// Project and floor alternate, so that a machine busy with something else weighs on both.
Figures measure(const Run &run, int minRounds, int maxRounds, double budgetMs)
{
    const auto project = [&run] { return timedMs(run.beforeProject, run.project, run.afterProject); };
    const auto floor = [&run] { return timedMs(run.beforeFloor, run.floor, run.afterFloor); };
    project();
    floor();
    QList<double> projectMs;
    QList<double> floorMs;
    double spent = 0;
    while (projectMs.size() < maxRounds && (projectMs.size() < minRounds || spent < budgetMs)) {
        projectMs.append(project());
        floorMs.append(floor());
        spent += projectMs.last() + floorMs.last();
    }
    return {median(projectMs), median(floorMs), int(projectMs.size())};
}

QString figure(double ms)
{
    return ms >= 100 ? QString::number(ms, 'f', 0) : ms >= 1 ? QString::number(ms, 'f', 2) : QString::number(ms, 'f', 4);
}

void print(const QString &line)
{
    std::fputs(qPrintable(line + u'\n'), stdout);
    std::fflush(stdout);
}

} // namespace

bool addCase(Case c)
{
    registry().append(std::move(c));
    return true;
}

const QList<Case> &cases()
{
    return registry();
}

StallMeter::StallMeter()
{
    m_timer.setTimerType(Qt::PreciseTimer);
    m_timer.setInterval(1);
    QObject::connect(&m_timer, &QTimer::timeout, [this] { tick(); });
}

void StallMeter::start()
{
    m_clock.start();
    m_lastNs = 0;
    m_timer.start();
}

void StallMeter::stop()
{
    tick();
    m_timer.stop();
}

void StallMeter::tick()
{
    const qint64 now = m_clock.nsecsElapsed();
    m_longestNs = std::max(m_longestNs, now - m_lastNs);
    m_lastNs = now;
}

bool waitUntil(const std::function<bool()> &done, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    return true;
}

} // namespace bench

int main(int argc, char **argv)
{
    // Memory freed in a round stays with the process, as it does in a client that has run
    // for a while: rounds then time the work, not the page faults of memory got anew from
    // the system (zlib's state, a settings file's buffers).
    mallopt(M_TRIM_THRESHOLD, 512 * 1024 * 1024);
    mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);

    // Settings, keyring entries and files of the cases live in a home of their own and
    // under a keyring service of their own, both removed at the end: the account's real
    // settings are never read or changed.
    testsupport::TemporaryHome home;
    // The figures only: what the client logs on the way (debug and info lines) would
    // scatter them.
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &, const QString &message) {
        if (type != QtDebugMsg && type != QtInfoMsg)
            std::fputs(qPrintable(message + u'\n'), stderr);
    });
    // Some cases put the client's QML on a window: one of the offscreen platform unless
    // the caller chose a display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (!home.isValid()) {
        std::fputs("bench: no temporary home\n", stderr);
        return 1;
    }
    testsupport::useOwnSettingsKeyring(QStringLiteral("bench"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Times parts of the client against their floor."));
    parser.addHelpOption();
    const QCommandLineOption filter({"f", "filter"}, "Only the cases whose name matches.", "regex");
    const QCommandLineOption sizes({"s", "sizes"}, "Only these sizes (comma-separated).", "list");
    const QCommandLineOption rounds({"r", "rounds"}, "At least this many rounds per size (5).", "n", "5");
    const QCommandLineOption budget({"t", "time"}, "Keep adding rounds while under this time (ms, 1500).", "ms",
                                    "1500");
    const QCommandLineOption list({"l", "list"}, "List the cases and what each measures.");
    parser.addOptions({filter, sizes, rounds, budget, list});
    parser.process(app);

    const QRegularExpression only(parser.value(filter));
    QList<int> onlySizes;
    for (const QString &size : parser.value(sizes).split(u',', Qt::SkipEmptyParts))
        onlySizes.append(size.toInt());
    const int minRounds = std::max(1, parser.value(rounds).toInt());
    const double budgetMs = parser.value(budget).toDouble();

    if (parser.isSet(list)) {
        for (const bench::Case &c : bench::cases())
            bench::print(QStringLiteral("%1\n    project: %2\n    floor:   %3").arg(c.name, c.what, c.floorWhat));
        return 0;
    }

    bench::print(QStringLiteral("%1 %2 %3 %4 %5 %6 %7")
                     .arg(QStringLiteral("case"), -28)
                     .arg(QStringLiteral("size"), 7)
                     .arg(QStringLiteral("project ms"), 11)
                     .arg(QStringLiteral("floor ms"), 10)
                     .arg(QStringLiteral("ratio"), 7)
                     .arg(QStringLiteral("rounds"), 6)
                     .arg(QStringLiteral("notes")));
    for (const bench::Case &c : bench::cases()) {
        if (!only.match(QString::fromLatin1(c.name)).hasMatch())
            continue;
        for (const int size : c.sizes) {
            if (!onlySizes.isEmpty() && !onlySizes.contains(size))
                continue;
            const bench::Run run = c.prepare(size);
            if (!run.skipped.isEmpty()) {
                bench::print(QStringLiteral("%1 %2 skipped: %3").arg(QString::fromLatin1(c.name), -28).arg(size, 7).arg(run.skipped));
                continue;
            }
            const auto [projectMs, floorMs, done] = bench::measure(run, minRounds, 200, budgetMs);
            const QString extra = run.extra ? run.extra() : QString();
            bench::print(QStringLiteral("%1 %2 %3 %4 %5 %6 %7")
                             .arg(QString::fromLatin1(c.name), -28)
                             .arg(size, 7)
                             .arg(bench::figure(projectMs), 11)
                             .arg(bench::figure(floorMs), 10)
                             .arg(QString::number(projectMs / floorMs, 'f', 2), 7)
                             .arg(done, 6)
                             .arg(extra));
        }
    }
    testsupport::removeSettingsKeyringEntries();
    return 0;
}
