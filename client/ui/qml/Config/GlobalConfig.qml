pragma Singleton
import QtQuick

// Sizes and platform questions shared by every page.
Item {
    readonly property int screenWidth: 380
    readonly property int screenHeight: 680
    readonly property int defaultMargin: 20
    // The service's pool whose traffic a CDN fronts: its brand name, and the word its card
    // and environment ids carry.
    readonly property string cdnPoolBrandName: "Skyveil"
    readonly property string cdnPoolMarker: "cdn"
    // What the language adds to every text type's line height (no language adds any yet).
    readonly property int lineHeightAppend: typeof LanguageModel === "undefined" ? 0 : LanguageModel.lineHeightAppend

    function isMobile() {
        return Qt.platform.os === "android" || Qt.platform.os === "ios"
    }

    function isDesktop() {
        return Qt.platform.os === "windows" || Qt.platform.os === "linux" || Qt.platform.os === "osx"
    }

    // The clipboard is reached through an editor, which QML offers without a C++ helper.
    function copyToClipBoard(text) {
        clipboardEditor.text = text
        clipboardEditor.selectAll()
        clipboardEditor.copy()
        clipboardEditor.select(0, 0)
        clipboardEditor.text = ""
    }

    TextEdit {
        id: clipboardEditor
        visible: false
    }
}
