/*
 * Offers stateless helpers for text, paths, processes and exceptions that can be called in any
 * order. The process helpers walk one system snapshot taken at the start of the call, so a program
 * started during the walk is not seen. Failures come back as false or an empty value, so callers
 * have to check the result. The two logException overloads work as a pair: the pointer form
 * unwraps the exception and hands it to the reference form, which follows the nested chain.
 */
#include "utils.h"

#include "lasterror/lasterror.h"
#include "paths/paths.h"
#include "processes/processcontrol.h"
#include "processes/processsnapshot.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFileInfo>
#include <QDir>

QJsonObject Utils::jsonFromString(const QString &string)
{
    // Text that does not parse, or whose top level is an array, gives an empty object, so a caller
    // cannot tell these from a real {}.
    return QJsonDocument::fromJson(string.trimmed().toUtf8()).object();
}

QString Utils::jsonToString(const QJsonObject &json, QJsonDocument::JsonFormat format)
{
    return QString::fromUtf8(QJsonDocument(json).toJson(format));
}

QString Utils::base64UrlDecode(const QString &string)
{
    QString standard = string;
    // fromBase64 reads the standard alphabet by default and does without the = padding that
    // Base64url text often leaves out: eyJhIjoxfQ becomes {"a":1}.
    standard.replace(u'-', u'+').replace(u'_', u'/');
    return QString::fromUtf8(QByteArray::fromBase64(standard.toUtf8()));
}

QString Utils::jsonParseErrorString(const QString &string)
{
    QJsonParseError error;
    QJsonDocument::fromJson(string.toUtf8(), &error);
    if (error.error == QJsonParseError::NoError)
        return QString();
    qDebug().noquote().nospace() << "WARNING: Json parse returns: " << error.errorString();
    return error.errorString();
}

bool Utils::isSafeConfigValue(const QString &value)
{
    for (const QChar c : value) {
        switch (c.category()) {
        // This category holds the tab as well as the line breaks, so a value with a tab is
        // refused, while an empty value passes.
        case QChar::Other_Control:
        case QChar::Separator_Line:
        case QChar::Separator_Paragraph:
            return false;
        default:
            break;
        }
    }
    return true;
}

QString Utils::executable(const QString &baseName, bool absolute)
{
    const QString fileName = baseName + paths::executableSuffix();
    if (!absolute)
        return fileName;
    return QCoreApplication::applicationDirPath() + u'/' + fileName;
}

bool Utils::initializePath(const QString &path)
{
    if (!QDir().mkpath(path)) {
        qWarning().noquote() << QStringLiteral("Cannot initialize path: '%1'").arg(path);
        return false;
    }
    return true;
}

// Compares only the bare file name, ignoring case and folder, unlike killProcessByName. False also
// stands for a failed snapshot, so it does not prove that the program is absent.
bool Utils::processIsRunning(const QString &fileName)
{
    using processes::ProcessEntry;
    using processes::ProcessSnapshot;

    ProcessSnapshot snapshot = ProcessSnapshot::take();
    if (!snapshot.isValid()) {
        qWarning("Utils::processIsRunning error CreateToolhelp32Snapshot");
        return false;
    }
    ProcessEntry entry;
    if (!snapshot.first(&entry)) {
        qWarning("Utils::processIsRunning error Process32FirstW");
        return false;
    }
    do {
        if (entry.exeFile.compare(fileName, Qt::CaseInsensitive) == 0)
            return true;
    } while (snapshot.next(&entry));
    return false;
}

QString Utils::wireguardServicePath()
{
    return QCoreApplication::applicationDirPath() + u'/' + QStringLiteral("wireguard/wireguard-service")
           + paths::executableSuffix();
}

QString Utils::tun2socksPath()
{
    return QCoreApplication::applicationDirPath() + u'/' + QStringLiteral("xray/tun2socks") + paths::executableSuffix();
}

QString Utils::certUtilPath()
{
    const QChar separator = paths::nativeSeparator();
    return QString::fromUtf8(qgetenv("windir")) + separator + QStringLiteral("system32") + separator
           + QStringLiteral("certutil") + paths::executableSuffix();
}

bool Utils::killProcessByName(const QString &programPath)
{
    using processes::ProcessEntry;
    using processes::ProcessSnapshot;

    // Without a slash lastIndexOf gives -1, so mid(0) keeps the whole text; C:/app/tool.exe gives
    // tool.exe.
    const QString exeName = programPath.mid(programPath.lastIndexOf(u'/') + 1);
    qDebug() << "Kill process" << exeName;
    ProcessSnapshot snapshot = ProcessSnapshot::take();
    if (!snapshot.isValid())
        return false;
    // A user's own program of the same name is not ours to end: only the file itself counts.
    const QString image = QFileInfo(programPath).canonicalFilePath();
    // canonicalFilePath is empty for a file that does not exist; no image could be matched then,
    // so nothing is ended.
    if (image.isEmpty())
        return false;

    const auto systemText = [] {
        return lasterror::messageText(lasterror::lastError(), lasterror::languageEnglishUs).trimmed();
    };
    bool terminated = false;
    ProcessEntry entry;
    for (bool more = snapshot.first(&entry); more; more = snapshot.next(&entry)) {
        if (entry.exeFile.compare(exeName, Qt::CaseInsensitive) != 0)
            continue;
        const processes::ProcessHandle process = processes::openProcess(
            processes::processTerminate | processes::processQueryLimitedInformation, entry.processId);
        if (!process.isValid()) {
            qCritical() << "Can't open process for termination" << entry.exeFile << "(PID:" << entry.processId
                        << "). Error:" << systemText();
            continue;
        }
        if (processes::queryFullProcessImageName(process) != image)
            continue;
        if (!processes::terminateProcess(process, 0)) {
            qCritical() << "Can't terminate process" << entry.exeFile << "(PID:" << entry.processId
                        << "). Error:" << systemText();
            continue;
        }
        // The walk goes on after a hit, since several instances may run; one success gives true
        // even when others failed.
        terminated = true;
    }
    return terminated;
}

void Utils::logException(const std::exception &exception)
{
    qCritical("%s", exception.what());
    try {
        // Does nothing when no exception is nested, which ends the recursion; the outermost
        // message is logged first.
        std::rethrow_if_nested(exception);
    } catch (const std::exception &nested) {
        logException(nested);
    } catch (...) {
    }
}

void Utils::logException(const std::exception_ptr &exception)
{
    // rethrow_exception must not be given a null pointer.
    if (!exception)
        return;
    try {
        std::rethrow_exception(exception);
    } catch (const std::exception &e) {
        logException(e);
    } catch (...) {
    }
}
