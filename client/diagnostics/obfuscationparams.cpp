#include "obfuscationparams.h"

#include "owgobfuscation.h"

#include <QJsonValue>
#include <QList>
#include <QStringList>

namespace {

// The parameters that change what a handshake looks like on the wire, in the order they
// are gathered; the tunnel-only ones (trailers, cookies, padding, timers) stay out.
const QList<OwgObfuscationParams::Param> &handshakeParams()
{
    static const QList<OwgObfuscationParams::Param> params = [] {
        QList<OwgObfuscationParams::Param> chosen;
        for (const QString &key : handshakeParamNames())
            for (const OwgObfuscationParams::Param &param : OwgObfuscationParams::all())
                if (param.iniKey == key)
                    chosen.append(param);
        return chosen;
    }();
    return params;
}

// Texts and numbers only: a switch written as true or false is no datagram setting.
QString text(const QJsonValue &value)
{
    return value.isBool() ? QString() : obfuscationValueText(value);
}

} // namespace

const QStringList &handshakeParamNames()
{
    static const QStringList names = {"Jc", "Jmin", "Jmax", "S1", "S2", "S3", "S4", "H1", "H2",
                                      "H3", "H4", "I1", "I2", "I3", "I4", "I5", "HeaderProtectionKey"};
    return names;
}

QJsonObject obfuscationParamsFromConfig(const QJsonObject &config, const QString &configText)
{
    QJsonObject result;
    for (const OwgObfuscationParams::Param &param : handshakeParams()) {
        QString value = text(config.value(param.iniKey));
        if (value.isEmpty())
            value = text(config.value(param.jsonAlias));
        if (!value.isEmpty())
            result.insert(param.iniKey, value);
    }

    // Cut at every "=" with the empty pieces dropped: padding at the end of a value goes
    // (Base64 readers do without it), and a value with "=" inside is no usable line.
    for (const QString &line : configText.split(QLatin1Char('\n'))) {
        const QStringList pieces = line.split(QLatin1Char('='), Qt::SkipEmptyParts);
        if (pieces.size() != 2)
            continue;
        const QString key = pieces.at(0).trimmed();
        if (result.contains(key))
            continue;
        bool known = false;
        for (const OwgObfuscationParams::Param &param : handshakeParams())
            known = known || param.iniKey == key;
        const QString value = pieces.at(1).trimmed();
        if (known && !value.isEmpty())
            result.insert(key, value);
    }
    return result;
}

QJsonObject obfuscationParamsFromNode(const QJsonObject &obfuscation)
{
    QJsonObject result;
    for (auto it = obfuscation.constBegin(); it != obfuscation.constEnd(); ++it) {
        QString name = it.key();
        if (!name.isEmpty())
            name[0] = name.at(0).toUpper();
        if (!handshakeParamNames().contains(name))
            continue;
        const QJsonValue value = it.value();
        QString text;
        if (value.isDouble())
            text = obfuscationValueText(value);
        else if (value.isString())
            text = value.toString();
        if (!text.isEmpty())
            result.insert(name, text);
    }
    return result;
}
