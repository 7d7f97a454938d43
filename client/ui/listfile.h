#pragma once

#include <QJsonArray>
#include <QString>

// The import and export files of the list pages (sites, allowed DNS servers): indented
// UTF-8 JSON arrays. The texts for the user are translated in the calling controller's
// context.
namespace listfile {

// False, with the user's text in *errorText, when the file cannot be read, is no JSON or
// holds no array.
bool readArray(const QString &fileName, const char *context, QJsonArray &array, QString *errorText);

// Writes the array and shows the folder that holds the file. False, with the user's text
// in *errorText, when the file was not written.
bool writeArray(const QString &fileName, const QJsonArray &array, const char *context, QString *errorText);

} // namespace listfile
