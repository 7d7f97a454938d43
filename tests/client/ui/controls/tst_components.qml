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

    AddSitePanel {
        id: addPanel

        y: 400
        width: 300
        placeholderText: "website or IP"
        onAddRequested: function (text) { root.answers.push("add " + text) }
    }

    FilterDropDown {
        id: filter

        y: 40
        width: 200
        placeholderText: "Any"
        entries: [{ name: "All", value: "" }, { name: "Subscription 1234abcd", value: "s1", deletable: true },
                  { name: "Other", value: "__other__" }]
        onChosen: function (value) { root.answers.push("chosen " + value) }
        onDeleteRequested: function (value, name) { root.answers.push("delete " + value + " " + name) }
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
            filter.close()
            filter.currentValue = ""
            addPanel.clear()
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
    
        function test_filterShowsTheCurrentEntryOrThePlaceholder() {
            compare(findChild(filter, "filterCurrentText").text, "All")
            filter.currentValue = "__other__"
            compare(filter.currentName, "Other")
            filter.currentValue = "gone"
            compare(findChild(filter, "filterCurrentText").text, "Any")
        }

        function openFilter() {
            mouseClick(findChild(filter, "filterPill"))
            tryVerify(function () { return filter.isOpened }, 2000)
            tryVerify(function () { return findChild(filter.listContent, "filterEntry_s1") !== null }, 2000)
        }

        function test_filterChoosesAndAsksToDelete_data() {
            return [
                { tag: "another entry", target: "filterEntry_s1", expected: ["chosen s1"] },
                { tag: "the current entry", target: "filterEntry_", expected: [] },
                { tag: "a delete button", target: "filterDelete_s1", expected: ["delete s1 Subscription 1234abcd"] },
            ]
        }

        function test_filterChoosesAndAsksToDelete(data) {
            openFilter()
            verify(!findChild(filter.listContent, "filterDelete_").visible, "an entry that is not deletable has no delete button")
            mouseClick(findChild(filter.listContent, data.target))
            compare(root.answers, data.expected)
            tryVerify(function () { return !filter.isOpened }, 2000)
        }
    
        function test_addPanelOffersTrimmedTextOnButtonAndEnter_data() {
            return [
                { tag: "button", typed: "  example.org ", enter: false, expected: ["add example.org"] },
                { tag: "enter", typed: "10.0.0.1", enter: true, expected: ["add 10.0.0.1"] },
                { tag: "blanks only", typed: "   ", enter: false, expected: [] },
            ]
        }

        function test_addPanelOffersTrimmedTextOnButtonAndEnter(data) {
            var field = findChild(addPanel, "textField")
            field.forceActiveFocus()
            addPanel.text = data.typed
            if (data.enter)
                keyClick(Qt.Key_Return)
            else
                mouseClick(findChild(addPanel, "rightButton"))
            compare(root.answers, data.expected)
            compare(addPanel.text, data.typed, "the page empties the field once it took the text")
        }
    }
}
