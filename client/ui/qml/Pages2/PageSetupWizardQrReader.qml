import QtQuick
import QtQuick.Layouts

import Style 1.0

import "../Controls2"
import "../Controls2/TextTypes"

// The QR reader. This platform has no camera reader, so the page says so and points to
// the other ways in; the source page never offers it here.
PageType {
    id: root

    Connections {
        target: ImportController

        function onQrDecodingFinished() {
            PageController.closePage()
        }

        function onSubscriptionConfigsReady(count) {
            PageController.closePage()
        }

        function onSubscriptionErrorOccurred(message) {
            PageController.closePage()
        }

        function onSubscriptionAllDuplicates() {
            PageController.closePage()
        }
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 16

        BackButtonType {
            objectName: "backButton"
            Layout.topMargin: 16
            Layout.leftMargin: 8
            image: "qrc:/images/controls/arrow-left.svg"
        }

        BaseHeaderType {
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            headerText: qsTr("QR code")
        }

        WarningType {
            objectName: "noCameraNote"
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            textString: qsTr("This device has no camera the app can use, so QR codes cannot be scanned here. Paste the key or open the configuration file instead.")
            iconPath: "qrc:/images/controls/qr-code.svg"
        }

        Item {
            Layout.fillHeight: true
        }
    }
}
