import QtQuick
import QtTest

import SortFilterProxyModel 0.2
import ContainersModelFilters 1.0

// The four filter lists over the real containers model of a server that has owg (the
// legacy container, which may not be installed again), Xray and DNS. The rows are the
// container numbers: 0 none, 1 owg, 2 owg2, 3 WireGuard, 4 Xray, 5 SS over Xray,
// 6 Tor web site, 7 DNS, 8 SFTP, 9 SOCKS5 proxy.
Item {
    id: root

    SortFilterProxyModel {
        id: proxy
        sourceModel: ContainersModel
    }

    function shownContainers() {
        var rows = []
        for (var i = 0; i < proxy.count; ++i)
            rows.push(proxy.get(i).dockerContainer)
        return rows
    }

    TestCase {
        name: "ContainersModelFilters"

        function init() {
            ContainersModel.updateModel([{ container: "ostrelo-owg" }, { container: "ostrelo-xray" },
                                         { container: "ostrelo-dns" }])
        }

        function test_lists_data() {
            return [
                { tag: "protocols to set up: installed or allowed", list: "getWriteAccessProtocolsListFilters",
                  expected: [1, 2, 3, 4] },
                { tag: "installed protocols", list: "getReadAccessProtocolsListFilters", expected: [1, 4] },
                { tag: "services to set up", list: "getWriteAccessServicesListFilters", expected: [6, 7, 8, 9] },
                { tag: "installed services", list: "getReadAccessServicesListFilters", expected: [7] },
            ]
        }

        function test_lists(data) {
            proxy.filters = ContainersModelFilters[data.list]()
            compare(shownContainers(), data.expected)
        }

        // The legacy container is offered only while the server has it.
        function test_legacyOwgLeavesWithItsInstallation() {
            proxy.filters = ContainersModelFilters.getWriteAccessProtocolsListFilters()
            ContainersModel.updateModel([{ container: "ostrelo-xray" }])
            compare(shownContainers(), [2, 3, 4])
            proxy.filters = ContainersModelFilters.getReadAccessProtocolsListFilters()
            compare(shownContainers(), [4])
        }

        // Two lists share the singleton's filters without one changing the other.
        function test_listsShareTheFilters() {
            var other = Qt.createQmlObject('import SortFilterProxyModel 0.2; SortFilterProxyModel {}', root)
            other.sourceModel = ContainersModel
            other.filters = ContainersModelFilters.getReadAccessServicesListFilters()
            proxy.filters = ContainersModelFilters.getReadAccessProtocolsListFilters()
            compare(other.count, 1)
            compare(shownContainers(), [1, 4])
            other.destroy()
            ContainersModel.updateModel([{ container: "ostrelo-sftp" }])
            compare(shownContainers(), [])
        }
    }
}
