/*
 * Reads and writes whole files for its callers and turns the window's asynchronous file dialog
 * into a call that returns a path. Both readFile functions end in files::readRegularFile, the text
 * one by way of the byte one, and saveFile reports success only once the file has closed without
 * error. The file functions are static and share no state. The dialog needs setQmlRoot first;
 * getFileName then fills in its properties, opens it and runs a local event loop until
 * fileDialogClosed arrives or the dialog is destroyed.
 */
#include "systemcontroller.h"

#include "files/regularfile.h"

#include <QDebug>
#include <QDesktopServices>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <QUrl>
#include <private/qguiapplication_p.h>
#include <qpa/qplatformtheme.h>

SystemController::SystemController(std::shared_ptr<Settings> settings, QObject *parent)
    : QObject(parent), m_settings(std::move(settings))
{
}

SystemController::~SystemController() = default;

bool SystemController::readFile(const QString &fileName, QByteArray &data, QString *errorText)
{
    files::ReadResult read = files::readRegularFile(fileName, maxImportedDataSize);
    if (read.status == files::ReadStatus::Ok) {
        data = std::move(read.data);
        return true;
    }
    if (errorText) {
        // The message names the file without its folders.
        const QString name = QFileInfo(fileName).fileName();
        switch (read.status) {
        case files::ReadStatus::NotRegularFile:
            *errorText = tr("%1 is not a regular file").arg(name);
            break;
        // The limit is turned into MiB for the text: 16777216 / 1048576 gives 16.
        case files::ReadStatus::TooLarge:
            *errorText = tr("%1 is larger than %2 MiB").arg(name).arg(maxImportedDataSize / (1024 * 1024));
            break;
        case files::ReadStatus::ReadFailed:
            *errorText = tr("Cannot read %1: %2").arg(name, read.systemError);
            break;
        // Ok has returned above and is listed so that the switch names it too.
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
    // Bytes that are not valid UTF-8 become replacement characters, so binary content needs the
    // QByteArray version.
    data = QString::fromUtf8(bytes);
    return true;
}

bool SystemController::saveFile(const QString &fileName, const QString &data, FileAccess access)
{
    constexpr QFileDevice::Permissions ownerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
    QFile file(fileName);
    const QByteArray bytes = data.toUtf8();
    // The permissions given to open apply to a file that it creates, so a new owner-only file is
    // narrow from the start.
    const bool opened = access == FileAccess::OwnerOnly
                            ? file.open(QIODevice::WriteOnly | QIODevice::Truncate, ownerOnly)
                            : file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    // A file that was there before keeps its mode when opened: narrow it before anything
    // that is meant for the owner alone goes in.
    const bool accessSet = opened && (access == FileAccess::Usual || file.setPermissions(ownerOnly));
    // The count is compared with the encoded bytes, not with the characters: "é" is one character
    // but two bytes. flush pushes Qt's buffer to the system, so a full disk can show up here.
    bool saved = accessSet && file.write(bytes) == bytes.size() && file.flush();
    // Taken before close, because a close that succeeds clears the error of an earlier failed
    // write.
    const QString problem = file.errorString();
    file.close();
    // Closing reports what the system could not write out.
    saved = saved && file.error() == QFileDevice::NoError;
    if (!saved) {
        // With no error left after closing, the text saved earlier explains the failure; otherwise
        // the file's current error does, as when opening or closing failed.
        qWarning().noquote() << "Cannot save" << QFileInfo(fileName).fileName() + ":"
                             << (file.error() == QFileDevice::NoError ? problem : file.errorString());
        return false;
    }
    // The result is ignored: the file is saved even if its folder cannot be shown.
    QDesktopServices::openUrl(QUrl::fromLocalFile(QFileInfo(fileName).absolutePath()));
    return true;
}

QString SystemController::getFileName(const QString &acceptLabel, const QString &nameFilter,
                                      const QString &selectedFile, bool isSaveMode, const QString &defaultSuffix)
{
    QObject *dialog = m_qmlRoot ? m_qmlRoot->findChild<QObject *>(QLatin1String(fileDialogName)) : nullptr;
    if (!dialog) {
        qWarning() << "SystemController::getFileName(): there is no file dialog";
        return {};
    }

    dialog->setProperty("acceptLabel", acceptLabel);
    dialog->setProperty("nameFilters", QStringList{nameFilter});
    dialog->setProperty("defaultSuffix", defaultSuffix);
    dialog->setProperty("isSaveMode", isSaveMode);
    if (!selectedFile.isEmpty()) {
        // Both a "file" URL and a plain path are accepted. A plain path has no such scheme and is
        // converted, which also covers a Windows path whose drive letter parses as a scheme.
        QUrl url(selectedFile);
        if (url.scheme() != QLatin1String("file"))
            url = QUrl::fromLocalFile(selectedFile);
        dialog->setProperty("selectedFile", url);
    }

    bool accepted = false;
    QEventLoop wait;
    const QMetaObject::Connection closed = connect(
        this, &SystemController::fileDialogClosed, &wait,
        [&accepted, &wait](bool isAccepted) {
            accepted = isAccepted;
            wait.quit();
        },
        Qt::DirectConnection);
    // A window that goes away with its dialog must not leave the caller waiting for ever.
    const QMetaObject::Connection gone = connect(dialog, &QObject::destroyed, &wait, &QEventLoop::quit);
    // Events run during the wait, so the dialog may be destroyed meanwhile; this pointer then
    // turns null, where the raw one would dangle.
    QPointer<QObject> guardedDialog(dialog);
    QMetaObject::invokeMethod(dialog, "open");
    wait.exec();
    // The lambda refers to local variables, so it must be disconnected before they go out of
    // scope.
    disconnect(closed);
    disconnect(gone);

    if (!accepted || !guardedDialog)
        return {};
    return guardedDialog->property("selectedFile").toUrl().toLocalFile();
}

bool SystemController::hasNativeFileDialog() const
{
    // This comes from a private Qt header, which may change between Qt releases, and the theme can
    // be null.
    const QPlatformTheme *theme = QGuiApplicationPrivate::platformTheme();
    return theme && theme->usePlatformNativeDialog(QPlatformTheme::FileDialog);
}

QUrl SystemController::nearestExistingFolder(const QUrl &folder) const
{
    // Cleaning drops a trailing slash, with which the first step up would only remove the slash.
    // If only /home/u exists, /home/u/a/b goes to /home/u/a and then stops at /home/u.
    QString path = QDir::cleanPath(folder.toLocalFile());
    while (!path.isEmpty() && path != QDir::rootPath() && !QFileInfo(path).isDir())
        path = QFileInfo(path).path();
    // A URL that is not a local file gives an empty path and ends at the root.
    return QUrl::fromLocalFile(path.isEmpty() ? QDir::rootPath() : path);
}

void SystemController::setQmlRoot(QObject *qmlRoot)
{
    // Held without ownership: the pointer turns null when the window is destroyed, and getFileName
    // then returns an empty path.
    m_qmlRoot = qmlRoot;
}

void SystemController::sendTouch(float, float)
{
}
