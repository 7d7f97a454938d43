#pragma once

#include <QObject>
#include <QString>

#include <memory>

class LocalSubnetExclusionsModel;
class Settings;

// What the local subnets page calls: it splits what the user typed into subnets, adds the
// valid ones and reports every outcome as a banner text.
class LocalSubnetExclusionsController : public QObject
{
    Q_OBJECT

public:
    LocalSubnetExclusionsController(std::shared_ptr<Settings> settings,
                                    std::shared_ptr<LocalSubnetExclusionsModel> localSubnetExclusionsModel,
                                    QObject *parent = nullptr);

public slots:
    // One text may hold several subnets, separated by white space, commas or semicolons.
    void addSubnet(const QString &subnet);
    void removeSubnet(int index);
    void removeSubnets();

signals:
    void errorOccurred(const QString &errorMessage);
    void finished(const QString &message);

private:
    std::shared_ptr<Settings> m_settings;
    std::shared_ptr<LocalSubnetExclusionsModel> m_localSubnetExclusionsModel;
};
