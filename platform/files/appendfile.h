#pragma once

// Appending to a log of the user's own: the file is created open to this account alone,
// a link planted at its name is never followed, and it never grows past a cap.

#include <QByteArray>
#include <QString>
#include <QtGlobal>

namespace files {

// Appends the line and a line end (the platform's). When the file would grow past
// maxSize, its older half is dropped first, at a line boundary. False when the file
// cannot be opened or written (a link, no regular file, no access); nothing is reported.
bool appendPrivateLine(const QString &path, const QByteArray &line, qint64 maxSize);

} // namespace files
