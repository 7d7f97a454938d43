// The "vpn://" key writer.

#include "bench.h"

#include "apiutils.h"

#include <QJsonObject>

namespace {

// A service entry of the class that has a key, its description made of n characters.
QJsonObject serviceEntry(int n, bool ascii)
{
    QString description;
    const QString word = ascii ? QStringLiteral("Frankfurt ") : QStringLiteral("Франкфурт ");
    // Whole words are added until there are at least n characters, then the surplus is cut. For n
    // = 16 two words of ten make 20, and truncate() leaves "Frankfurt Frankf".
    while (description.size() < n)
        description += word;
    description.truncate(n);
    return QJsonObject{
        {"name", ascii ? "Germany" : "Deutschland \u00dc"},
        {"description", description},
        {"config_version", 2},
        {"api_config", QJsonObject{{"plan", "qelv-access"}, {"service_type", "qelv-access"},
                                   {"service_protocol", "owg"}, {"user_country_code", "DE"}}},
        {"auth_data", QJsonObject{{"api_key", "8c1f0e2b-7a4d-4e59-9a55-2f3c5d6e7f80"}}},
    };
}

// The bare work of a key: compressing the text it holds and encoding it.
bench::Run keyRun(int size, bool ascii)
{
    const QJsonObject entry = serviceEntry(size, ascii);
    // This key is made once, outside the closures, to get at the text it holds. The floor then
    // compresses exactly what the writer compressed.
    const QString key = ApiUtils::apiConfigVpnKey(entry);
    if (key.isEmpty())
        qFatal("bench: no key");
    const QByteArray text = qUncompress(QByteArray::fromBase64(key.mid(6).toLatin1(), QByteArray::Base64UrlEncoding));
    return bench::Run{
        [entry] {
            if (ApiUtils::apiConfigVpnKey(entry).isEmpty())
                qFatal("bench: no key");
        },
        [text] {
            QByteArray compressed = qCompress(text, 6);
            // Byte 3 is the low byte of the big-endian length in front of the stream, so the
            // compressed data stay as they are. For a text of 300 bytes, 00 00 01 2c becomes 00 00
            // 01 ff.
            compressed[3] = char(0xff);
            if ((QStringLiteral("vpn://") + QString::fromLatin1(compressed.toBase64(QByteArray::Base64UrlEncoding))).isEmpty())
                qFatal("bench: no key");
        },
        [text] { return QStringLiteral("key text %1 bytes").arg(text.size()); },
    };
}

} // namespace

VELMORIN_BENCH_CASE(vpnKeyAscii, "ApiUtils::apiConfigVpnKey of an entry whose description is n ASCII characters",
                    "compressing and Base64-encoding the key's text", {16, 256, 4096})
{
    return keyRun(size, true);
}

// The size counts characters, not bytes: at 16 the description has 15 Cyrillic letters and a
// space, 31 bytes in UTF-8 against 16 in the ASCII case.
VELMORIN_BENCH_CASE(vpnKeyNonAscii, "ApiUtils::apiConfigVpnKey with n Cyrillic characters in the description",
                    "compressing and Base64-encoding the key's text", {16, 256, 4096})
{
    return keyRun(size, false);
}
