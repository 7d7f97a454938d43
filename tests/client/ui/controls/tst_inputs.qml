import QtQuick
import QtTest

import "qrc:/ui/qml/Controls2"

// The switch's keys and the text field's empty-field check and paste.
Item {
    id: root

    width: 380
    height: 400

    Column {
        width: parent.width

        BasicButtonType {
            id: before
            objectName: "before"
            width: parent.width
            text: "Before"
        }

        SwitcherType {
            id: switcher
            objectName: "switcher"
            width: parent.width
            text: "Kill switch"
        }

        TextFieldWithHeaderType {
            id: field
            objectName: "field"
            width: parent.width
            headerText: "Name"
        }
    }

    SignalSpy {
        id: toggledSpy
        target: switcher
        signalName: "toggled"
    }

    TestCase {
        name: "Inputs"
        when: windowShown

        function init() {
            ControlsTesting.useRoot(root)
            switcher.checked = false
            toggledSpy.clear()
            field.checkEmptyText = false
            field.textFieldText = ""
            field.errorText = ""
        }

        function test_switchTogglesOnKeysOnce_data() {
            return [
                { tag: "Space", key: Qt.Key_Space },
                { tag: "Return", key: Qt.Key_Return },
                { tag: "Enter (keypad)", key: Qt.Key_Enter },
            ]
        }

        // Reached with Tab from the control before it, as the keyboard user reaches it.
        function test_switchTogglesOnKeysOnce(data) {
            FocusController.setFocusItem(before)
            keyClick(Qt.Key_Tab)
            verify(switcher.activeFocus, "Tab moves the focus onto the switch")

            keyClick(data.key)
            compare(switcher.checked, true)
            compare(toggledSpy.count, 1)

            keyClick(data.key)
            compare(switcher.checked, false)
            compare(toggledSpy.count, 2)
        }

        function test_heldKeyTogglesOnce_data() {
            return [
                { tag: "Space", key: Qt.Key_Space },
                { tag: "Return", key: Qt.Key_Return },
            ]
        }

        function test_heldKeyTogglesOnce(data) {
            switcher.forceActiveFocus()
            ControlsTesting.holdKey(switcher, data.key, 5)
            compare(switcher.checked, true)
            compare(toggledSpy.count, 1)
        }

        function test_clickToggles() {
            mouseClick(switcher)
            compare(switcher.checked, true)
            compare(toggledSpy.count, 1)
        }

        function clearByKeys() {
            field.textField.forceActiveFocus()
            field.textField.selectAll()
            keyClick(Qt.Key_Backspace)
        }

        function test_emptiedFieldShowsTheCheck() {
            field.checkEmptyText = true
            field.textFieldText = "vpn.example"
            compare(field.errorText, "")

            clearByKeys()
            compare(field.textFieldText, "")
            compare(field.errorText, "The field can't be empty")

            keyClick(Qt.Key_A)
            compare(field.textFieldText, "a")
            compare(field.errorText, "")
        }

        function test_emptiedFieldWithoutTheCheck() {
            field.textFieldText = "vpn.example"
            clearByKeys()
            compare(field.errorText, "")
        }

        function test_editClearsAnError() {
            field.textFieldText = "10.0.0"
            field.errorText = "Invalid address"
            field.textField.forceActiveFocus()
            field.textField.cursorPosition = field.textFieldText.length
            keyClick(Qt.Key_1)
            compare(field.textFieldText, "10.0.01")
            compare(field.errorText, "")
        }

        function test_pasteFromClipboard_data() {
            return [
                { tag: "text at the cursor", clipboard: "ABC", selectAll: false, expected: "keepABC" },
                { tag: "text over the selection", clipboard: "ABC", selectAll: true, expected: "ABC" },
                { tag: "empty clipboard", clipboard: null, selectAll: false, expected: "keep" },
                { tag: "empty clipboard over the selection", clipboard: null, selectAll: true, expected: "keep" },
            ]
        }

        function test_pasteFromClipboard(data) {
            if (data.clipboard === null)
                ControlsTesting.clearClipboard()
            else
                ControlsTesting.setClipboardText(data.clipboard)
            field.textFieldText = "keep"
            field.textField.forceActiveFocus()
            field.textField.cursorPosition = 4
            if (data.selectAll)
                field.textField.selectAll()
            field.insertFromClipboard()
            compare(field.textFieldText, data.expected)
        }
    }
}
