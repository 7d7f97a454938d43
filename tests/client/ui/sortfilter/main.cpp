// The sort-and-filter module on its own, and the containers filters over the real
// containers model: the module's types, the enums and the filters singleton registered
// as the program registers them, and one ContainersModel published as "ContainersModel".

#include "containerprops.h"
#include "containersmodel.h"
#include "coreqmltypes.h"
#include "protocolprops.h"
#include "sortfilterproxymodel.h"

#include <QLocale>
#include <QObject>
#include <QQmlContext>
#include <QQmlEngine>
#include <QUrl>
#include <QtQml>
#include <QtQuickTest>

class Setup : public QObject
{
    Q_OBJECT

public slots:
    // Text order is the default locale's; the test session's C locale orders by code
    // point, which no user has.
    void applicationAvailable() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }

    void qmlEngineAvailable(QQmlEngine *engine)
    {
        registerSortFilterQmlTypes();
        qelv::registerCoreQmlTypes(&m_containerProps, &m_protocolProps);
        qmlRegisterSingletonType(QUrl(QStringLiteral("qrc:/ui/qml/Filters/ContainersModelFilters.qml")),
                                 "ContainersModelFilters", 1, 0, "ContainersModelFilters");
        engine->rootContext()->setContextProperty(QStringLiteral("ContainersModel"), new ContainersModel(engine));
    }

private:
    qelv::ContainerProps m_containerProps;
    qelv::ProtocolProps m_protocolProps;
};

QUICK_TEST_MAIN_WITH_SETUP(sortfilter, Setup)

#include "main.moc"
