import QtQuick
import QtQuick.Dialogs
import QtQuick.Window

import PageEnum 1.0
import Style 1.0

import "Config"
import "Controls2"
import "Controls2/focuskeys.js" as FocusKeys
import "Components"
import "Pages2"

// The main window and the overlays the whole program shares: the banners, the question
// drawer, the busy indicator, the servers-loaded fly-by and the file dialog. Closing it
// only hides it.
Window {
    id: root

    objectName: "mainWindow"

    readonly property int notificationTimeoutMs: 3000

    // The pages' one question: each answer closes the drawer before its function runs.
    function showQuestionDrawer(headerText, descriptionText, yesButtonText, noButtonText, yesButtonFunction,
                                noButtonFunction) {
        questionDrawer.headerText = headerText
        questionDrawer.descriptionText = descriptionText
        questionDrawer.yesButtonText = yesButtonText
        questionDrawer.noButtonText = noButtonText
        questionDrawer.yesButtonFunction = function () {
            questionDrawer.closeTriggered()
            if (typeof yesButtonFunction === "function")
                yesButtonFunction()
        }
        questionDrawer.noButtonFunction = function () {
            questionDrawer.closeTriggered()
            if (typeof noButtonFunction === "function")
                noButtonFunction()
        }
        questionDrawer.openTriggered()
    }

    width: SettingsController.isOnTv() ? Screen.width : GC.screenWidth
    height: SettingsController.isOnTv() ? Screen.height : GC.screenHeight
    minimumWidth: GC.isDesktop() ? 360 : 0
    minimumHeight: GC.isDesktop() ? 640 : 0
    maximumWidth: 600
    maximumHeight: 800
    color: VelmorinStyle.color.midnightBlack
    title: "Velmorin by QELV"

    onClosing: function (close) {
        close.accepted = false
        PageController.closeWindow()
    }

    onSceneGraphError: function (error, message) {
        console.error("Scene graph error:", error, message)
    }

    Connections {
        target: PageController

        function onRaiseMainWindow() {
            root.show()
            root.raise()
            root.requestActivate()
        }

        function onHideMainWindow() {
            root.hide()
        }

        function onShowErrorMessage(errorMessage) {
            errorBanner.text = errorMessage
            errorBanner.closeButtonVisible = true
            errorBanner.open()
        }

        function onShowNotificationMessage(message) {
            notificationBanner.text = message
            notificationBanner.closeButtonVisible = false
            notificationBanner.open()
            notificationTimer.restart()
        }

        function onShowServersAddedBanner(count) {
            serversAddedBanner.show(count)
        }

        function onGoToPageSettingsBackup() {
            PageController.goToPage(PageEnum.PageSettingsBackup)
        }

        function onShowBusyIndicator(visible) {
            if (visible)
                busyIndicator.open()
            else
                busyIndicator.close()
            PageController.disableControls(visible)
        }
    }

    Connections {
        target: SettingsController

        function onChangeSettingsFinished(message) {
            PageController.showNotificationMessage(message)
        }
    }

    // Holds the focus when no control does, so the keys still reach the walk and Escape.
    Item {
        id: defaultFocusItem

        objectName: "defaultFocusItem"
        focus: true

        Keys.onPressed: function (event) {
            FocusKeys.windowKey(event)
        }
    }

    PageStart {
        id: pageStart

        objectName: "pageStart"
        anchors.fill: parent
    }

    PopupType {
        id: notificationBanner

        objectName: "notificationBanner"
        bottomMargin: 70 + SettingsController.safeAreaBottomMargin
    }

    PopupType {
        id: errorBanner

        objectName: "errorBanner"
        bottomMargin: 70 + SettingsController.safeAreaBottomMargin
    }

    Timer {
        id: notificationTimer

        interval: root.notificationTimeoutMs
        onTriggered: notificationBanner.close()
    }

    QuestionDrawer {
        id: questionDrawer

        objectName: "questionDrawer"
        anchors.fill: parent
    }

    BusyIndicatorType {
        id: busyIndicator

        objectName: "busyIndicator"
        z: 1
    }

    ServersAddedBanner {
        id: serversAddedBanner

        objectName: "serversAddedBanner"
    }

    // The one file dialog of the program: SystemController sets it up, opens it and waits
    // for the answer. It is the desktop's own chooser where the desktop offers one, and the
    // client's, which fits the window, otherwise.
    FileChooser {
        id: fileChooser

        objectName: "mainFileDialog"
        desktopChooser: SystemController.hasNativeFileDialog() ? desktopFileDialog : null

        onAccepted: SystemController.fileDialogClosed(true)
        onRejected: SystemController.fileDialogClosed(false)
    }

    FileDialog {
        id: desktopFileDialog

        objectName: "desktopFileDialog"

        onAccepted: fileChooser.desktopChooserClosed(true)
        onRejected: fileChooser.desktopChooserClosed(false)
    }
}
