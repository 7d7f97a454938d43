#pragma once

#include <QObject>
#include <QString>

#include <memory>

class AllowedDnsModel;
class Settings;

// What the DNS exceptions page calls: it checks the address the user typed, imports and
// exports the list as a JSON array of addresses, and reports each outcome as a banner text.
class AllowedDnsController : public QObject
{
    Q_OBJECT

public:
    AllowedDnsController(std::shared_ptr<Settings> settings, std::shared_ptr<AllowedDnsModel> allowedDnsModel,
                         QObject *parent = nullptr);

    // A whole dotted IPv4 address, four numbers 0-255 without leading zeros.
    static bool isValidDnsAddress(const QString &ip);

public slots:
    void addDns(const QString &ip);
    void removeDns(int index);
    void importDns(const QString &fileName, bool replaceExisting);
    void exportDns(const QString &fileName);

signals:
    void errorOccurred(const QString &errorMessage);
    void finished(const QString &message);
    // Part of the page's interface; the export writes its file itself.
    void saveFile(const QString &fileName, const QString &data);

private:
    std::shared_ptr<Settings> m_settings;
    std::shared_ptr<AllowedDnsModel> m_allowedDnsModel;
};
