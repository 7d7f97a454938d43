import QtQuick
import QtTest

import Style 1.0

// The gallery in both palettes: a screenshot of each stays beside the test program, and
// named points of the controls show the palette's colours.
Item {
    id: root

    width: gallery.width
    height: gallery.height

    Gallery {
        id: gallery
    }

    TestCase {
        name: "Gallery"
        when: windowShown

        // Any QML warning (a control that fails to load, a broken binding) fails the test.
        function init() {
            failOnWarning(/.?/)
        }

        function cleanupTestCase() {
            VelmorinStyle.useDarkMode(true)
        }

        // Where each named item is read (its left edge plus dx, its top plus dy) and the
        // colour the palettes' tables give there.
        function probes_data() {
            return [
                { probe: "probeBackground", dx: 10, dy: 10, slot: "midnightBlack", dark: "#000000", light: "#FFFFFF" },
                { probe: "probeButton", dx: 24, dy: 6, slot: "goldenApricot", dark: "#2757FF", light: "#2757FF" },
                { probe: "probeDisabledButton", dx: 24, dy: 6, slot: "charcoalGray", dark: "#545556", light: "#ABACAD" },
                // The indicator's right end is filled; the knob of an unchecked switch sits at the left.
                { probe: "probeSwitchOn", indicator: true, dx: 4, dy: 0, slot: "richBrown", dark: "#2757FF", light: "#2757FF" },
                { probe: "probeSwitchOff", indicator: true, dx: 16, dy: 0, slot: "paleGray", dark: "#E5E5E6", light: "#121314" },
                { probe: "probeWarning", dx: 8, dy: 20, slot: "onyxBlack", dark: "#101010", light: "#EFEFEF" },
                { probe: "probeTextField", dx: 200, dy: 4, slot: "onyxBlack", dark: "#101010", light: "#EFEFEF" },
            ]
        }

        function pointOf(entry) {
            var item = findChild(gallery, entry.probe)
            verify(item !== null, entry.probe)
            if (entry.indicator) {
                var indicator = item.indicator
                var x = entry.slot === "richBrown" ? indicator.width - entry.dx - 28 : entry.dx
                return indicator.mapToItem(gallery, x, indicator.height / 2)
            }
            return item.mapToItem(gallery, entry.dx, entry.dy)
        }

        function checkPalette(dark) {
            var probes = probes_data()
            var shown = {}
            for (var i = 0; i < probes.length; ++i)
                shown[probes[i].probe] = pointOf(probes[i])
            // Colour changes animate for 200 ms.
            tryVerify(function () {
                var image = grabImage(gallery)
                for (var j = 0; j < probes.length; ++j) {
                    var point = shown[probes[j].probe]
                    if (!Qt.colorEqual(image.pixel(point.x, point.y), dark ? probes[j].dark : probes[j].light))
                        return false
                }
                return true
            }, 3000)
            var image = grabImage(gallery)
            for (var k = 0; k < probes.length; ++k) {
                var p = shown[probes[k].probe]
                var expected = dark ? probes[k].dark : probes[k].light
                verify(Qt.colorEqual(image.pixel(p.x, p.y), expected),
                       probes[k].probe + " shows " + probes[k].slot + " " + expected + ", not " + image.pixel(p.x, p.y))
            }
            image.save(ControlsTesting.artefactFolder + (dark ? "/gallery-dark.png" : "/gallery-light.png"))
        }

        function test_palettes_data() {
            return [
                { tag: "dark", dark: true },
                { tag: "light", dark: false },
            ]
        }

        function test_palettes(data) {
            VelmorinStyle.useDarkMode(data.dark)
            checkPalette(data.dark)
        }
    }
}
