import QtQuick
import QtTest
import Zavrin.Bridges
import Zavrin.Components
import Zavrin.Controls
import Zavrin.Testing
import "../../../apps/zavrin-desktop/qml/components/ViewTexts.js" as ViewTexts

// The point-cloud view's banners over the real bridges: the tracking banner, the empty-view
// notice and the measurement plate, in the states a capture, a replay and a static cloud reach.
TestCase {
    id: testCase
    name: "PointCloudViewBanners"
    width: 900
    height: 560
    when: windowShown
    visible: true

    Component {
        id: viewComponent
        PointCloudView { width: 900; height: 560 }
    }
    Component { id: monoProbe; MonoValue {} }

    function makeView(properties) {
        const view = createTemporaryObject(viewComponent, testCase, properties || {})
        verify(view !== null)
        return view
    }
    function child(view, name) {
        const found = findChild(view, name)
        verify(found !== null, name)
        return found
    }
    function guidance(view) { return child(view, "emptyGuidance").text }
    // The banner's rule, read from the same bridges the view reads.
    function bannerExpected(view) {
        const capture = Fixture.captureSession
        return !capture.tracking && view.renderedPointCount > 0 && (capture.isCapturing || capture.liveReady)
    }

    function test_layout_of_the_banner_notice_and_plate() {
        const view = makeView({session: Fixture.captureSession, measuring: true})
        const banner = child(view, "trackingBanner")
        const text = child(view, "bannerText")
        compare(text.text, "NOT TRACKING — showing the raw sensor sweep, not a map")
        compare([text.color, text.font.family, text.font.pixelSize, text.font.weight],
                [Theme.warn, Theme.monoFont, 10, 400])
        compare([banner.width, banner.height, banner.radius], [text.implicitWidth + 22, 24, 3])
        compare([banner.color, banner.border.color, banner.border.width], [Qt.color("#2A1B10"), Theme.warn, 1])
        compare(view.height - banner.y - banner.height, 10)
        compare(banner.x + banner.width / 2, view.width / 2)

        const notice = child(view, "emptyNotice")
        const heading = child(view, "emptyHeading")
        compare([heading.text, heading.color, heading.font.family, heading.font.pixelSize, heading.font.weight],
                ["NO POINTS YET", Theme.warn, Theme.monoFont, 16, 600])
        const line = child(view, "emptyGuidance")
        compare([line.color, line.font.family, line.font.pixelSize, line.wrapMode],
                [Theme.textMuted, Theme.sansFont, 12, Text.NoWrap])
        compare(notice.spacing, 6)
        fuzzyCompare(notice.x + notice.width / 2, view.width / 2, 0.5)
        fuzzyCompare(notice.y + notice.height / 2, view.height / 2, 0.5)

        const plate = child(view, "measurePlate")
        const measure = child(view, "measureText")
        verify(plate.visible, "measuring with nothing picked prompts")
        compare(measure.text, "Click a mapped surface to measure from")
        compare([measure.color, plate.border.color, measure.font.family, measure.font.pixelSize],
                [Theme.textMuted, Theme.border, Theme.monoFont, 11])
        compare([plate.width, plate.height], [measure.implicitWidth + 20, measure.implicitHeight + 12])
        compare([plate.radius, plate.color, plate.opacity], [3, Qt.color("#0E1013"), 0.94])
        compare(view.height - plate.y - plate.height, 34, "the plate sits on the banner")
        compare(plate.y + plate.height, banner.y)
        view.measuring = false
        verify(!plate.visible)
    }

    function test_capture_notice_follows_the_capture_state() {
        Fixture.renew()
        const capture = Fixture.captureSession
        const view = makeView({session: capture})
        verify(!capture.isCapturing && !capture.liveReady && !capture.usingLiveSource)
        compare(view.renderedPointCount, 0)
        verify(child(view, "emptyNotice").visible)
        verify(!child(view, "trackingBanner").visible)
        compare(guidance(view), "Select Start Capture to see the synthetic fixture's points.")

        capture.useLiveAviaSource()
        verify(capture.usingLiveSource)
        compare(guidance(view), capture.liveReady
                ? "Connected and sampling — points appear here as the sensor sees them."
                : "Waiting for the Avia link. Points appear here as soon as it is sampling.")
        capture.useGnssOnlySource()
        verify(capture.usingGnssOnlySource)
        compare(guidance(view), "GNSS only — this source records the receiver; it has no points to show.")
        capture.useSyntheticSource()
        compare(guidance(view), "Select Start Capture to see the synthetic fixture's points.")

        capture.startCapture()
        tryVerify(() => capture.isCapturing, 10000)
        compare(guidance(view), "Capturing — points will appear here as they arrive.")
        capture.pauseCapture()
        tryVerify(() => capture.isPaused, 10000)
        compare(guidance(view), "Capturing — points will appear here as they arrive.",
                "a paused capture counts as capturing")
        capture.stopCapture()
        tryVerify(() => !capture.isCapturing, 20000)
    }

    // The banner over points really drawn: sampled through a synthetic capture, it follows its
    // rule at every change of the bridge or of the drawn points.
    function test_banner_follows_tracking_while_points_are_drawn() {
        if (Qt.platform.pluginName === "offscreen")
            skip("nothing is drawn without a GL display; run under Xvfb")
        const capture = Fixture.captureSession
        const view = makeView({session: capture})
        const banner = child(view, "trackingBanner")
        capture.startCapture()
        tryVerify(() => capture.isCapturing, 10000)
        let checks = 0
        let drawn = false
        const deadline = Date.now() + 8000
        while (Date.now() < deadline) {
            wait(50)
            // The drawn count is stored by the render thread at once and announced queued: the
            // overlays follow at the announcement.
            tryVerify(() => banner.visible === bannerExpected(view), 2000, "tracking " + capture.tracking
                      + ", points " + view.renderedPointCount)
            tryVerify(() => child(view, "emptyNotice").visible === (view.renderedPointCount === 0), 2000)
            drawn = drawn || view.renderedPointCount > 0
            ++checks
        }
        verify(checks > 20)
        verify(drawn, "the capture's points were drawn")
        capture.stopCapture()
        tryVerify(() => !capture.isCapturing, 20000)
        verify(view.renderedPointCount > 0)
        verify(!banner.visible, "neither capturing nor sampling: no banner, whatever is drawn")
    }

    // How many of a grid of samples over the view are not its background: the points drawn.
    function drawnSamples(view) {
        const image = grabImage(view)
        const counts = {}
        const samples = []
        for (let y = 40; y < view.height - 40; y += 8) {
            for (let x = 60; x < view.width - 60; x += 8) {
                const key = String(image.pixel(x, y))
                counts[key] = (counts[key] || 0) + 1
                samples.push(key)
            }
        }
        let background = ""
        for (const key in counts) {
            if (background === "" || counts[key] > counts[background])
                background = key
        }
        return samples.filter(key => key !== background).length
    }

    // The live LiDAR, the stand-in Avia streaming a room on the loopback network: its points are
    // drawn while it samples, before any recording, and again once a capture has started (the
    // capture starts a new map).
    function test_live_avia_points_are_drawn_while_sampling_and_capturing() {
        if (Qt.platform.pluginName === "offscreen")
            skip("nothing is drawn without a GL display; run under Xvfb")
        compare(Fixture.startStandInAvia(["--scene"]), "")
        const capture = Fixture.captureSession
        const view = makeView({session: capture})
        capture.deviceBroadcastCode = ""
        capture.useLiveAviaSource()
        tryVerify(() => capture.liveReady, 60000, "the stand-in is found and samples")
        tryVerify(() => view.renderedPointCount > 500, 60000,
                  "points drawn while sampling: " + view.renderedPointCount + ", scans mapped "
                  + capture.mappingScansOk + ", tracking " + capture.tracking)
        tryVerify(() => !child(view, "emptyNotice").visible, 5000)
        tryVerify(() => drawnSamples(view) > 20, 20000, "the points are on screen")
        tryVerify(() => capture.mappingScansOk > 0, 20000, "the stand-in's scans are mapped")

        capture.startCapture()
        tryVerify(() => capture.isCapturing, 10000)
        tryVerify(() => capture.mappingScansOk > 0 && view.renderedPointCount > 500, 60000,
                  "points drawn while capturing: " + view.renderedPointCount)
        tryVerify(() => drawnSamples(view) > 20, 20000, "the capture's points are on screen")
        capture.stopCapture()
        tryVerify(() => capture.captureComplete, 30000)
        capture.useSyntheticSource()
        Fixture.stopStandInAvia()
    }

    // The renderer knows its cell size before anything is drawn; the chip waits for points.
    function test_lod_chip_only_over_drawn_points() {
        if (Qt.platform.pluginName === "offscreen")
            skip("nothing is drawn without a GL display; run under Xvfb")
        Fixture.renew()
        const cloud = Fixture.staticCloud
        const view = makeView({session: Fixture.captureSession, staticMode: true, staticBridge: cloud})
        const lod = child(view, "lodChip")
        tryVerify(() => view.displayResolutionM > 0, 5000, "the renderer has synchronised")
        compare(view.renderedPointCount, 0)
        verify(!lod.visible, "no level of detail over an empty view")
        const path = Fixture.copyTestData("ply/pyntcloud/diamond.ply", "lod/diamond.ply")
        cloud.load(path)
        tryVerify(() => cloud.loaded && view.renderedPointCount > 0, 30000)
        // The renderer's figures reach the bindings through a queued notification.
        tryVerify(() => lod.visible, 5000)
        compare(lod.value, ViewTexts.lodText(view.displayResolutionM))
    }

    function test_static_mode_shows_neither_banner_nor_notice() {
        const view = makeView({session: Fixture.captureSession, staticMode: true,
                               staticBridge: Fixture.staticCloud})
        compare(view.renderedPointCount, 0)
        verify(!child(view, "emptyNotice").visible)
        verify(!child(view, "trackingBanner").visible)
        view.measuring = true
        verify(child(view, "measurePlate").visible, "the plate works in static mode too")
    }

    function test_replay_notice_and_banner() {
        const path = Fixture.recordedSession()
        verify(path.length > 0)
        const replay = Fixture.replaySession
        const view = makeView({session: replay})
        verify(view.isReplay)
        if (!replay.loaded) {
            verify(!child(view, "trackingBanner").visible)
            compare(guidance(view), "Load a session to see its points here.")
            replay.load(path)
        }
        tryVerify(() => replay.loaded, 30000)
        if (view.renderedPointCount === 0)
            compare(guidance(view), "Press Play — points will appear here as playback advances.")
        replay.play()
        const banner = child(view, "trackingBanner")
        const deadline = Date.now() + 6000
        while (Date.now() < deadline) {
            wait(50)
            tryVerify(() => banner.visible === (!replay.tracking && view.renderedPointCount > 0), 2000)
        }
        replay.pause()
        // Rules 3 to 6 read the capture bridge for any view that is not bound to the replay.
        compare(ViewTexts.emptyGuidance(false, false, false, false, true, false),
                "Waiting for the Avia link. Points appear here as soon as it is sampling.")
        compare(ViewTexts.emptyGuidance(false, true, false, true, true, false),
                "Connected and sampling — points appear here as the sensor sees them.")
    }

    // After "Process → deliverables" the replay's view draws the map it wrote, where it used to
    // say it had no points until a remap.
    function test_replay_draws_its_map_after_processing() {
        if (Qt.platform.pluginName === "offscreen")
            skip("nothing is drawn without a GL display; run under Xvfb")
        const path = Fixture.recordedSession()
        verify(path.length > 0)
        const replay = Fixture.replaySession
        const view = makeView({session: replay})
        if (!replay.loaded) {
            replay.load(path)
            tryVerify(() => replay.loaded, 30000)
        }
        replay.processToDeliverables(Fixture.scratchFolder + "/processed", "")
        tryVerify(() => replay.processStatus.startsWith("Processed") || replay.processStatus.startsWith("Processing failed"),
                  120000)
        verify(replay.processStatus.startsWith("Processed"), replay.processStatus)
        verify(replay.mappingPointCount > 0)
        tryVerify(() => view.renderedPointCount > 0, 10000, "the processed map is drawn")
        tryVerify(() => !child(view, "emptyNotice").visible, 5000)
    }

    // Every click on a point the view draws adds a measurement point: the pixels that show points
    // near the middle of a real cloud seen from above are clicked one by one.
    function test_a_click_on_a_drawn_point_always_measures() {
        if (Qt.platform.pluginName === "offscreen")
            skip("nothing is drawn without a GL display; run under Xvfb")
        const cloud = Fixture.staticCloud
        const path = Fixture.copyTestData("las-laz/laspy/autzen_trim.laz", "pick/autzen_trim.laz")
        verify(path.length > 0)
        cloud.load(path)
        tryVerify(() => cloud.loaded && cloud.measurementAvailable, 60000)
        const view = makeView({session: Fixture.captureSession, staticMode: true, staticBridge: cloud,
                               measuring: true})
        view.frameBounds(cloud.renderBoundsMin, cloud.renderBoundsMax)
        view.setViewMode("top")
        tryVerify(() => view.renderedPointCount === cloud.drawnPoints, 30000)
        wait(300)
        waitForRendering(view)
        const image = grabImage(view)
        const clicks = []
        for (let y = Math.round(view.height * 0.3); y < view.height * 0.7 && clicks.length < 40; y += 11) {
            for (let x = Math.round(view.width * 0.3); x < view.width * 0.7 && clicks.length < 40; x += 13) {
                const c = image.pixel(x, y)
                if (c.r + c.g + c.b > 0.6)
                    clicks.push([x, y])
            }
        }
        verify(clicks.length >= 20, "drawn pixels found: " + clicks.length)
        const gpu = child(view, "gpuView")
        const missed = []
        for (const [x, y] of clicks) {
            if (!gpu.measureAt(x, y))
                missed.push(x + "," + y)
        }
        compare(missed.join(" "), "", "clicks on drawn points that measured nothing")
    }

    // Picks on a real cloud: 1, 2, then 1 point again, and measuring wins over inspecting.
    function test_measurement_plate_through_picks() {
        const cloud = Fixture.staticCloud
        const path = Fixture.copyTestData("ply/pyntcloud/diamond.ply", "pick/diamond.ply")
        verify(path.length > 0)
        cloud.load(path)
        tryVerify(() => cloud.loaded && cloud.measurementAvailable, 30000)
        const view = makeView({session: Fixture.captureSession, staticMode: true, staticBridge: cloud,
                               measuring: true, inspecting: true})
        view.frameBounds(cloud.boundsMin, cloud.boundsMax)
        view.setViewMode("top")
        const area = child(view, "dragArea")
        const plate = child(view, "measurePlate")
        const measure = child(view, "measureText")
        // A click beside the cloud says that nothing was under the pointer.
        compare(measure.text, "Click a mapped surface to measure from")
        mouseClick(area, 8, 280)
        compare(view.measurementCount, 0)
        verify(view.pickMissed)
        compare(measure.text, "No point under the pointer: click on a drawn point")
        compare(measure.color, Theme.warn)
        let hits = 0
        for (let y = 180; y <= 380 && hits === 0; y += 4) {
            for (let x = 350; x <= 550 && hits === 0; x += 4) {
                mouseClick(area, x, y)
                hits = view.measurementCount
            }
        }
        verify(hits === 1, "a pick on the cloud holds one point")
        verify(!view.pickMissed)
        verify(!view.hasInspection, "measuring wins when both modes are on")
        compare(measure.text, view.measurementText)
        compare([measure.color, plate.border.color], [Theme.textMuted, Theme.border])
        mouseClick(area, area.lastX, area.lastY)
        compare(view.measurementCount, 2)
        compare([measure.color, plate.border.color], [Theme.ok, Theme.ok])
        mouseClick(area, area.lastX, area.lastY)
        compare(view.measurementCount, 1)
        compare(measure.color, Theme.textMuted)
        view.measuring = false
        verify(plate.visible, "a kept measurement stays on screen")
        view.clearMeasurement()
        verify(!plate.visible)
        mouseClick(area, area.lastX, area.lastY)
        verify(view.hasInspection, "with measuring off a left click inspects")
        verify(view.inspectionText.length > 0)
        view.clearInspection()
        verify(!view.hasInspection)
    }
}
