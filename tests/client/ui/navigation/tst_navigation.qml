import QtQuick
import QtTest
import PageEnum
import LanguageSettings
import ErrorCode

TestCase {
    name: "Navigation"

    SignalSpy { id: escapes; target: PageController; signalName: "escapePressed" }
    SignalSpy { id: drawerCloses; target: PageController; signalName: "closeTopDrawer" }
    // The start page's handler, as it takes both arguments (a SignalSpy would see only the page).
    property var pushes: []
    Connections {
        target: PageController
        function onGoToPage(page, slide) { pushes.push([page, slide]) }
    }
    SignalSpy { id: languageRequests; target: LanguageModel; signalName: "updateTranslations" }

    // The window's banner handler: a code from a page arrives as its linked text.
    property var banners: []
    Connections {
        target: PageController
        function onShowErrorMessage(message) { banners.push(message) }
    }

    function init() {
        escapes.clear()
        drawerCloses.clear()
        pushes = []
        languageRequests.clear()
        PageController.setDrawerDepth(0)
    }

    function test_pagePathsByName() {
        compare(PageController.getPagePath(PageEnum.PageHome), "qrc:/ui/qml/Pages2/PageHome.qml")
        compare(PageController.getPagePath(PageEnum.PageSettingsLogging), "qrc:/ui/qml/Pages2/PageSettingsLogging.qml")
    }

    function test_goToPageCarriesThePageAndSlidesByDefault() {
        PageController.goToPage(PageEnum.PageSettings)
        PageController.goToPage(PageEnum.PageHowItWorks, false)
        compare(pushes, [[PageEnum.PageSettings, true], [PageEnum.PageHowItWorks, false]])
    }

    function test_keysFromQml() {
        PageController.incrementDrawerDepth()
        PageController.keyPressEvent(Qt.Key_Back)
        compare(drawerCloses.count, 1)
        PageController.keyPressEvent(Qt.Key_Escape)
        compare(escapes.count, 1)
        PageController.keyPressEvent(Qt.Key_Space)
        compare(escapes.count, 1)
        compare(drawerCloses.count, 1)
    }

    function test_languageChoiceFromQml() {
        LanguageModel.changeLanguage(LanguageSettings.Ukrainian)
        LanguageModel.changeLanguage(2)
        compare(languageRequests.count, 2)
        compare(languageRequests.signalArguments[0][0].name, "uk_UA")
        compare(languageRequests.signalArguments[1][0].name, "uk_UA")
        compare(LanguageModel.getCurrentSiteUrl("privacy-policy"), LanguageModel.getCurrentSiteUrl() + "/privacy-policy")
    }

    function test_errorBannersFromQml() {
        banners = []
        PageController.showErrorMessage(ErrorCode.NoInstalledContainersError)
        PageController.showErrorMessage("A ready text")
        compare(banners.length, 2)
        verify(banners[0].startsWith("<a href=\"troubleshooting/error-codes/#error-902-noinstalledcontainerserror\""),
               banners[0])
        compare(banners[1], "A ready text")
    }
}
