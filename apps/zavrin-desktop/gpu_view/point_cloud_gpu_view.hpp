#pragma once

// The QML item that shows a scene provider's points in 3D. It owns what the operator can set or
// read about the view (display options, colour range, camera, measurement, inspection) and does no
// GL itself: its renderer copies the state at each synchronisation and draws it.

#include "viewport/frame_plan.hpp"
#include "viewport/view_camera.hpp"

#include "scene/scene_provider.hpp"

#include <QtQml/qqmlregistration.h>
#include <QElapsedTimer>
#include <QPointer>
#include <QQuickFramebufferObject>
#include <QTimer>
#include <QVector3D>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace zavrin::desktop {

// Everything the renderer copies from the item at a synchronisation.
struct ViewRenderState {
    CameraPose camera;
    int colorMode = 0;
    float pointSize = 50.0f;
    bool showGrid = true;
    bool showAxes = true;
    bool showTrajectory = true;
    bool highlightLiveScan = true;
    bool highlightIsSelection = false;
    float decaySeconds = 0.0f;
    bool orthographic = false;
    bool lodEnabled = true;
    bool fixedPixelMode = true;
    bool edlEnabled = true;
    std::uint64_t pointBudget = 0;
    int pointSizePx = 2;
    float edlStrength = 1.0f;
    bool colorRangeFixed = false;
    double colorRangeLow = 0.0;
    double colorRangeHigh = 1.0;
    bool clipEnabled = false;
    Eigen::Vector3f clipMin = Eigen::Vector3f::Zero();
    Eigen::Vector3f clipMax = Eigen::Vector3f::Zero();
    double busyFrameTargetMs = BusyFrameBudget::kTargetMs;
};

class PointCloudGpuView;

// The way a frame's counts reach the item from the render thread without touching the item,
// which may be gone by then: the renderer holds this object and posts to it; the posted call
// runs on the GUI thread and finds the item through a guarded pointer.
class RenderReadout : public QObject {
public:
    explicit RenderReadout(PointCloudGpuView* view);
    // Any thread: hands the frame's counts to the item on the GUI thread.
    void post(std::uint64_t map_points, std::uint64_t live_points, double resolution);
    // Render thread: the item draws again after delay_ms (0: at once); a frame already asked
    // for stands.
    void requestFrame(int delay_ms);
    // While the render pass takes points from the store and asks for its own frames, the item
    // need not ask for frames when the store changes.
    bool renderPassPulling() const { return pulling_.load(); }
    void setRenderPassPulling(bool on) { pulling_.store(on); }
    // Render thread: the item's frame is being drawn; the renderer draws again by itself after
    // this frame; the window showed its frame.
    void frameStarted();
    void redrawAsked() { redraw_asked_.store(true); }
    void frameShown();
    // Render thread: the item's render pass begins. The milliseconds from the beginning of the
    // last render pass to the window's swap after it, once (negative when none was shown since):
    // the whole frame the render thread spent, a software rasteriser's drawing included.
    void renderPassBegan();
    double takeShownFrameMs() { return shown_frame_ms_.exchange(-1.0); }
    // GUI thread: true while a frame of the item is being drawn; the item is then drawn again
    // once that frame is shown. A synchronisation asked for meanwhile would hold the GUI thread
    // until the render thread is done, and a software rasteriser takes hundreds of milliseconds
    // over millions of points.
    bool deferWhileDrawing();
    // Render thread: a frame of the item waits for the one being drawn to be shown.
    bool frameDeferred() const { return frame_deferred_.load(); }
    // How the last frame was drawn, for tests and benchmarks: whole (every point the budgets
    // allow, in its own target) or lean; with the scene settled (nothing new from the store and
    // nothing waiting there); with the eye-dome pass; and the samples of the view's target (0: not
    // multisampled). Set on the render thread before the frame is shown.
    struct DrawnLook {
        bool whole = false;
        bool settled = false;
        bool eye_dome = false;
        int samples = 0;
    };
    void setDrawnLook(DrawnLook look) {
        std::lock_guard lock(look_mutex_);
        drawn_look_ = look;
    }
    DrawnLook drawnLook() const {
        std::lock_guard lock(look_mutex_);
        return drawn_look_;
    }

private:
    QPointer<PointCloudGpuView> view_;
    std::atomic<bool> pulling_{false};
    std::atomic<bool> frame_asked_{false};
    std::atomic<std::int64_t> drawing_since_ms_{0};  // 0: no frame of the item being drawn
    std::atomic<bool> frame_deferred_{false};
    std::atomic<bool> redraw_asked_{false};
    std::atomic<std::int64_t> render_began_ns_{0};
    std::atomic<double> shown_frame_ms_{-1.0};
    mutable std::mutex look_mutex_;
    DrawnLook drawn_look_;
};

class PointCloudGpuView : public QQuickFramebufferObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(PointCloudGpuView)
    Q_PROPERTY(QObject* sessionBridge READ sessionBridge WRITE setSessionBridge NOTIFY captureSessionChanged)
    Q_PROPERTY(double yaw READ yaw NOTIFY cameraChanged)
    Q_PROPERTY(double pitch READ pitch NOTIFY cameraChanged)
    Q_PROPERTY(double distance READ distance NOTIFY cameraChanged)
    Q_PROPERTY(qlonglong renderedPointCount READ renderedPointCount NOTIFY pointCountChanged)
    Q_PROPERTY(double displayResolutionM READ displayResolutionM NOTIFY pointCountChanged)
    Q_PROPERTY(int colorMode READ colorMode WRITE setColorMode NOTIFY displayChanged)
    Q_PROPERTY(double pointSize READ pointSize WRITE setPointSize NOTIFY displayChanged)
    Q_PROPERTY(bool showGrid READ showGrid WRITE setShowGrid NOTIFY displayChanged)
    Q_PROPERTY(bool showAxes READ showAxes WRITE setShowAxes NOTIFY displayChanged)
    Q_PROPERTY(bool showTrajectory READ showTrajectory WRITE setShowTrajectory NOTIFY displayChanged)
    Q_PROPERTY(bool highlightLiveScan READ highlightLiveScan WRITE setHighlightLiveScan NOTIFY displayChanged)
    Q_PROPERTY(bool highlightIsSelection READ highlightIsSelection WRITE setHighlightIsSelection NOTIFY
                   displayChanged)
    Q_PROPERTY(bool followSensor READ followSensor WRITE setFollowSensor NOTIFY displayChanged)
    Q_PROPERTY(double decaySeconds READ decaySeconds WRITE setDecaySeconds NOTIFY displayChanged)
    Q_PROPERTY(bool orthographic READ orthographic WRITE setOrthographic NOTIFY displayChanged)
    Q_PROPERTY(bool lodEnabled READ lodEnabled WRITE setLodEnabled NOTIFY displayChanged)
    Q_PROPERTY(qlonglong pointBudget READ pointBudget WRITE setPointBudget NOTIFY displayChanged)
    Q_PROPERTY(int pointSizePx READ pointSizePx WRITE setPointSizePx NOTIFY displayChanged)
    Q_PROPERTY(bool fixedPixelMode READ fixedPixelMode WRITE setFixedPixelMode NOTIFY displayChanged)
    Q_PROPERTY(bool edlEnabled READ edlEnabled WRITE setEdlEnabled NOTIFY displayChanged)
    Q_PROPERTY(double edlStrength READ edlStrength WRITE setEdlStrength NOTIFY displayChanged)
    Q_PROPERTY(double colorRangeLow READ colorRangeLow NOTIFY pointCountChanged)
    Q_PROPERTY(double colorRangeHigh READ colorRangeHigh NOTIFY pointCountChanged)
    Q_PROPERTY(QString colorRangeUnit READ colorRangeUnit NOTIFY displayChanged)
    Q_PROPERTY(bool colorRangeFixed READ colorRangeFixed NOTIFY displayChanged)
    Q_PROPERTY(bool colorRangeApplies READ colorRangeApplies NOTIFY displayChanged)
    Q_PROPERTY(double metresPerPixel READ metresPerPixel NOTIFY cameraChanged)
    Q_PROPERTY(QString measurementText READ measurementText NOTIFY measurementChanged)
    Q_PROPERTY(QString inspectionText READ inspectionText NOTIFY measurementChanged)
    Q_PROPERTY(bool hasInspection READ hasInspection NOTIFY measurementChanged)
    Q_PROPERTY(QVector3D inspectionPoint READ inspectionPoint NOTIFY measurementChanged)
    Q_PROPERTY(int measurementCount READ measurementCount NOTIFY measurementChanged)

public:
    explicit PointCloudGpuView(QQuickItem* parent = nullptr);
    ~PointCloudGpuView() override;

    QObject* sessionBridge() const { return session_bridge_; }
    void setSessionBridge(QObject* bridge);
    double yaw() const { return camera_.pose().yaw; }
    double pitch() const { return camera_.pose().pitch; }
    double distance() const { return camera_.pose().distance; }
    qlonglong renderedPointCount() const { return rendered_points_.load(); }
    double displayResolutionM() const { return display_resolution_.load(); }
    int colorMode() const { return state_.colorMode; }
    void setColorMode(int mode);
    double pointSize() const { return point_size_; }
    void setPointSize(double size);
    bool showGrid() const { return state_.showGrid; }
    void setShowGrid(bool on);
    bool showAxes() const { return state_.showAxes; }
    void setShowAxes(bool on);
    bool showTrajectory() const { return state_.showTrajectory; }
    void setShowTrajectory(bool on);
    bool highlightLiveScan() const { return state_.highlightLiveScan; }
    void setHighlightLiveScan(bool on);
    bool highlightIsSelection() const { return state_.highlightIsSelection; }
    void setHighlightIsSelection(bool on);
    bool followSensor() const { return follow_sensor_; }
    void setFollowSensor(bool on);
    double decaySeconds() const { return decay_seconds_; }
    void setDecaySeconds(double seconds);
    bool orthographic() const { return state_.orthographic; }
    void setOrthographic(bool on);
    bool lodEnabled() const { return state_.lodEnabled; }
    void setLodEnabled(bool on);
    qlonglong pointBudget() const { return point_budget_; }
    void setPointBudget(qlonglong budget);
    int pointSizePx() const { return state_.pointSizePx; }
    void setPointSizePx(int pixels);
    bool fixedPixelMode() const { return state_.fixedPixelMode; }
    void setFixedPixelMode(bool on);
    bool edlEnabled() const { return state_.edlEnabled; }
    void setEdlEnabled(bool on);
    double edlStrength() const { return edl_strength_; }
    void setEdlStrength(double strength);
    double colorRangeLow() const;
    double colorRangeHigh() const;
    QString colorRangeUnit() const;
    bool colorRangeFixed() const;
    bool colorRangeApplies() const;
    double metresPerPixel() const;
    QString measurementText() const;
    QString inspectionText() const;
    bool hasInspection() const { return has_inspection_; }
    QVector3D inspectionPoint() const;
    int measurementCount() const { return static_cast<int>(measurement_.size()); }

    Q_INVOKABLE bool fixColorRange(double low, double high);
    Q_INVOKABLE void useAutomaticColorRange();
    Q_INVOKABLE void orbit(double dxPixels, double dyPixels);
    Q_INVOKABLE void zoom(double wheelDelta);
    Q_INVOKABLE void pan(double dxPixels, double dyPixels);
    Q_INVOKABLE void resetView();
    Q_INVOKABLE void viewTop();
    Q_INVOKABLE void setClipBox(QVector3D minimum, QVector3D maximum, bool enabled);
    Q_INVOKABLE void frameBounds(QVector3D minimum, QVector3D maximum);
    Q_INVOKABLE bool measureAt(double x, double y);
    Q_INVOKABLE void clearMeasurement();
    Q_INVOKABLE bool inspectAt(double x, double y);
    Q_INVOKABLE void clearInspection();

    Renderer* createRenderer() const override;

    // Renderer-facing, called during synchronisation (GUI thread blocked) unless said otherwise.
    SceneProvider* provider() const;
    ViewRenderState renderState() const;
    std::vector<Eigen::Vector3f> measurementPoints() const;
    void offerSceneBounds(const Eigen::Vector3f& low, const Eigen::Vector3f& high);
    void setFollowTarget(const Eigen::Vector3f& position);
    // Stored at once; the change signal reaches the GUI thread queued.
    void setRenderStats(qlonglong points, double resolution);
    // GUI thread: what the last frame drew, from the renderer's readout. The map points go on
    // to the provider, the total (with the live scan) is the view's drawn count.
    void takeFrameCounts(std::uint64_t map_points, std::uint64_t live_points, double resolution);
    // update(), unless a frame is being drawn: then once it is shown.
    void scheduleFrame();
    std::shared_ptr<RenderReadout> readout() const { return readout_; }
    // From the render pass, while the GUI thread runs; ignored while the range is fixed.
    void setAutomaticColorRange(double low, double high);
    // Settings write and signal on the GUI thread.
    void adoptDefaultPointBudget(int video_memory_mib);
    // Another frame with a synchronisation, requested from the render thread.
    void requestSynchronisation();

    const OrbitCamera& cameraForTest() const { return camera_; }
    // What a busy frame may cost before it is drawn lean.
    void setBusyFrameTargetForTest(double ms) { state_.busyFrameTargetMs = ms; }
    // One glide step as the window's animation tick would make it.
    void frameTick();

signals:
    void measurementChanged();
    void captureSessionChanged();
    void cameraChanged();
    void pointCountChanged();
    void displayChanged();

protected:
    void geometryChange(const QRectF& new_geometry, const QRectF& old_geometry) override;

private:
    void readSettings();
    void displayWasChanged();
    void persist(const char* key, const QVariant& value);
    void emitCameraIfChanged();
    void pushCamera();
    void watchWindow(QQuickWindow* window);
    void applyDefaultPointBudget(int video_memory_mib);
    void updateIfSceneChanged();
    std::string unitLabel() const;

    QPointer<QObject> session_bridge_;
    OrbitCamera camera_;
    ViewRenderState state_;
    double point_size_ = 50.0;
    double decay_seconds_ = 0.0;
    double edl_strength_ = 1.0;
    qlonglong point_budget_ = 8'000'000;
    bool follow_sensor_ = false;
    bool budget_chosen_ = false;

    std::atomic<qlonglong> rendered_points_{0};
    std::atomic<double> display_resolution_{0.05};
    // The colour range is written by the render pass and fixed by the operator: one lock for both.
    mutable std::mutex colour_range_mutex_;
    bool colour_range_fixed_ = false;
    double colour_range_low_ = 0.0;
    double colour_range_high_ = 1.0;

    std::vector<Eigen::Vector3d> measurement_;
    PickedPointDetail inspection_;
    bool has_inspection_ = false;

    std::shared_ptr<RenderReadout> readout_;
    QTimer refresh_timer_;
    SceneVersion seen_version_;
    QMetaObject::Connection window_tick_;
    QMetaObject::Connection window_shown_;
    // Asks again when a frame was deferred and its end never came (a window that stopped drawing).
    QTimer deferred_frame_timer_;
    QElapsedTimer animation_clock_;
};

}  // namespace zavrin::desktop
