#include "xrayconfigcheck.h"

#include <QDir>
#include <QHostAddress>
#include <QJsonArray>
#include <QSet>

#include <algorithm>

namespace qelv {

namespace {

// The members that name a file wherever they stand, in lower case.
const QSet<QString> &fileMembers()
{
    static const QSet<QString> members = {QStringLiteral("certificatefile"), QStringLiteral("keyfile")};
    return members;
}

const QSet<QString> &secretMembers()
{
    static const QSet<QString> members = {
        QStringLiteral("id"),   QStringLiteral("password"),   QStringLiteral("pass"),
        QStringLiteral("seed"), QStringLiteral("key"),        QStringLiteral("privatekey"),
        QStringLiteral("psk"),  QStringLiteral("presharedkey"), QStringLiteral("secret"),
    };
    return members;
}

// A member name as a log line may show it: printable ASCII as it is, anything else escaped,
// so the name cannot add a line or hide what it is.
QString printableName(const QString &name)
{
    QString printable;
    for (const QChar c : name) {
        if (c.unicode() >= 0x20 && c.unicode() < 0x7f)
            printable += c;
        else
            printable += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
    }
    return printable;
}

bool isPlainAscii(const QString &name)
{
    for (const QChar c : name) {
        if (c.unicode() < 0x20 || c.unicode() >= 0x7f)
            return false;
    }
    return true;
}

// "ext:file:list" (and its qualified forms) makes the core load the named file from its
// asset folder, as root, whole; ".." in the name leads anywhere.
bool namesAssetFile(const QString &text)
{
    static const QLatin1String prefixes[] = {QLatin1String("ext:"), QLatin1String("ext-domain:"),
                                             QLatin1String("ext-ip:")};
    const QString trimmed = text.trimmed();
    for (const QLatin1String &prefix : prefixes) {
        if (trimmed.startsWith(prefix, Qt::CaseInsensitive))
            return true;
    }
    return false;
}

QString joined(const QString &where, const QString &name)
{
    const QString printable = printableName(name);
    return where.isEmpty() ? printable : where + u'.' + printable;
}

// The core's decoder matches member names ignoring case, and folds case the Unicode way
// ("ſ" is "s", "K" is "k"), so two spellings of one member could each say something else
// to the core than to this check. Only ASCII names, each once in its object in any case,
// are read alike by both; the check below may then compare names in lower case.
QString checkNames(const QJsonValue &value, const QString &where)
{
    if (value.isArray()) {
        const QJsonArray array = value.toArray();
        for (qsizetype i = 0; i < array.size(); ++i) {
            if (QString refusal = checkNames(array.at(i), QStringLiteral("%1[%2]").arg(where).arg(i));
                !refusal.isEmpty())
                return refusal;
        }
        return {};
    }
    if (!value.isObject())
        return {};
    const QJsonObject object = value.toObject();
    QSet<QString> seen;
    for (auto it = object.begin(); it != object.end(); ++it) {
        const QString path = joined(where, it.key());
        if (!isPlainAscii(it.key()))
            return QStringLiteral("%1 is a member name that is not plain ASCII").arg(path);
        const QString lower = it.key().toLower();
        if (seen.contains(lower))
            return QStringLiteral("%1 is a second member of that name in another case").arg(path);
        seen.insert(lower);
        if (QString refusal = checkNames(it.value(), path); !refusal.isEmpty())
            return refusal;
    }
    return {};
}

// Asset files, in keys (a DNS host of "ext:...") and values alike, in every section.
QString checkAssets(const QJsonValue &value, const QString &where)
{
    if (value.isString())
        return namesAssetFile(value.toString()) ? QStringLiteral("%1 names an asset file").arg(where) : QString();
    if (value.isArray()) {
        const QJsonArray array = value.toArray();
        for (qsizetype i = 0; i < array.size(); ++i) {
            if (QString refusal = checkAssets(array.at(i), QStringLiteral("%1[%2]").arg(where).arg(i));
                !refusal.isEmpty())
                return refusal;
        }
        return {};
    }
    if (!value.isObject())
        return {};
    const QJsonObject object = value.toObject();
    for (auto it = object.begin(); it != object.end(); ++it) {
        const QString path = joined(where, it.key());
        if (namesAssetFile(it.key()))
            return QStringLiteral("a member name in %1 names an asset file")
                .arg(where.isEmpty() ? QStringLiteral("the configuration") : where);
        if (QString refusal = checkAssets(it.value(), path); !refusal.isEmpty())
            return refusal;
    }
    return {};
}

// The values of every member whose name is the given one in any case.
QList<QJsonValue> membersNamed(const QJsonObject &object, const QString &lowerName)
{
    QList<QJsonValue> values;
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (it.key().toLower() == lowerName)
            values << it.value();
    }
    return values;
}

class Checker
{
public:
    explicit Checker(const QString &dataFolder)
        : m_dataFolder(dataFolder.isEmpty() ? QString() : QDir::cleanPath(dataFolder) + u'/')
    {
    }

    QString checkInbounds(const QJsonObject &config) const
    {
        // The core still reads the single "inbound" and the "inboundDetour" list of old
        // configurations beside "inbounds".
        QList<QJsonValue> inbounds;
        for (const QString &list : {QStringLiteral("inbounds"), QStringLiteral("inbounddetour")}) {
            for (const QJsonValue &value : membersNamed(config, list)) {
                if (!value.isArray() && !value.isNull())
                    return QStringLiteral("\"%1\" is not a list").arg(list);
                for (const QJsonValue &inbound : value.toArray())
                    inbounds << inbound;
            }
        }
        for (const QJsonValue &value : membersNamed(config, QStringLiteral("inbound")))
            if (!value.isNull())
                inbounds << value;

        for (qsizetype i = 0; i < inbounds.size(); ++i) {
            if (!inbounds.at(i).isObject())
                return QStringLiteral("inbound %1 is not an object").arg(i + 1);
            const QList<QJsonValue> listens = membersNamed(inbounds.at(i).toObject(), QStringLiteral("listen"));
            // Without "listen" the core listens on every address.
            if (listens.isEmpty())
                return QStringLiteral("inbound %1 does not listen on a loopback address").arg(i + 1);
            for (const QJsonValue &listen : listens) {
                const QHostAddress address(listen.toString());
                if (!listen.isString() || address.isNull() || !address.isLoopback())
                    return QStringLiteral("inbound %1 does not listen on a loopback address").arg(i + 1);
            }
        }
        return {};
    }

    QString checkFiles(const QJsonValue &value, const QString &where, const QString &parentMember) const
    {
        if (value.isArray()) {
            const QJsonArray array = value.toArray();
            for (qsizetype i = 0; i < array.size(); ++i) {
                if (QString refusal = checkFiles(array.at(i), QStringLiteral("%1[%2]").arg(where).arg(i),
                                                 parentMember + QStringLiteral("[]"));
                    !refusal.isEmpty())
                    return refusal;
            }
            return {};
        }
        if (!value.isObject())
            return {};
        const QJsonObject object = value.toObject();
        for (auto it = object.begin(); it != object.end(); ++it) {
            const QString member = it.key().toLower();
            const QString path = joined(where, it.key());
            if (QString refusal = checkMember(member, parentMember, it.value(), path); !refusal.isEmpty())
                return refusal;
            if (QString refusal = checkFiles(it.value(), path, member); !refusal.isEmpty())
                return refusal;
        }
        return {};
    }

private:
    QString checkMember(const QString &member, const QString &parent, const QJsonValue &value,
                        const QString &where) const
    {
        if (!value.isString())
            return {};
        const QString text = value.toString();
        bool namesFile = fileMembers().contains(member);
        // Log files; empty means the standard output and "none" no log.
        if (parent == QLatin1String("log") && (member == QLatin1String("access") || member == QLatin1String("error")))
            namesFile = !text.isEmpty() && text.compare(QLatin1String("none"), Qt::CaseInsensitive) != 0;
        // A domain socket of the transport, and a fallback to a local socket.
        if (parent == QLatin1String("dssettings") && member == QLatin1String("path"))
            namesFile = true;
        if (parent == QLatin1String("fallbacks[]") && member == QLatin1String("dest"))
            namesFile = text.contains(u'/');
        if (namesFile && !isInsideDataFolder(text))
            return QStringLiteral("%1 names a file outside the service's data folder").arg(where);
        return {};
    }

    bool isInsideDataFolder(const QString &path) const
    {
        if (m_dataFolder.isEmpty() || !path.startsWith(u'/'))
            return false;
        for (const QChar c : path) {
            if (c.category() == QChar::Other_Control)
                return false;
        }
        return QDir::cleanPath(path).startsWith(m_dataFolder);
    }

    QString m_dataFolder; // with a trailing separator; empty when unknown
};

void collectSecrets(const QJsonValue &value, bool secret, QStringList *secrets)
{
    if (value.isString()) {
        if (secret && !value.toString().isEmpty())
            secrets->append(value.toString());
    } else if (value.isArray()) {
        for (const QJsonValue &item : value.toArray())
            collectSecrets(item, secret, secrets);
    } else if (value.isObject()) {
        const QJsonObject object = value.toObject();
        for (auto it = object.begin(); it != object.end(); ++it)
            collectSecrets(it.value(), secretMembers().contains(it.key().toLower()), secrets);
    }
}

} // namespace

QString xrayConfigRefusal(const QJsonObject &config, const QString &dataFolder)
{
    if (QString refusal = checkNames(config, QString()); !refusal.isEmpty())
        return refusal;
    // Its handler service adds and removes inbounds for whoever reaches its listener, past
    // every check made here.
    for (auto it = config.begin(); it != config.end(); ++it) {
        if (it.key().compare(QLatin1String("api"), Qt::CaseInsensitive) == 0)
            return QStringLiteral("%1 would open the core's runtime API").arg(it.key());
    }
    if (QString refusal = checkAssets(config, QString()); !refusal.isEmpty())
        return refusal;
    const Checker checker(dataFolder);
    if (QString refusal = checker.checkInbounds(config); !refusal.isEmpty())
        return refusal;
    return checker.checkFiles(config, QString(), QString());
}

QStringList xrayConfigSecrets(const QJsonObject &config)
{
    QStringList secrets;
    collectSecrets(config, false, &secrets);
    secrets.removeDuplicates();
    std::sort(secrets.begin(), secrets.end(),
              [](const QString &a, const QString &b) { return a.size() > b.size(); });
    return secrets;
}

} // namespace qelv
