import QtQuick
import QtTest

// A case that passes its own checks while two bindings feed each other: the engine's binding-loop
// warning fails the case, since a layout that loops shows whatever value the loop stopped at.
TestCase {
    name: "PlantedBindingLoopInsideACase"

    Item {
        id: looped
        property int outer: 0
        property int inner: 0
    }

    function test_binds_two_properties_to_each_other() {
        looped.outer = Qt.binding(function() { return looped.inner + 1 })
        looped.inner = Qt.binding(function() { return looped.outer + 1 })
        verify(looped.outer > 0)
    }
}
