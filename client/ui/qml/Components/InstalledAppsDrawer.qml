import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

import SortFilterProxyModel 0.2
import InstalledAppsModel 1.0
import Style 1.0

import "../Controls2"
import "../Controls2/TextTypes"

// The installed applications, searchable, each with a check box; "Add selected" hands the
// chosen ones to the application list. Only platforms that can list installed
// applications open it.
DrawerType2 {
    id: root

    expandedHeight: height * 0.9

    onAboutToShow: installedApps.updateModel()

    InstalledAppsModel {
        id: installedApps
    }

    SortFilterProxyModel {
        id: shownApps

        sourceModel: installedApps
        filters: RegExpFilter {
            roleName: "appName"
            pattern: ".*" + searchText.text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&") + ".*"
            caseSensitivity: Qt.CaseInsensitive
        }
        sorters: RoleSorter {
            roleName: "appName"
        }
    }

    // The field lives in the drawer's content, which is loaded later; its text is kept here.
    QtObject {
        id: searchText

        property string text
    }

    expandedStateContent: ColumnLayout {
        spacing: 8

        Header2TextType {
            Layout.fillWidth: true
            Layout.margins: 16
            text: qsTr("Choose application")
        }

        TextFieldWithHeaderType {
            objectName: "installedAppsSearch"
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            textFieldPlaceholderText: qsTr("application name")
            buttonImageSource: "qrc:/images/controls/search.svg"
            onTextFieldTextChanged: searchText.text = textFieldText
        }

        ListViewType {
            id: appsList

            objectName: "installedAppsList"
            Layout.fillWidth: true
            Layout.fillHeight: true
            model: shownApps

            delegate: CheckBoxType {
                objectName: "installedApp_" + model.packageName
                width: appsList.width
                leftPadding: 16
                text: model.appName
                checked: model.isAppSelected
                onToggled: installedApps.selectedStateChanged(shownApps.mapToSource(index), checked)
            }
        }

        BasicButtonType {
            objectName: "addSelectedAppsButton"
            Layout.fillWidth: true
            Layout.margins: 16
            text: qsTr("Add selected")
            clickedFunc: function () {
                PageController.busyOn()
                AppSplitTunnelingController.addApps(installedApps.getSelectedAppsInfo())
                PageController.busyOff()
                root.closeTriggered()
            }
        }
    }
}
