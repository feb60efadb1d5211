// The static-cloud editor's bridge shown by the real point-cloud view under Xvfb with Mesa's
// software GL: a cloud of separated tiles larger than the point budget is thinned evenly, the
// bridge's on-screen count is the renderer's own, and a view with nothing changing draws no frames.
#include "bridges/static_cloud_bridge.hpp"
#include "gpu_view/point_cloud_gpu_view.hpp"

#include "drawn_pixels.hpp"
#include "gl_test_environment.hpp"
#include "pointfiles/las_writer.hpp"
#include "static_cloud_test_support.hpp"
#include "support/run_events_until.hpp"
#include "viewport/view_camera.hpp"

#include <QGuiApplication>
#include <QImage>
#include <QQuickWindow>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

namespace zavrin::desktop {
namespace {

using test::drawn_pixels;
using zavrin::test_support::run_events_until;

constexpr int kWidth = 400;
constexpr int kHeight = 400;
constexpr int kTilesPerSide = 5;
constexpr int kTilePoints = 100'000;  // 316 x 316 at 3 cm; 2.5 M points in all
constexpr double kTileSide = 10.0;
constexpr double kTilePitch = 20.0;  // 10 m gaps between the tiles
constexpr double kX0 = 500'000.0, kY0 = 5'400'000.0;
constexpr qlonglong kBudget = 2'000'000;  // the smallest the operator can set

auto* const gl_environment = static_cast<test::GlTestEnvironment*>(::testing::AddGlobalTestEnvironment(
    new test::GlTestEnvironment("static_cloud_view_tests", "Zavrin static view test", true)));

Vec3d tile_centre(int tx, int ty) {
    return {kX0 + tx * kTilePitch + kTileSide / 2, kY0 + ty * kTilePitch + kTileSide / 2, 10.0};
}

// Tile after tile, as a survey tiled into files and merged would hold them.
std::vector<Vec3d> tile_points() {
    const int side = static_cast<int>(std::ceil(std::sqrt(double(kTilePoints))));
    std::vector<Vec3d> points;
    points.reserve(std::size_t(kTilesPerSide) * kTilesPerSide * kTilePoints);
    for (int ty = 0; ty < kTilesPerSide; ++ty) {
        for (int tx = 0; tx < kTilesPerSide; ++tx) {
            const Vec3d c = tile_centre(tx, ty);
            for (int k = 0; k < kTilePoints; ++k) {
                const double u = (k % side) / double(side - 1) - 0.5, v = (k / side) / double(side - 1) - 0.5;
                points.push_back({c[0] + u * kTileSide, c[1] + v * kTileSide, 10.0 + 0.01 * tx});
            }
        }
    }
    return points;
}

QString write_tiles() {
    const QString path = gl_environment->folder() + "/tiles.las";
    if (QFile::exists(path)) return path;
    const std::vector<Vec3d> points = tile_points();
    const std::vector<std::uint8_t> intensities(points.size(), 200);
    if (!write_las_cloud(path.toStdString(), points, intensities, {}, {}, {}, {}, {}, {}, {}, false))
        return {};
    return path;
}

class StaticCloudView : public ::testing::Test {
protected:
    void SetUp() override {
        QSettings().clear();
        bridge_ = std::make_unique<StaticCloudBridge>();
        window_ = std::make_unique<QQuickWindow>();
        window_->resize(kWidth, kHeight);
        makeView();
        QObject::connect(window_.get(), &QQuickWindow::frameSwapped, [this] { ++frames_; });
        window_->show();
    }
    // A view of its own, with a renderer of its own, on the window's bridge.
    void makeView() {
        view_ = new PointCloudGpuView(window_->contentItem());
        view_->setSize(QSizeF(kWidth, kHeight));
        view_->setEdlEnabled(false);
        view_->setLodEnabled(false);  // the operator's budget, not the GPU-timed one
        view_->setPointBudget(kBudget);
        view_->setColorMode(4);  // flat
        view_->setPointSizePx(2);
        view_->setShowGrid(false);
        view_->setSessionBridge(bridge_.get());
    }
    void TearDown() override {
        window_.reset();
        bridge_.reset();
        QSettings().clear();
    }

    void openTiles() {
        const QString path = write_tiles();
        ASSERT_FALSE(path.isEmpty());
        bridge_->load(path);
        ASSERT_TRUE(run_events_until([&] { return !bridge_->loading(); }, 120'000));
        ASSERT_TRUE(bridge_->loaded()) << bridge_->loadError().toStdString();
        ASSERT_EQ(bridge_->residency(), QStringLiteral("resident"));
        ASSERT_TRUE(run_events_until([&] { return !bridge_->sceneLoading(); }, 120'000));
        ASSERT_NO_FATAL_FAILURE(frameFromTop());
    }
    void frameFromTop() {
        view_->frameBounds(bridge_->renderBoundsMin(), bridge_->renderBoundsMax());
        view_->viewTop();
        for (int i = 0; i < 2000 && !view_->cameraForTest().settled(); ++i) {
            QThread::msleep(2);
            view_->frameTick();
        }
        ASSERT_TRUE(view_->cameraForTest().settled());
    }

    // Lets the event loop run for a while; the frames drawn meanwhile.
    int framesOver(int ms) {
        const int before = frames_;
        run_events_until([] { return false; }, ms);
        return frames_ - before;
    }

    // Waits until the scene has no work left and a quiet spell passes without a frame. The spell
    // outlasts the longest pause the view makes between two of its own frames after a costly one
    // (1 s), so a frame it still owes is not taken for rest.
    bool waitForRest() {
        for (int i = 0; i < 60; ++i) {
            if (!run_events_until([&] { return !bridge_->sceneLoading(); }, 60'000)) return false;
            if (framesOver(1500) == 0 && !bridge_->sceneLoading()) return true;
        }
        return false;
    }

    QPoint pixelOf(const Vec3d& source) const {
        const Eigen::Vector3d render = Eigen::Vector3d(source[0], source[1], source[2]) -
                                       bridge_->render_to_source(Eigen::Vector3d::Zero());
        const Eigen::Matrix4f vp = camera_view_projection(
            view_->cameraForTest().pose(), float(kWidth) / float(kHeight), view_->orthographic());
        const Eigen::Vector4f clip = vp * render.cast<float>().homogeneous();
        const float x = clip.x() / clip.w(), y = clip.y() / clip.w();
        return {int(std::lround((x + 1) / 2 * kWidth - 0.5)), int(std::lround((1 - y) / 2 * kHeight - 0.5))};
    }

    std::unique_ptr<StaticCloudBridge> bridge_;
    std::unique_ptr<QQuickWindow> window_;
    PointCloudGpuView* view_ = nullptr;
    int frames_ = 0;
};

TEST_F(StaticCloudView, ACloudOverTheBudgetIsThinnedEvenlyAndCountedAsDrawn) {
    ASSERT_NO_FATAL_FAILURE(openTiles());
    // 2.5 M points in chunks of 65,536 over a budget of 2 M: every chunk at every other point.
    constexpr qlonglong thinned = 1'250'000;
    ASSERT_TRUE(run_events_until([&] { return bridge_->onScreenPoints() > 0; }, 60'000));
    ASSERT_TRUE(waitForRest());
    EXPECT_EQ(bridge_->onScreenPoints(), thinned);
    EXPECT_EQ(view_->renderedPointCount(), bridge_->onScreenPoints());
    const QImage image = window_->grabWindow().convertToFormat(QImage::Format_RGB32);
    image.save(gl_environment->folder() + "/tiles.png");
    for (int ty = 0; ty < kTilesPerSide; ++ty) {
        for (int tx = 0; tx < kTilesPerSide; ++tx) {
            const QPoint at = pixelOf(tile_centre(tx, ty));
            SCOPED_TRACE("tile " + std::to_string(tx) + "," + std::to_string(ty));
            // A tile covers about 10 x 10 pixels here; its middle is drawn when it is drawn at all.
            EXPECT_GT(drawn_pixels(image, QRect(at - QPoint(3, 3), QSize(7, 7))), 30);
        }
    }
    // The gap between two tiles stays empty: the check above is not met by a blur.
    const Vec3d gap{kX0 + kTilePitch - (kTilePitch - kTileSide) / 2, kY0 + kTileSide / 2, 10.0};
    EXPECT_EQ(drawn_pixels(image, QRect(pixelOf(gap) - QPoint(1, 1), QSize(3, 3))), 0);
}

// The tiles' points inside the bridge's crop. A face of the crop at the cloud's bounds has points
// on it, which the file's grid puts a little to either side: they are taken as inside; the cuts
// through tiles lie a centimetre from the nearest points.
qlonglong points_in_crop(const StaticCloudBridge& bridge) {
    const auto source = [&](const QVector3D& r) {
        return bridge.render_to_source(Eigen::Vector3d(r.x(), r.y(), r.z()));
    };
    constexpr double kOnTheFace = 1e-3;
    const Eigen::Vector3d low = source(bridge.renderCropMin()).array() - kOnTheFace;
    const Eigen::Vector3d high = source(bridge.renderCropMax()).array() + kOnTheFace;
    qlonglong inside = 0;
    for (const Vec3d& p : tile_points()) {
        bool in = true;
        for (int a = 0; a < 3; ++a) in = in && p[a] >= low[a] && p[a] <= high[a];
        inside += in;
    }
    return inside;
}

// Crops along the gaps and through tiles, whose chunks are then counted point by point; none
// takes in chunks of more points than the budget, so none is thinned.
TEST_F(StaticCloudView, WithACropOnlyThePointsInsideItAreCounted) {
    ASSERT_NO_FATAL_FAILURE(openTiles());
    struct Crop {
        const char* name;
        std::array<double, 6> fractions;
        qlonglong known;  // 0 where only the points themselves tell
    };
    // Fractions of the 90 m across; the cuts through tiles lie between two rows of their points.
    const Crop crops[] = {
        {"the two left columns, the edge in a gap", {0, 0, 0, 35.0 / 90, 1, 1}, 10 * kTilePoints},
        {"through the first column", {0, 0, 0, 5.01 / 90, 1, 1}, 0},
        {"a corner of four tiles", {5.01 / 90, 5.01 / 90, 0, 25.2 / 90, 25.2 / 90, 1}, 0},
    };
    for (const Crop& crop : crops) {
        SCOPED_TRACE(crop.name);
        const auto& f = crop.fractions;
        bridge_->setCropFractions(f[0], f[1], f[2], f[3], f[4], f[5]);
        ASSERT_TRUE(bridge_->cropEnabled());
        view_->setClipBox(bridge_->renderCropMin(), bridge_->renderCropMax(), bridge_->cropEnabled());
        const qlonglong want = points_in_crop(*bridge_);
        if (crop.known > 0) {
            EXPECT_EQ(want, crop.known);
        }
        ASSERT_TRUE(run_events_until([&] { return bridge_->onScreenPoints() == want; }, 60'000))
            << bridge_->onScreenPoints() << " on screen, " << want << " inside";
        ASSERT_TRUE(waitForRest());
        EXPECT_EQ(bridge_->onScreenPoints(), want);
        EXPECT_EQ(view_->renderedPointCount(), bridge_->onScreenPoints());
    }
}

// Once drawn, the cloud is held by the renderer alone; a view made again, with a renderer of its
// own, still draws every point as the first did.
TEST_F(StaticCloudView, AViewMadeAgainDrawsTheCloudAsTheFirstDid) {
    ASSERT_NO_FATAL_FAILURE(openTiles());
    ASSERT_TRUE(run_events_until([&] { return bridge_->onScreenPoints() > 0; }, 60'000));
    ASSERT_TRUE(waitForRest());
    EXPECT_EQ(bridge_->scene_points().heldPoints(), 0u);
    const QImage first = window_->grabWindow().convertToFormat(QImage::Format_RGB32);
    delete view_;
    makeView();
    ASSERT_NO_FATAL_FAILURE(frameFromTop());
    ASSERT_TRUE(run_events_until([&] { return view_->renderedPointCount() == 1'250'000; }, 60'000))
        << view_->renderedPointCount();
    ASSERT_TRUE(waitForRest());
    EXPECT_EQ(bridge_->onScreenPoints(), 1'250'000);
    EXPECT_EQ(bridge_->scene_points().heldPoints(), 0u);
    const QImage again = window_->grabWindow().convertToFormat(QImage::Format_RGB32);
    // The camera settles within its own tolerance: the same points cover all but a few pixels
    // more or fewer.
    const QRect all(0, 0, kWidth, kHeight);
    EXPECT_NEAR(drawn_pixels(again, all), drawn_pixels(first, all), drawn_pixels(first, all) / 100);
    for (int ty = 0; ty < kTilesPerSide; ++ty) {
        for (int tx = 0; tx < kTilesPerSide; ++tx) {
            const QPoint at = pixelOf(tile_centre(tx, ty));
            SCOPED_TRACE("tile " + std::to_string(tx) + "," + std::to_string(ty));
            EXPECT_GT(drawn_pixels(again, QRect(at - QPoint(3, 3), QSize(7, 7))), 30);
        }
    }
}

// The bridge may go while its view still draws: the renderer then finds no store.
TEST_F(StaticCloudView, TheBridgeMayGoBeforeItsView) {
    ASSERT_NO_FATAL_FAILURE(openTiles());
    ASSERT_TRUE(run_events_until([&] { return bridge_->onScreenPoints() > 0; }, 60'000));
    bridge_.reset();
    for (int i = 0; i < 5; ++i) {
        view_->orbit(10, 0);
        framesOver(200);
    }
    EXPECT_GT(frames_, 0);
}

// The highlight of a selection draws points of the cloud again: the view's drawn count and the
// bridge's on-screen count still count each drawn point of the cloud once.
TEST_F(StaticCloudView, ASelectionIsCountedOnceAsDrawn) {
    ASSERT_NO_FATAL_FAILURE(openTiles());
    ASSERT_TRUE(bridge_->selectRegion(test::ndc_rectangle(-1.0, -1.0, 0.0, 1.0)));
    ASSERT_TRUE(run_events_until([&] { return bridge_->selectedPoints() > 0; }, 60'000));
    ASSERT_TRUE(waitForRest());
    EXPECT_EQ(bridge_->onScreenPoints(), 1'250'000);
    EXPECT_EQ(view_->renderedPointCount(), bridge_->onScreenPoints());
}

// Frames drawn while the camera moves may leave points out, the eye-dome pass and multisampling
// when they cost too much (here every such frame does); once the view is at rest it draws the
// whole picture again, every point with both, with no further input.
TEST_F(StaticCloudView, AtRestEveryPointIsDrawnAgainAfterLeanFramesWhileMoving) {
    view_->setBusyFrameTargetForTest(0.0);
    view_->setEdlEnabled(true);
    ASSERT_NO_FATAL_FAILURE(openTiles());
    ASSERT_TRUE(run_events_until([&] { return bridge_->onScreenPoints() > 0; }, 60'000));
    ASSERT_TRUE(waitForRest());
    const qlonglong whole = view_->renderedPointCount();
    ASSERT_EQ(whole, 1'250'000);

    qlonglong fewest = whole;
    QObject::connect(view_, &PointCloudGpuView::pointCountChanged,
                     [&] { fewest = std::min(fewest, view_->renderedPointCount()); });
    const std::shared_ptr<RenderReadout> readout = view_->readout();
    bool lean_look = false;
    QObject::connect(window_.get(), &QQuickWindow::frameSwapped, [&] {
        const RenderReadout::DrawnLook look = readout->drawnLook();
        lean_look = lean_look || (!look.eye_dome && look.samples == 0);
    });
    // The budget of a busy frame follows the measured cost of busy frames some frames before it.
    for (int i = 0; i < 12; ++i) {
        view_->orbit(15, 0);
        run_events_until([] { return false; }, 250);
    }
    ASSERT_TRUE(waitForRest());
    EXPECT_LT(fewest, whole) << "no frame of the moving view was drawn lean";
    EXPECT_TRUE(lean_look) << "every frame of the moving view had the eye-dome pass or multisampling";
    EXPECT_EQ(view_->renderedPointCount(), whole);
    EXPECT_EQ(bridge_->onScreenPoints(), whole);
    EXPECT_TRUE(readout->drawnLook().eye_dome) << "the picture at rest has no eye-dome pass";
    EXPECT_EQ(readout->drawnLook().samples, 4) << "the picture at rest is not multisampled";
}

TEST_F(StaticCloudView, AViewWithNothingChangingDrawsNoFrames) {
    ASSERT_NO_FATAL_FAILURE(openTiles());
    ASSERT_TRUE(run_events_until([&] { return bridge_->onScreenPoints() > 0; }, 60'000));
    ASSERT_TRUE(waitForRest()) << "the view never came to rest";
    EXPECT_EQ(framesOver(2000), 0);

    // Each kind of change draws again, then the view rests once more.
    view_->orbit(40, 0);
    EXPECT_TRUE(run_events_until([&] { return frames_ > 0; }, 10'000)) << "no frame after a camera change";
    ASSERT_TRUE(waitForRest());
    frames_ = 0;
    view_->setPointSizePx(3);
    EXPECT_TRUE(run_events_until([&] { return frames_ > 0; }, 10'000)) << "no frame after a display change";
    ASSERT_TRUE(waitForRest());
    frames_ = 0;
    const qlonglong before = bridge_->onScreenPoints();
    bridge_->selectRegion(
        QVariantList{QVariantMap{{"x", -1.0}, {"y", -1.0}}, QVariantMap{{"x", 0.0}, {"y", -1.0}},
                     QVariantMap{{"x", 0.0}, {"y", 1.0}}, QVariantMap{{"x", -1.0}, {"y", 1.0}}});
    ASSERT_TRUE(run_events_until([&] { return bridge_->hasSelection(); }, 60'000));
    bridge_->deleteSelection();
    EXPECT_TRUE(run_events_until([&] { return frames_ > 0 && bridge_->onScreenPoints() < before; }, 60'000))
        << "no frame after an edit";
    ASSERT_TRUE(waitForRest());
    EXPECT_EQ(framesOver(2000), 0);
}

}  // namespace
}  // namespace zavrin::desktop
