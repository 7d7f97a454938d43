#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

// Folders and files that only the account the service runs as may open: on Windows an
// access list granting the system account and administrators alone, here root's own with
// modes 0700 and 0600. They carry key material from one of the service's processes to
// another. Every call sets the thread's last error (lasterror.h).
namespace filesecurity {

// Creates the folder (and its missing parents, as ordinary folders) or takes an existing
// one, and leaves it open to this account alone. Error 5 when the path is a link, no
// folder, or another account's.
bool makePrivateFolder(const QString &path);

// Writes the data into a new file open to this account alone, in place of any earlier
// file of that name (a link planted there is replaced, never followed). Nothing is left
// behind when writing fails.
bool writePrivateFile(const QString &path, const QByteArray &data);

// Reads a file written so. Error 5 when it is a link, no regular file, another account's
// or open to anyone else; 122 when it holds more than maximumSize bytes; 2 when missing.
bool readPrivateFile(const QString &path, qint64 maximumSize, QByteArray *data);

// Removes the file; true when it is gone, also when it was never there.
bool deleteFile(const QString &path);

} // namespace filesecurity
