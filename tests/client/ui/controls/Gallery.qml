import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

import Style 1.0

import "qrc:/ui/qml/Controls2"
import "qrc:/ui/qml/Controls2/TextTypes"

// Every control once, in two columns on the window background. The items named
// "probe…" are where the gallery test reads the palette's colours.
Rectangle {
    id: gallery

    width: 780
    height: 1260
    color: VelmorinStyle.color.midnightBlack

    Rectangle {
        objectName: "probeBackground"
        x: 380
        y: 0
        width: 20
        height: 20
        color: "transparent"
    }

    ColumnLayout {
        id: left

        x: 0
        width: 380
        spacing: 8

        Header1TextType { text: "Header 1"; Layout.fillWidth: true }
        Header2TextType { text: "Header 2"; Layout.fillWidth: true }
        ListItemTitleType { text: "List item title"; Layout.fillWidth: true }
        ParagraphTextType { text: "Paragraph"; Layout.fillWidth: true }
        ButtonTextType { text: "Button text"; Layout.fillWidth: true }
        SmallTextType { text: "Small text"; Layout.fillWidth: true }
        CaptionTextType { text: "Caption"; Layout.fillWidth: true }
        LabelTextType { text: "Label"; Layout.fillWidth: true }

        BasicButtonType {
            objectName: "probeButton"
            Layout.fillWidth: true
            text: "Connect"
            hoverEnabled: false
        }
        BasicButtonType {
            objectName: "probeDisabledButton"
            Layout.fillWidth: true
            text: "Disabled"
            enabled: false
        }
        RowLayout {
            ImageButtonType { image: "qrc:/images/controls/eye.svg" }
            BackButtonType {}
            TopCloseButtonType {}
        }
        SwitcherType {
            objectName: "probeSwitchOn"
            Layout.fillWidth: true
            text: "Switch on"
            checked: true
            hoverEnabled: false
        }
        SwitcherType {
            objectName: "probeSwitchOff"
            Layout.fillWidth: true
            text: "Switch off"
            descriptionText: "With a <b>rich</b> description"
            hoverEnabled: false
        }
        CheckBoxType {
            Layout.fillWidth: true
            text: "Check box"
            descriptionText: "Description"
            checked: true
        }
        RowLayout {
            Layout.fillWidth: true
            HorizontalRadioButton { text: "One"; checked: true; Layout.fillWidth: true }
            HorizontalRadioButton { text: "Two"; Layout.fillWidth: true }
        }
        VerticalRadioButton {
            Layout.fillWidth: true
            text: "Vertical radio"
            descriptionText: "Description"
            checked: true
        }
        CardType {
            Layout.fillWidth: true
            headerText: "Card"
            bodyText: "Body"
            footerText: "Footer"
            checked: true
        }
        CardWithIconsType {
            Layout.fillWidth: true
            headerText: "Card with icons"
            bodyText: "Body"
            leftImageSource: "qrc:/images/controls/eye.svg"
        }
    }

    ColumnLayout {
        x: 400
        width: 380
        spacing: 8

        LabelWithButtonType {
            Layout.fillWidth: true
            text: "Label with button"
            descriptionText: "secret"
            showEyeButton: true
        }
        LabelWithImageType {
            Layout.fillWidth: true
            imageSource: "qrc:/images/controls/check.svg"
            leftText: "Left"
            rightText: "Right"
        }
        DropDownType {
            Layout.fillWidth: true
            text: "Chosen"
            descriptionText: "Drop-down"
            headerText: "Choices"
        }
        ListViewWithRadioButtonType {
            Layout.fillWidth: true
            model: ListModel {
                ListElement { name: "First" }
                ListElement { name: "Second" }
            }
        }
        ListViewWithLabelsType {
            Layout.fillWidth: true
            model: ListModel {
                ListElement { name: "Labelled"; description: "Row" }
            }
        }
        TextFieldWithHeaderType {
            objectName: "probeTextField"
            Layout.fillWidth: true
            headerText: "Text field"
            textFieldPlaceholderText: "Placeholder"
            buttonText: "Add"
        }
        TextAreaType {
            Layout.fillWidth: true
            placeholderText: "Text area"
        }
        TextAreaWithFooterType {
            Layout.fillWidth: true
            headerText: "Text area with footer"
            firstButtonImage: "qrc:/images/controls/check.svg"
            secondButtonImage: "qrc:/images/controls/close.svg"
        }
        BaseHeaderType {
            Layout.fillWidth: true
            headerText: "Base header"
            descriptionText: "Description"
        }
        Header2Type {
            Layout.fillWidth: true
            headerText: "Header 2 type"
        }
        HeaderTypeWithButton {
            Layout.fillWidth: true
            headerText: "With button"
            actionButtonImage: "qrc:/images/controls/close.svg"
            showBadge: true
        }
        HeaderTypeWithSwitcher {
            Layout.fillWidth: true
            headerText: "With switch"
        }
        WarningType {
            objectName: "probeWarning"
            Layout.fillWidth: true
            textString: "A note"
        }
        RowLayout {
            Layout.fillWidth: true
            TabButtonType { text: "Tab"; isSelected: true; Layout.fillWidth: true }
            TabImageButtonType { image: "qrc:/images/controls/eye.svg"; isSelected: true }
        }
        DividerType {}
        ProgressBarType {
            Layout.fillWidth: true
            value: 0.5
        }
    }
}
