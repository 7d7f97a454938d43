/*
 * Keeps each command line as a desktop entry file of its own in the user's autostart folder.
 * Writing splits the command line into arguments, quotes them for the Exec line and escapes that
 * line as a whole; reading undoes the same steps in reverse and joins the arguments again. The
 * text that comes back is therefore a normalised form: its program is in quotes even if it was
 * stored without them. Nothing is remembered between calls, as each one works on the file itself,
 * and a name is checked before a path is built from it.
 */
#include "autostart/runkey.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSaveFile>
#include <QStandardPaths>
#include <QStringList>

// The Exec line follows the Desktop Entry Specification: arguments holding a reserved
// character are double-quoted with `"`, "`", "$" and "\" escaped by a backslash, "%"
// is doubled (field codes), and the whole value then takes the string escapes.

namespace autostart {

namespace {

const QString desktopGroup = QStringLiteral("[Desktop Entry]");
const QString execKey = QStringLiteral("Exec");

// A value name becomes a file name, so it must not reach outside the folder.
bool isValidValueName(const QString &name)
{
    // Refusing a leading dot rules out ".." and hidden files alike; a dot further on is accepted.
    if (name.isEmpty() || name.startsWith(u'.') || name.contains(u'/'))
        return false;
    for (const QChar c : name)
        if (c.unicode() < 0x20)
            return false;
    return true;
}

QString entryPath(const QString &valueName)
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)
           + QStringLiteral("/autostart/") + valueName + QStringLiteral(".desktop");
}

QString escapeString(const QString &text)
{
    QString out;
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '\\': out += QStringLiteral("\\\\"); break;
        case '\n': out += QStringLiteral("\\n"); break;
        case '\t': out += QStringLiteral("\\t"); break;
        case '\r': out += QStringLiteral("\\r"); break;
        default: out += c;
        }
    }
    return out;
}

QString unescapeString(const QString &text)
{
    QString out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        // A backslash that ends the text, or stands before a letter not listed below, is kept as
        // it is, so nothing read is dropped.
        if (c != u'\\' || i + 1 == text.size()) {
            out += c;
            continue;
        }
        const QChar n = text.at(++i);
        switch (n.unicode()) {
        case 's': out += u' '; break;
        case 'n': out += u'\n'; break;
        case 't': out += u'\t'; break;
        case 'r': out += u'\r'; break;
        case '\\': out += u'\\'; break;
        default: out += c; out += n;
        }
    }
    return out;
}

bool needsQuotes(const QString &argument)
{
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    // Without quotes an empty argument would vanish between its two blanks when the line is read
    // back.
    if (argument.isEmpty())
        return true;
    for (const QChar c : argument)
        if (reserved.contains(c))
            return true;
    return false;
}

// The percent sign is not among the reserved characters, so doubling it does not call for quotes:
// 100% becomes 100%%, while a$b becomes "a\$b".
QString execArgument(QString argument, bool alwaysQuote)
{
    argument.replace(u'%', QStringLiteral("%%"));
    if (!alwaysQuote && !needsQuotes(argument))
        return argument;
    QString quoted = QStringLiteral("\"");
    for (const QChar c : std::as_const(argument)) {
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
            quoted += u'\\';
        quoted += c;
    }
    return quoted + u'"';
}

// The program is always quoted, as the Run value quotes it.
QString execLine(const QStringList &arguments)
{
    QStringList parts;
    for (qsizetype i = 0; i < arguments.size(); ++i)
        parts += execArgument(arguments.at(i), i == 0);
    // Escaping comes last because it must also double the backslashes the quoting added: "a\$b" is
    // stored as "a\\$b".
    return escapeString(parts.join(u' '));
}

QStringList execArguments(const QString &value)
{
    const QString line = unescapeString(value);
    QStringList arguments;
    QString current;
    // Kept apart from the collected text so that a pair of quotes with nothing inside still counts
    // as an argument.
    bool inArgument = false;
    bool quoted = false;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const QChar c = line.at(i);
        if (quoted) {
            // Only inside quotes does a backslash take the next character literally; outside it is
            // an ordinary character.
            if (c == u'\\' && i + 1 < line.size()) {
                current += line.at(++i);
            } else if (c == u'"') {
                quoted = false;
            } else if (c == u'%' && i + 1 < line.size() && line.at(i + 1) == u'%') {
                current += c;
                ++i;
            } else {
                current += c;
            }
        } else if (c == u' ' || c == u'\t' || c == u'\n') {
            if (inArgument)
                arguments += current;
            current.clear();
            inArgument = false;
        } else {
            inArgument = true;
            // A quote may open in the middle of an argument: a"b c"d reads as the one argument ab
            // cd.
            if (c == u'"')
                quoted = true;
            else if (c == u'%' && i + 1 < line.size() && line.at(i + 1) == u'%')
                current += line.at(++i);
            else
                current += c;
        }
    }
    // The last argument has no blank after it; one whose closing quote is missing is kept too.
    if (inArgument)
        arguments += current;
    return arguments;
}

// The inverse of QProcess::splitCommand: blanks separate, double quotes group, and a
// literal quote inside quotes is written as three.
QString commandLine(const QStringList &arguments)
{
    QStringList parts;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        QString argument = arguments.at(i);
        // With a quote inside, a"b is written as "a"""b".
        if (i == 0 || argument.isEmpty() || argument.contains(u' ') || argument.contains(u'\t')
            || argument.contains(u'"')) {
            argument.replace(u'"', QStringLiteral("\"\"\""));
            argument = u'"' + argument + u'"';
        }
        parts += argument;
    }
    return parts.join(u' ');
}

QString readExec(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return QString();
    bool inGroup = false;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.startsWith(u'[')) {
            // Other groups may hold an Exec key of their own, so only the first one in this group
            // is taken.
            inGroup = line == desktopGroup;
            continue;
        }
        const qsizetype equals = line.indexOf(u'=');
        // The line is cut at its first equals sign, so an argument such as --mode=x stays whole.
        if (inGroup && equals > 0 && line.left(equals).trimmed() == execKey)
            return line.mid(equals + 1).trimmed();
    }
    return QString();
}

} // namespace

bool RunKey::contains(const QString &valueName)
{
    return isValidValueName(valueName) && QFile::exists(entryPath(valueName));
}

QString RunKey::value(const QString &valueName)
{
    if (!contains(valueName))
        return QString();
    // An unreadable file or a missing Exec line gives no arguments, and so the empty text.
    return commandLine(execArguments(readExec(entryPath(valueName))));
}

bool RunKey::setValue(const QString &valueName, const QString &commandLineText)
{
    const QStringList arguments = QProcess::splitCommand(commandLineText);
    if (!isValidValueName(valueName) || arguments.isEmpty()) {
        qWarning("RunKey: refused login entry %s", qPrintable(valueName));
        return false;
    }
    const QString path = entryPath(valueName);
    // The folder may not exist yet; if it cannot be made, opening the file below fails and is
    // reported there.
    QDir().mkpath(QFileInfo(path).absolutePath());

    // The text goes to a temporary file that replaces the entry only on commit, so a failed write
    // leaves the earlier entry intact.
    QSaveFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Text)) {
        const QString text = desktopGroup + u'\n'
                             + QStringLiteral("Type=Application\n")
                             + QStringLiteral("Name=") + escapeString(valueName) + u'\n'
                             + execKey + u'=' + execLine(arguments) + u'\n'
                             + QStringLiteral("Terminal=false\n")
                             + QStringLiteral("X-GNOME-Autostart-enabled=true\n");
        file.write(text.toUtf8());
        // Commit also fails after an earlier write error, which is why the write's own result is
        // not looked at.
        if (file.commit())
            return true;
    }
    qWarning("RunKey: cannot write login entry %s: %s", qPrintable(path), qPrintable(file.errorString()));
    return false;
}

bool RunKey::remove(const QString &valueName)
{
    // Such a name can never have been stored, so nothing of it is left.
    if (!isValidValueName(valueName))
        return true;
    const QString path = entryPath(valueName);
    // Removing a file that is not there fails, hence the second test: only an entry that still
    // exists gives false.
    return QFile::remove(path) || !QFile::exists(path);
}

} // namespace autostart
