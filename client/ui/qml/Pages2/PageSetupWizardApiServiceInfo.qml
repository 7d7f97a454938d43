import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

import PageEnum 1.0
import Style 1.0

import "../Controls2"
import "../Controls2/TextTypes"

// The service picked in the list: what it offers, the countries it serves in, and the
// button that installs it.
PageType {
    id: root

    readonly property var countries: ApiServicesModel.getSelectedServiceCountries()
    readonly property bool isPremium: ApiServicesModel.isSelectedServicePremium()
    property string priceText: serviceText("price")

    function serviceText(roleName) {
        var value = ApiServicesModel.getSelectedServiceData(roleName)
        return value === undefined || value === null ? "" : String(value)
    }

    // The features name the site by "%1"; its links go to the site itself.
    function featuresText() {
        var siteUrl = LanguageModel.getCurrentSiteUrl("free").replace("/free", "")
        return serviceText("features").split("%1").join(siteUrl)
    }

    function countryName(country) {
        return country.country_name ? country.country_name : country.country_code
    }

    function chooseAllCountries() {
        ApiConfigsController.setImportAllCountries(true)
    }

    function chooseCountry(code) {
        ApiConfigsController.setImportAllCountries(false)
        ApiConfigsController.setSelectedServerCountryCode(code)
    }

    function connectService() {
        PageController.busyOn()
        var imported = ApiConfigsController.importService()
        PageController.busyOff()
        if (imported)
            return
        // The address comes from the gateway's answer: only a web page is opened.
        var storeEndpoint = ApiServicesModel.getStoreEndpoint()
        if (/^https?:\/\//i.test(storeEndpoint))
            Qt.openUrlExternally(storeEndpoint)
        PageController.closePage()
        PageController.closePage()
    }

    Component.onCompleted: {
        if (root.countries.length > 0)
            root.chooseCountry(root.countries[0].country_code)
    }

    Connections {
        target: ApiConfigsController

        function onSelectedPlanIndexChanged() {
            root.priceText = root.serviceText("price")
        }
    }

    ButtonGroup {
        id: countryGroup
    }

    FlickableType {
        id: flickable

        objectName: "serviceInfoFlickable"
        contentHeight: content.implicitHeight + 32

        ColumnLayout {
            id: content

            width: flickable.width
            spacing: 16

            BackButtonType {
                objectName: "backButton"
                Layout.topMargin: 16
                Layout.leftMargin: 8
                image: "qrc:/images/controls/arrow-left.svg"
            }

            BaseHeaderType {
                objectName: "serviceHeader"
                Layout.fillWidth: true
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                headerText: root.serviceText("name")
                descriptionText: root.serviceText("serviceDescription")
            }

            LabelWithButtonType {
                objectName: "regionRow"
                Layout.fillWidth: true
                descriptionOnTop: true
                descriptionText: qsTr("For the region")
                text: root.serviceText("region")
            }

            LabelWithButtonType {
                objectName: "priceRow"
                Layout.fillWidth: true
                descriptionOnTop: true
                descriptionText: qsTr("Price")
                text: root.priceText
            }

            LabelWithButtonType {
                objectName: "workPeriodRow"
                Layout.fillWidth: true
                visible: text !== ""
                descriptionOnTop: true
                descriptionText: qsTr("Work period")
                text: root.serviceText("timeLimit")
            }

            LabelWithButtonType {
                objectName: "speedRow"
                Layout.fillWidth: true
                descriptionOnTop: true
                descriptionText: qsTr("Speed")
                text: root.serviceText("speed")
            }

            ListItemTitleType {
                Layout.fillWidth: true
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                text: qsTr("Features")
            }

            ParagraphTextType {
                objectName: "featuresText"
                Layout.fillWidth: true
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                color: VelmorinStyle.color.mutedGray
                textFormat: Text.RichText
                text: root.featuresText()
                onLinkActivated: function (link) { Qt.openUrlExternally(link) }
            }

            VerticalRadioButton {
                objectName: "allCountriesRadio"
                Layout.fillWidth: true
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                visible: root.countries.length > 1
                ButtonGroup.group: countryGroup
                text: qsTr("All countries")
                onClicked: root.chooseAllCountries()
            }

            Repeater {
                model: root.countries.length > 1 ? root.countries : []

                VerticalRadioButton {
                    objectName: "countryRadio_" + modelData.country_code
                    Layout.fillWidth: true
                    Layout.leftMargin: 16
                    Layout.rightMargin: 16
                    ButtonGroup.group: countryGroup
                    checked: index === 0
                    text: root.countryName(modelData)
                    onClicked: root.chooseCountry(modelData.country_code)
                }
            }

            BasicButtonType {
                objectName: "connectButton"
                Layout.fillWidth: true
                Layout.topMargin: 16
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                text: root.isPremium ? qsTr("Subscribe Now") : qsTr("Connect")
                clickedFunc: root.connectService
            }
        }
    }
}
