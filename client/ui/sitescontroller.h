#pragma once

#include <QObject>
#include <QString>

#include <memory>

class Settings;
class SitesModel;

// What the site list page calls: it checks and cleans what the user typed, looks host
// names up for their IPv4 address in the background, imports and exports the list as a
// JSON array of {"hostname", "ip"} objects, and reports each outcome as a banner text.
class SitesController : public QObject
{
    Q_OBJECT

public:
    SitesController(std::shared_ptr<Settings> settings, std::shared_ptr<SitesModel> sitesModel,
                    QObject *parent = nullptr);

    // The site part of what the user typed: an IPv4 address or range as it stands,
    // otherwise the text without the URL schemes (in any letter case) and without
    // anything from the first "/" after the host.
    static QString cleanSite(const QString &text);
    static bool isIpv4AddressOrRange(const QString &text);

    // Test hook: host lookups started and not answered yet.
    int lookupsInFlightForTesting() const { return m_lookupsInFlight; }

public slots:
    void addSite(const QString &hostname);
    void removeSite(int index);
    void removeSites();
    void importSites(const QString &fileName, bool replaceExisting);
    void exportSites(const QString &fileName);

signals:
    void errorOccurred(const QString &errorMessage);
    void finished(const QString &message);
    // Part of the page's interface; the export writes its file itself.
    void saveFile(const QString &fileName, const QString &data);

private:
    bool isListed(const QString &site) const;
    void lookUp(const QString &site);

    std::shared_ptr<Settings> m_settings;
    std::shared_ptr<SitesModel> m_sitesModel;
    int m_lookupsInFlight = 0;
};
