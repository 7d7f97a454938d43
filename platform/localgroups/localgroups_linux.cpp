/*
 * Answers questions about groups and users by reading etc/group and etc/passwd anew for each
 * lookup, and makes changes by running groupadd and usermod. Both sides take their root from
 * accountsRoot, so reads and changes meet in the same database. The two adding functions check
 * first, run the tool, then read the files again and report success only when the change shows
 * there.
 */
#include "localgroups/localgroups.h"

#include "lasterror/lasterror.h"

#include <QFile>
#include <QList>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>

namespace localgroups {

namespace {

// Account tools finish in well under a second; a hung one must not hold the caller.
constexpr int toolTimeoutMs = 30000;

QString accountsRoot()
{
    return qEnvironmentVariable(accountsRootVariable);
}

// The entries of one database file (name:x:id:...), split at the colons.
QList<QStringList> entries(const char *file)
{
    QList<QStringList> result;
    QFile database(accountsRoot() + QStringLiteral("/etc/") + QLatin1String(file));
    // A database that can't be opened gives an empty list, so to the callers it looks like one
    // without entries.
    if (!database.open(QIODevice::ReadOnly))
        return result;
    for (const QByteArray &line : database.readAll().split('\n')) {
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        result.append(QString::fromUtf8(line).split(u':'));
    }
    return result;
}

QStringList groupEntry(const QString &group)
{
    for (const QStringList &entry : entries("group")) {
        // The member field may be empty: "staff:x:50:" still splits into four parts, because empty
        // parts are kept. Shorter lines are passed over, so callers may read at(2), the gid, and
        // at(3), the members, of any entry that is not empty.
        if (entry.size() >= 4 && entry.at(0) == group)
            return entry;
    }
    return {};
}

QStringList userEntry(const QString &user)
{
    for (const QStringList &entry : entries("passwd")) {
        if (entry.size() >= 4 && entry.at(0) == user)
            return entry;
    }
    return {};
}

// The account tools, with the database root they should change; "--" ends the options,
// so a name can never be read as one.
int runTool(const QString &tool, QStringList arguments)
{
    QString path = QStandardPaths::findExecutable(tool, {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")});
    if (path.isEmpty())
        path = QStandardPaths::findExecutable(tool);
    if (path.isEmpty())
        return -1;
    const QString root = accountsRoot();
    if (!root.isEmpty())
        arguments.prepend(QStringLiteral("--prefix=") + root);
    QProcess process;
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.start(path, arguments);
    if (!process.waitForStarted(toolTimeoutMs))
        return -1;
    if (!process.waitForFinished(toolTimeoutMs)) {
        // The second wait has no limit, so the killed process is gone before its QProcess is
        // destroyed.
        process.kill();
        process.waitForFinished(-1);
        return -1;
    }
    // -1 can't be mistaken for a tool's own exit code, which is never negative.
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

} // namespace

using lasterror::fail;
using lasterror::succeed;

bool groupExists(const QString &group)
{
    return groupEntry(group).isEmpty() ? fail(lasterror::errorNotFound) : succeed();
}

bool isGroupMember(const QString &group, const QString &user)
{
    const QStringList entry = groupEntry(group);
    if (entry.isEmpty())
        return fail(lasterror::errorNotFound);
    if (entry.at(3).split(u',', Qt::SkipEmptyParts).contains(user))
        return succeed();
    // A primary group need not list its user; the link is then only the gid in the passwd entry.
    // With gid 50 in both entries the user counts as a member.
    const QStringList account = userEntry(user);
    return account.size() >= 4 && account.at(3) == entry.at(2) ? succeed() : fail(lasterror::errorNotFound);
}

bool addGroup(const QString &group)
{
    if (group.isEmpty() || group.startsWith(u'-'))
        return fail(lasterror::errorInvalidParameter);
    if (!groupEntry(group).isEmpty())
        return fail(lasterror::errorAliasExists);
    const int code = runTool(QStringLiteral("groupadd"), {QStringLiteral("--system"), QStringLiteral("--"), group});
    constexpr int groupNameInUse = 9; // groupadd's exit code
    // Another process can create the group after the check above, and the caller gets the same
    // 1379 for it.
    if (code == groupNameInUse)
        return fail(lasterror::errorAliasExists);
    return code == 0 && !groupEntry(group).isEmpty() ? succeed() : fail(lasterror::errorAccessDenied);
}

bool addGroupMember(const QString &group, const QString &user)
{
    if (userEntry(user).isEmpty())
        return fail(lasterror::errorNoSuchMember);
    if (groupEntry(group).isEmpty())
        return fail(lasterror::errorFileNotFound);
    // This call stores a last error of its own, which the next fail or succeed replaces.
    if (isGroupMember(group, user))
        return fail(lasterror::errorMemberInAlias);
    const int code = runTool(QStringLiteral("usermod"),
                             {QStringLiteral("--append"), QStringLiteral("--groups"), group, QStringLiteral("--"), user});
    return code == 0 && isGroupMember(group, user) ? succeed() : fail(lasterror::errorAccessDenied);
}

QString userName(quint32 uid)
{
    for (const QStringList &entry : entries("passwd")) {
        bool ok = false;
        // toUInt gives 0 for text that is no number, so without ok a malformed line would match
        // uid 0.
        if (entry.size() >= 4 && entry.at(2).toUInt(&ok) == uid && ok) {
            succeed();
            return entry.at(0);
        }
    }
    fail(lasterror::errorNoSuchMember);
    return QString();
}

} // namespace localgroups
