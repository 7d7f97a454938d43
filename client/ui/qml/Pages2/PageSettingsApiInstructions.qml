import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

import "../Controls2"
import "../Controls2/TextTypes"
import "../Components"
import "../Components/ServiceLinks.js" as ServiceLinks

// The setup guides of the maker's site, one per platform.
PageType {
    id: root

    FlickableType {
        id: flickable

        contentHeight: content.implicitHeight + 32

        ColumnLayout {
            id: content

            width: flickable.width
            spacing: 8

            BackButtonType {
                objectName: "backButton"
                Layout.topMargin: 20
                Layout.leftMargin: 8
            }

            BaseHeaderType {
                Layout.fillWidth: true
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                headerText: qsTr("How to connect on another device")
                descriptionText: qsTr("Setup guides on the QELV website")
            }

            Repeater {
                model: ServiceLinks.platformGuides

                delegate: ServiceInfoRow {
                    objectName: "guide_" + modelData.name
                    text: modelData.name
                    leftImageSource: "qrc:/images/controls/external-link.svg"
                    clickedFunction: function () {
                        ServiceLinks.open(LanguageModel.getCurrentDocsUrl(modelData.path))
                    }
                }
            }
        }
    }
}
