import QtQuick
import QtTest

import "qrc:/ui/qml/Components"

// The shared drawers: the question's two buttons and the language list.
Item {
    id: root

    width: 380
    height: 680

    property var answers: []

    QuestionDrawer {
        id: question
    }

    SelectLanguageDrawer {
        id: languages
    }

    SignalSpy {
        id: languageSpy
        target: LanguageModel
        signalName: "updateTranslations"
    }

    TestCase {
        name: "Components"
        when: windowShown

        function init() {
            failOnWarning(/.?/)
            ControlsTesting.useRoot(root)
            root.answers = []
            languageSpy.clear()
        }

        function cleanup() {
            question.closeTriggered()
            languages.closeTriggered()
            ControlsTesting.resetDrawerDepth()
        }

        // The panel has risen to the drawer's height (which follows its content).
        function settled(drawer) {
            var panel = findChild(drawer, "drawerPanel")
            tryVerify(function () { return panel.y === root.height - drawer.expandedHeight }, 2000)
        }

        function ask(noText) {
            question.headerText = "Delete?"
            question.descriptionText = "It goes for good."
            question.yesButtonText = "Delete"
            question.noButtonText = noText
            question.yesButtonFunction = function () { root.answers.push("yes") }
            question.noButtonFunction = function () { root.answers.push("no") }
            question.openTriggered()
            tryVerify(function () { return findChild(question, "yesButton") !== null }, 2000)
            settled(question)
        }

        function test_answers_data() {
            return [
                { tag: "yes", button: "yesButton", expected: ["yes"] },
                { tag: "no", button: "noButton", expected: ["no"] },
            ]
        }

        function test_answers(data) {
            ask("Cancel")
            mouseClick(findChild(question, data.button))
            compare(root.answers, data.expected)
        }

        function test_noButtonHiddenWithoutText() {
            ask("")
            verify(!findChild(question, "noButton").visible)
            verify(findChild(question, "yesButton").visible)
        }

        function test_languageDrawerListsTheLanguages() {
            languages.openTriggered()
            tryVerify(function () { return languages.expandedContentItem !== null }, 2000)
            var list = findChild(languages.expandedContentItem, "languageList")
            compare(list.count, 3)
            compare(list.selectedIndex, LanguageModel.currentLanguageIndex)
            settled(languages)

            mouseClick(list.itemAtIndex(1))
            compare(languageSpy.count, 1)
            compare(languageSpy.signalArguments[0][0].name, "ru_RU")
            compare(languages.state, "collapsed", "choosing closes the drawer")
        }
    }
}
