#pragma once

#include <QString>
#include <QUrl>

// Opening things the way ShellExecute's "open" verb does: a web address in the browser, a
// folder in the file manager, each with the handler the desktop has registered for it.
namespace shell {

// False when no handler took the address.
bool openUrl(const QUrl &url);

// Opens the folder (a local path) in the file manager.
bool openFolder(const QString &path);

} // namespace shell
