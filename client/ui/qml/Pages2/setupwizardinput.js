.pragma library

// How the configuration source page reads what the user pasted before the import logic
// answers: which inputs it covers with the busy indicator while their answer comes later.

// Crockford's Base32 without i, l, o and u, in lower case.
var shortCodePattern = /^[0-9abcdefghjkmnpqrstvwxyz]{10}$/
var uuidPattern = /^[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}$/

// Blanks and dashes dropped, lower case, and the letters people mistake for digits read
// as those digits.
function normalizedShortCode(text) {
    return text.replace(/[\s-]/g, "").toLowerCase().replace(/o/g, "0").replace(/[il]/g, "1")
}

function isShortCode(text) {
    return shortCodePattern.test(normalizedShortCode(text))
}

function isUuid(text) {
    return uuidPattern.test(text)
}

// Subscription and shared-connection links manage the indicator themselves; UUIDs and
// short codes go to the routing, which does too.
function showsBusyIndicator(text) {
    if (text.startsWith("qelv://"))
        return !text.startsWith("qelv://sub/") && !text.startsWith("qelv://conn/")
    if (text.startsWith("http://") || text.startsWith("https://"))
        return true
    if (text === "" || /\s/.test(text) || text.indexOf("://") !== -1)
        return false
    return !isUuid(text) && !isShortCode(text)
}
