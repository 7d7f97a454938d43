// How fast an Xray tunnel carries a bulk download: plain curl through the device that
// tun2socks serves (its TCP on lwIP, then the core's SOCKS inbound, VLESS to the server and
// out to an HTTP server), against the same download through the core's SOCKS port directly
// with curl's own SOCKS client: the floor is the core and its hop without tun2socks. Sizes
// are MiB. Root only: three network namespaces of the benchmark's own (xrayhops.h).

#include "bench.h"

#include "testsupport.h"
#include "xrayhops.h"

#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <memory>

namespace {

class ThroughputRig
{
public:
    static ThroughputRig *get(QString *skipped)
    {
        static std::unique_ptr<ThroughputRig> rig;
        static QString failure;
        if (!rig && failure.isEmpty()) {
            rig.reset(new ThroughputRig);
            qAddPostRoutine([] { rig.reset(); });
            failure = rig->setUp();
            if (!failure.isEmpty())
                rig.reset();
        }
        *skipped = failure;
        return rig.get();
    }

    // A file of that many MiB on the outside's HTTP server; its URL path.
    QString file(int mebibytes)
    {
        const QString name = QStringLiteral("bulk-%1").arg(mebibytes);
        const QString path = m_files.filePath(name);
        if (!QFile::exists(path))
            testsupport::runTool(QStringLiteral("bash"),
                                 {"-c", QStringLiteral("head -c %1M /dev/urandom > '%2'").arg(mebibytes).arg(path)}, {},
                                 120000);
        return QStringLiteral("/") + name;
    }

    // Downloads the path, through the tunnel or through the SOCKS port; false when it failed.
    bool download(const QString &path, bool throughSocks)
    {
        QStringList arguments{"-s", "-f", "-o", "/dev/null", "-m", "120"};
        if (throughSocks)
            arguments << "--socks5" << QStringLiteral("127.0.0.1:%1").arg(testsupport::XrayHops::socksPort);
        arguments << QStringLiteral("http://%1%2").arg(testsupport::XrayHops::outsideV4().toString(), path);
        return m_hops->client().execute(testsupport::findTool(QStringLiteral("curl")), arguments, nullptr, nullptr,
                                        180000)
               == 0;
    }

private:
    ThroughputRig() = default;

    QString setUp()
    {
        if (!testsupport::isRoot())
            return QStringLiteral("needs root (network namespaces)");
        for (const char *tool : {"v2ray", "python3", "socat", "nft", "curl", "bash"})
            if (testsupport::findTool(QString::fromLatin1(tool)).isEmpty())
                return QStringLiteral("tool not found: %1").arg(QLatin1String(tool));
        if (!m_files.isValid())
            return QStringLiteral("no temporary folder");
        m_hops = std::make_unique<testsupport::XrayHops>(QStringLiteral(VELMORIN_TUN2SOCKS), m_files.path());
        if (m_hops->isValid())
            m_hops->startTun2socks();
        return m_hops->isValid() ? QString() : m_hops->errorString();
    }

    QTemporaryDir m_files;
    std::unique_ptr<testsupport::XrayHops> m_hops;
};

} // namespace

VELMORIN_BENCH_CASE(xrayThroughput, "a download of that many MiB by plain curl through the Xray tunnel (tun2socks, the core)",
                    "the same download through the core's SOCKS port directly", {20, 200})
{
    QString skipped;
    ThroughputRig *rig = ThroughputRig::get(&skipped);
    if (!rig) {
        bench::Run run;
        run.skipped = skipped;
        return run;
    }
    const QString path = rig->file(size);
    auto failed = std::make_shared<bool>(false);
    auto lastTunnelMs = std::make_shared<qint64>(0);
    auto lastSocksMs = std::make_shared<qint64>(0);
    return bench::Run{
        [rig, path, failed, lastTunnelMs] {
            QElapsedTimer clock;
            clock.start();
            if (!rig->download(path, false))
                *failed = true;
            *lastTunnelMs = clock.elapsed();
        },
        [rig, path, failed, lastSocksMs] {
            QElapsedTimer clock;
            clock.start();
            if (!rig->download(path, true))
                *failed = true;
            *lastSocksMs = clock.elapsed();
        },
        [failed, lastTunnelMs, lastSocksMs, size] {
            const auto rate = [size](qint64 ms) { return ms > 0 ? QString::number(size * 1000.0 / ms, 'f', 0) : "-"; };
            return QStringLiteral("%1last round: %2 MiB/s through the tunnel, %3 MiB/s through the SOCKS port")
                .arg(*failed ? QStringLiteral("A DOWNLOAD FAILED; ") : QString(), rate(*lastTunnelMs), rate(*lastSocksMs));
        },
    };
}
