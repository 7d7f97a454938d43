#include "shellexecute.h"

#include <QDesktopServices>
#include <QDir>

namespace shell {

bool openUrl(const QUrl &url)
{
    // The desktop's handlers (xdg-open and its kind), or those an application registered
    // with QDesktopServices::setUrlHandler.
    return QDesktopServices::openUrl(url);
}

bool openFolder(const QString &path)
{
    return openUrl(QUrl::fromLocalFile(QDir(path).absolutePath()));
}

} // namespace shell
