#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>

class Settings;

// File helpers shared by the controllers and pages of the client. The class lives with
// the core so that every controller library can reach its static functions; the file
// dialog it drives for the pages belongs to the application shell.
class SystemController : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;
    explicit SystemController(std::shared_ptr<Settings> settings, QObject *parent = nullptr);
    ~SystemController() override;

    // The QML root object (the main window) whose file dialog the controller drives; null
    // until the window is loaded.
    QObject *qmlRoot() const { return m_qmlRoot; }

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

public slots:
    void setQmlRoot(QObject *qmlRoot);

private:
    std::shared_ptr<Settings> m_settings;
    QPointer<QObject> m_qmlRoot;
};
