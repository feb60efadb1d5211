// The shared QML point-cloud view over a synthetic scene, drawn for real under Xvfb: its renderer
// draws the points, and saving the view writes an image of the renderer alone (no overlays) that
// reads back. Shares the GL environment of point_cloud_view_test.cpp.
#include "drawn_pixels.hpp"
#include "scene/scene_provider.hpp"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QImage>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace zavrin::desktop {
namespace {

using test::drawn_pixels;

// These match the width and height of the root item in kHost, so the view fills the window exactly
// and a saved image can be compared with this size.
constexpr int kWidth = 480;
constexpr int kHeight = 320;

// Stands in for a session. It is a QObject so that it can travel to the view's session property
// inside a QVariant as a QObject pointer.
class SyntheticScene : public QObject, public SceneProvider {
public:
    ScenePointStore& scene_points() override { return store; }
    // No ray ever hits anything; these tests do not measure or pick.
    std::optional<Eigen::Vector3d> pick_point(const Eigen::Vector3d&, const Eigen::Vector3d&) override {
        return std::nullopt;
    }
    ScenePointStore store;
};

// A ground plane of 200 × 200 points, 0.1 m apart, with intensities rising across it.
void add_plane(ScenePointStore& store) {
    std::vector<ScenePosition> positions;
    std::vector<float> intensities;
    for (int i = 0; i < 200; ++i) {
        for (int j = 0; j < 200; ++j) {
            // Indices 0 to 199 give coordinates from -10.0 to 9.9 m, so the plane lies around the
            // origin at height zero.
            positions.push_back({(i - 100) * 0.1, (j - 100) * 0.1, 0.0});
            // Intensity depends on i alone and runs from 0 to 0.995. The spread matters: it gives
            // the intensity colour mode a real range for the legend to show.
            intensities.push_back(static_cast<float>(i) / 200.0f);
        }
    }
    store.appendBatch(positions, intensities, 1.0, {}, {}, {});
}

// The grid and eye-dome shading are off. The save callback raises answers last, so a test that
// sees it above zero can already read saved and reason.
const char* const kHost = R"(
import QtQuick
import Zavrin.Components
Item {
    width: 480
    height: 320
    property alias view: view
    property int answers: 0
    property bool saved: false
    property string reason: ""
    PointCloudView { id: view; anchors.fill: parent; showGrid: false; edlEnabled: false }
    function save(path) {
        view.saveImage(path, (ok, why) => { saved = ok; reason = why; answers += 1 })
    }
}
)";

class PointCloudViewQml : public ::testing::Test {
protected:
    void SetUp() override {
        // Settings are cleared before the view exists and again in TearDown, so no stored value
        // passes from one test to another.
        QSettings().clear();
        engine_ = std::make_unique<QQmlEngine>();
        engine_->addImportPath(QStringLiteral("qrc:/"));
        QQmlComponent component(engine_.get());
        // The source comes from the string; the URL only names the component and gives it a base,
        // and no such file has to exist.
        component.setData(
            kHost, QUrl::fromLocalFile(QDir::temp().filePath(QStringLiteral("PointCloudViewHost.qml"))));
        ASSERT_TRUE(run_until([&component] { return !component.isLoading(); }));
        ASSERT_TRUE(component.isReady()) << component.errorString().toStdString();
        window_ = std::make_unique<QQuickWindow>();
        window_->resize(kWidth, kHeight);
        host_.reset(qobject_cast<QQuickItem*>(component.create()));
        ASSERT_NE(host_, nullptr);
        // The visual parent puts the item into the window's scene but does not own it; host_ stays
        // the owner.
        host_->setParentItem(window_->contentItem());
        view_ = host_->property("view").value<QQuickItem*>();
        ASSERT_NE(view_, nullptr);
        window_->show();
    }
    void TearDown() override {
        // The item goes first, then its window, then the engine that its bindings and functions
        // run in. view_ points into the host and must not be used after this.
        host_.reset();
        window_.reset();
        engine_.reset();
        QSettings().clear();
    }

    // Pumps the event loop until the condition holds, and returns false once the deadline has
    // passed. The condition is tested first, so one that already holds returns true without
    // handling any event.
    bool run_until(const std::function<bool()>& condition, int deadline_ms = 20000) {
        QElapsedTimer clock;
        clock.start();
        while (!condition()) {
            if (clock.elapsed() > deadline_ms) return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            QThread::msleep(5);
        }
        return true;
    }

    std::unique_ptr<QQmlEngine> engine_;
    std::unique_ptr<QQuickWindow> window_;
    std::unique_ptr<QQuickItem> host_;
    QQuickItem* view_ = nullptr;
};

TEST_F(PointCloudViewQml, SavesWhatTheRendererDrawsWithoutOverlays) {
    SyntheticScene scene;
    add_plane(scene.store);
    view_->setProperty("session", QVariant::fromValue<QObject*>(&scene));
    ASSERT_TRUE(run_until([this] { return view_->property("renderedPointCount").toLongLong() == 40'000; }))
        << view_->property("renderedPointCount").toLongLong();
    // The count is stored at once and announced queued; the overlays follow the announcement.
    auto* notice = view_->findChild<QQuickItem*>(QStringLiteral("emptyNotice"));
    ASSERT_NE(notice, nullptr);
    ASSERT_TRUE(run_until([notice] { return !notice->isVisible(); }));
    // The overlays are on screen: the read-out chips at the top left, the legend of intensity.
    const QImage window = window_->grabWindow().convertToFormat(QImage::Format_RGB32);
    window.save(QStringLiteral(ZAVRIN_VIEWPORT_SCREENSHOT_DIR "/viewport-qml-window.png"));
    // The same rectangle is checked in both images: finding chips in the window here is what gives
    // the later zero in the saved image its meaning.
    const QRect chips(10, 8, 40, 19);
    ASSERT_GT(drawn_pixels(window, chips), 40);

    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString asked = folder.filePath(QStringLiteral("viewport"));
    // A QML function takes its arguments as QVariant. The outcome arrives through the callback,
    // hence the wait on answers.
    QMetaObject::invokeMethod(host_.get(), "save", Q_ARG(QVariant, asked));
    ASSERT_TRUE(run_until([this] { return host_->property("answers").toInt() > 0; }));
    EXPECT_EQ(host_->property("answers").toInt(), 1);
    EXPECT_TRUE(host_->property("saved").toBool()) << host_->property("reason").toString().toStdString();
    EXPECT_EQ(host_->property("reason").toString(), QString());

    QImage saved(asked + QStringLiteral(".png"), "PNG");
    ASSERT_FALSE(saved.isNull()) << "a name without a suffix is written as PNG";
    saved = saved.convertToFormat(QImage::Format_RGB32);
    saved.save(QStringLiteral(ZAVRIN_VIEWPORT_SCREENSHOT_DIR "/viewport-qml-saved.png"));
    EXPECT_EQ(saved.size(), QSize(kWidth, kHeight));
    // One twentieth of 480 x 320 is 7,680 pixels.
    EXPECT_GT(drawn_pixels(saved, saved.rect()), kWidth * kHeight / 20) << "the plane is in the image";
    EXPECT_EQ(drawn_pixels(saved, chips), 0) << "no read-out chip in the image";
}

// With points on screen the legend shows for a colour mode with a numeric range and goes with
// one that has none.
TEST_F(PointCloudViewQml, TheLegendGoesWithAColourModeWithoutARange) {
    SyntheticScene scene;
    add_plane(scene.store);
    view_->setProperty("session", QVariant::fromValue<QObject*>(&scene));
    ASSERT_TRUE(run_until([this] { return view_->property("renderedPointCount").toLongLong() > 0; }));
    auto* legend = view_->findChild<QQuickItem*>(QStringLiteral("legend"));
    ASSERT_NE(legend, nullptr);
    // Shown and hidden alternate, so each step after the first has to flip the legend, and a view
    // that ignored the mode change would fail.
    const struct {
        int mode;
        bool shown;
    } cases[] = {{0, true}, {6, false}, {1, true}, {7, false}, {2, true}, {4, false}, {3, true}};
    for (const auto& c : cases) {
        view_->setProperty("colorMode", c.mode);
        EXPECT_TRUE(run_until([legend, c] { return legend->isVisible() == c.shown; })) << "mode " << c.mode;
        for (const char* name : {"legendRamp", "legendValues"}) {
            auto* part = view_->findChild<QQuickItem*>(QLatin1String(name));
            ASSERT_NE(part, nullptr) << name;
            // isVisible also counts hidden ancestors, so the parts need no wait of their own after
            // the legend has settled.
            EXPECT_EQ(part->isVisible(), c.shown) << name << " in mode " << c.mode;
        }
    }
}

TEST_F(PointCloudViewQml, SavingToAFolderThatIsNotThereAnswersFalseWithTheReason) {
    SyntheticScene scene;
    add_plane(scene.store);
    view_->setProperty("session", QVariant::fromValue<QObject*>(&scene));
    ASSERT_TRUE(run_until([this] { return view_->property("renderedPointCount").toLongLong() > 0; }));
    // The parent folder is missing, so the write cannot succeed. The callback must still come,
    // with a reason that names the full path.
    const QString path = QDir::temp().filePath(QStringLiteral("zavrin-no-such-folder/view.png"));
    QMetaObject::invokeMethod(host_.get(), "save", Q_ARG(QVariant, path));
    ASSERT_TRUE(run_until([this] { return host_->property("answers").toInt() > 0; }));
    EXPECT_FALSE(host_->property("saved").toBool());
    EXPECT_TRUE(host_->property("reason").toString().contains(path));
}

}  // namespace
}  // namespace zavrin::desktop
