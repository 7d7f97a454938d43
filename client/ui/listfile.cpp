/*
 * Reads and writes JSON arrays as files through SystemController and turns each kind of failure
 * into a translated text. The text is written through errorText without a null check, so callers
 * have to pass a valid pointer.
 */
#include "listfile.h"

#include "systemcontroller.h"

#include <QCoreApplication>
#include <QJsonDocument>

namespace listfile {

bool readArray(const QString &fileName, const char *context, QJsonArray &array, QString *errorText)
{
    QByteArray data;
    if (!SystemController::readFile(fileName, data)) {
        *errorText = QCoreApplication::translate(context, "Can't open file: %1").arg(fileName);
        return false;
    }
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(data, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        *errorText = QCoreApplication::translate(context, "Failed to parse JSON data from file: %1").arg(fileName);
        return false;
    }
    if (!document.isArray()) {
        *errorText = QCoreApplication::translate(context, "The JSON data is not an array in file: %1").arg(fileName);
        return false;
    }
    // Assigned only after all checks have passed, so a failed call leaves the caller's array as it
    // was.
    array = document.array();
    return true;
}

bool writeArray(const QString &fileName, const QJsonArray &array, const char *context, QString *errorText)
{
    const QByteArray json = QJsonDocument(array).toJson(QJsonDocument::Indented);
    if (!SystemController::saveFile(fileName, QString::fromUtf8(json))) {
        *errorText = QCoreApplication::translate(context, "Can't open file: %1").arg(fileName);
        return false;
    }
    return true;
}

} // namespace listfile
