// The client's readers of what a user imports: "vpn://" keys, share links and subscription
// bodies (the first byte chooses). The judge: a key's payload stays within the import
// limit, a link's configuration text is one JSON object, and a subscription reading counts
// no more entries than it has lines, nor more than it keeps.

#include "apiutils.h"
#include "fuzzsupport.h"
#include "importcontroller.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace {

const char target[] = "client_imports";

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzzsupport::initialise();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    const QByteArray bytes = fuzzsupport::bytesOf(data + 1, size - 1);
    switch (data[0] % 4) {
    case 0:
    case 1: {
        bool tooLarge = false;
        const auto source = data[0] % 4 == 0 ? ApiUtils::VpnKeySource::Export : ApiUtils::VpnKeySource::Gateway;
        const QByteArray payload = ApiUtils::vpnKeyPayload(QString::fromUtf8(bytes), source, &tooLarge);
        VELMORIN_JUDGE(target, payload.size() <= ImportController::maxImportedDataSize, "a payload past the limit");
        VELMORIN_JUDGE(target, !tooLarge || payload.isEmpty(), "a payload of a key that is too large");
        break;
    }
    case 2: {
        QString configText;
        const QJsonObject entry = ImportController::shareLinkEntry(QString::fromUtf8(bytes), &configText);
        if (entry.isEmpty())
            break;
        QJsonParseError error;
        const QJsonDocument config = QJsonDocument::fromJson(configText.toUtf8(), &error);
        VELMORIN_JUDGE(target, error.error == QJsonParseError::NoError && config.isObject(),
                       "a link whose configuration text is no JSON object");
        break;
    }
    default: {
        const ImportController::SubscriptionBatch batch = ImportController::readSubscriptionBody(bytes, {}, {});
        VELMORIN_JUDGE(target, batch.valid <= batch.lines && batch.added <= batch.valid, "more entries than lines");
        VELMORIN_JUDGE(target, batch.pending.size() <= ImportController::maxSubscriptionEntries, "too many entries kept");
        VELMORIN_JUDGE(target, batch.outcome != ImportController::SubscriptionBatch::Outcome::Added || batch.added > 0,
                       "added without an entry");
        break;
    }
    }
    return 0;
}
