#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <memory>

class Settings;

// The pages' way to ask the user for a file name, and the file helpers shared by the
// controllers and pages of the client. The class lives with the core so that every
// controller library can reach its static functions; the file dialog it drives is the one
// QML FileDialog of the main window, found by its object name.
class SystemController : public QObject
{
    Q_OBJECT

public:
    explicit SystemController(std::shared_ptr<Settings> settings, QObject *parent = nullptr);
    ~SystemController() override;

    // The QML root object (the main window) whose file dialog the controller drives; null
    // until the window is loaded.
    QObject *qmlRoot() const { return m_qmlRoot; }

    // The object name the main window gives its file dialog. The dialog offers the
    // properties acceptLabel, nameFilters, defaultSuffix, isSaveMode and selectedFile,
    // and calls fileDialogClosed when it is accepted or rejected.
    static constexpr char fileDialogName[] = "mainFileDialog";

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

    enum class FileAccess {
        Usual,     // as the system makes new files
        OwnerOnly, // read and write for the owner alone, also when the file was there before
    };

    // Writes the text as UTF-8 over the file, then shows the folder that holds it in the
    // system's file manager. False, with no folder shown, when the file could not be
    // opened, written whole or closed (or given the access asked for): callers tell the
    // user instead of reporting a save that did not happen.
    static bool saveFile(const QString &fileName, const QString &data, FileAccess access = FileAccess::Usual);

public slots:
    // Opens the main window's file dialog and waits for the user, with events running
    // meanwhile, so that a caller can use the answer in its next statement. The chosen
    // local path; empty when the user cancelled or there is no dialog. An empty
    // selectedFile leaves the dialog's previous choice as it was.
    QString getFileName(const QString &acceptLabel, const QString &nameFilter,
                        const QString &selectedFile = QString(), bool isSaveMode = false,
                        const QString &defaultSuffix = QString());
    void setQmlRoot(QObject *qmlRoot);
    // Whether the desktop has a file chooser of its own (through Qt's platform theme for
    // it, such as the GTK one or the desktop portal); the window uses its own otherwise.
    bool hasNativeFileDialog() const;
    // The folder itself when it is there, else its nearest parent that is (the root at
    // worst): a file chooser proposed a folder that is missing starts where it can.
    QUrl nearestExistingFolder(const QUrl &folder) const;

    // Hooks of other platforms that have no function here.
    bool isAuthenticated() const { return true; }
    void sendTouch(float x, float y);

signals:
    void fileDialogClosed(bool isAccepted);

private:
    std::shared_ptr<Settings> m_settings;
    QPointer<QObject> m_qmlRoot;
};
