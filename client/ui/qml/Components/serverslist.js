.pragma library

// What the server list shows, computed from the rows' display records alone (the maps of
// ServersModel.getServerDisplayData), so that the rules can be checked with fixture rows.

var allFilter = "all"
var otherFilter = "__other__"

var titleSeparator = " | "
var flagPrefix = "qrc:/countriesFlags/images/flagKit/"

// Codes the service writes that name no flag of their own.
var countryAliases = {
    "SWE": "SE",
    "HEL": "FI",
    "UK": "GB",
    "EST": "EE",
    "TLL": "EE",
    "EESTI": "EE",
    "ESTONIA": "EE",
    "TALLINN": "EE"
}

// Ranks of the pool groups by the kind the service names in the title's badge or the
// row's environment: self-hosted first, then the paid tiers, then everything else.
var tierWords = [
    ["self-hosted", "selfhosted", "private", "own"],
    ["premium"],
    ["pro", "business"]
]
var tierEnvPrefixes = [
    ["private", "custom"],
    ["premium"],
    ["pro", "business"]
]
var otherTier = 3

function text(value) {
    return value === undefined || value === null ? "" : String(value)
}

function lower(value) {
    return text(value).toLowerCase()
}

function isMobileOwg(key) {
    return key === "owg-mobile" || key === "ostrelowgmobile"
}

// The protocol key as the list compares it: lower-case, the mobile owg in one spelling.
function protocolOf(row) {
    var key = lower(row.protocolRaw !== undefined && text(row.protocolRaw) !== "" ? row.protocolRaw : row.protocol)
    return isMobileOwg(key) ? "owg-mobile" : key
}

// The key pools cover: the mobile owg counts as owg.
function coverageKey(protocol) {
    var key = lower(protocol)
    return isMobileOwg(key) ? "owg" : key
}

function protocolRank(protocol) {
    var key = lower(protocol)
    if (isMobileOwg(key))
        return 0
    switch (key) {
    case "owg": return 1
    case "vless": return 2
    case "wireguard": return 3
    case "hysteria2": return 4
    }
    return 5
}

function protocolLabel(protocol) {
    var key = lower(protocol)
    if (isMobileOwg(key))
        return "OstreloWG Mobile"
    switch (key) {
    case "vless": return "VLESS"
    case "hysteria2": return "Hysteria2"
    case "owg": return "OstreloWG"
    case "wireguard": return "WireGuard"
    }
    return text(protocol)
}

function subscriptionOf(row) {
    return text(row.subscriptionId) !== "" ? text(row.subscriptionId) : text(row.peerSubscriptionId)
}

function isPeerRow(row) {
    return row.isPeerPool === true || text(row.peerCardId) !== ""
}

function variantsOf(row) {
    return row.peerVariants && row.peerVariants.length !== undefined ? row.peerVariants : []
}

function passesFilter(row, filter, knownSubscriptions) {
    if (filter === "" || filter === allFilter)
        return true
    var subscription = subscriptionOf(row)
    if (filter === otherFilter)
        return knownSubscriptions.indexOf(subscription) < 0
    return subscription === filter
}

// The filter the list applies: a choice of a subscription that is gone, or any choice while
// fewer than two subscriptions are known (the chooser is not shown then), shows everything.
function effectiveFilter(filter, knownSubscriptions) {
    if (filter === "" || filter === allFilter || knownSubscriptions.length < 2)
        return ""
    if (filter === otherFilter || knownSubscriptions.indexOf(filter) >= 0)
        return filter
    return ""
}

// Subscription id -> {protocol key: true} of the protocols its pool rows offer.
function coveredProtocols(rows) {
    var covered = {}
    for (var i = 0; i < rows.length; ++i) {
        var row = rows[i]
        if (!isPeerRow(row))
            continue
        var subscription = subscriptionOf(row)
        if (!covered[subscription])
            covered[subscription] = {}
        var own = coverageKey(protocolOf(row))
        if (own !== "")
            covered[subscription][own] = true
        var variants = variantsOf(row)
        for (var v = 0; v < variants.length; ++v) {
            var key = coverageKey(variants[v].protocol)
            if (key !== "")
                covered[subscription][key] = true
        }
    }
    return covered
}

function groupTitle(row) {
    var title = firstNonEmpty([row.groupName, row.name, row.countryName])
    return title !== "" ? title : "QELV"
}

function cardPoolOf(cardId) {
    var id = text(cardId)
    var separator = id.lastIndexOf(":")
    return separator > 0 ? id.substring(0, separator) : ""
}

function firstNonEmpty(values) {
    for (var i = 0; i < values.length; ++i) {
        if (text(values[i]) !== "")
            return text(values[i])
    }
    return ""
}

function groupKey(row) {
    var subscription = subscriptionOf(row)
    var title = groupTitle(row)
    if (isPeerRow(row))
        return "peers|" + subscription + "|" + firstNonEmpty([row.poolKey, cardPoolOf(row.peerCardId), row.pool, title])
    var key = "v1|" + subscription + "|" + firstNonEmpty([row.pool, title])
    if (subscription === "")
        key += "|" + firstNonEmpty([row.connectionUuid, String(row.sourceIndex)])
    return key
}

// {name, badge}: the title split at its last " | "; no badge when either side is empty.
function splitTitle(title) {
    var whole = text(title)
    var separator = whole.lastIndexOf(titleSeparator)
    if (separator > 0 && separator + titleSeparator.length < whole.length)
        return { "name": whole.substring(0, separator).trim(), "badge": whole.substring(separator + titleSeparator.length).trim() }
    return { "name": whole, "badge": "" }
}

function tierFromWords(value, table, byPrefix) {
    var word = lower(value).trim()
    if (word === "")
        return otherTier
    for (var tier = 0; tier < table.length; ++tier) {
        for (var i = 0; i < table[tier].length; ++i) {
            if (byPrefix ? word.indexOf(table[tier][i]) === 0 : word === table[tier][i])
                return tier
        }
    }
    return otherTier
}

function groupTier(group) {
    var tier = tierFromWords(splitTitle(group.title).badge, tierWords, false)
    if (tier !== otherTier || group.variants.length === 0)
        return tier
    // "custompremium" is premium, so the longer prefixes are tried first.
    var env = lower(group.variants[0].env)
    if (env.indexOf("custompremium") === 0)
        return 1
    return tierFromWords(env, tierEnvPrefixes, true)
}

function compareRows(a, b) {
    var rank = protocolRank(protocolOf(a)) - protocolRank(protocolOf(b))
    return rank !== 0 ? rank : a.sourceIndex - b.sourceIndex
}

function compareGroups(a, b) {
    if (a.isPool !== b.isPool)
        return a.isPool ? -1 : 1
    var tier = a.tier - b.tier
    if (tier !== 0)
        return tier
    var title = a.title.localeCompare(b.title)
    if (title !== 0)
        return title
    return a.key < b.key ? -1 : (a.key > b.key ? 1 : 0)
}

// The groups of the list, in their order, each {key, title, isPool, hasPeerRows, variants
// (its rows, sorted), expanded, preferred (the row shown first), tier}.
// options: filter, knownSubscriptions, selectedIndex, expandedGroups (key -> bool).
function buildGroups(rows, options) {
    var known = options.knownSubscriptions || []
    var filter = options.filter || ""
    var expandedGroups = options.expandedGroups || {}
    var selectedIndex = options.selectedIndex === undefined ? -1 : options.selectedIndex

    var passing = []
    for (var i = 0; i < rows.length; ++i) {
        if (rows[i] && passesFilter(rows[i], filter, known))
            passing.push(rows[i])
    }

    // A pool row stands for the plain rows of its subscription that speak one of its
    // protocols.
    var covered = coveredProtocols(passing)
    var byKey = {}
    var order = []
    for (var r = 0; r < passing.length; ++r) {
        var row = passing[r]
        var subscription = subscriptionOf(row)
        if (!isPeerRow(row) && subscription !== "" && covered[subscription]
                && covered[subscription][coverageKey(protocolOf(row))])
            continue
        var key = groupKey(row)
        if (!byKey[key]) {
            byKey[key] = { "key": key, "title": groupTitle(row), "isPool": false, "hasPeerRows": false, "variants": [] }
            order.push(key)
        }
        var group = byKey[key]
        group.variants.push(row)
        if (text(row.pool) !== "")
            group.isPool = true
        if (isPeerRow(row))
            group.hasPeerRows = true
    }

    var groups = []
    for (var g = 0; g < order.length; ++g) {
        var built = byKey[order[g]]
        built.variants.sort(compareRows)
        built.preferred = built.variants[0]
        for (var v = 0; v < built.variants.length; ++v) {
            if (built.variants[v].sourceIndex === selectedIndex)
                built.preferred = built.variants[v]
        }
        built.expanded = expandedGroups[built.key] === true
        built.tier = groupTier(built)
        groups.push(built)
    }
    groups.sort(compareGroups)
    return groups
}

// The rows a group shows: a pool of cards one row (it switches protocols itself), an
// expanded group all, otherwise one per protocol, the selected row where it is one of them.
function visibleRows(group, selectedIndex) {
    var rows = group.variants
    if (rows.length === 0)
        return []
    if (group.hasPeerRows) {
        for (var p = 0; p < rows.length; ++p) {
            if (isPeerRow(rows[p]) && variantsOf(rows[p]).length > 0)
                return [rows[p]]
        }
        return [rows[0]]
    }
    if (group.expanded)
        return rows.slice()
    var shown = []
    var positionOf = {}
    for (var i = 0; i < rows.length; ++i) {
        var protocol = protocolOf(rows[i])
        if (positionOf[protocol] === undefined) {
            positionOf[protocol] = shown.length
            shown.push(rows[i])
        } else if (rows[i].sourceIndex === selectedIndex) {
            shown[positionOf[protocol]] = rows[i]
        }
    }
    return shown
}

// Whether the group gets a header row that folds it open and shut.
function hasHeader(group, selectedIndex) {
    if (group.hasPeerRows)
        return false
    if (group.expanded)
        return group.variants.length > 1
    var collapsed = { "variants": group.variants, "hasPeerRows": false, "expanded": false }
    return group.variants.length > visibleRows(collapsed, selectedIndex).length
}

// The list's items in order: {kind: "header", group} and {kind: "row", row, group}.
function listItems(groups, selectedIndex) {
    var items = []
    for (var g = 0; g < groups.length; ++g) {
        var group = groups[g]
        if (hasHeader(group, selectedIndex))
            items.push({ "kind": "header", "key": group.key, "group": group })
        var rows = visibleRows(group, selectedIndex)
        for (var r = 0; r < rows.length; ++r)
            items.push({ "kind": "row", "key": group.key + "#" + rows[r].sourceIndex, "row": rows[r], "group": group })
    }
    return items
}

// The filter's entries: all, one per subscription (deletable), and the rest when some
// rows belong to none of them.
function subscriptionEntries(rows, knownSubscriptions, names) {
    var entries = [{ "name": names.all, "value": "", "deletable": false }]
    for (var i = 0; i < knownSubscriptions.length; ++i) {
        var id = text(knownSubscriptions[i])
        var tail = id.replace(/-/g, "").slice(-8)
        entries.push({ "name": tail === "" ? names.subscription : names.subscriptionOf.replace("%1", tail), "value": id,
                       "deletable": true })
    }
    for (var r = 0; r < rows.length; ++r) {
        if (rows[r] && knownSubscriptions.indexOf(subscriptionOf(rows[r])) < 0) {
            entries.push({ "name": names.other, "value": otherFilter, "deletable": false })
            break
        }
    }
    return entries
}

function flagCode(countryCode) {
    var code = text(countryCode).trim().toUpperCase()
    return countryAliases[code] !== undefined ? countryAliases[code] : code
}

// The flag image of a country code, empty without a code.
function flagSource(countryCode) {
    var code = flagCode(countryCode)
    return code === "" ? "" : flagPrefix + code + ".svg"
}

function hasToken(value, marker) {
    var tokens = lower(value).split(/[^a-z0-9]+/)
    return tokens.indexOf(marker) >= 0
}

// The pool whose traffic is fronted by a CDN has an image of its own in place of a flag.
function isCdnPool(row, brandName, marker) {
    var keys = [protocolOf(row)]
    var variants = variantsOf(row)
    for (var v = 0; v < variants.length; ++v)
        keys.push(lower(variants[v].protocol))
    for (var k = 0; k < keys.length; ++k) {
        if (keys[k] === "vless_xhttp_cdn" || keys[k] === "vlessxhttpcdn")
            return true
    }
    if (hasToken(row.peerCardId, marker) || hasToken(row.env, marker))
        return true
    var brand = lower(brandName)
    if (brand === "")
        return false
    var names = [row.name, row.groupName, row.pool]
    for (var n = 0; n < names.length; ++n) {
        if (lower(names[n]).indexOf(brand) >= 0)
            return true
    }
    return false
}

// Health dot colours by latency in ms (-1 unreachable, -2 unknown, other negatives: being
// measured).
function healthColor(latency, palette) {
    if (latency >= 0)
        return latency < 120 ? "#34C759" : (latency < 300 ? "#FF9F0A" : "#FF453A")
    return latency === -1 || latency === -2 ? palette.mutedGray : palette.paleGray
}

function showsHealthCross(row) {
    return row.healthLatency === -1 && row.healthPing !== true
}

// The ping text's state: "ms" with a value, "offline", or "" when nothing is known yet.
function pingState(latency) {
    if (latency >= 0)
        return "ms"
    return latency === -1 ? "offline" : ""
}
