/*
 * Lists the split-tunnelling presets for QML and keeps them up to date from the gateway.
 * m_remotePresets holds only what the service sent, or its cached copy; m_presets is that list
 * merged with the built-ins and is what the rows show, so rebuildPresets() has to follow each
 * change of the former. An answer travels from fetchPresets() to applyAnswer(), which replaces
 * both lists and saves the cache. Which presets are on is kept apart, by id, so the choice
 * outlasts a new list.
 */
#include "splitpresetsmodel.h"

#include "gatewaycontroller.h"
#include "settings.h"

#include <QDebug>
#include <QJsonDocument>

using qelv::ErrorCode;

namespace {

const QString splitPresetsEndpoint = QStringLiteral("%1v1/split_presets");
constexpr int requestTimeoutMs = 45000;

} // namespace

SplitPresetsModel::SplitPresetsModel(std::shared_ptr<Settings> settings, std::shared_ptr<ServersModel> serversModel,
                                     QObject *parent)
    : QAbstractListModel(parent), m_settings(std::move(settings)), m_serversModel(std::move(serversModel))
{
    const QStringList enabled = m_settings->splitPresetsEnabled();
    m_enabledIds = QSet<QString>(enabled.cbegin(), enabled.cend());
    // The cache has to be loaded before the rebuild, which reads m_remotePresets. No reset is
    // announced, since no view can be attached yet.
    loadCache();
    rebuildPresets();
}

// QObject's destructor would delete these children as well, but only after the members of this
// class are gone.
SplitPresetsModel::~SplitPresetsModel()
{
    // Requests still in flight go first, while this model can still take their cancelled
    // continuations.
    qDeleteAll(findChildren<GatewayController *>(Qt::FindDirectChildrenOnly));
}

int SplitPresetsModel::rowCount(const QModelIndex &) const
{
    return int(m_presets.size());
}

QVariant SplitPresetsModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= m_presets.size())
        return {};
    const SplitPreset &preset = m_presets.at(index.row());
    switch (role) {
    case PresetIdRole: return preset.id;
    case NameRole: return preset.name;
    case DescriptionRole: return preset.description;
    case DomainsCountRole: return qint64(preset.domains.size());
    // Looked up by id, so an id whose preset has left the list stays in the set and applies again
    // if the preset returns.
    case EnabledRole: return m_enabledIds.contains(preset.id);
    default: return {};
    }
}

// These names are what delegates and the filters' and sorters' roleName refer to.
QHash<int, QByteArray> SplitPresetsModel::roleNames() const
{
    return {
        {PresetIdRole, "presetId"},         {NameRole, "name"},       {DescriptionRole, "description"},
        {DomainsCountRole, "domainsCount"}, {EnabledRole, "enabled"},
    };
}

void SplitPresetsModel::fetchPresets()
{
    qDebug().noquote() << "[PRESETS] fetching, cached version:" << m_presetsVersion;

    auto *gateway = new GatewayController(m_settings->getGatewayEndpoint(false), m_settings->isDevGatewayEnv(false),
                                          requestTimeoutMs, m_settings->isStrictKillSwitchEnabled(), this,
                                          m_settings->getFallbackGatewayEndpoint(false));
    // Only the language part is sent: "en_US" becomes "en".
    QJsonObject request{{QStringLiteral("locale"), m_settings->getAppLanguage().name().split(u'_').first()}};
    // A version alone would let the service answer "not modified" to a client that holds
    // no presets to keep.
    if (!m_presetsVersion.isEmpty() && !m_remotePresets.isEmpty())
        request.insert(QStringLiteral("presets_version"), m_presetsVersion);

    gateway->postAsync(splitPresetsEndpoint, request).then(this, [this, gateway](const GatewayResult &result) {
        // Deletion waits for the event loop, so the gateway outlives this continuation.
        gateway->deleteLater();
        applyAnswer(result.first, result.second);
    });
}

// An error or an unreadable answer keeps the present list, as does "not modified"; anything else
// replaces it. Each path ends with fetchPresetsFinished(), so whoever waits for the fetch is
// released on failure too.
void SplitPresetsModel::applyAnswer(ErrorCode errorCode, const QByteArray &body)
{
    if (errorCode != ErrorCode::NoError) {
        qWarning().noquote() << "[PRESETS] fetch failed:" << int(errorCode);
        emit fetchPresetsFinished();
        return;
    }
    const QJsonDocument document = QJsonDocument::fromJson(body);
    if (!document.isObject()) {
        // Nothing to replace the cache with: keep what the last good answer gave.
        qWarning().noquote() << "[PRESETS] fetch failed: the answer is not a JSON object," << body.size() << "bytes";
        emit fetchPresetsFinished();
        return;
    }
    const QJsonObject answer = document.object();
    const QString version = answer.value(QStringLiteral("version")).toString();
    const QJsonArray presets = answer.value(QStringLiteral("presets")).toArray();
    qDebug().noquote() << "[PRESETS] response: version" << version << "count" << presets.size();

    // "Not modified" is the cached version with no presets. With "7" cached, an answer of "7" and
    // an empty array changes nothing, while "8" and an empty array removes the received presets
    // and leaves the built-ins.
    if (!version.isEmpty() && version == m_presetsVersion && presets.isEmpty()) {
        emit fetchPresetsFinished();
        return;
    }

    // Both lists change inside the reset, so views never read rows from a half-replaced list.
    beginResetModel();
    m_remotePresets.clear();
    for (const QJsonValue &value : presets) {
        SplitPreset preset = splitpresets::presetFromJson(value.toObject());
        if (preset.isUsable())
            m_remotePresets.append(std::move(preset));
    }
    m_presetsVersion = version;
    rebuildPresets();
    endResetModel();
    saveCache();
    emit countChanged();
    emit fetchPresetsFinished();
}

// row counts in this model; a row of a sorting or filtering proxy has to be mapped to its source
// first. The set and the settings are updated before the signals, so a handler reads the new state
// from either.
void SplitPresetsModel::setPresetEnabled(int row, bool enabled)
{
    if (row < 0 || row >= m_presets.size())
        return;
    const QString &id = m_presets.at(row).id;
    if (enabled == m_enabledIds.contains(id))
        return;
    if (enabled)
        m_enabledIds.insert(id);
    else
        m_enabledIds.remove(id);
    // A QSet has no fixed order; sorting makes the same choice give the same stored list.
    QStringList ids(m_enabledIds.cbegin(), m_enabledIds.cend());
    ids.sort();
    m_settings->setSplitPresetsEnabled(ids);
    const QModelIndex changed = index(row);
    emit dataChanged(changed, changed, {EnabledRole});
    emit enabledCountChanged();
}

// The settings are the only store of the mode; no copy is kept here that could go stale.
int SplitPresetsModel::routeMode() const
{
    return m_settings->getSplitPresetsRouteMode();
}

void SplitPresetsModel::setRouteMode(int mode)
{
    if (mode == routeMode())
        return;
    m_settings->setSplitPresetsRouteMode(mode);
    emit routeModeChanged();
}

// Appends without clearing, so it relies on m_remotePresets being empty, as it is in the
// constructor.
void SplitPresetsModel::loadCache()
{
    m_presetsVersion = m_settings->splitPresetsVersion();
    const QByteArray cache = m_settings->splitPresetsCache().toUtf8();
    if (cache.isEmpty()) {
        // A version without presets is never sent.
        m_presetsVersion.clear();
        return;
    }
    // Damaged cache text parses to an empty array. The version read above then remains, but
    // fetchPresets() does not send it without presets.
    for (const QJsonValue &value : QJsonDocument::fromJson(cache).array()) {
        SplitPreset preset = splitpresets::presetFromJson(value.toObject());
        if (preset.isUsable())
            m_remotePresets.append(std::move(preset));
    }
}

// Presets and version belong together: a newer version stored beside older presets would make the
// service's "not modified" keep the old ones. Built-ins are left out, so their translated names
// are not frozen in the cache.
void SplitPresetsModel::saveCache() const
{
    m_settings->setSplitPresetsCache(QString::fromUtf8(QJsonDocument(remotePresetsJson()).toJson(QJsonDocument::Compact)));
    m_settings->setSplitPresetsVersion(m_presetsVersion);
}

// Does not announce the change itself; once views are attached the caller has to wrap it in a
// model reset.
void SplitPresetsModel::rebuildPresets()
{
    m_presets.clear();
    for (const QJsonValue &value : splitpresets::mergeBuiltinPresets(remotePresetsJson())) {
        SplitPreset preset = splitpresets::presetFromJson(value.toObject());
        // Built-ins that ended up without any entries are dropped here, after merging, since a
        // received preset may have supplied some.
        if (preset.isUsable())
            m_presets.append(std::move(preset));
    }
}

QJsonArray SplitPresetsModel::remotePresetsJson() const
{
    QJsonArray array;
    for (const SplitPreset &preset : m_remotePresets)
        array.append(splitpresets::presetToJson(preset));
    return array;
}
