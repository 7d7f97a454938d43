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

    // What one import may hold: a file read here, a subscription body, a compressed key or
    // QR payload once expanded. Larger ones are refused rather than held.
    static constexpr qint64 maxImportedDataSize = 16 * 1024 * 1024;

    // Reads the whole file, which must be a regular file of at most maxImportedDataSize
    // bytes: a folder, pipe, socket or device, or a larger file, is refused at once and
    // never waited on. False, with the out-parameter untouched and the reason in
    // *errorText (translated, naming the file), when the file cannot be read so.
    static bool readFile(const QString &fileName, QByteArray &data, QString *errorText = nullptr);
    // The same, with the content decoded as UTF-8.
    static bool readFile(const QString &fileName, QString &data, QString *errorText = nullptr);

    // Writes the text as UTF-8 over the file, then shows the folder that holds it in the
    // system's file manager. False, with no folder shown, when the file could not be written
    // whole: callers tell the user instead of reporting an export that did not happen.
    static bool saveFile(const QString &fileName, const QString &data);
};
