import QtQuick

import "../Controls2"

// A text field that says so when it is emptied.
TextFieldWithHeaderType {
    checkEmptyText: true
}
