#pragma once

#include <QObject>
#include <QString>

#include <memory>
#include <utility>

class Settings;

// Prepares the stored configuration text of one protocol for a connection. The
// protocol configurators share this behaviour and differ only in their type.
class ConfiguratorBase : public QObject
{
    Q_OBJECT

public:
    explicit ConfiguratorBase(std::shared_ptr<Settings> settings, QObject *parent = nullptr);

    // The text with the server's DNS pair in place of the DNS placeholders. Whether the
    // server came from the service API does not change the result.
    virtual QString prepareConfig(const std::pair<QString, QString> &dns, bool isApiConfig,
                                  const QString &config);
    // The same preparation for a text that is handed out instead of dialled.
    virtual QString prepareExportConfig(const std::pair<QString, QString> &dns, bool isApiConfig,
                                        const QString &config);

    // Replaces every "$PRIMARY_DNS" by the first server and every "$SECONDARY_DNS" by
    // the second (case-sensitive).
    static void substituteDnsPlaceholders(const std::pair<QString, QString> &dns, QString &text);

protected:
    std::shared_ptr<Settings> m_settings;
};
