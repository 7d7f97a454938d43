import QtQuick
import QtQuick.Controls

// A control as the program's controls are: it declares the property the walk looks for.
Button {
    property bool isFocusable: true
    text: objectName
    width: 120
    height: 40
}
