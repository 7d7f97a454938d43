import QtQuick
import QtQuick.Layouts

// A switch row of a settings page, bound to one preference: by default the
// SettingsController property named by `setting`, else what `read` and `write` say. A
// click writes only a state that differs from the stored one (then `stored` follows),
// and the row goes on showing the store.
SwitcherType {
    id: root

    property string setting
    property var read: function () {
        return SettingsController[root.setting] === true
    }
    property var write: function (value) {
        SettingsController[root.setting] = value
    }

    signal stored(bool value)

    Layout.fillWidth: true
    Layout.leftMargin: 16
    Layout.rightMargin: 16

    checked: root.read()

    onToggled: {
        var value = checked
        if (value !== root.read()) {
            root.write(value)
            root.stored(value)
        }
        checked = Qt.binding(function () { return root.read() })
    }
}
