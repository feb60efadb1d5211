import QtQuick
import QtTest

// A picture asked of a provider the engine does not have: the engine only warns and the picture
// stays empty, so the case fails rather than passing over a screen that shows nothing.
TestCase {
    name: "PlantedImageOfNoProvider"

    Image {
        id: picture
        width: 16
        height: 16
    }

    function test_shows_a_picture_nobody_serves() {
        picture.source = "image://nowhere/1"
        verify(picture.status !== Image.Ready)
    }
}
