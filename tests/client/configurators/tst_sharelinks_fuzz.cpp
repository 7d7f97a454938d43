// Random and mutated links through every share-link parser: none may crash, and each
// answer must be either a refusal with a reason or a well-formed configuration with a
// usable port. The seed is printed so that a failure can be replayed.

#include "sharelinks.h"

#include <QJsonArray>
#include <QRandomGenerator>
#include <QTest>

#include <functional>

namespace {

// Kept as bytes so that it can be joined with the raw JSON pieces before they are encoded.
const QByteArray id = "b831381d-6324-4d53-ad4f-8cda48b30811";

// Links in the forms the parsers know, as a starting point for the mutations. Pure noise would
// rarely get past the first checks, while a small change to one of these reaches the code behind
// them.
QStringList seedLinks()
{
    const auto b64 = [](const QByteArray &b) { return QString::fromLatin1(b.toBase64()); };
    const auto b64url = [](const QByteArray &b) {
        return QString::fromLatin1(b.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
    };
    return {
        "vmess://" + b64(R"({"v":"2","ps":"n","add":"vm.example","port":"443","id":")" + id
                         + R"(","aid":"0","scy":"auto","net":"ws","type":"none","host":"h","path":"/ws","tls":"tls"})"),
        "vmess://" + b64(R"({"add":"vm.example","port":443,"id":")" + id + R"(","net":"h2","host":"/p;h"})"),
        "vmess://ws+tls:" + QString::fromLatin1(id) + "-0@vm.example:443?path=/ws&host=h&allowInsecure=0#n",
        "vless://" + QString::fromLatin1(id)
            + "@vl.example:443?type=grpc&serviceName=s&mode=multi&security=reality&sni=s&pbk=k&sid=1&fp=chrome&flow=x#n",
        "vless://" + QString::fromLatin1(id) + "@[2001:db8::1]:443?type=ws&path=%2Fws&security=tls&alpn=h2,http/1.1",
        "trojan://p%40ss@tr.example:443?type=quic&quicSecurity=aes-128-gcm&key=k&headerType=srtp&peer=p#n",
        "ss://" + b64url("aes-128-gcm:secret") + "@ss.example:8388/?plugin=x#tag%20one",
        "ss://" + b64("chacha20-poly1305:p@ss@ss.example:8388") + "#legacy",
        "ssd://" + b64url(R"({"airport":"A","port":8388,"encryption":"aes-128-gcm","password":"p",)"
                          R"("servers":[{"server":"a","port":1,"remarks":"r","ratio":0.5},{"server":"b"},3]})"),
    };
}

// Separators of URLs and JSON, blanks and digits: the characters most likely to move a field
// boundary or change a port.
const QString specials = QStringLiteral("%@:#?&=[]+/\\;,.-_ \t\n\"{}0123456789");

// Each of the four groups is equally likely. The upper bound of bounded() is exclusive, so
// printable ASCII ends at 0x7e and the third group at 0xd7ff, just below the surrogates.
QChar randomChar(QRandomGenerator &random)
{
    switch (random.bounded(4)) {
    case 0:
        return specials.at(random.bounded(int(specials.size())));
    case 1:
        return QChar(char16_t(random.bounded(0x20, 0x7f)));
    case 2:
        return QChar(char16_t(random.bounded(0x80, 0xd800))); // no lone surrogates
    default:
        return QChar(char16_t(random.bounded(0, 0x20)));
    }
}

QString mutateText(QString text, QRandomGenerator &random)
{
    // One to four edits, applied one after the other, so that a later edit works on the result of
    // the earlier ones.
    const int edits = 1 + random.bounded(4);
    for (int i = 0; i < edits; ++i) {
        // An earlier edit may have emptied the text; position 0 is still valid for inserting,
        // removing and truncating.
        const int at = text.isEmpty() ? 0 : random.bounded(int(text.size()));
        switch (random.bounded(5)) {
        case 0:
            if (!text.isEmpty())
                text[at] = randomChar(random);
            break;
        case 1:
            text.insert(at, randomChar(random));
            break;
        case 2:
            // The count may reach past the end; remove() then takes what is there.
            text.remove(at, 1 + random.bounded(8));
            break;
        case 3:
            text.truncate(at);
            break;
        default:
            // Repeats a piece of the text at another place, which can double a separator or a
            // whole field. The + 1 lets the piece start at the very end, where it is empty, and
            // keeps the bound above zero for an empty text.
            text.insert(at, text.mid(random.bounded(int(text.size()) + 1), 1 + random.bounded(12)));
            break;
        }
    }
    return text;
}

// Mutating inside the Base64 reaches the JSON readers behind it.
QString mutateLink(const QString &link, QRandomGenerator &random)
{
    const qsizetype scheme = link.indexOf("://");
    const QString prefix = link.left(scheme + 3);
    const QString body = link.mid(scheme + 3);
    // A body without @ is one of the wholly encoded forms. About half of these are mutated as
    // decoded text and encoded again; the rest are damaged in the Base64 itself. Only the part
    // before the # is decoded, so a tag is dropped on this path.
    if (!body.contains('@') && random.bounded(2) == 0) {
        const QByteArray decoded = QByteArray::fromBase64(body.section('#', 0, 0).toLatin1(),
                                                          QByteArray::Base64UrlEncoding);
        const QString mutated = mutateText(QString::fromUtf8(decoded), random);
        return prefix + QString::fromLatin1(mutated.toUtf8().toBase64());
    }
    // Mostly the scheme stays intact, because a damaged one is refused at once. One time in eight
    // it is open to changes too.
    return random.bounded(8) == 0 ? mutateText(link, random) : prefix + mutateText(body, random);
}

// Starts with one of the known schemes or with none, followed by 0 to 63 random characters.
QString noise(QRandomGenerator &random)
{
    static const QStringList schemes = {"vmess://", "vless://", "trojan://", "ss://", "ssd://", ""};
    QString text = schemes.at(random.bounded(int(schemes.size())));
    const int length = random.bounded(64);
    for (int i = 0; i < length; ++i)
        text.append(randomChar(random));
    return text;
}

// Some protocols keep their server under vnext, the others under servers. A missing array, an
// empty one or a port that is not a number all end as -1, which is outside the range the callers
// accept.
int serverPort(const QJsonObject &outbound)
{
    const QJsonObject settings = outbound.value("settings").toObject();
    const QJsonValue server = settings.contains("vnext") ? settings.value("vnext").toArray().at(0)
                                                         : settings.value("servers").toArray().at(0);
    return server.toObject().value("port").toInt(-1);
}

// Either refused with a reason, or one outbound, one inbound and a usable port.
bool wellFormed(const QJsonObject &config, const QString &error, QString *why)
{
    if (config.isEmpty()) {
        *why = "refused without an error text";
        // The reason set above is read only when this returns false, so setting it in advance does
        // no harm.
        return !error.isEmpty();
    }
    const QJsonArray outbounds = config.value("outbounds").toArray();
    const QJsonArray inbounds = config.value("inbounds").toArray();
    // With no outbound at all this is -1, so an empty list needs no check of its own.
    const int port = serverPort(outbounds.at(0).toObject());
    *why = QStringLiteral("bad configuration (port %1)").arg(port);
    return outbounds.size() == 1 && inbounds.size() == 1 && port >= 1 && port <= 65535;
}

using Parser = std::function<QJsonObject(const QString &, QString *, QString *)>;

// Drops debug, info and warning lines but still prints critical and fatal ones, so the cause of an
// abort stays visible.
void quietHandler(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (type == QtFatalMsg || type == QtCriticalMsg)
        fprintf(stderr, "%s\n", qPrintable(message));
}

} // namespace

class TestShareLinksFuzz : public QObject
{
    Q_OBJECT

private slots:
    void everyParserSurvives();
};

void TestShareLinksFuzz::everyParserSurvives()
{
    // Each link goes to all of these whatever its scheme, so refusing a foreign scheme is
    // exercised all the time.
    const QList<QPair<const char *, Parser>> parsers = {
        {"vmess base64", parseVmessBase64Uri}, {"vmess url", parseVmessUrl},
        {"vless", parseVlessUri},              {"trojan", parseTrojanUri},
        {"shadowsocks", parseShadowsocksUri},
    };
    const quint32 seed = qEnvironmentVariableIsSet("VELMORIN_FUZZ_SEED")
                             ? quint32(qEnvironmentVariableIntValue("VELMORIN_FUZZ_SEED"))
                             : QRandomGenerator::global()->generate();
    qInfo("seed %u (set VELMORIN_FUZZ_SEED to replay)", seed);
    // This one generator supplies the random choices of the whole run. Adding or removing a draw
    // anywhere changes all the links that follow.
    QRandomGenerator random(seed);
    const QStringList seeds = seedLinks();

    // The parsers' own debug and warning lines would flood the output.
    const QtMessageHandler previous = qInstallMessageHandler(quietHandler);
    // QFAIL leaves the function by returning, so the old handler is put back by a guard and not by
    // a call at the end.
    const auto restore = qScopeGuard([previous] { qInstallMessageHandler(previous); });

    int accepted = 0;
    for (int round = 0; round < 4000; ++round) {
        // Every fifth round is noise, 800 of the 4000. The others walk through the seeds, and
        // since 5 and the number of seeds share no factor, each seed gets its turn.
        const QString link = round % 5 == 0 ? noise(random) : mutateLink(seeds.at(round % seeds.size()), random);
        for (const auto &[name, parse] : parsers) {
            // The parser is called with an empty alias or a given one, to reach both ways of
            // naming the result.
            QString alias = random.bounded(2) ? QString() : QStringLiteral("alias");
            QString error, why;
            const QJsonObject config = parse(link, &alias, &error);
            // Counts accepted answers per parser and round, not distinct links.
            accepted += config.isEmpty() ? 0 : 1;
            if (!wellFormed(config, error, &why))
                QFAIL(qPrintable(QStringLiteral("%1: %2 for %3").arg(name, why, link)));
        }
        QString alias;
        QStringList messages;
        // An empty list is a valid answer for a subscription. Only the entries that are returned
        // have to carry a usable port.
        for (const auto &[name, config] : parseSsdSubscription(link, &alias, &messages)) {
            const int port = serverPort(config.value("outbounds").toArray().at(0).toObject());
            if (port < 1 || port > 65535)
                QFAIL(qPrintable(QStringLiteral("ssd: port %1 for %2").arg(port).arg(link)));
        }
        // Null out-parameters are tolerated as well.
        for (const auto &[name, parse] : parsers)
            parse(link, nullptr, nullptr);
        parseSsdSubscription(link, nullptr, nullptr);
    }
    // Mutations must leave many links valid, or the test only exercises the first checks.
    QVERIFY2(accepted > 1000, qPrintable(QString::number(accepted)));
}

QTEST_APPLESS_MAIN(TestShareLinksFuzz)
#include "tst_sharelinks_fuzz.moc"
