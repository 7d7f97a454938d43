/*
 * Turns typed or imported site names into rows of SitesModel and reports the outcome as a text for
 * the user. A typed site is cleaned and stored at once with an empty address; a host name is then
 * looked up in the background, and the answer fills in the address if the site is still listed.
 * Import and export move the whole current list through listfile, and imported addresses are taken
 * as the file gives them. Storing is left to the model, so each action applies to its current
 * route mode.
 */
#include "sitescontroller.h"

#include "listfile.h"
#include "networkutilities.h"
#include "sitesmodel.h"

#include <QDebug>
#include <QHostAddress>
#include <QHostInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QMap>
#include <QRegExp>

#include <algorithm>

namespace {

// Export writes these names and import reads them, so a changed spelling would make existing files
// unreadable.
const QString hostnameKey = QStringLiteral("hostname");
const QString ipKey = QStringLiteral("ip");

} // namespace

SitesController::SitesController(std::shared_ptr<Settings> settings, std::shared_ptr<SitesModel> sitesModel,
                                 QObject *parent)
    : QObject(parent), m_settings(std::move(settings)), m_sitesModel(std::move(sitesModel))
{
}

bool SitesController::isIpv4AddressOrRange(const QString &text)
{
    // exactMatch wants the whole text to fit, so an address inside a longer URL does not count.
    return NetworkUtilities::ipAddressWithSubnetRegExp().exactMatch(text);
}

QString SitesController::cleanSite(const QString &text)
{
    // Ranges must leave before the split below: a.b.c.d/24 would be cut at the slash and stored as
    // the single address a.b.c.d.
    if (isIpv4AddressOrRange(text))
        return text;
    QString site = text;
    // Schemes are case-insensitive: "HTTPS://host/x" names the host as much as "https://host/x".
    for (const QLatin1String scheme : {QLatin1String("https://"), QLatin1String("http://"), QLatin1String("ftp://")})
        site.remove(scheme, Qt::CaseInsensitive);
    const QStringList pieces = site.split(u'/', Qt::SkipEmptyParts);
    return pieces.isEmpty() ? QString() : pieces.constFirst();
}

void SitesController::addSite(const QString &hostname)
{
    if (hostname.isEmpty())
        return;
    if (!hostname.contains(u'.')) {
        emit errorOccurred(tr("Hostname not look like ip adress or domain name"));
        return;
    }

    const QString site = cleanSite(hostname);
    // Has to be asked before the add. Afterwards a new site would be listed too, and the messages
    // below could not tell a duplicate from a failed write.
    const bool wasListed = isListed(site);
    const bool stored = m_sitesModel->addSite(site, QString());
    // A listed host name is still looked up: its address may have changed.
    if ((stored || wasListed) && !isIpv4AddressOrRange(site))
        lookUp(site);

    if (stored)
        emit finished(tr("New site added: %1").arg(site));
    else if (wasListed)
        emit errorOccurred(tr("Site already in the list: %1").arg(site));
    else
        emit errorOccurred(tr("The site could not be saved: %1").arg(site));
}

void SitesController::lookUp(const QString &site)
{
    // Counted up before the lookup starts and down as the first step of the answer, so no early
    // return can leave the count too high.
    ++m_lookupsInFlight;
    // Passing this as the context drops the answer if the controller is destroyed first, which
    // keeps the captured pointer valid.
    QHostInfo::lookupHost(site, this, [this](const QHostInfo &answer) {
        --m_lookupsInFlight;
        const QList<QHostAddress> addresses = answer.addresses();
        const auto ipv4 = std::find_if(addresses.cbegin(), addresses.cend(), [](const QHostAddress &address) {
            return address.protocol() == QAbstractSocket::IPv4Protocol;
        });
        // A failed lookup, or a host with IPv6 addresses alone, is passed over silently: the site
        // stays listed with the address it had.
        if (answer.error() != QHostInfo::NoError || ipv4 == addresses.cend())
            return;
        // A site removed (or a list switched) while the name resolved stays as the user left it.
        if (!isListed(answer.hostName()))
            return;
        // The name is in the list already, so this second add changes the address of its row and
        // adds no new one.
        m_sitesModel->addSite(answer.hostName(), ipv4->toString());
    });
}

bool SitesController::isListed(const QString &site) const
{
    // Looks at the current route mode's list alone and compares names exactly, including letter
    // case.
    const QList<std::pair<QString, QString>> listed = m_sitesModel->getCurrentSites();
    return std::any_of(listed.cbegin(), listed.cend(), [&site](const auto &row) { return row.first == site; });
}

void SitesController::removeSite(int index)
{
    // An index outside the list, such as -1, gives an invalid model index and the call ends
    // without a message.
    const QModelIndex row = m_sitesModel->index(index);
    if (!row.isValid())
        return;
    // Read before the removal, because afterwards this row number belongs to the next site or to
    // none.
    const QString site = m_sitesModel->data(row, SitesModel::UrlRole).toString();
    m_sitesModel->removeSite(row);
    emit finished(tr("Site removed: %1").arg(site));
}

void SitesController::removeSites()
{
    m_sitesModel->removeSites();
    emit finished(tr("Site list cleared!"));
}

void SitesController::exportSites(const QString &fileName)
{
    QJsonArray array;
    for (const auto &[site, ip] : m_sitesModel->getCurrentSites())
        array.append(QJsonObject{{hostnameKey, site}, {ipKey, ip}});
    QString error;
    if (!listfile::writeArray(fileName, array, staticMetaObject.className(), &error)) {
        emit errorOccurred(error);
        return;
    }
    emit finished(tr("Export completed"));
}

void SitesController::importSites(const QString &fileName, bool replaceExisting)
{
    QJsonArray array;
    QString error;
    // Reading comes before any change, so an unreadable file leaves the present list intact even
    // when it was to be replaced.
    if (!listfile::readArray(fileName, staticMetaObject.className(), array, &error)) {
        emit errorOccurred(error);
        return;
    }

    // The map keeps one entry per name: if the file lists a site twice, the later address wins. An
    // element that is not an object yields an empty name and is skipped below.
    QMap<QString, QString> sites;
    for (const QJsonValue &element : std::as_const(array)) {
        const QJsonObject object = element.toObject();
        const QString site = object.value(hostnameKey).toString();
        const QString ip = object.value(ipKey).toString();
        if (!site.contains(u'.') && !isIpv4AddressOrRange(site)) {
            qDebug().noquote() << site + " not look like ip adress or domain name";
            continue;
        }
        sites.insert(site, ip);
    }
    m_sitesModel->addSites(sites, replaceExisting);
    emit finished(tr("Import completed"));
}
