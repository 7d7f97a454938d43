import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

import Style 1.0

import "../Config"
import "../Controls2"
import "../Controls2/TextTypes"
import "../Components"

// Shares one server of the subscription: a named link per person, the links made so far
// for this server, and their revocation.
PageType {
    id: root

    property string serverName: ""
    property string nodeId: ""
    property string connectionUuid: ""
    property string createdLink: ""

    readonly property string tokenLinkPrefix: "qelv://conn/"

    function text(value) {
        return value === undefined || value === null ? "" : String(value)
    }

    // Only links of this server's node, and of its connection when the share names one.
    function belongsHere(share) {
        if (text(share.node_id) !== root.nodeId)
            return false
        var source = text(share.source_connection_id)
        return source === "" || source === root.connectionUuid
    }

    function linkOf(share) {
        var url = text(share.share_url)
        return url !== "" ? url : root.tokenLinkPrefix + text(share.share_token)
    }

    function listShares() {
        PageController.busyOn()
        ApiConfigsController.listShares()
        PageController.busyOff()
    }

    function createLink() {
        var label = nameField.textFieldText.trim()
        if (label === "") {
            nameField.errorText = qsTr("Enter a name for this link")
            return
        }
        PageController.busyOn()
        ApiConfigsController.shareConnection(ServersModel.processedIndex, label)
        PageController.busyOff()
    }

    // Runs in the page's scope: the row asking goes away while the revocation answers.
    function askRevoke(token) {
        showQuestionDrawer(qsTr("Revoke this link?"),
                           qsTr("The person you shared this connection with will immediately lose access to it"),
                           qsTr("Revoke"), qsTr("Cancel"),
                           function () {
                               PageController.busyOn()
                               ApiConfigsController.revokeShare(token)
                               PageController.busyOff()
                           }, function () {})
    }

    function copy(link) {
        GC.copyToClipBoard(link)
        PageController.showNotificationMessage(qsTr("Copied"))
    }

    Component.onCompleted: {
        var config = ServersModel.getServerConfig(ServersModel.processedIndex)
        if (config.api_config === undefined)
            return
        root.serverName = text(config.name)
        root.nodeId = text(config.api_config.node_id)
        root.connectionUuid = text(config.api_config.connection_uuid)
        root.listShares()
    }

    Connections {
        target: ApiConfigsController

        function onSharesListed(shares) {
            sharesModel.clear()
            for (var i = 0; i < shares.length; ++i) {
                var share = shares[i]
                if (!root.belongsHere(share))
                    continue
                sharesModel.append({ "label": root.text(share.label), "link": root.linkOf(share),
                                     "token": root.text(share.share_token) })
            }
        }

        function onConnectionShareCreated(shareUrl, shareToken) {
            root.createdLink = shareUrl !== "" ? shareUrl : root.tokenLinkPrefix + shareToken
            nameField.textFieldText = ""
            root.listShares()
        }

        function onShareRevoked(shareToken) {
            for (var i = sharesModel.count - 1; i >= 0; --i) {
                if (sharesModel.get(i).token === shareToken)
                    sharesModel.remove(i)
            }
            PageController.showNotificationMessage(qsTr("Link revoked"))
        }
    }

    ListModel {
        id: sharesModel
    }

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

            Header1TextType {
                Layout.fillWidth: true
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                text: qsTr("Share connection")
            }

            ParagraphTextType {
                objectName: "shareDescription"
                Layout.fillWidth: true
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                color: VelmorinStyle.color.mutedGray
                textFormat: Text.PlainText
                text: qsTr("Only %1. The rest of the subscription stays on your account.").arg(root.serverName)
            }

            TextFieldWithHeaderType {
                id: nameField

                objectName: "friendNameField"
                Layout.fillWidth: true
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                Layout.topMargin: 8
                headerText: qsTr("Friend's name")
                textFieldPlaceholderText: qsTr("For example, Mom's phone")
            }

            BasicButtonType {
                objectName: "createLinkButton"
                Layout.fillWidth: true
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                enabled: nameField.textFieldText !== ""
                text: qsTr("Create link")
                clickedFunc: function () {
                    root.createLink()
                }
            }

            ServiceInfoRow {
                objectName: "createdLinkRow"
                visible: root.createdLink !== ""
                text: qsTr("Your link is ready")
                valueText: root.createdLink
                clickedFunction: function () {
                    root.copy(root.createdLink)
                }
            }

            DividerType {}

            Header2TextType {
                Layout.fillWidth: true
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                Layout.topMargin: 8
                text: qsTr("Active links")
            }

            SmallTextType {
                objectName: "noSharesText"
                Layout.fillWidth: true
                Layout.leftMargin: 16
                Layout.rightMargin: 16
                visible: sharesModel.count === 0
                color: VelmorinStyle.color.mutedGray
                text: qsTr("You haven't shared this connection yet")
            }

            Repeater {
                objectName: "sharesRepeater"
                model: sharesModel

                delegate: RowLayout {
                    objectName: "shareRow"
                    Layout.fillWidth: true
                    Layout.rightMargin: 8
                    spacing: 0

                    ServiceInfoRow {
                        objectName: "shareLink"
                        Layout.fillWidth: true
                        text: model.label !== "" ? model.label : qsTr("Shared link")
                        valueText: model.link
                        clickedFunction: function () {
                            root.copy(model.link)
                        }
                    }

                    ImageButtonType {
                        objectName: "revokeShareButton"
                        image: "qrc:/images/controls/trash.svg"
                        imageColor: VelmorinStyle.color.vibrantRed
                        onClicked: root.askRevoke(model.token)
                    }
                }
            }
        }
    }
}
