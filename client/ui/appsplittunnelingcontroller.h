#pragma once

#include <QList>
#include <QObject>
#include <QString>

#include <memory>
#include <utility>

class AppSplitTunnelingModel;
class Settings;

// What the application list page calls: it adds a program by the path the user chose
// (stored as chosen: nothing checks that it exists or is a program) or applications from
// the installed-applications drawer, removes them, and reports each outcome as a banner
// text.
class AppSplitTunnelingController : public QObject
{
    Q_OBJECT

public:
    AppSplitTunnelingController(std::shared_ptr<Settings> settings,
                                std::shared_ptr<AppSplitTunnelingModel> appSplitTunnelingModel,
                                QObject *parent = nullptr);

    // The file-name part of a program path, whichever separator it was written with.
    static QString fileNameOf(const QString &appPath);

public slots:
    void addApp(const QString &appPath);
    // Pairs of (name, package); applications listed already are skipped.
    void addApps(const QList<std::pair<QString, QString>> &apps);
    void removeApp(int index);

signals:
    void errorOccurred(const QString &errorMessage);
    void finished(const QString &message);

private:
    std::shared_ptr<Settings> m_settings;
    std::shared_ptr<AppSplitTunnelingModel> m_appSplitTunnelingModel;
};
