#include "utils.h"

#include "paths/paths.h"
#include "processes/processsnapshot.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>

QJsonObject Utils::jsonFromString(const QString &string)
{
    return QJsonDocument::fromJson(string.trimmed().toUtf8()).object();
}

QString Utils::jsonToString(const QJsonObject &json, QJsonDocument::JsonFormat format)
{
    return QString::fromUtf8(QJsonDocument(json).toJson(format));
}

QString Utils::base64UrlDecode(const QString &string)
{
    QString standard = string;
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

void Utils::logException(const std::exception &exception)
{
    qCritical("%s", exception.what());
    try {
        std::rethrow_if_nested(exception);
    } catch (const std::exception &nested) {
        logException(nested);
    } catch (...) {
    }
}

void Utils::logException(const std::exception_ptr &exception)
{
    if (!exception)
        return;
    try {
        std::rethrow_exception(exception);
    } catch (const std::exception &e) {
        logException(e);
    } catch (...) {
    }
}
