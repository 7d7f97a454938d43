/*
 * Fills a server's DNS pair into a copy of the stored configuration text, so the caller's text
 * stays as it was.
 */
#include "configuratorbase.h"

#include "wireguardini.h"

ConfiguratorBase::ConfiguratorBase(std::shared_ptr<Settings> settings, QObject *parent)
    : QObject(parent), m_settings(std::move(settings))
{
}

QString ConfiguratorBase::prepareConfig(const std::pair<QString, QString> &dns, bool isApiConfig,
                                        const QString &config)
{
    Q_UNUSED(isApiConfig)
    QString text = config;
    substituteDnsPlaceholders(dns, text);
    return text;
}

// The qualified call bypasses virtual dispatch, so a subclass that overrides prepareConfig does
// not change its exports by that.
QString ConfiguratorBase::prepareExportConfig(const std::pair<QString, QString> &dns, bool isApiConfig,
                                              const QString &config)
{
    // An export is prepared like a connection: only the DNS placeholders are filled.
    return ConfiguratorBase::prepareConfig(dns, isApiConfig, config);
}

void ConfiguratorBase::substituteDnsPlaceholders(const std::pair<QString, QString> &dns, QString &text)
{
    // The two replacements run one after the other, so the second also scans the address the first
    // one inserted.
    text.replace(WireguardIniConfig::primaryDnsPlaceholder, dns.first, Qt::CaseSensitive);
    text.replace(WireguardIniConfig::secondaryDnsPlaceholder, dns.second, Qt::CaseSensitive);
}
