import QtQuick
import QtTest

// A file with nothing to warn about passes.
TestCase {
    name: "PlantedNoWarning"

    Loader { id: loader }

    function test_loads_a_file_that_is_there() {
        loader.sourceComponent = plain
        compare(loader.status, Loader.Ready)
    }

    Component { id: plain; Item {} }
}
