#include "owgobfuscation.h"

#include "peercard.h"
#include "wireguardini.h"

#include <QDebug>
#include <QHash>
#include <QVariant>

#include <cmath>
#include <limits>

const QList<OwgObfuscationParams::Param> &OwgObfuscationParams::all()
{
    // The order matters: iniOnlyKeys() takes the tail of this list by position, so inserting or
    // moving an entry changes which keys it returns.
    static const QList<Param> params = {
        {"Jc", "junkPacketCount"},
        {"Jmin", "junkPacketMinSize"},
        {"Jmax", "junkPacketMaxSize"},
        {"S1", "initPacketJunkSize"},
        {"S2", "responsePacketJunkSize"},
        {"S3", "cookieReplyPacketJunkSize"},
        {"S4", "transportPacketJunkSize"},
        {"H1", "initPacketMagicHeader"},
        {"H2", "responsePacketMagicHeader"},
        {"H3", "underloadPacketMagicHeader"},
        {"H4", "transportPacketMagicHeader"},
        {"I1", "specialJunk1"},
        {"I2", "specialJunk2"},
        {"I3", "specialJunk3"},
        {"I4", "specialJunk4"},
        {"I5", "specialJunk5"},
        {"RandomTrailers", "randomTrailers"},
        {"DisableCookies", "disableCookies"},
        {"HeaderProtectionKey", "headerProtectionKey"},
        {"ContentPaddingAddition", "contentPaddingAddition"},
        {"RekeyAfterTime", "rekeyAfterTime"},
        {"RekeyTimeout", "rekeyTimeout"},
        {"RejectAfterTime", "rejectAfterTime"},
        {"KeepaliveTimeout", "keepaliveTimeout"},
        {"MaxHandshakeAttempts", "maxHandshakeAttempts"},
    };
    return params;
}

const QStringList &OwgObfuscationParams::iniOnlyKeys()
{
    static const QStringList keys = [] {
        QStringList result;
        const QList<Param> &params = all();
        // With 25 parameters the loop starts at index 11, "I1", and ends at 24. The 14 has to
        // change along with the table's tail.
        for (qsizetype i = params.size() - 14; i < params.size(); ++i)
            result.append(params.at(i).iniKey);
        return result;
    }();
    return keys;
}

QString obfuscationIniKey(const QString &name)
{
    // Lower-cased INI keys without '_' cover every spelling the service uses
    // ("jc", "j_min", "Jmin", "header_protection_key", ...).
    static const QHash<QString, QString> normalised = [] {
        QHash<QString, QString> table;
        for (const OwgObfuscationParams::Param &param : OwgObfuscationParams::all())
            table.insert(param.iniKey.toLower(), param.iniKey);
        return table;
    }();
    // "J_Min " becomes "j_min", then "jmin", and finds "Jmin". The long JSON aliases are not in
    // the hash, so "junkPacketCount" gives an empty text.
    QString key = name.trimmed().toLower();
    key.remove(QLatin1Char('_'));
    return normalised.value(key);
}

QString obfuscationValueText(const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::Bool:
        return value.toBool() ? QStringLiteral("on") : QStringLiteral("off");
    case QJsonValue::Double: {
        // Integers beyond 2^53 arrive exact; only real fractions go through double.
        const QVariant variant = value.toVariant();
        if (variant.typeId() == QMetaType::LongLong)
            return QString::number(variant.toLongLong());
        const double number = std::trunc(value.toDouble());
        constexpr double limit = 9223372036854775808.0; // 2^63
        // Casting a double outside the range of qint64 is undefined behaviour, so clamp first. The
        // upper test includes 2^63, which is one more than the largest qint64, while -2^63 still
        // fits and passes the lower test.
        if (number >= limit)
            return QString::number(std::numeric_limits<qint64>::max());
        if (number < -limit)
            return QString::number(std::numeric_limits<qint64>::min());
        return QString::number(static_cast<qint64>(number));
    }
    case QJsonValue::String:
        return value.toString().trimmed();
    default:
        return QString();
    }
}

namespace {

// Calls visit(iniKey, text) for each usable member, in the key order of the object.
// A value that would break out of its line is dropped with a warning: these texts end
// up in INI files that the tunnel reads line by line.
template<typename Visit>
void forEachObfuscationParam(const qelv::peers::PeerNode &node, Visit visit)
{
    if (!node.hasObfuscation || node.obfuscation.isEmpty())
        return;
    for (auto it = node.obfuscation.constBegin(); it != node.obfuscation.constEnd(); ++it) {
        const QString iniKey = obfuscationIniKey(it.key());
        if (iniKey.isEmpty())
            continue;
        const QString text = obfuscationValueText(it.value());
        // Null, arrays, objects and blank strings all arrive as empty text and count as not set.
        if (text.isEmpty())
            continue;
        if (!WireguardIniConfig::isSafeValue(text)) {
            qWarning() << "[PEERS] owg parameter" << iniKey
                       << "holds a line break or a control character, dropped";
            continue;
        }
        visit(iniKey, text);
    }
}

} // namespace

QString obfuscationIniLines(const qelv::peers::PeerNode &node)
{
    QStringList lines;
    forEachObfuscationParam(node, [&lines](const QString &iniKey, const QString &text) {
        lines.append(iniKey + QString(WireguardIniConfig::separator) + text);
    });
    return lines.join(QLatin1Char('\n'));
}

QJsonObject obfuscationParamsObject(const qelv::peers::PeerNode &node)
{
    QJsonObject params;
    forEachObfuscationParam(node, [&params](const QString &iniKey, const QString &text) {
        params.insert(iniKey, text);
    });
    return params;
}
