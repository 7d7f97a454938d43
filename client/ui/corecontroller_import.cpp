#include "corecontroller.h"

#include "importcontroller.h"
#include "pagecontroller.h"

#include <array>
#include <memory>

void CoreController::importFromData(const QString &data)
{
    if (!m_importController)
        return;
    if (m_importController->extractConfigFromData(data)) {
        m_importController->queueConfigForConfirmation();
        emit m_pageController->goToPageConfigSource();
        return;
    }
    // The import goes on asynchronously, or the text was a service item whose signal the
    // import controller has already sent.
    watchImportResult();
}

void CoreController::watchImportResult()
{
    // Whichever outcome comes first ends the watch: the four connections are dropped together.
    auto connections = std::make_shared<std::array<QMetaObject::Connection, 4>>();
    const auto done = [connections] {
        for (const QMetaObject::Connection &connection : *connections)
            disconnect(connection);
    };
    ImportController *import = m_importController.get();
    (*connections)[0] = connect(import, &ImportController::qrDecodingFinished, this, [this, done] {
        done();
        m_importController->queueConfigForConfirmation();
        emit m_pageController->goToPageConfigSource();
    });
    (*connections)[1] = connect(import, &ImportController::subscriptionConfigsReady, this, [this, done](int) {
        done();
        emit m_pageController->goToPageConfigSource();
    });
    (*connections)[2] =
        connect(import, &ImportController::subscriptionErrorOccurred, this, [this, done](const QString &message) {
            done();
            emit m_pageController->showErrorMessage(message);
        });
    (*connections)[3] = connect(import, &ImportController::subscriptionAllDuplicates, this, [this, done] {
        done();
        emit m_pageController->showNotificationMessage(tr("All configurations have already been added"));
    });
}
