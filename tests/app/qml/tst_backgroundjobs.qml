import QtQuick
import QtTest
import Zavrin.Screens.Capture

TestCase {
    id: testCase
    name: "BackgroundJobs"
    when: windowShown
    visible: true
    width: 400
    height: 300

    Component { id: listing; BackgroundJobs {} }
    Component { id: jobsDouble; AutoJobsDouble {} }

    function child(item, name) {
        const found = findChild(item, name)
        verify(found, name)
        return found
    }

    function test_what_the_listing_shows_data() {
        return [
            {tag: "nothing", jobs: {}, shown: false, job: false, waiting: false, cloud: false},
            {tag: "running job", jobs: {running: true, scanName: "site-07", progress: 0.4, queueLength: 2,
                                        statusText: "Processing: mapping the whole recording…"},
             shown: true, job: true, waiting: false, cloud: false},
            {tag: "no project", jobs: {queueLength: 2}, shown: true, job: false, waiting: true, cloud: false},
            {tag: "site cloud", jobs: {siteCloudBuilding: true, siteCloudStatus: "Building site cloud…"},
             shown: true, job: false, waiting: false, cloud: true}
        ]
    }
    function test_what_the_listing_shows(data) {
        const jobs = createTemporaryObject(jobsDouble, testCase, data.jobs)
        const view = createTemporaryObject(listing, testCase, {jobs: jobs, width: 340})
        compare(view.visible, data.shown)
        compare(child(view, "runningJob").visible, data.job)
        compare(child(view, "waitingForProject").visible, data.waiting)
        compare(child(view, "siteCloudStatus").visible, data.cloud)
        if (data.job) {
            compare(child(view, "scanName").text, "site-07")
            compare(child(view, "jobStatus").text, data.jobs.statusText)
            tryVerify(() => Math.abs(child(view, "jobProgress").children[0].width - 0.4 * 324) < 0.5)
        }
        if (data.waiting)
            compare(child(view, "waitingForProject").text,
                    "2 recordings wait for an open project; they start when the next recording stops")
    }

    function test_cancel_reaches_the_jobs() {
        const jobs = createTemporaryObject(jobsDouble, testCase, {running: true, scanName: "a"})
        const view = createTemporaryObject(listing, testCase, {jobs: jobs, width: 340})
        waitForRendering(view)
        mouseClick(child(view, "cancelJob"))
        compare(jobs.calls, ["cancel"])
    }
}
