import QtQuick
import QtQuick.Layouts

import "../Controls2"

// "Choose language": one radio row per language, the current one checked.
DrawerType2 {
    id: root

    expandedHeight: height * 0.9

    expandedStateContent: ColumnLayout {
        spacing: 8

        BackButtonType {
            Layout.topMargin: 16
            Layout.leftMargin: 8
            backButtonFunction: function () {
                root.closeTriggered()
            }
        }

        Header2Type {
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            headerText: qsTr("Choose language")
        }

        ListViewWithRadioButtonType {
            id: languages

            objectName: "languageList"
            Layout.fillWidth: true
            Layout.fillHeight: true
            model: LanguageModel
            textRole: "languageName"
            selectedIndex: LanguageModel.currentLanguageIndex
            clickedFunction: function () {
                LanguageModel.changeLanguage(languages.selectedIndex)
                root.closeTriggered()
            }
        }
    }
}
