import QtQuick
import QtTest
import Zavrin.Screens.Capture
import Zavrin.Testing

TestCase {
    id: testCase
    name: "BackgroundJobs"
    when: windowShown
    visible: true

    // Every test starts from session bridges as fresh as at start-up.
    function init() {
        Fixture.renew()
    }
    width: 400
    height: 300

    Component { id: listing; BackgroundJobs {} }

    function child(item, name) {
        const found = findChild(item, name)
        verify(found, name)
        return found
    }

    function cleanup() {
        Fixture.releaseSiteCloudBuild()
    }

    function makeListing(jobs) {
        return createTemporaryObject(listing, testCase, {jobs: jobs, width: 340})
    }

    function test_idle_jobs_show_nothing() {
        const view = makeListing(Fixture.autoJobs)
        verify(!Fixture.autoJobs.running)
        verify(!view.visible)
    }

    function test_recordings_without_a_project_wait() {
        const jobs = Fixture.waitingJobs
        const view = makeListing(jobs)
        jobs.onRecordingStopped(Fixture.scratchFolder + "/a.mcap", true)
        compare(jobs.queueLength, 1)
        verify(view.visible)
        compare(child(view, "waitingForProject").text,
                "1 recording waits for an open project; they start when the next recording stops")
        jobs.onRecordingStopped(Fixture.scratchFolder + "/b.mcap", true)
        compare(child(view, "waitingForProject").text,
                "2 recordings wait for an open project; they start when the next recording stops")
        verify(!child(view, "runningJob").visible)
        verify(!child(view, "siteCloudStatus").visible)
    }

    function test_site_cloud_build_shows_its_status() {
        const jobs = Fixture.autoJobs
        const view = makeListing(jobs)
        Fixture.holdSiteCloudBuild()
        jobs.rebuildSiteCloud()
        verify(jobs.siteCloudBuilding)
        verify(view.visible)
        const status = child(view, "siteCloudStatus")
        verify(status.visible)
        compare(status.text, "Building site cloud…")
        Fixture.releaseSiteCloudBuild()
        tryVerify(() => !jobs.siteCloudBuilding, 10000)
        compare(status.text, jobs.siteCloudStatus)
        verify(status.text !== "Building site cloud…")
        verify(!child(view, "runningJob").visible)
    }

    function test_a_running_job_shows_its_scan_and_can_be_cancelled() {
        const path = Fixture.recordedSession()
        verify(path.length > 0)
        const jobs = Fixture.autoJobs
        const view = makeListing(jobs)
        jobs.onRecordingStopped(path, true)
        tryVerify(() => jobs.running, 10000)
        verify(view.visible)
        verify(child(view, "runningJob").visible)
        verify(!child(view, "waitingForProject").visible)
        compare(child(view, "scanName").text, jobs.scanName)
        verify(jobs.scanName.length > 0)
        compare(child(view, "jobStatus").text, jobs.statusText)
        tryVerify(() => Math.abs(child(view, "jobProgress").children[0].width
                                 - Math.min(1, view.shownProgress) * 324) < 0.5)
        waitForRendering(view)
        mouseClick(child(view, "cancelJob"))
        tryVerify(() => !jobs.running, 30000)
    }
}
