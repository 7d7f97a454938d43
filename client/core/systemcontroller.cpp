#include "systemcontroller.h"

#include "files/regularfile.h"
#include "settings.h"

#include <QFileInfo>

SystemController::SystemController(std::shared_ptr<Settings> settings, QObject *parent)
    : QObject(parent), m_settings(std::move(settings))
{
}

SystemController::~SystemController() = default;

void SystemController::setQmlRoot(QObject *qmlRoot)
{
    m_qmlRoot = qmlRoot;
}

bool SystemController::readFile(const QString &fileName, QByteArray &data, QString *errorText)
{
    files::ReadResult read = files::readRegularFile(fileName, maxImportedDataSize);
    if (read.status == files::ReadStatus::Ok) {
        data = std::move(read.data);
        return true;
    }
    if (errorText) {
        const QString name = QFileInfo(fileName).fileName();
        switch (read.status) {
        case files::ReadStatus::NotRegularFile:
            *errorText = tr("%1 is not a regular file").arg(name);
            break;
        case files::ReadStatus::TooLarge:
            *errorText = tr("%1 is larger than %2 MiB").arg(name).arg(maxImportedDataSize / (1024 * 1024));
            break;
        case files::ReadStatus::ReadFailed:
            *errorText = tr("Cannot read %1: %2").arg(name, read.systemError);
            break;
        case files::ReadStatus::Ok:
        case files::ReadStatus::CannotOpen:
            *errorText = tr("Cannot open %1: %2").arg(name, read.systemError);
            break;
        }
    }
    return false;
}

bool SystemController::readFile(const QString &fileName, QString &data, QString *errorText)
{
    QByteArray bytes;
    if (!readFile(fileName, bytes, errorText))
        return false;
    data = QString::fromUtf8(bytes);
    return true;
}
