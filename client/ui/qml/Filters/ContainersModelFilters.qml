pragma Singleton
import QtQuick

// The filters of the containers list.
QtObject {
}
