import QtQuick
import QtTest

import SortFilterProxyModel 0.2

// The proxy's filters and sorters over a small list: each case gives the rules and the
// names the proxy must show, in order.
Item {
    id: root

    ListModel {
        id: servers

        ListElement { name: "Oslo"; kind: 1; online: true; rtt: 40; host: "oslo.example" }
        ListElement { name: "amsterdam"; kind: 2; online: false; rtt: 15; host: "ams.example" }
        ListElement { name: "Berlin"; kind: 1; online: false; rtt: 25; host: "ber.example" }
        ListElement { name: "Zurich"; kind: 3; online: true; rtt: 15; host: "zrh.example" }
        ListElement { name: "node10"; kind: 2; online: true; rtt: 90; host: "n10.example" }
        ListElement { name: "node9"; kind: 2; online: true; rtt: 5; host: "n9.example" }
    }

    SortFilterProxyModel {
        id: proxy
        sourceModel: servers
    }

    Component { id: valueFilter; ValueFilter {} }
    Component { id: regExpFilter; RegExpFilter {} }
    Component { id: allOf; AllOf {} }
    Component { id: anyOf; AnyOf {} }
    Component { id: roleSorter; RoleSorter {} }

    // A rule from its description: {value: role, is: x}, {search: role, pattern: p},
    // {all: [...]}, {any: [...]}, {sort: role, descending: true}; any of them may say
    // inverted or disabled.
    function make(rule) {
        var made
        if (rule.value !== undefined) {
            made = valueFilter.createObject(root, { roleName: rule.value })
            if (rule.is !== undefined)
                made.value = rule.is
        } else if (rule.search !== undefined) {
            made = regExpFilter.createObject(root, { roleName: rule.search, pattern: rule.pattern,
                                                     caseSensitivity: rule.caseless ? Qt.CaseInsensitive : Qt.CaseSensitive })
        } else if (rule.all !== undefined || rule.any !== undefined) {
            made = (rule.all !== undefined ? allOf : anyOf).createObject(root)
            made.filters = (rule.all !== undefined ? rule.all : rule.any).map(make)
        } else {
            made = roleSorter.createObject(root, { roleName: rule.sort,
                                                   sortOrder: rule.descending ? Qt.DescendingOrder : Qt.AscendingOrder })
        }
        if (rule.inverted)
            made.inverted = true
        if (rule.disabled)
            made.enabled = false
        return made
    }

    function shownNames() {
        var names = []
        for (var i = 0; i < proxy.count; ++i)
            names.push(proxy.get(i).name)
        return names
    }

    TestCase {
        name: "SortFilterProxyModel"

        function cleanup() {
            proxy.filters = []
            proxy.sorters = []
        }

        function test_rules_data() {
            return [
                { tag: "no rules: the source's rows in its order", filters: [], sorters: [],
                  expected: ["Oslo", "amsterdam", "Berlin", "Zurich", "node10", "node9"] },
                { tag: "value filter on a number", filters: [{ value: "kind", is: 1 }], sorters: [],
                  expected: ["Oslo", "Berlin"] },
                { tag: "value filter on a flag", filters: [{ value: "online", is: false }], sorters: [],
                  expected: ["amsterdam", "Berlin"] },
                { tag: "value filter without a value passes all", filters: [{ value: "kind" }], sorters: [],
                  expected: ["Oslo", "amsterdam", "Berlin", "Zurich", "node10", "node9"] },
                { tag: "value filter on an unknown role passes none", filters: [{ value: "country", is: "NO" }],
                  sorters: [], expected: [] },
                { tag: "inverted value filter", filters: [{ value: "kind", is: 2, inverted: true }], sorters: [],
                  expected: ["Oslo", "Berlin", "Zurich"] },
                { tag: "disabled filter passes all", filters: [{ value: "kind", is: 3, disabled: true }],
                  sorters: [], expected: ["Oslo", "amsterdam", "Berlin", "Zurich", "node10", "node9"] },
                { tag: "two filters: both must pass", filters: [{ value: "kind", is: 2 }, { value: "online", is: true }],
                  sorters: [], expected: ["node10", "node9"] },
                { tag: "all of", filters: [{ all: [{ value: "kind", is: 1 }, { value: "online", is: true }] }],
                  sorters: [], expected: ["Oslo"] },
                { tag: "any of", filters: [{ any: [{ value: "kind", is: 3 }, { value: "online", is: false }] }],
                  sorters: [], expected: ["amsterdam", "Berlin", "Zurich"] },
                { tag: "any of with its only child disabled passes all",
                  filters: [{ any: [{ value: "kind", is: 3, disabled: true }] }], sorters: [],
                  expected: ["Oslo", "amsterdam", "Berlin", "Zurich", "node10", "node9"] },
                { tag: "any of inside all of",
                  filters: [{ all: [{ value: "online", is: true }, { any: [{ value: "kind", is: 1 }, { value: "kind", is: 3 }] }] }],
                  sorters: [], expected: ["Oslo", "Zurich"] },
                { tag: "inverted group", filters: [{ any: [{ value: "kind", is: 1 }, { value: "kind", is: 3 }], inverted: true }],
                  sorters: [], expected: ["amsterdam", "node10", "node9"] },
                { tag: "search, case sensitive", filters: [{ search: "name", pattern: "o" }], sorters: [],
                  expected: ["Oslo", "node10", "node9"] },
                { tag: "search, caseless", filters: [{ search: "name", pattern: "^o|^b", caseless: true }], sorters: [],
                  expected: ["Oslo", "Berlin"] },
                { tag: "search, unfinished pattern filters nothing out", filters: [{ search: "host", pattern: "(ams" }],
                  sorters: [], expected: ["Oslo", "amsterdam", "Berlin", "Zurich", "node10", "node9"] },
                { tag: "sort by number", filters: [], sorters: [{ sort: "rtt" }],
                  expected: ["node9", "amsterdam", "Zurich", "Berlin", "Oslo", "node10"] },
                { tag: "sort by number, descending; equal keys keep the source's order", filters: [],
                  sorters: [{ sort: "rtt", descending: true }],
                  expected: ["node10", "Oslo", "Berlin", "amsterdam", "Zurich", "node9"] },
                { tag: "sort by text: case does not split the alphabet, digits count as numbers", filters: [],
                  sorters: [{ sort: "name" }], expected: ["amsterdam", "Berlin", "node9", "node10", "Oslo", "Zurich"] },
                { tag: "second sorter decides between equal keys", filters: [],
                  sorters: [{ sort: "kind" }, { sort: "rtt", descending: true }],
                  expected: ["Oslo", "Berlin", "node10", "amsterdam", "node9", "Zurich"] },
                { tag: "disabled sorter takes no part", filters: [],
                  sorters: [{ sort: "kind", disabled: true }, { sort: "rtt" }],
                  expected: ["node9", "amsterdam", "Zurich", "Berlin", "Oslo", "node10"] },
                { tag: "filter and sorter together", filters: [{ value: "online", is: true }],
                  sorters: [{ sort: "name", descending: true }], expected: ["Zurich", "Oslo", "node10", "node9"] },
            ]
        }

        function test_rules(data) {
            proxy.filters = data.filters.map(make)
            proxy.sorters = data.sorters.map(make)
            compare(shownNames(), data.expected)
            compare(proxy.count, data.expected.length)
        }

        // A change of a rule, or of the source, works itself through without a new list.
        function test_changesApplyAtOnce() {
            var kind = make({ value: "kind", is: 1 })
            var group = make({ any: [{ value: "kind", is: 3 }] })
            var order = make({ sort: "rtt" })
            proxy.filters = [kind]
            proxy.sorters = [order]
            compare(shownNames(), ["Berlin", "Oslo"])

            kind.value = 2
            compare(shownNames(), ["node9", "amsterdam", "node10"])
            order.sortOrder = Qt.DescendingOrder
            compare(shownNames(), ["node10", "amsterdam", "node9"])
            kind.enabled = false
            compare(proxy.count, 6)

            proxy.filters = [group]
            compare(shownNames(), ["Zurich"])
            group.filters[0].value = 1
            compare(shownNames(), ["Oslo", "Berlin"], "a group passes on the changes of its children")

            servers.append({ name: "Kyiv", kind: 1, online: true, rtt: 1, host: "kbp.example" })
            compare(shownNames(), ["Oslo", "Berlin", "Kyiv"])
            servers.setProperty(0, "kind", 2)
            compare(shownNames(), ["Berlin", "Kyiv"])
            servers.setProperty(0, "kind", 1)
            servers.remove(servers.count - 1)
            compare(shownNames(), ["Oslo", "Berlin"])
        }

        function test_rowsMapToTheSource() {
            proxy.filters = [make({ value: "online", is: true })]
            proxy.sorters = [make({ sort: "rtt" })]
            compare(shownNames(), ["node9", "Zurich", "Oslo", "node10"])
            compare(proxy.mapToSource(0), 5)
            compare(proxy.mapFromSource(5), 0)
            compare(proxy.mapFromSource(1), -1, "a filtered-out row is not shown")
            compare(proxy.mapToSource(4), -1)
            compare(proxy.get(1, "host"), "zrh.example")
            compare(proxy.get(9), {})
        }

        function test_delegatesSeeTheShownRows() {
            proxy.filters = [make({ value: "kind", is: 2 })]
            var view = Qt.createQmlObject('import QtQuick; ListView { width: 100; height: 300; delegate: Text { text: model.name; height: 20 } }', root)
            view.model = proxy
            compare(view.count, 3)
            view.destroy()
        }
    }
}
