import QtQuick

import Style 1.0

// The single-choice list in rows of LabelWithButtonType: title and description roles.
ListViewType {
    id: root

    property int selectedIndex: 0
    property string textRole: "name"
    property string descriptionRole: "description"
    property var clickedFunction

    function triggerCurrentItem() {
        if (currentItem)
            currentItem.choose()
    }

    implicitHeight: contentHeight
    currentIndex: selectedIndex

    delegate: LabelWithButtonType {
        id: row

        required property int index
        required property var model

        function choose() {
            root.currentIndex = row.index
            root.selectedIndex = row.index
            if (typeof root.clickedFunction === "function")
                root.clickedFunction()
        }

        width: root.width
        text: model[root.textRole] !== undefined ? model[root.textRole] : ""
        descriptionText: model[root.descriptionRole] !== undefined ? model[root.descriptionRole] : ""
        rightImageSource: row.index === root.selectedIndex ? "qrc:/images/controls/check.svg" : ""
        rightImageColor: VelmorinStyle.color.goldenApricot
        clickedFunction: choose
    }
}
