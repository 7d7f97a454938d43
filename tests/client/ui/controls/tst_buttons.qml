import QtQuick
import QtTest

import "qrc:/ui/qml/Config"
import "qrc:/ui/qml/Controls2"

// What the buttons call, the back button's default, the eye of a label row and the
// configuration's clipboard copy.
Item {
    id: root

    width: 380
    height: 400

    property int calls: 0

    Column {
        width: parent.width

        BasicButtonType {
            id: button
            width: parent.width
            text: "Go"
        }

        BackButtonType {
            id: back
        }

        LabelWithButtonType {
            id: secretRow
            width: parent.width
            text: "Key"
            descriptionText: "s3cret"
            showEyeButton: true
        }

        LabelWithButtonType {
            id: plainRow
            width: parent.width
            text: "Plain"
            descriptionText: "shown"
        }
    }

    SignalSpy {
        id: closePageSpy
        target: PageController
        signalName: "closePage"
    }

    TestCase {
        name: "Buttons"
        when: windowShown

        function init() {
            failOnWarning(/.?/)
            root.calls = 0
            closePageSpy.clear()
            button.clickedFunc = undefined
            back.backButtonFunction = undefined
            secretRow.hideDescription = true
        }

        function test_clickedFuncOnClickAndEnter() {
            button.clickedFunc = function () { root.calls += 1 }
            mouseClick(button)
            compare(root.calls, 1)
            button.forceActiveFocus()
            keyClick(Qt.Key_Return)
            compare(root.calls, 2)
        }

        // Only a function is called: anything else left in the property is ignored.
        function test_clickedFuncThatIsNotAFunction_data() {
            return [
                { tag: "unset", value: undefined },
                { tag: "a text", value: "PageHome" },
                { tag: "a number", value: 3 },
            ]
        }

        function test_clickedFuncThatIsNotAFunction(data) {
            button.clickedFunc = data.value
            mouseClick(button)
            compare(root.calls, 0)
        }

        function test_backButton() {
            mouseClick(back)
            compare(closePageSpy.count, 1, "without a function the page closes")

            back.backButtonFunction = function () { root.calls += 1 }
            mouseClick(back)
            compare(root.calls, 1)
            compare(closePageSpy.count, 1, "a back function replaces the closing")
        }

        function test_eyeHidesTheDescription() {
            compare(secretRow.shownDescription, "******")
            compare(plainRow.shownDescription, "shown")
            verify(!secretRow.isFocusable, "a row with its own button leaves the focus to the button")
            verify(plainRow.isFocusable)

            var eye = findChild(secretRow, "eyeButton")
            mouseClick(eye)
            compare(secretRow.shownDescription, "s3cret")
            mouseClick(eye)
            compare(secretRow.shownDescription, "******")
        }

        function test_copyToClipBoard() {
            ControlsTesting.setClipboardText("before")
            GC.copyToClipBoard("vpn://key")
            compare(ControlsTesting.clipboardText(), "vpn://key")
        }
    }
}
