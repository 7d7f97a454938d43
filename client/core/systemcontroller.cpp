#include "systemcontroller.h"

#include <QFile>

bool SystemController::readFile(const QString &fileName, QByteArray &data)
{
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    data = file.readAll();
    return true;
}

bool SystemController::readFile(const QString &fileName, QString &data)
{
    QByteArray bytes;
    if (!readFile(fileName, bytes))
        return false;
    data = QString::fromUtf8(bytes);
    return true;
}
