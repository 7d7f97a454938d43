.pragma library

// What the server list's QML still decides itself: the filter's stored values, the names
// of the filter's entries, and the health dot's colour and ping text. The grouping and
// every line's content come from ServersListModel.

var allFilter = "all"
var otherFilter = "__other__"

// The model's filter entries ({value, tail, deletable}) with their names.
function namedEntries(entries, names) {
    var named = []
    for (var i = 0; i < entries.length; ++i) {
        var entry = entries[i]
        var name = names.all
        if (entry.value === otherFilter)
            name = names.other
        else if (entry.value !== "")
            name = entry.tail === "" ? names.subscription : names.subscriptionOf.replace("%1", entry.tail)
        named.push({ "name": name, "value": entry.value, "deletable": entry.deletable })
    }
    return named
}

// A protocol key as the server pages name it (the list's lines carry the same names,
// made by ServersListLayout::protocolLabel).
function protocolLabel(protocol) {
    var key = protocol === undefined || protocol === null ? "" : String(protocol).toLowerCase()
    if (key === "owg-mobile" || key === "ostrelowgmobile")
        return "OstreloWG Mobile"
    switch (key) {
    case "vless": return "VLESS"
    case "hysteria2": return "Hysteria2"
    case "owg": return "OstreloWG"
    case "wireguard": return "WireGuard"
    }
    return protocol === undefined || protocol === null ? "" : String(protocol)
}

// Health dot colours by latency in ms (-1 unreachable, -2 unknown, other negatives: being
// measured).
function healthColor(latency, palette) {
    if (latency >= 0)
        return latency < 120 ? "#34C759" : (latency < 300 ? "#FF9F0A" : "#FF453A")
    return latency === -1 || latency === -2 ? palette.mutedGray : palette.paleGray
}

// The ping text's state: "ms" with a value, "offline", or "" when nothing is known yet.
function pingState(latency) {
    if (latency >= 0)
        return "ms"
    return latency === -1 ? "offline" : ""
}
