// The tunnel child's reading of its interface section. The judge: an accepted section has a
// 32-byte key, addresses with prefixes of their family, an MTU the adapter can take, and
// nothing read from beyond the section's end (the text cut at the next section's header
// line reads the same).

#include "fuzzsupport.h"
#include "interfacesection_linux.h"

#include <QStringList>

namespace {

const char target[] = "tunnel_section";

bool sameReading(const tunnel::InterfaceSection &a, const tunnel::InterfaceSection &b)
{
    if (a.privateKey != b.privateKey || a.mtu != b.mtu || a.addresses.size() != b.addresses.size()
        || a.recorded.size() != b.recorded.size())
        return false;
    for (qsizetype i = 0; i < a.addresses.size(); ++i)
        if (a.addresses.at(i).address != b.addresses.at(i).address
            || a.addresses.at(i).prefixLength != b.addresses.at(i).prefixLength)
            return false;
    for (qsizetype i = 0; i < a.recorded.size(); ++i)
        if (a.recorded.at(i).key != b.recorded.at(i).key || a.recorded.at(i).value != b.recorded.at(i).value)
            return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzzsupport::initialise();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(fuzzsupport::bytesOf(data, size));
    tunnel::InterfaceSection section;
    QString reason;
    if (!tunnel::parseInterfaceSection(text, &section, &reason))
        return 0;

    VELMORIN_JUDGE(target, section.privateKey.size() == 32, "a key that is not 32 bytes");
    VELMORIN_JUDGE(target, !section.addresses.isEmpty(), "no address");
    for (const tunnel::InterfaceAddress &address : section.addresses) {
        const QAbstractSocket::NetworkLayerProtocol family = address.address.protocol();
        VELMORIN_JUDGE(target, family == QAbstractSocket::IPv4Protocol || family == QAbstractSocket::IPv6Protocol,
                       "an address of no family");
        const int most = family == QAbstractSocket::IPv4Protocol ? 32 : 128;
        VELMORIN_JUDGE(target, address.prefixLength >= 0 && address.prefixLength <= most,
                       QStringLiteral("prefix %1").arg(address.prefixLength));
    }
    VELMORIN_JUDGE(target, section.mtu == 0 || (section.mtu >= 576 && section.mtu <= 65535),
                   QStringLiteral("MTU %1").arg(section.mtu));
    for (const tunnel::RecordedSetting &setting : section.recorded)
        VELMORIN_JUDGE(target, !setting.key.isEmpty() && !setting.key.startsWith(u'['), "a header read as a key");

    // The same text up to the first header line after "[Interface]".
    const QStringList lines = text.split(u'\n');
    qsizetype header = 0;
    while (lines.at(header).trimmed() != QLatin1String("[Interface]"))
        ++header;
    qsizetype end = header + 1;
    while (end < lines.size() && !lines.at(end).trimmed().startsWith(u'['))
        ++end;
    tunnel::InterfaceSection cut;
    VELMORIN_JUDGE(target, tunnel::parseInterfaceSection(lines.mid(0, end).join(u'\n'), &cut, &reason),
                   "the section alone is refused");
    VELMORIN_JUDGE(target, sameReading(section, cut), "something was read past the section");
    return 0;
}
