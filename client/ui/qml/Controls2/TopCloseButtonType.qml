import QtQuick

// A close cross for the top corner of a drawer or page.
ImageButtonType {
    image: "qrc:/images/controls/close.svg"
}
