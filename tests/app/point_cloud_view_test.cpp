// The point-cloud view drawn for real: under Xvfb with Mesa's software GL, a synthetic store is
// rendered into the view and the window's pixels are read back. Each case saves its frame as a
// PNG beside the test binary, for a person to look at.
#include "gpu_view/point_cloud_gpu_view.hpp"
#include "gpu_view/point_cloud_renderer.hpp"

#include "domain/decoded_packet.hpp"
#include "drawn_pixels.hpp"
#include "gl_test_environment.hpp"
#include "scene/scene_provider.hpp"
#include "support/run_events_until.hpp"
#include "viewport/frame_plan.hpp"
#include "viewport/view_camera.hpp"

#include <QGuiApplication>
#include <QImage>
#include <QQuickWindow>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

namespace zavrin::desktop {
namespace {

using test::colour_distance;
using test::drawn_pixels;
using test::is_background;

constexpr int kWidth = 320;
constexpr int kHeight = 240;

class TestScene : public QObject, public SceneProvider {
public:
    ScenePointStore& scene_points() override {
        ++syncs;
        return store;
    }
    std::optional<Eigen::Vector3d> pick_point(const Eigen::Vector3d&, const Eigen::Vector3d&) override {
        return std::nullopt;
    }
    // The view's check for changes is not a synchronisation.
    SceneVersion scene_version() override { return {&store, store.revision()}; }
    ScenePointStore store;
    int syncs = 0;
};

// A square patch of points with spacing s, side n, at height z around (cx, cy).
void add_patch(ScenePointStore& store, double cx, double cy, double z, double s, int n) {
    std::vector<ScenePosition> positions;
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) {
            positions.push_back({cx + (i - n / 2) * s, cy + (j - n / 2) * s, z});
        }
    }
    const std::vector<float> intensities(positions.size(), 0.5f);
    store.appendBatch(positions, intensities, 1.0, {}, {}, {});
}

auto* const gl_environment = static_cast<test::GlTestEnvironment*>(::testing::AddGlobalTestEnvironment(
    new test::GlTestEnvironment("app_viewport_tests", "Zavrin viewport test", true)));

class PointCloudViewRender : public ::testing::Test {
protected:
    void SetUp() override {
        QSettings().clear();
        window_ = std::make_unique<QQuickWindow>();
        window_->resize(kWidth, kHeight);
        view_ = new PointCloudGpuView(window_->contentItem());
        view_->setSize(QSizeF(kWidth, kHeight));
        view_->setEdlEnabled(false);
        view_->setLodEnabled(false);  // the operator's budget, not the GPU-timed one
        view_->setColorMode(4);       // flat
        view_->setPointSizePx(4);
        view_->setShowGrid(false);
        view_->orbit(0, 0);  // the operator moved: the default camera stays, no framing
        window_->show();
    }
    void TearDown() override {
        window_.reset();
        QSettings().clear();
    }

    QImage frame() {
        // The view asks for its next frame through posted events, some posted while handling
        // others: let them all in before the grab.
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::processEvents();
            QThread::msleep(5);
        }
        return window_->grabWindow().convertToFormat(QImage::Format_RGB32);
    }

    void settleCamera() {
        for (int i = 0; i < 400 && !view_->cameraForTest().settled(); ++i) {
            QThread::msleep(5);
            view_->frameTick();
        }
        ASSERT_TRUE(view_->cameraForTest().settled());
    }

    void save(const QImage& image, const std::string& name) {
        image.save(QStringLiteral(ZAVRIN_VIEWPORT_SCREENSHOT_DIR "/viewport-%1.png")
                       .arg(QString::fromStdString(name)));
    }

    // Pixel of a world point under the view's current camera.
    QPoint project(const Eigen::Vector3f& world) const {
        const Eigen::Matrix4f vp = camera_view_projection(
            view_->cameraForTest().pose(), float(kWidth) / float(kHeight), view_->orthographic());
        const Eigen::Vector4f clip = vp * world.homogeneous();
        const float x = clip.x() / clip.w(), y = clip.y() / clip.w();
        return {int(std::lround((x + 1) / 2 * kWidth - 0.5)), int(std::lround((1 - y) / 2 * kHeight - 0.5))};
    }

    std::unique_ptr<QQuickWindow> window_;
    PointCloudGpuView* view_ = nullptr;
};

TEST_F(PointCloudViewRender, PointsAreDrawnWhereTheCameraProjectsThem) {
    TestScene scene;
    add_patch(scene.store, 4, -3, 1, 0.1, 5);
    view_->setSessionBridge(&scene);
    frame();
    const QImage image = frame();
    save(image, "projected");
    const QPoint at = project({4, -3, 1});
    ASSERT_TRUE(image.rect().contains(at));
    // Flat colour (0.72, 0.78, 0.86) where the patch projects, background elsewhere.
    EXPECT_LE(colour_distance(image.pixel(at), QColor::fromRgbF(0.72f, 0.78f, 0.86f).rgb()), 3)
        << QColor(image.pixel(at)).name().toStdString();
    EXPECT_GT(drawn_pixels(image, QRect(at - QPoint(6, 6), QSize(13, 13))), 40);
    EXPECT_EQ(drawn_pixels(image, image.rect()),
              drawn_pixels(image, QRect(at - QPoint(15, 15), QSize(31, 31))));
}

TEST_F(PointCloudViewRender, MoreThanTwoHandOversArriveOverThreeFrames) {
    TestScene scene;
    const auto total = static_cast<std::int64_t>(kPointsPerSync * 12 / 5);
    std::vector<ScenePosition> positions;
    const int side = static_cast<int>(std::ceil(std::sqrt(double(total))));
    for (std::int64_t i = 0; i < total; ++i)
        positions.push_back({double(i % side) / side * 48 - 24, double(i / side) / side * 44 - 22, 0.5});
    scene.store.appendBatch(positions, std::vector<float>(positions.size(), 0.5f), 1.0, {}, {}, {});
    ASSERT_EQ(scene.store.total(), std::uint64_t(total));
    // What the store still holds back after each frame.
    std::vector<std::uint64_t> pending;
    QObject::connect(window_.get(), &QQuickWindow::frameSwapped,
                     [&] { pending.push_back(scene.store.pendingPoints()); });
    view_->setSessionBridge(&scene);
    view_->setPointSizePx(1);
    view_->setPointBudget(static_cast<qlonglong>(total));
    // Each frame takes at most kPointsPerSync points from the store, in the render pass, and the
    // render pass asks for the next frame itself until nothing is pending.
    QImage image = frame();
    for (int i = 0; i < 1000 && view_->renderedPointCount() != total; ++i) image = frame();
    save(image, "handovers");
    EXPECT_EQ(view_->renderedPointCount(), total);
    EXPECT_EQ(scene.store.pendingPoints(), 0u);
    std::vector<std::uint64_t> taken;
    std::uint64_t before = std::uint64_t(total);
    for (const std::uint64_t left : pending) {
        if (left < before) taken.push_back(before - left);
        before = left;
    }
    EXPECT_EQ(taken.size(), 3u);
    for (const std::uint64_t points : taken) EXPECT_LE(points, kPointsPerSync);
    EXPECT_GT(drawn_pixels(image, image.rect()), kWidth * kHeight / 3);
}

TEST_F(PointCloudViewRender, AStoreSwitchOrResetLeavesNoStaleChunk) {
    TestScene left, right;
    add_patch(left.store, 0, -5, 1, 0.1, 10);
    add_patch(right.store, 0, 5, 1, 0.1, 10);
    const QRect left_area(project({0, -5, 1}) - QPoint(12, 12), QSize(25, 25));
    const QRect right_area(project({0, 5, 1}) - QPoint(12, 12), QSize(25, 25));
    view_->setSessionBridge(&left);
    frame();
    QImage image = frame();
    EXPECT_GT(drawn_pixels(image, left_area), 50);
    EXPECT_EQ(drawn_pixels(image, right_area), 0);

    view_->setSessionBridge(&right);
    image = frame();
    save(image, "switched");
    EXPECT_EQ(drawn_pixels(image, left_area), 0);
    EXPECT_GT(drawn_pixels(image, right_area), 50);

    // The producer clears its store and maps somewhere else: a new generation.
    right.store.clear();
    add_patch(right.store, 0, -5, 1, 0.1, 10);
    // Nothing tells the view; it notices the changed store on its next look (a tenth of a second).
    image = frame();
    for (int i = 0; i < 500 && drawn_pixels(image, left_area) == 0; ++i) {
        QThread::msleep(10);
        image = frame();
    }
    save(image, "reset");
    EXPECT_EQ(drawn_pixels(image, right_area), 0);
    EXPECT_GT(drawn_pixels(image, left_area), 50);
}

// A patch of one class, return byte and colour, drawn in each colour mode.
struct ColourModeCase {
    const char* name;
    int mode;
    std::uint8_t classification;
    std::uint8_t returns;
    QColor expected;
};

class ColourModes : public PointCloudViewRender, public ::testing::WithParamInterface<ColourModeCase> {};

TEST_P(ColourModes, ShadeThePatch) {
    const ColourModeCase& c = GetParam();
    TestScene scene;
    std::vector<ScenePosition> positions;
    for (int i = 0; i < 20; ++i) {
        for (int j = 0; j < 20; ++j) positions.push_back({i * 0.05, j * 0.05, 1.0});
    }
    const std::vector<float> intensities(positions.size(), 0.5f);
    const std::vector<SceneColour> colours(positions.size(), SceneColour{0.2f, 0.6f, 0.4f});
    const std::vector<std::uint8_t> classes(positions.size(), c.classification);
    const std::vector<std::uint8_t> returns(positions.size(), c.returns);
    scene.store.appendBatch(positions, intensities, 1.0, colours, classes, returns);
    view_->setSessionBridge(&scene);
    view_->setColorMode(c.mode);
    frame();
    const QImage image = frame();
    save(image, std::string("mode-") + c.name);
    const QRgb centre = image.pixel(project({0.5f, 0.5f, 1.0f}));
    EXPECT_LE(colour_distance(centre, c.expected.rgb()), 3)
        << QColor(centre).name().toStdString() << " instead of " << c.expected.name().toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Table, ColourModes,
    ::testing::Values(ColourModeCase{"Flat", 4, 0, 0, QColor::fromRgbF(0.72f, 0.78f, 0.86f)},
                      ColourModeCase{"Rgb", 5, 0, 0, QColor::fromRgbF(0.2f, 0.6f, 0.4f)},
                      ColourModeCase{"ClassBuilding", 6, 6, 0, QColor::fromRgbF(0.86f, 0.33f, 0.31f)},
                      ColourModeCase{"ClassWithoutColour", 6, 12, 0, QColor::fromRgbF(0.50f, 0.50f, 0.52f)},
                      ColourModeCase{"ClassUserLabelZero", 6, 64, 0, QColor::fromRgbF(0.92f, 0.276f, 0.276f)},
                      ColourModeCase{"FirstOfTwoReturns", 7, 0, 0x21, QColor::fromRgbF(0.36f, 0.78f, 0.42f)},
                      ColourModeCase{"LastOfTwoReturns", 7, 0, 0x22, QColor::fromRgbF(0.90f, 0.38f, 0.34f)},
                      ColourModeCase{"SingleReturn", 7, 0, 0x11, QColor::fromRgbF(0.85f, 0.85f, 0.88f)},
                      // One intensity everywhere: the range collapses and the ramp's start shows.
                      ColourModeCase{"UnknownModeIsIntensity", 9, 0, 0,
                                     QColor::fromRgbF(0.1020f, 0.1686f, 0.2902f)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(PointCloudViewRender, ClipBoxAndDecayWindowHidePoints) {
    TestScene scene;
    // One point of each age, apart, so that no sprites overlap while they blend.
    const std::vector<float> intensity{0.5f};
    const std::vector<ScenePosition> old_point{{-3.5, 0.5, 1}}, recent_point{{0.5, 0.5, 1}},
        newest_point{{4.5, 0.5, 1}};
    scene.store.appendBatch(old_point, intensity, 89.0, {}, {}, {});
    scene.store.appendBatch(recent_point, intensity, 91.0, {}, {}, {});
    scene.store.appendBatch(newest_point, intensity, 100.0, {}, {}, {});
    view_->setPointSizePx(8);
    view_->setSessionBridge(&scene);
    const QPoint old_at = project({-3.5f, 0.5f, 1}), recent_at = project({0.5f, 0.5f, 1}),
                 newest_at = project({4.5f, 0.5f, 1});
    frame();
    QImage image = frame();
    ASSERT_FALSE(is_background(image.pixel(old_at)));

    view_->setDecaySeconds(10);
    image = frame();
    save(image, "decay");
    EXPECT_TRUE(is_background(image.pixel(old_at)));
    // Fading over the window's last quarter: 0.4 of the way at 9 s of 10.
    const int full = qRed(image.pixel(newest_at)) - qRed(test::kViewBackground.rgb());
    const int faded = qRed(image.pixel(recent_at)) - qRed(test::kViewBackground.rgb());
    EXPECT_NEAR(faded, 0.4 * full, 6);

    view_->setDecaySeconds(0);
    view_->setClipBox(QVector3D(-1, -1, 0), QVector3D(2, 2, 2), true);
    image = frame();
    save(image, "clip");
    EXPECT_TRUE(is_background(image.pixel(old_at)));
    EXPECT_FALSE(is_background(image.pixel(recent_at)));
    EXPECT_TRUE(is_background(image.pixel(newest_at)));
}

TEST_F(PointCloudViewRender, TheLiveScanIsHighlightedAndASelectionShowsThroughNearerPoints) {
    TestScene scene;
    // A map patch in front of the live scan, as seen from the default eye.
    const Eigen::Vector3f eye = camera_eye(view_->cameraForTest().pose());
    const Eigen::Vector3f behind(0, 0, 1);
    const Eigen::Vector3f in_front = behind + (eye - behind).normalized() * 5.0f;
    add_patch(scene.store, in_front.x(), in_front.y(), in_front.z(), 0.02, 10);
    std::vector<domain::DecodedPoint> live;
    for (int i = 0; i < 30; ++i) {
        for (int j = 0; j < 30; ++j) {
            domain::DecodedPoint p;
            p.x = -0.3f + i * 0.02f;
            p.y = -0.3f + j * 0.02f;
            p.z = 1.0f;
            live.push_back(p);
        }
    }
    scene.store.setLiveScan(identity_pose(), live, 1.0);
    view_->setSessionBridge(&scene);
    frame();
    QImage image = frame();
    const QPoint at = project(behind);
    const QColor flat = QColor::fromRgbF(0.72f, 0.78f, 0.86f);
    EXPECT_LE(colour_distance(image.pixel(at), flat.rgb()), 3);  // the map hides the live scan
    const QPoint beside = project({0.25f, -0.25f, 1});
    EXPECT_LE(colour_distance(image.pixel(beside), QColor::fromRgbF(0.95f, 0.98f, 1.0f).rgb()), 3);

    view_->setHighlightIsSelection(true);
    image = frame();
    save(image, "selection");
    EXPECT_LE(colour_distance(image.pixel(at), QColor::fromRgbF(1.0f, 0.18f, 0.85f).rgb()), 3);
    view_->setHighlightLiveScan(false);
    image = frame();
    EXPECT_TRUE(is_background(image.pixel(beside)));
}

class RayToOrigin : public TestScene {
public:
    std::optional<Eigen::Vector3d> pick_point(const Eigen::Vector3d&, const Eigen::Vector3d&) override {
        return hits[next++ % 2];
    }
    std::array<Eigen::Vector3d, 2> hits{Eigen::Vector3d(-2, 0, 1), Eigen::Vector3d(2, 0, 1)};
    int next = 0;
};

TEST_F(PointCloudViewRender, MeasurementMarkersAreDrawnOverTheScene) {
    RayToOrigin scene;
    view_->setSessionBridge(&scene);
    settleCamera();  // the markers are checked where the settled camera projects them
    ASSERT_TRUE(view_->measureAt(10, 10));
    ASSERT_TRUE(view_->measureAt(20, 20));
    frame();
    const QImage image = frame();
    save(image, "measurement");
    const QColor marker = QColor::fromRgbF(0.15f, 0.95f, 0.55f);
    int green = 0;
    const QPoint a = project({-2, 0, 1}), b = project({2, 0, 1});
    for (int k = 0; k <= 20; ++k) {
        const QPoint p = a + (b - a) * k / 20;
        for (int dy = -1; dy <= 1; ++dy)
            green += colour_distance(image.pixel(p + QPoint(0, dy)), marker.rgb()) < 60;
    }
    EXPECT_GE(green, 15);  // the segment joins the two points
}

// From straight above: a small square 2 m above a large floor.
class EyeDomeLighting : public PointCloudViewRender, public ::testing::WithParamInterface<bool> {
protected:
    void SetUp() override {
        PointCloudViewRender::SetUp();
        add_patch(scene_.store, 0, 0, 0, 0.05, 200);
        add_patch(scene_.store, 0, 0, 2, 0.05, 60);
        view_->setSessionBridge(&scene_);
        view_->setPointSizePx(8);
        view_->viewTop();
        settleCamera();
        view_->setOrthographic(GetParam());
        view_->setEdlEnabled(false);
        frame();
        plain_ = frame();
    }
    const char* projection() const { return GetParam() ? "ortho" : "perspective"; }
    // The darkest red along the middle row, from the square's middle out onto the floor.
    static int darkest_red_across_the_edge(const QImage& image) {
        int darkest = 255;
        for (int x = kWidth / 2; x < kWidth / 2 + 50; ++x)
            darkest = std::min(darkest, qRed(image.pixel(x, kHeight / 2)));
        return darkest;
    }
    TestScene scene_;
    QImage plain_;
};

TEST_P(EyeDomeLighting, DarkensEdgesAndLeavesFlatAreas) {
    view_->setEdlStrength(1.0);
    view_->setEdlEnabled(true);
    const QImage shaded = frame();
    save(plain_, (std::string("edl-off-") + projection()).c_str());
    save(shaded, (std::string("edl-on-") + projection()).c_str());
    const int flat_red = qRed(plain_.pixel(kWidth / 2, kHeight / 2));
    EXPECT_NEAR(flat_red, 184, 3);  // the flat colour's red
    EXPECT_GE(darkest_red_across_the_edge(plain_), flat_red - 3);
    // The floor pixels beside the raised square lie behind nearer neighbours.
    EXPECT_LT(darkest_red_across_the_edge(shaded), flat_red / 2);
    // The middle of the floor and of the square are flat.
    const QPoint floor = project({3.5f, 3.5f, 0});
    const QPoint top = project({0, 0, 2});
    EXPECT_LE(colour_distance(shaded.pixel(floor), plain_.pixel(floor)), 3);
    EXPECT_LE(colour_distance(shaded.pixel(top), plain_.pixel(top)), 3);
}

TEST_P(EyeDomeLighting, StrengthZeroLeavesColoursUnchanged) {
    view_->setEdlStrength(0.0);
    view_->setEdlEnabled(true);
    const QImage shaded = frame();
    save(shaded, (std::string("edl-zero-") + projection()).c_str());
    int differing = 0;
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x)
            differing += colour_distance(shaded.pixel(x, y), plain_.pixel(x, y)) > 8;
    }
    // Only the antialiased outline of the cloud may differ (the eye-dome target has no samples).
    EXPECT_LT(differing, kWidth * kHeight / 100);
}

INSTANTIATE_TEST_SUITE_P(Projections, EyeDomeLighting, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Orthographic" : "Perspective"; });

// A view whose points never stop coming, as a live capture's or a playback's, is never at rest.
// Its first whole frame costs too much (here every frame does, as a GPU's first frame that
// compiles its shaders), so busy frames turn lean: no eye-dome pass, no multisampled target.
// Once whole frames cost little again, a whole frame tried while the points still come brings
// both back, and they stay.
TEST_F(PointCloudViewRender, AViewThatNeverRestsReturnsToWholeFramesOnceTheyKeepUp) {
    using zavrin::test_support::run_events_until;
    TestScene scene;
    add_patch(scene.store, 0, 0, 0, 0.05, 100);
    view_->setEdlEnabled(true);
    view_->setBusyFrameTargetForTest(0.0);
    const std::shared_ptr<RenderReadout> readout = view_->readout();
    std::vector<RenderReadout::DrawnLook> looks;
    QObject::connect(window_.get(), &QQuickWindow::frameSwapped,
                     [&] { looks.push_back(readout->drawnLook()); });
    QTimer feed;
    int batches = 0;
    QObject::connect(&feed, &QTimer::timeout,
                     [&] { add_patch(scene.store, 2.0 + 0.01 * (batches++ % 100), 0, 0.5, 0.05, 4); });
    feed.start(10);
    view_->setSessionBridge(&scene);
    const auto whole = [](const RenderReadout::DrawnLook& look) {
        return look.eye_dome && look.samples == 4;
    };
    const auto lean = [](const RenderReadout::DrawnLook& look) {
        return !look.eye_dome && look.samples == 0;
    };
    ASSERT_TRUE(run_events_until([&] { return !looks.empty() && lean(looks.back()); }, 60'000))
        << "busy frames never turned lean";
    // The GPU keeps up from now on.
    view_->setBusyFrameTargetForTest(1e9);
    const std::size_t lean_until = looks.size();
    ASSERT_TRUE(run_events_until(
        [&] { return std::any_of(looks.begin() + std::ptrdiff_t(lean_until), looks.end(), whole); }, 60'000))
        << "no whole frame in " << looks.size() - lean_until << " frames while the points came";
    const std::size_t whole_from = std::size_t(
        std::find_if(looks.begin() + std::ptrdiff_t(lean_until), looks.end(), whole) - looks.begin());
    run_events_until([&] { return looks.size() >= whole_from + 20; }, 60'000);
    EXPECT_GE(looks.size(), whole_from + 20) << "the view stopped drawing while the points came";
    EXPECT_TRUE(std::all_of(looks.begin() + std::ptrdiff_t(whole_from), looks.end(), whole));
    feed.stop();
}

// Grid lines crossed by the middle row of a top view.
int grid_lines_across(const QImage& image) {
    int lines = 0;
    bool on_line = false;
    for (int x = 0; x < image.width(); ++x) {
        const bool line =
            qRed(image.pixel(x, image.height() / 2 + 3)) > qRed(test::kViewBackground.rgb()) + 2;
        lines += line && !on_line;
        on_line = line;
    }
    return lines;
}

TEST_F(PointCloudViewRender, TheGridStepsWithTheOrbitDistance) {
    view_->setShowGrid(true);
    view_->viewTop();
    settleCamera();
    frame();
    const QImage near = frame();
    save(near, "grid-25");
    view_->zoom(std::log(30.0 / 25.0) / std::log(0.999));
    settleCamera();
    ASSERT_NEAR(view_->distance(), 30.0, 0.01);
    const QImage far = frame();
    save(far, "grid-30");
    // Visible width: visible height x aspect; one line per step (1 m at 25, 2 m at 30).
    const double width_25 = visible_height(25) * kWidth / kHeight;
    const double width_30 = visible_height(30) * kWidth / kHeight;
    EXPECT_NEAR(grid_lines_across(near), width_25 / 1.0, 2.0);
    EXPECT_NEAR(grid_lines_across(far), width_30 / 2.0, 2.0);
}

}  // namespace
}  // namespace zavrin::desktop
