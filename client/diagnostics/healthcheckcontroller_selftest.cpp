// The probe self-test: a real answer must come only to the server's own key on its own
// port, never to a random key or on a closed port.

#include "healthcheckcontroller.h"

#include "handshakeprobe.h"
#include "obfuscationparams.h"
#include "serversmodel.h"
#include "wgrowconfig.h"

#include <QDebug>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QThreadPool>

#include <algorithm>

namespace {

constexpr int maxSelfTestTargets = 12;
// An address that never answers takes five probes of 4 seconds, about 20 seconds, since they run
// one after another.
constexpr int selfTestProbeTimeoutMs = 4000;
constexpr int realProbesPerAddress = 3;
// Nothing listens there, so any answer is not the server's.
constexpr quint16 closedPort = 1;

QString randomKey()
{
    // Each byte is the top eight bits of a 32-bit draw. The 32 bytes give a well-formed Base64
    // key, so the probe is really sent and not turned down for the key's format.
    QByteArray bytes;
    for (int i = 0; i < 32; ++i)
        bytes.append(char(QRandomGenerator::global()->generate() >> 24));
    return QString::fromLatin1(bytes.toBase64());
}

} // namespace

void HealthCheckController::runProbeSelfTest()
{
    QList<SelfTestTarget> targets;
    const int count = serversModel ? serversModel->getServersCount() : 0;
    // The limit counts accepted targets, not rows, so rows without a usable configuration do not
    // use it up.
    for (int i = 0; i < count && targets.size() < maxSelfTestTargets; ++i) {
        const std::optional<WgRowConfig> row = wgRowConfig(*serversModel, i);
        if (!row || row->privateKey.isEmpty() || row->publicKey.isEmpty())
            continue;
        const QJsonObject params = obfuscationParamsFromConfig(row->lastConfig, row->configText);
        // The model is read here, on the calling thread; the pool task gets copies and never
        // touches it.
        targets.append(SelfTestTarget{row->host, row->port, row->privateKey, row->publicKey, row->presharedKey,
                                      QString::fromUtf8(QJsonDocument(params).toJson(QJsonDocument::Compact)),
                                      wgNodeAddresses(row->serverConfig, row->host)});
    }
    if (targets.isEmpty()) {
        qWarning() << "[SELFTEST] no owg server with keys configured";
        return;
    }
    // A single pool task works through the whole list. It calls a static function with its own
    // copy, so it does not depend on the controller staying alive.
    QThreadPool::globalInstance()->start([targets] { runSelfTestProbes(targets); });
}

void HealthCheckController::runSelfTestProbes(const QList<SelfTestTarget> &targets)
{
    for (const SelfTestTarget &target : targets) {
        const QJsonObject params = QJsonDocument::fromJson(target.obfuscationJson.toUtf8()).object();
        // One random key serves all addresses of a target.
        const QString badKey = randomKey();
        for (const QString &address : target.addresses) {
            QList<int> samples;
            for (int i = 0; i < realProbesPerAddress; ++i)
                samples.append(probeWgHandshake(address, target.port, target.privateKey, target.publicKey,
                                                target.presharedKey, params, selfTestProbeTimeoutMs));
            // A handshake is bound to the server's public key, so a server with another key cannot
            // answer it acceptably. A result of 0 or more would mean that something else was taken
            // for an answer.
            const int badKeyRtt = probeWgHandshake(address, target.port, target.privateKey, badKey,
                                                   target.presharedKey, params, selfTestProbeTimeoutMs);
            const int closedPortRtt = probeWgHandshake(address, closedPort, target.privateKey, target.publicKey,
                                                       target.presharedKey, params, selfTestProbeTimeoutMs);

            int answered = 0;
            int best = -1;
            for (const int sample : std::as_const(samples)) {
                if (sample < 0)
                    continue;
                ++answered;
                // The first answer is taken as it is, because the minimum with the starting -1
                // would stay -1. Samples of -1, 48 and 41 give two answers and a best of 41.
                best = best < 0 ? sample : std::min(best, sample);
            }
            // One answer out of three is enough, since datagrams get lost, but either control
            // probe answering spoils the verdict.
            const bool measuresHandshakes = answered >= 1 && badKeyRtt < 0 && closedPortRtt < 0;
            // Parameter text longer than the two characters of "{}" means the target has
            // parameters.
            qDebug().noquote() << "[SELFTEST]" << address << ":" << target.port << "real=" << samples
                               << "badkey=" << badKeyRtt << "closedport=" << closedPortRtt << "best=" << best
                               << "verdict=" << (measuresHandshakes ? "OK" : "CHECK")
                               << "junk=" << (target.obfuscationJson.size() > 2 ? "yes" : "no");
        }
    }
    qDebug() << "[SELFTEST] finished";
}
