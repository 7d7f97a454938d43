.pragma library

// Links of the service pages: the maker's own contacts and documentation paths, and the one
// way the pages open a link. Links the service sends (its website, support handles) are
// outside input; only web, mail and Telegram links leave the client.

// The maker's Telegram accounts: the support account answers users; the general account
// is the channel, which is no place to ask for help.
var makerSupportTelegram = "qelv_support"
var makerGeneralTelegram = "qelv"

// Paths on the maker's site.
var setupGuidePath = "docs/setup"
var platformGuides = [
    { "name": "Windows", "path": "docs/setup/windows" },
    { "name": "macOS", "path": "docs/setup/macos" },
    { "name": "Android", "path": "docs/setup/android" },
    { "name": "AndroidTV", "path": "docs/setup/android-tv" },
    { "name": "iOS", "path": "docs/setup/ios" },
    { "name": "Linux", "path": "docs/setup/linux" },
    { "name": "Routers", "path": "docs/setup/routers" }
]

var openableSchemes = ["https", "mailto", "tg"]

function schemeOf(link) {
    var match = /^([A-Za-z][A-Za-z0-9+.\-]*):/.exec(String(link).trim())
    return match ? match[1].toLowerCase() : ""
}

function isOpenable(link) {
    return openableSchemes.indexOf(schemeOf(link)) >= 0
}

// Opens the link in the system's handler when its scheme is one of openableSchemes; false,
// with nothing opened, for any other link (javascript:, file:, plain http, none at all).
function open(link) {
    var text = String(link).trim()
    if (!isOpenable(text)) {
        console.warn("[SUPPORT] link not opened, scheme:", schemeOf(text) === "" ? "none" : schemeOf(text))
        return false
    }
    return Qt.openUrlExternally(text)
}

// The Telegram handle to show and open: the service's handle without blanks and a leading
// "@", or the maker's support account when the service names none or its general account.
function supportHandle(serviceHandle) {
    var handle = String(serviceHandle === undefined || serviceHandle === null ? "" : serviceHandle).trim()
    if (handle.charAt(0) === "@")
        handle = handle.substring(1).trim()
    if (handle === "" || handle.toLowerCase() === makerGeneralTelegram.toLowerCase())
        return makerSupportTelegram
    return handle
}

function telegramLink(handle) {
    return "https://t.me/" + encodeURIComponent(handle)
}

function mailLink(address) {
    var text = String(address).trim()
    return schemeOf(text) === "mailto" ? text : "mailto:" + text
}
