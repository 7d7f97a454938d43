// The navigation objects as the pages call them from QML: published and registered as
// the program does, over no server list and no settings (the calls made here read neither).

#include "containerprops.h"
#include "coreqmltypes.h"
#include "protocolprops.h"
#include "languagemodel.h"
#include "pagecontroller.h"
#include "pageloader.h"

#include <QObject>
#include <QQmlContext>
#include <QQmlEngine>
#include <QtQml>
#include <QtQuickTest>

class Setup : public QObject
{
    Q_OBJECT

public slots:
    void qmlEngineAvailable(QQmlEngine *engine)
    {
        qelv::registerCoreQmlTypes(&m_containerProps, &m_protocolProps);
        qmlRegisterUncreatableMetaObject(PageLoader::staticMetaObject, "PageEnum", 1, 0, "PageEnum",
                                         QString::fromLatin1(qelv::uncreatableEnumsText));
        qmlRegisterUncreatableMetaObject(LanguageSettings::staticMetaObject, "LanguageSettings", 1, 0,
                                         "LanguageSettings", QString::fromLatin1(qelv::uncreatableEnumsText));
        engine->rootContext()->setContextProperty(QStringLiteral("PageController"),
                                                  new PageController(nullptr, nullptr, engine));
        engine->rootContext()->setContextProperty(QStringLiteral("LanguageModel"), new LanguageModel(nullptr, engine));
    }

private:
    qelv::ContainerProps m_containerProps;
    qelv::ProtocolProps m_protocolProps;
};

QUICK_TEST_MAIN_WITH_SETUP(navigation, Setup)

#include "main.moc"
