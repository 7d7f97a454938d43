// The service's check of an Xray configuration before the core runs it, and the secrets it
// masks in the core's lines. The judge: a configuration the check lets through listens on
// loopback addresses only, and every secret it names is a text of the configuration.

#include "fuzzsupport.h"
#include "xrayconfigcheck.h"

#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

const char target[] = "xray_check";
const QString dataFolder = QStringLiteral("/var/lib/velmorin/xray");

// The members of a name as the core reads names: without regard to case.
QList<QJsonValue> members(const QJsonObject &object, const QString &name)
{
    QList<QJsonValue> found;
    for (auto it = object.begin(); it != object.end(); ++it)
        if (it.key().compare(name, Qt::CaseInsensitive) == 0)
            found << it.value();
    return found;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzzsupport::initialise();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QJsonDocument document = QJsonDocument::fromJson(fuzzsupport::bytesOf(data, size));
    if (!document.isObject())
        return 0;
    const QJsonObject config = document.object();
    const QByteArray text = document.toJson(QJsonDocument::Compact);
    for (const QString &secret : qelv::xrayConfigSecrets(config))
        VELMORIN_JUDGE(target, !secret.isEmpty() && text.contains(QJsonDocument(QJsonArray{secret}).toJson(QJsonDocument::Compact).mid(1).chopped(1)),
                       "a secret that is not in the configuration");
    if (!qelv::xrayConfigRefusal(config, dataFolder).isEmpty())
        return 0;
    for (const QJsonValue &inbounds : members(config, QStringLiteral("inbounds"))) {
        for (const QJsonValue inbound : inbounds.toArray()) {
            if (!inbound.isObject())
                continue;
            const QList<QJsonValue> listens = members(inbound.toObject(), QStringLiteral("listen"));
            // Without one the core listens on every address.
            VELMORIN_JUDGE(target, !listens.isEmpty(), "an inbound without a listen address");
            for (const QJsonValue &listen : listens)
                VELMORIN_JUDGE(target, listen.isString() && QHostAddress(listen.toString()).isLoopback(),
                               "an inbound that listens beyond loopback");
        }
    }
    return 0;
}
