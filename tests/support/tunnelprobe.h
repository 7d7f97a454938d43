#pragma once

#include "testsupport.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

// What a test of the tunnel learns from outside tools and /proc: the adapter as "ip" shows
// it, and the processes that run it. Header only.
namespace testsupport::tunnelprobe {

// "ip -j address show dev NAME" of the calling thread's namespace: the link's object, empty
// when there is no such link.
inline QJsonObject link(const QString &name)
{
    const ProgramResult result = runProgram(findTool(QStringLiteral("ip")), {"-j", "address", "show", "dev", name});
    return result.ok() ? QJsonDocument::fromJson(result.out).array().first().toObject() : QJsonObject();
}

inline bool isUp(const QJsonObject &link)
{
    const QJsonArray flags = link.value(QLatin1String("flags")).toArray();
    return flags.contains(QLatin1String("UP")) && flags.contains(QLatin1String("LOWER_UP"));
}

// Its addresses as "address/prefix", without the link-local one the kernel gives it.
inline QStringList addresses(const QJsonObject &link)
{
    QStringList texts;
    for (const QJsonValue &address : link.value(QLatin1String("addr_info")).toArray())
        if (address[QLatin1String("scope")].toString() != QLatin1String("link"))
            texts << QStringLiteral("%1/%2").arg(address[QLatin1String("local")].toString())
                     .arg(address[QLatin1String("prefixlen")].toInt());
    return texts;
}

// "wg show NAME dump": the fields of each line (the interface's first, then one per peer);
// empty when wg fails.
inline QList<QStringList> dump(const QString &name)
{
    const ProgramResult result = runProgram(findTool(QStringLiteral("wg")), {"show", name, "dump"});
    QList<QStringList> lines;
    if (!result.ok())
        return lines;
    for (const QString &line : QString::fromUtf8(result.out).split(u'\n', Qt::SkipEmptyParts))
        lines << line.split(u'\t');
    return lines;
}

inline QByteArray procFile(qint64 processId, const char *name)
{
    QFile file(QStringLiteral("/proc/%1/%2").arg(processId).arg(QLatin1String(name)));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The process and the processes it started, from any of its threads, children first in the
// order listed.
inline QList<qint64> processTree(qint64 processId)
{
    QList<qint64> tree{processId};
    for (qsizetype at = 0; at < tree.size(); ++at) {
        const QString tasks = QStringLiteral("/proc/%1/task").arg(tree.at(at));
        for (const QString &task : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot))
            for (const QByteArray &child :
                 procFile(tree.at(at), QStringLiteral("task/%1/children").arg(task).toLatin1().constData()).split(' '))
                if (!child.trimmed().isEmpty())
                    tree << child.trimmed().toLongLong();
    }
    return tree;
}

// The processes of the tree whose command line or environment hold one of the texts, as
// "pid file"; empty when none does.
inline QStringList processesHolding(qint64 processId, const QList<QByteArray> &texts)
{
    QStringList holders;
    for (const qint64 process : processTree(processId))
        for (const char *file : {"cmdline", "environ"})
            for (const QByteArray &text : texts)
                if (procFile(process, file).contains(text))
                    holders << QStringLiteral("%1 %2").arg(process).arg(QLatin1String(file));
    return holders;
}

} // namespace testsupport::tunnelprobe
