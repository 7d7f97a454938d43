/*
 * Works out what a piece of imported text is and turns it into one entry in m_config, a signal for
 * another part of the client, or an error. The extract functions return true only when m_config
 * holds a new entry; false also covers text that a signal has already passed on. A held entry is
 * then stored by importConfig or moved to the pending list by queueConfigForConfirmation. The
 * pending list is stored by importSubscriptionConfigs and survives a refused write, whereas
 * importConfig empties m_config even when storing fails.
 */
#include "importcontroller.h"

#include "apiutils.h"
#include "buildconstants.h"
#include "inflation.h"
#include "logger.h"
#include "logredaction.h"
#include "serversmodel.h"
#include "settings.h"
#include "sharelinks.h"
#include "systemcontroller.h"
#include "utils.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QUrl>

using qelv::ErrorCode;
using qelv::Inflation;
using qelv::logPrefix;

namespace {

Logger logger("ImportController");

const QString qelvScheme = QStringLiteral("qelv://");
const QString qelvSharedSubPrefix = QStringLiteral("qelv://sub/shared/");
const QString qelvSubPrefix = QStringLiteral("qelv://sub/");
const QString qelvConnPrefix = QStringLiteral("qelv://conn/");
const QString qelvKeyPrefix = QStringLiteral("qelv://key/");
const QString vpnKeyScheme = QStringLiteral("vpn://");
const QString backupMarker = QStringLiteral("Servers/serversList");

const QRegularExpression whitespace(QStringLiteral("[\\s]"));
const QRegularExpression whitespaceOrDash(QStringLiteral("[\\s-]"));
// Matched against lower-cased text, so capitals need no place here; each dash may be left out.
const QRegularExpression sharedSubToken(
    QStringLiteral("^[0-9a-f]{8}-?[0-9a-f]{4}-?[0-9a-f]{4}-?[0-9a-f]{4}-?[0-9a-f]{12}$"));
const QRegularExpression shareToken(QStringLiteral("^[0-9a-tv-z]{16}$"));
const QRegularExpression subscriptionUuid(
    QStringLiteral("^[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}$"));
// Digits and lower-case letters without i, l, o and u. normalizeShortCode maps the first three to
// digits, while a u makes the text no short code.
const QRegularExpression shortCode(QStringLiteral("^[0-9abcdefghjkmnpqrstvwxyz]{10}$"));
const QRegularExpression subscriptionKeyFiveGroups(QStringLiteral("^[A-Z0-9]{5}(-[A-Z0-9]{5}){4}-[A-Z0-9]$"));
const QRegularExpression subscriptionKeySixGroups(QStringLiteral("^[A-Z0-9]{5}(-[A-Z0-9]{5}){5}-[A-Z0-9]$"));
const QRegularExpression xrayAddress(QStringLiteral("\"address\":\\s*\"([^\"]+)\""));
// What the service's subscription ids look like (UUIDs with or without dashes, its other
// id forms). Any other one-word text may be a key, a password or a pasted secret, and is
// never sent to the API host.
const QRegularExpression subscriptionWord(QStringLiteral("^[A-Za-z0-9_-]{1,64}$"));

void logTooLarge(qsizetype compressedSize)
{
    logger.warning() << "[IMPORT] compressed data of" << compressedSize << "bytes expands past"
                     << ImportController::maxImportedDataSize << "bytes; refused";
}

// The reading side of a "vpn://" key. Nothing (and *tooLarge set) for a key that expands
// past the import limit.
QByteArray decodeVpnKey(const QString &text, bool *tooLarge)
{
    const QByteArray payload = ApiUtils::vpnKeyPayload(text, ApiUtils::VpnKeySource::Export, tooLarge);
    if (*tooLarge)
        logTooLarge(text.size());
    return payload;
}

QString indented(const QJsonObject &object)
{
    return Utils::jsonToString(object, QJsonDocument::Indented);
}

} // namespace

ImportController::ImportController(std::shared_ptr<ServersModel> serversModel,
                                   std::shared_ptr<ContainersModel> containersModel,
                                   std::shared_ptr<Settings> settings, QObject *parent)
    : QObject(parent),
      m_serversModel(std::move(serversModel)),
      m_containersModel(std::move(containersModel)),
      m_settings(std::move(settings)),
      m_subscriptionByIdUrl(QStringLiteral("https://") + QString::fromLatin1(qelv::build::apiHost)
                            + QStringLiteral("/sub?id="))
{
}

ImportController::~ImportController() = default;

// The word is appended to this directly, with no separator added, so the address must already end
// where the id belongs, as in "/sub?id=".
void ImportController::setSubscriptionByIdUrl(const QString &baseUrl)
{
    m_subscriptionByIdUrl = baseUrl;
}

// Makes typed codes comparable: spaces and dashes go, letters are lower-cased, and look-alikes
// become digits. "7K2M-OIL9-XY" gives "7k2m0119xy", ten characters that the short code pattern
// accepts.
QString ImportController::normalizeShortCode(const QString &text)
{
    QString code;
    code.reserve(text.size());
    for (const QChar c : text) {
        if (c.isSpace() || c == u'-')
            continue;
        const QChar lower = c.toLower();
        if (lower == u'i' || lower == u'l')
            code += u'1';
        else if (lower == u'o')
            code += u'0';
        else
            code += lower;
    }
    return code;
}

QString ImportController::xrayAddressOf(const QString &configText)
{
    return xrayAddress.match(configText).captured(1);
}

// The tests run from specific forms to loose ones: share links, an ssd list, the service's own
// forms and URLs, then configuration text. The first match ends the call, so moving a loose test
// forward would take text from those behind it.
bool ImportController::extractConfigFromData(QString data)
{
    m_maliciousWarningText.clear();
    QString text = data.trimmed();
    // trimmed() does not count a byte order mark as space, and one left in front would defeat the
    // prefix tests below. The second trim removes spaces that stood behind it.
    if (text.startsWith(QChar(0xFEFF)))
        text = text.mid(1).trimmed();

    bool shadowsocks = false;
    if (isShareLink(text, &shadowsocks)) {
        m_configType = shadowsocks ? ShadowSocks : Xray;
        QJsonObject entry = shareLinkEntry(text);
        if (entry.isEmpty())
            return false;
        if (entry.value(QLatin1String("description")).toString().isEmpty())
            entry.insert(QLatin1String("description"), m_settings->nextAvailableServerName());
        m_config = entry;
        return true;
    }

    if (text.startsWith(QLatin1String("ssd://"))) {
        QString alias;
        QStringList messages;
        const QList<NamedXrayConfig> servers = parseSsdSubscription(text, &alias, &messages);
        m_configType = ShadowSocks;
        if (servers.isEmpty())
            return false;
        m_config = xrayServerEntry(QString::fromUtf8(QJsonDocument(servers.first().second).toJson(QJsonDocument::Indented)),
                                   m_settings->nextAvailableServerName(), true);
        return true;
    }

    // Text recognised here has left through a signal or a fetch, so there is no entry to confirm
    // and the result is false.
    if (dispatchServiceText(text.trimmed()))
        return false;

    return readContent(data, text);
}

bool ImportController::dispatchServiceText(const QString &text)
{
    QString s = text;

    // Must come before the plain subscription prefix, which this one begins with: the text would
    // otherwise be handed on as a subscription id starting with "shared/".
    if (s.startsWith(qelvSharedSubPrefix)) {
        const QString token = s.mid(qelvSharedSubPrefix.size()).remove(whitespace).toLower();
        if (sharedSubToken.match(token).hasMatch()) {
            emit qelvSharedSubLinkDetected(token);
        } else {
            logger.warning() << "[QELV] malformed shared subscription token:" << logPrefix(token);
            emit importErrorOccurred(ErrorCode::ImportInvalidConfigError, false);
        }
        return true;
    }

    if (s.startsWith(qelvSubPrefix)) {
        emit qelvSubscriptionLinkDetected(s.mid(qelvSubPrefix.size()));
        return true;
    }

    if (s.startsWith(qelvConnPrefix)) {
        const QString token = s.mid(qelvConnPrefix.size()).remove(whitespaceOrDash).toLower();
        if (shareToken.match(token).hasMatch()) {
            emit qelvShareLinkDetected(token);
        } else {
            logger.warning() << "[QELV] malformed share token in qelv://conn/ link:" << logPrefix(token);
            emit importErrorOccurred(ErrorCode::ImportInvalidConfigError, false);
        }
        return true;
    }

    // A UUID also fits the general subscription word pattern, so it is caught here and announced
    // rather than fetched by URL.
    if (subscriptionUuid.match(s).hasMatch()) {
        emit qelvSubscriptionLinkDetected(s);
        return true;
    }

    // Ten Latin letters or digits without a u fit once normalised: "myserver22" is announced as a
    // short code and does not reach the word test below. The normalised form has its own variable
    // because the later tests need s unchanged.
    const QString code = normalizeShortCode(s);
    if (shortCode.match(code).hasMatch()) {
        emit qelvShortCodeDetected(code);
        return true;
    }

    if (s.startsWith(qelvKeyPrefix))
        s.remove(0, qelvKeyPrefix.size());
    // Spaces go but dashes stay, because both patterns require them. This comes before the word
    // test, whose pattern a key also fits, so that a key is announced and not put into a request
    // URL.
    const QString key = s.toUpper().remove(whitespace);
    if (subscriptionKeyFiveGroups.match(key).hasMatch() || subscriptionKeySixGroups.match(key).hasMatch()) {
        emit qelvActivationKeyDetected(key);
        return true;
    }

    if (s.startsWith(qelvScheme))
        s.replace(0, qelvScheme.size(), QStringLiteral("https://"));
    if (s.startsWith(QLatin1String("http://")) || s.startsWith(QLatin1String("https://"))) {
        fetchAndImportFromUrl(s);
        return true;
    }

    if (subscriptionWord.match(s).hasMatch()) {
        fetchAndImportFromUrl(m_subscriptionByIdUrl + QString::fromLatin1(QUrl::toPercentEncoding(s)));
        return true;
    }
    return false;
}

// text is what gets read and may be replaced by a decoded key; data is the caller's input as
// given, kept because a service entry records it as its key.
bool ImportController::readContent(const QString &data, QString text)
{
    const bool passesGate = (text.toLower().contains(QLatin1String("[interface]"))
                             && text.toLower().contains(QLatin1String("[peer]")))
        || text.contains(vpnKeyScheme) || text.contains(QLatin1String("\"containers\""))
        || text.contains(backupMarker) || text.isEmpty();
    if (!passesGate) {
        emit unknownFormatDetected(text.trimmed());
        return false;
    }

    m_configType = checkConfigFormat(text);
    if (m_configType == Invalid) {
        // A key that expands past the limit leaves nothing to read: the import fails below.
        bool tooLarge = false;
        text = QString::fromUtf8(decodeVpnKey(text, &tooLarge));
        m_configType = checkConfigFormat(text);
    }

    switch (m_configType) {
    case Native: {
        const QJsonObject entry = QJsonDocument::fromJson(text.toUtf8()).object();
        if (refuseUnsafeWireGuardValues(entry))
            return false;
        m_config = entry;
        if (ApiUtils::isServerFromApi(m_config)) {
            QJsonObject apiConfig = m_config.value(QLatin1String("api_config")).toObject();
            apiConfig.insert(QLatin1String("vpn_key"), data);
            m_config.insert(QLatin1String("api_config"), apiConfig);
        }
        applyDefaultMtu(m_config);
        return !m_config.isEmpty();
    }
    case WireGuard:
    case Owg:
        m_config = extractWireGuardConfig(text);
        return !m_config.isEmpty();
    case Xray:
        m_config = extractXrayConfig(text, QString());
        return !m_config.isEmpty();
    case Backup:
        // A backup is accepted only while no server is stored; otherwise it is refused with an
        // error. The result is false either way, as no entry waits in m_config.
        if (m_serversModel->getServersCount() > 0)
            emit importErrorOccurred(ErrorCode::ImportInvalidConfigError, false);
        else
            emit restoreAppConfig(text.toUtf8());
        return false;
    // checkConfigFormat does not return ShadowSocks; those entries are made from share links and
    // ssd lists before this function is reached.
    case ShadowSocks:
    case Invalid:
        break;
    }
    emit importErrorOccurred(ErrorCode::ImportInvalidConfigError, false);
    m_configFileName.clear();
    return false;
}

// Looks for substrings and parses nothing, so the order decides between overlapping forms. A
// backup that mentions "containers" is still a backup, and a system entry that embeds an
// [Interface] and [Peer] text is Native, not WireGuard.
ImportController::ConfigType ImportController::checkConfigFormat(const QString &text) const
{
    if (text.contains(backupMarker))
        return Backup;
    if (text.contains(QLatin1String("containers")) || text.contains(QLatin1String("api_key"))
        || text.contains(QLatin1String("auth_data"))
        || (text.contains(QLatin1String("hostName")) && text.contains(QLatin1String("userName"))
            && text.contains(QLatin1String("password"))))
        return Native;
    const QString lower = text.toLower();
    if (lower.contains(QLatin1String("[interface]")) && lower.contains(QLatin1String("[peer]")))
        return WireGuard;
    if (text.contains(QLatin1String("inbounds")) && text.contains(QLatin1String("outbounds")))
        return Xray;
    return Invalid;
}

QJsonObject ImportController::extractXrayConfig(const QString &data, const QString &description) const
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(data.toUtf8(), &error);
    // Text that does not parse as JSON is passed on as an empty configuration rather than refused
    // here. The Shadowsocks choice follows m_configType, so the caller sets that first.
    QJsonObject entry = xrayServerEntry(error.error == QJsonParseError::NoError
                                            ? QString::fromUtf8(document.toJson(QJsonDocument::Indented))
                                            : QString(),
                                        description.isEmpty() ? m_settings->nextAvailableServerName() : description,
                                        m_configType == ShadowSocks);
    // The host of the text as given, which may hold more than the document it parses to.
    entry.insert(QLatin1String("hostName"), xrayAddressOf(data));
    return entry;
}

bool ImportController::extractConfigFromFile(const QString &fileName)
{
    QString content;
    QString reason;
    if (!SystemController::readFile(fileName, content, &reason)) {
        logger.warning() << "[IMPORT]" << reason;
        emit importErrorOccurred(ErrorCode::ImportOpenConfigError, false);
        return false;
    }
    // Set before the content is read, since readContent clears the name again for an invalid
    // format.
    m_configFileName = QFileInfo(fileName).fileName();
    return extractConfigFromData(content);
}

bool ImportController::extractConfigFromQr(const QByteArray &data)
{
    // An entry read straight from the payload is held as it is, once its WireGuard
    // values are known to be safe.
    const auto hold = [this](const QJsonObject &entry) {
        if (refuseUnsafeWireGuardValues(entry))
            return false;
        m_config = entry;
        return true;
    };

    const QJsonObject direct = QJsonDocument::fromJson(data).object();
    if (!direct.isEmpty())
        return hold(direct);

    QByteArray uncompressed;
    const Inflation inflation = qelv::inflateLengthPrefixed(data, &uncompressed);
    if (inflation == Inflation::TooLarge) {
        logTooLarge(data.size());
        emit importErrorOccurred(ErrorCode::ImportInvalidConfigError, false);
        return false;
    }
    if (inflation == Inflation::Done) {
        const QJsonObject object = QJsonDocument::fromJson(uncompressed).object();
        if (!object.isEmpty())
            return hold(object);
    }

    const QString text = QString::fromUtf8(data);
    m_configType = checkConfigFormat(text);
    // A scanned "vpn://" key takes the same path as a pasted one, which records the key
    // of a service entry and applies the MTU rule.
    if (m_configType == Invalid && !text.contains(vpnKeyScheme)) {
        bool tooLarge = false;
        const QByteArray decoded = decodeVpnKey(text, &tooLarge);
        if (tooLarge) {
            emit importErrorOccurred(ErrorCode::ImportInvalidConfigError, false);
            return false;
        }
        const QJsonObject object = QJsonDocument::fromJson(decoded).object();
        if (!decoded.isEmpty() && !object.isEmpty())
            return hold(object);
    }

    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return false;
    return extractConfigFromData(trimmed);
}

void ImportController::queueConfigForConfirmation()
{
    if (m_config.isEmpty())
        return;
    // Replaces whatever was pending. m_config is emptied before the signal, so the entry is held
    // in one place only, and the count of 0 lets the next subscription body replace it.
    m_pendingSubscriptionConfigs = QJsonArray{m_config};
    m_unshownPendingCount = 0;
    m_config = QJsonObject();
    emit subscriptionConfigsReady(1);
}

QJsonArray ImportController::unshownPendingConfigs() const
{
    QJsonArray unshown;
    for (qsizetype i = 0; i < m_unshownPendingCount && i < m_pendingSubscriptionConfigs.size(); ++i)
        unshown.append(m_pendingSubscriptionConfigs.at(i));
    return unshown;
}

// Until the pages have taken the announcement (a slot may run an event loop in which
// the next fetch finishes), the entries count as not yet shown.
void ImportController::announcePendingConfigs(int added)
{
    // Counts the whole list, kept entries included, while the signal carries only the new ones:
    // with 2 kept and 3 added, the count is 5 and the signal says 3.
    m_unshownPendingCount = m_pendingSubscriptionConfigs.size();
    emit subscriptionConfigsReady(added);
    m_unshownPendingCount = 0;
}

void ImportController::importSubscriptionConfigs()
{
    importSubscriptionConfigs(false);
}

void ImportController::importSubscriptionConfigs(bool replaceExisting)
{
    if (m_pendingSubscriptionConfigs.isEmpty())
        return;

    // A refused write keeps the entries pending, so that nothing the user confirmed is
    // lost and the page can say so.
    if (replaceExisting && !m_serversModel->removeAllServers()) {
        logger.warning() << "[IMPORT] the stored servers could not be replaced";
        emit importErrorOccurred(ErrorCode::InternalError, false);
        return;
    }
    if (!m_serversModel->addServers(m_pendingSubscriptionConfigs)) {
        logger.warning() << "[IMPORT]" << m_pendingSubscriptionConfigs.size() << "entries were not stored";
        emit importErrorOccurred(ErrorCode::InternalError, false);
        return;
    }
    // Every setting written rewrites the settings file, the server list just stored in it
    // included: a filter that already shows everything is left as it is.
    if (m_settings->getServersSubscriptionFilter() != QLatin1String("all"))
        m_settings->setServersSubscriptionFilter(QStringLiteral("all"));
    // Emptied before the signal, so a slot that asks for pending entries finds none and a repeated
    // call adds nothing twice.
    m_pendingSubscriptionConfigs = QJsonArray();
    m_unshownPendingCount = 0;
    emit importFinished();
}

int ImportController::subscriptionConfigsCount() const
{
    return m_pendingSubscriptionConfigs.size();
}

bool ImportController::hasPendingSubscription() const
{
    return !m_pendingSubscriptionConfigs.isEmpty();
}

// An entry with full login data or a container list is stored directly, one with only a
// "config_version" is first compared with the stored service entries, and anything else is an
// error.
void ImportController::importConfig()
{
    const QString hostName = m_config.value(QLatin1String("hostName")).toString();
    const int port = m_config.value(QLatin1String("port")).toInt();
    const QString userName = m_config.value(QLatin1String("userName")).toString();
    const QString password = m_config.value(QLatin1String("password")).toString();

    const auto addOrReport = [this] {
        if (m_serversModel->addServer(m_config)) {
            emit importFinished();
        } else {
            logger.warning() << "[IMPORT] the imported entry was not stored";
            emit importErrorOccurred(ErrorCode::InternalError, false);
        }
    };

    const bool hasCredentials = !hostName.isEmpty() && !userName.isEmpty() && !password.isEmpty() && port > 0;
    if (hasCredentials || m_config.contains(QLatin1String("containers"))) {
        addOrReport();
    } else if (m_config.contains(QLatin1String("config_version"))) {
        const QByteArray text = indented(m_config).toUtf8();
        // The checksum is taken before "crc" is added, so importing the same entry again gives the
        // same number. Qt keeps object members sorted by name, so their order in the input does
        // not matter, but a change to the indentation would break the match with entries already
        // stored.
        const quint16 crc = qChecksum(text);
        if (m_serversModel->isServerFromApiAlreadyExists(crc)) {
            emit importErrorOccurred(ErrorCode::ApiConfigAlreadyAdded, true);
        } else {
            m_config.insert(QLatin1String("crc"), crc);
            addOrReport();
        }
    } else {
        logger.debug() << "Failed to import profile";
        // Only member names are logged, since the values may hold credentials.
        logger.debug() << m_config.keys().join(QStringLiteral(", "));
        emit importErrorOccurred(ErrorCode::ImportInvalidConfigError, false);
    }

    m_config = QJsonObject();
    m_configFileName.clear();
    m_maliciousWarningText.clear();
}

QString ImportController::getConfig() const
{
    return indented(m_config);
}

QString ImportController::getConfigFileName() const
{
    return m_configFileName;
}

void ImportController::clearConfigFileName()
{
    m_configFileName.clear();
}

QString ImportController::getMaliciousWarningText() const
{
    return m_maliciousWarningText;
}

// False for Owg. importConfig does not reset the type, so the answer still describes the last
// classified text after the import.
bool ImportController::isNativeWireGuardConfig() const
{
    return m_configType == WireGuard;
}
