// The view item without drawing: its display settings and their store, the run-only overrides,
// the colour range, the provider seam, and measuring and inspecting through a provider.
#include "gpu_view/point_cloud_gpu_view.hpp"

#include "scene/scene_provider.hpp"

#include <QGuiApplication>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>
#include <vector>

namespace zavrin::desktop {
namespace {

// Holds the one QGuiApplication the tests share and keeps their settings in a temporary folder.
// The environment variables are set before the application is built because Qt picks its platform
// plugin at that moment, and before any QSettings is opened so that the user's own configuration
// is neither read nor cleared.
class ItemEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        ASSERT_TRUE(sandbox_.isValid());
        ::setenv("XDG_CONFIG_HOME", qPrintable(sandbox_.path()), 1);
        ::unsetenv("ZAVRIN_DISPLAY_OVERRIDE");
        ::unsetenv("ZAVRIN_AUTO_CAMERA");
        // Nothing is drawn: a run without a display needs no window system.
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
        // A QSettings made without arguments finds its file by these two names, so they must be
        // set before the first one is used.
        QCoreApplication::setOrganizationName("Zavrin view item test");
        QCoreApplication::setApplicationName("Zavrin view item test");
        // QGuiApplication keeps a reference to argc and uses argv for as long as it lives, so all
        // three are static rather than locals of SetUp.
        static int argc = 1;
        static char name[] = "app_viewport_item_tests";
        static char* argv[] = {name, nullptr};
        application_ = std::make_unique<QGuiApplication>(argc, argv);
    }
    // Ends the application while the test program is still running, not during the destruction of
    // static objects, when Qt's own statics may already be gone.
    void TearDown() override { application_.reset(); }

private:
    QTemporaryDir sandbox_;
    std::unique_ptr<QGuiApplication> application_;
};

// Registered during static initialisation, ahead of RUN_ALL_TESTS; GoogleTest owns the environment
// and deletes it, so the pointer here must not be freed.
const auto* const item_environment = ::testing::AddGlobalTestEnvironment(new ItemEnvironment);

// Answers every ray with the point 10 units along it, or nothing once told to miss.
class RayScene : public QObject, public SceneProvider {
public:
    ScenePointStore& scene_points() override { return store; }
    std::optional<Eigen::Vector3d> pick_point(const Eigen::Vector3d& origin,
                                              const Eigen::Vector3d& direction) override {
        // Only the position pick looks at miss; a subclass that answers details by itself is not
        // affected by it.
        if (miss) return std::nullopt;
        return origin + direction * 10.0;
    }
    void view_changed(const Eigen::Vector3d& eye, const Eigen::Matrix4d&, double height, double fov,
                      double ortho_height) override {
        ++views;
        last_eye = eye;
        last_height = height;
        last_fov = fov;
        last_ortho_height = ortho_height;
    }
    ScenePointStore store;
    bool miss = false;
    int views = 0;
    Eigen::Vector3d last_eye = Eigen::Vector3d::Zero();
    // The height starts at -1, a value no test expects, so that a received 0 (perspective) can be
    // told from no call at all.
    double last_height = 0, last_fov = 0, last_ortho_height = -1;
};

// A provider with its own unit, render origin and attributes.
class SurveyScene : public RayScene {
public:
    // Ignores the ray and the miss flag, so inspecting through this provider succeeds with the
    // same point every time.
    std::optional<PickedPointDetail> pick_point_detail(const Eigen::Vector3d&,
                                                       const Eigen::Vector3d&) override {
        PickedPointDetail detail;
        detail.position = {1, 2, 3};
        detail.intensity = 17;
        detail.hasIntensity = true;
        return detail;
    }
    std::string_view units_label() const override { return "ft"; }
    // Shifts x by 100 and y by 200, so a text that left out the conversion would read 1, 2, 3
    // instead of 101, 202, 3.
    Eigen::Vector3d render_to_source(const Eigen::Vector3d& p) const override {
        return p + Eigen::Vector3d(100, 200, 0);
    }
    std::string location_text(const Eigen::Vector3d&) const override { return "52\u00b0 N"; }
};

// Empties the store around each test, since a view reads its settings from there when it is built
// and a value left by one test would change the next one's defaults. A test that needs a stored
// value must write it before making its view.
class ViewItem : public ::testing::Test {
protected:
    void SetUp() override { QSettings().clear(); }
    void TearDown() override { QSettings().clear(); }
    // Rays and the pixel scale need a height, which a new item does not have. The notification
    // that the sizing causes is still queued on return, since no events are processed here.
    static std::unique_ptr<PointCloudGpuView> sized_view() {
        auto view = std::make_unique<PointCloudGpuView>();
        view->setSize(QSizeF(800, 600));
        return view;
    }
};

// While a frame of the item is being drawn on the render thread, the item's requests for a frame
// wait for the window to show it; a frame its renderer draws again by itself is still being drawn.
TEST_F(ViewItem, FrameRequestsWaitForTheFrameBeingDrawn) {
    enum Event { Started, RedrawAsked, Shown };
    struct Case {
        const char* name;
        std::vector<Event> events;
        bool waits;
    };
    const Case cases[] = {
        {"nothing drawn yet", {}, false},
        {"a frame being drawn", {Started}, true},
        {"that frame shown", {Started, Shown}, false},
        {"shown, and drawn again by the renderer", {Started, RedrawAsked, Shown}, true},
        {"the frame drawn again shown", {Started, RedrawAsked, Shown, Started, Shown}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new view for each case gives a new readout, so no frame state is carried from one row
        // to the next.
        const auto view = sized_view();
        RenderReadout& readout = *view->readout();
        for (const Event event : c.events) {
            if (event == Started) readout.frameStarted();
            if (event == RedrawAsked) readout.redrawAsked();
            if (event == Shown) readout.frameShown();
        }
        EXPECT_EQ(readout.deferWhileDrawing(), c.waits);
    }
}

// Other tests build on these values: the one on unchanged writes sets the same LOD, strength and
// pixel size again, and the camera test computes its scale from the distance of 25.
TEST_F(ViewItem, AFreshStoreGivesTheDefaults) {
    PointCloudGpuView view;
    EXPECT_TRUE(view.lodEnabled());
    EXPECT_TRUE(view.fixedPixelMode());
    EXPECT_TRUE(view.edlEnabled());
    EXPECT_EQ(view.pointSizePx(), 2);
    EXPECT_EQ(view.edlStrength(), 1.0);
    EXPECT_EQ(view.pointBudget(), 8'000'000);
    EXPECT_EQ(view.colorRangeUnit(), "reflectivity");
    EXPECT_EQ(view.yaw(), 0.6);
    EXPECT_EQ(view.pitch(), 0.46);
    EXPECT_EQ(view.distance(), 25.0);
}

// Shows the limits from both sides: the budget stays within 2,000,000 to 60,000,000, the pixel
// size ends at 8, the strength at 2, and the decay does not go below 0. What is stored is the
// clamped value, not the one asked for.
TEST_F(ViewItem, StoredValuesAreClampedOnReadingAndWritesClampAndPersist) {
    QSettings().setValue("display/pointBudget", 100'000'000);
    QSettings().setValue("display/edlStrength", "lots");  // no number: reads 0
    PointCloudGpuView view;
    EXPECT_EQ(view.pointBudget(), 60'000'000);
    EXPECT_EQ(view.edlStrength(), 0.0);
    view.setPointBudget(1);
    EXPECT_EQ(view.pointBudget(), 2'000'000);
    EXPECT_EQ(QSettings().value("display/pointBudget").toLongLong(), 2'000'000);
    view.setPointSizePx(12);
    EXPECT_EQ(view.pointSizePx(), 8);
    view.setEdlStrength(3);
    EXPECT_EQ(view.edlStrength(), 2.0);
    EXPECT_EQ(QSettings().value("display/edlStrength").toDouble(), 2.0);
    view.setPointSize(1);
    EXPECT_EQ(view.pointSize(), 5.0);
    EXPECT_FALSE(QSettings().contains("display/pointSize"));
    view.setDecaySeconds(-4);
    EXPECT_EQ(view.decaySeconds(), 0.0);

    // A second view on the same store stands in for the next run: it reads the 8 and the 2,000,000
    // that the first one saved.
    PointCloudGpuView next;
    EXPECT_EQ(next.pointSizePx(), 8);
    EXPECT_EQ(next.pointBudget(), 2'000'000);
}

TEST_F(ViewItem, WritingTheCurrentValueEmitsAndWritesNothing) {
    PointCloudGpuView view;
    QSignalSpy display(&view, &PointCloudGpuView::displayChanged);
    view.setLodEnabled(true);
    view.setEdlStrength(1.0);
    view.setPointSizePx(2);
    view.setColorMode(0);
    EXPECT_EQ(display.count(), 0);
    EXPECT_FALSE(QSettings().contains("display/lodEnabled"));
    // A mode without a range still reports the reflectivity unit, so the unit alone does not tell
    // whether a range is in use; colorRangeApplies does.
    view.setColorMode(9);
    EXPECT_EQ(display.count(), 1);
    EXPECT_EQ(view.colorRangeUnit(), "reflectivity");
    EXPECT_FALSE(view.colorRangeApplies());
}

// The variable is read while the view is built, so it can be unset right after. Names are matched
// by case: the later LOD=1 does not undo lod=0. Nothing reaches the store, which is why the view
// built last has LOD on again.
TEST_F(ViewItem, OverridesHoldForThisRunOnly) {
    ::setenv("ZAVRIN_DISPLAY_OVERRIDE", "lod=0,edl=0,LOD=1", 1);
    PointCloudGpuView view;
    ::unsetenv("ZAVRIN_DISPLAY_OVERRIDE");
    EXPECT_FALSE(view.lodEnabled());
    EXPECT_FALSE(view.edlEnabled());
    EXPECT_TRUE(view.fixedPixelMode());
    EXPECT_FALSE(QSettings().contains("display/lodEnabled"));
    EXPECT_TRUE(PointCloudGpuView().lodEnabled());
}

TEST_F(ViewItem, TheVideoMemoryDefaultIsTakenOnceAndOnlyWithoutAChosenBudget) {
    PointCloudGpuView view;
    // The budget is 10,000 points for each unit given: 4096 makes 40,960,000. Events are processed
    // before each check so that a change delivered through the event loop has arrived. The later
    // 1024 would make 10,240,000 but comes too late.
    view.adoptDefaultPointBudget(4096);
    QCoreApplication::processEvents();
    EXPECT_EQ(view.pointBudget(), 40'960'000);
    EXPECT_EQ(QSettings().value("display/pointBudget").toLongLong(), 40'960'000);
    view.adoptDefaultPointBudget(1024);
    QCoreApplication::processEvents();
    EXPECT_EQ(view.pointBudget(), 40'960'000);

    // Without this the next view would start from the stored 40,960,000 and not from the default
    // of 8,000,000.
    QSettings().clear();
    PointCloudGpuView chosen;
    chosen.setPointBudget(8'000'000);  // the operator chose, even the value it had
    chosen.adoptDefaultPointBudget(4096);
    QCoreApplication::processEvents();
    EXPECT_EQ(chosen.pointBudget(), 8'000'000);
}

TEST_F(ViewItem, AFixedColourRangeHoldsAgainstAutomaticRanges) {
    PointCloudGpuView view;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    EXPECT_FALSE(view.fixColorRange(5, 5));
    EXPECT_FALSE(view.fixColorRange(6, 2));
    // NaN compares false with everything, so a test for high <= low alone would let it through;
    // the range must be accepted only when low < high holds.
    EXPECT_FALSE(view.fixColorRange(nan, 2));
    EXPECT_FALSE(view.colorRangeFixed());
    view.setAutomaticColorRange(3, 40);
    EXPECT_EQ(view.colorRangeHigh(), 40);
    ASSERT_TRUE(view.fixColorRange(0, 100));
    view.setAutomaticColorRange(3, 40);
    EXPECT_EQ(view.colorRangeLow(), 0);
    EXPECT_EQ(view.colorRangeHigh(), 100);
    EXPECT_TRUE(view.renderState().colorRangeFixed);
    // Releasing the range does not bring back the 3 to 40 that was offered while it was fixed;
    // that offer was dropped, and the old limits stay until another one comes.
    view.useAutomaticColorRange();
    EXPECT_FALSE(view.colorRangeFixed());
    EXPECT_EQ(view.colorRangeHigh(), 100);  // until the renderer hands the next range
    view.setAutomaticColorRange(3, 40);
    EXPECT_EQ(view.colorRangeHigh(), 40);
}

TEST_F(ViewItem, MeasuringGoesStartEndThenStartsAgain) {
    auto view = sized_view();
    RayScene scene;
    EXPECT_FALSE(view->measureAt(400, 300));  // no provider
    view->setSessionBridge(&scene);
    QSignalSpy measured(view.get(), &PointCloudGpuView::measurementChanged);
    ASSERT_TRUE(view->measureAt(400, 300));
    EXPECT_TRUE(view->measurementText().endsWith(QString::fromUtf8("m  \u2014 click a second point")));
    ASSERT_TRUE(view->measureAt(500, 300));
    EXPECT_EQ(view->measurementCount(), 2);
    EXPECT_TRUE(view->measurementText().contains("m   (dx "));
    // A failed pick leaves both end points standing and emits nothing. The next hit is a third
    // point, which starts a new measurement with a count of 1, so the three hits give three
    // signals.
    scene.miss = true;
    EXPECT_FALSE(view->measureAt(600, 300));
    EXPECT_EQ(view->measurementCount(), 2);
    scene.miss = false;
    ASSERT_TRUE(view->measureAt(600, 300));
    EXPECT_EQ(view->measurementCount(), 1);
    EXPECT_EQ(measured.count(), 3);
    view->clearMeasurement();
    EXPECT_EQ(view->measurementText(), "");
}

TEST_F(ViewItem, AnotherProviderClearsTheMeasurementButKeepsTheInspection) {
    auto view = sized_view();
    RayScene first, second;
    view->setSessionBridge(&first);
    ASSERT_TRUE(view->measureAt(400, 300));
    ASSERT_TRUE(view->measureAt(410, 300));
    ASSERT_TRUE(view->inspectAt(400, 300));
    QSignalSpy switched(view.get(), &PointCloudGpuView::captureSessionChanged);
    // Setting the same provider again is no change: it emits nothing, so the count of 1 below
    // comes from the second provider alone.
    view->setSessionBridge(&first);
    EXPECT_EQ(switched.count(), 0);
    view->setSessionBridge(&second);
    EXPECT_EQ(switched.count(), 1);
    EXPECT_EQ(view->measurementCount(), 0);
    EXPECT_TRUE(view->hasInspection());
    // A position-only provider: the position line and nothing else.
    EXPECT_FALSE(view->inspectionText().contains('\n'));
    EXPECT_TRUE(view->inspectionText().endsWith(" m"));
}

TEST_F(ViewItem, InspectionReadsInTheProvidersSpaceAndUnit) {
    auto view = sized_view();
    SurveyScene scene;
    view->setSessionBridge(&scene);
    ASSERT_TRUE(view->inspectAt(10, 10));
    EXPECT_EQ(view->inspectionText(),
              QString::fromUtf8("101.000, 202.000, 3.000 ft\n52\u00b0 N\nintensity 17"));
    // Only the text is converted to the provider's space; the point itself stays in render
    // coordinates, where the view can draw it.
    EXPECT_EQ(view->inspectionPoint(), QVector3D(1, 2, 3));
    scene.miss = true;
    EXPECT_TRUE(view->inspectAt(10, 10));  // this provider answers details itself
}

TEST_F(ViewItem, AMissDropsTheInspectionButNoProviderKeepsIt) {
    auto view = sized_view();
    RayScene scene;
    view->setSessionBridge(&scene);
    ASSERT_TRUE(view->inspectAt(400, 300));
    // An object that is no SceneProvider is accepted but counts as no provider. Inspecting then
    // fails without touching the last result, whereas a real provider that finds nothing clears
    // it.
    QObject not_a_scene;
    view->setSessionBridge(&not_a_scene);
    EXPECT_FALSE(view->inspectAt(400, 300));
    EXPECT_TRUE(view->hasInspection());
    EXPECT_FALSE(view->measureAt(400, 300));
    view->setSessionBridge(&scene);
    scene.miss = true;
    EXPECT_FALSE(view->inspectAt(400, 300));
    EXPECT_FALSE(view->hasInspection());
    EXPECT_EQ(view->inspectionText(), "");
}

TEST_F(ViewItem, CameraChangesReachTheProvider) {
    auto view = sized_view();
    QCoreApplication::processEvents();  // the sizing's own notification, with no provider yet
    RayScene scene;
    view->setSessionBridge(&scene);
    // Setting the provider sends it the camera at once. Had the sizing's notification still been
    // queued, it would have come as an extra call and upset the count of 2 after the orbit.
    EXPECT_EQ(scene.views, 1);
    EXPECT_EQ(scene.last_height, 600);
    EXPECT_NEAR(scene.last_fov, 0.785398, 1e-6);
    EXPECT_EQ(scene.last_ortho_height, 0);
    view->orbit(10, 0);
    QCoreApplication::processEvents();
    EXPECT_EQ(scene.views, 2);
    view->setOrthographic(true);
    EXPECT_NEAR(scene.last_ortho_height, 2 * 25 * std::tan(M_PI / 8), 1e-9);
    // The two scales are computed differently: the height sent to the provider uses the exact
    // tangent of 22.5 degrees, metresPerPixel the rounded 0.4142. They differ by about a millionth
    // of a metre per pixel, far above the 1e-12 allowed, so one cannot replace the other here.
    EXPECT_NEAR(view->metresPerPixel(), 2 * 25 * 0.4142 / 600, 1e-12);

    // Without a height nothing is sent, no ray is cast, and a pixel covers nothing.
    view->setSize(QSizeF(800, 0));
    const int before = scene.views;
    view->orbit(10, 0);
    QCoreApplication::processEvents();
    EXPECT_EQ(scene.views, before);
    EXPECT_FALSE(view->measureAt(1, 1));
    EXPECT_EQ(view->metresPerPixel(), 0.0);
}

TEST_F(ViewItem, AnotherHeightChangesMetresPerPixelAndSaysSo) {
    PointCloudGpuView view;
    EXPECT_EQ(view.metresPerPixel(), 0.0);
    QSignalSpy camera(&view, &PointCloudGpuView::cameraChanged);
    view.setSize(QSizeF(800, 600));
    EXPECT_EQ(camera.count(), 1);
    const double tall = view.metresPerPixel();
    EXPECT_GT(tall, 0.0);
    view.setWidth(400);
    EXPECT_EQ(camera.count(), 1) << "the width does not change the scale";
    view.setHeight(300);
    EXPECT_EQ(camera.count(), 2);
    // The same visible height, about 20.7 m, is spread over 300 pixels instead of 600, so each
    // covers about 0.069 m instead of 0.035 m.
    EXPECT_DOUBLE_EQ(view.metresPerPixel(), tall * 2);
}

TEST_F(ViewItem, TopViewGlidesToPitchAndTurnsOrthographic) {
    PointCloudGpuView view;
    view.viewTop();
    // The projection changes at once, while the pitch waits for a frame tick.
    EXPECT_TRUE(view.orthographic());
    view.frameTick();  // the first tick snaps
    EXPECT_DOUBLE_EQ(view.pitch(), 1.5607);
    // A single step of orbit takes the pitch from 1.5607, just short of straight down, to exactly
    // 1.3: orbiting is held to a lower limit than the top view.
    view.orbit(0, 1);
    EXPECT_DOUBLE_EQ(view.pitch(), 1.3);
}

}  // namespace
}  // namespace zavrin::desktop
