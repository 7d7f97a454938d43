#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

// File helpers shared by the controllers and pages of the client. The class lives with
// the core so that every controller library can reach its static functions; the file
// dialog it drives for the pages belongs to the application shell.
class SystemController : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    // Read the whole file. False, with the out-parameter untouched, when the file
    // cannot be opened for reading.
    static bool readFile(const QString &fileName, QByteArray &data);
    // The same, with the content decoded as UTF-8.
    static bool readFile(const QString &fileName, QString &data);
};
