/*
 * Holds the operator's side of the 3D view: a change of setting, camera or pick is stored in the
 * item, announced by a signal and followed by a request for a frame. The renderer reads that state
 * through renderState() while the GUI thread is blocked, and its results come back through
 * RenderReadout as queued calls, because the item may be gone before a frame ends. Requests for a
 * frame go through scheduleFrame(), which waits while an earlier frame is still being drawn. The
 * colour range is shared with the render pass under a mutex, and camera changes are passed on to
 * the scene provider by pushCamera().
 */
#include "gpu_view/point_cloud_gpu_view.hpp"

#include "gpu_view/point_cloud_renderer.hpp"

#include "platform/perf_trace.hpp"
#include "viewer_cache/display_levels.hpp"
#include "viewport/display_settings.hpp"
#include "viewport/readouts.hpp"

#include <QQuickWindow>
#include <QSettings>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>

namespace zavrin::desktop {

namespace {

std::optional<AutoCamera> auto_camera_from_environment() {
    const char* text = std::getenv("ZAVRIN_AUTO_CAMERA");
    return text == nullptr ? std::nullopt : parse_auto_camera(text);
}

Eigen::Vector3f to_eigen(const QVector3D& v) {
    return {v.x(), v.y(), v.z()};
}

}  // namespace

// Has no QObject parent: the shared pointer decides its lifetime. It belongs to the thread that
// creates the item, so its queued calls run there.
RenderReadout::RenderReadout(PointCloudGpuView* view) : view_(view) {}

// The item is looked up inside the queued call, not here. The guarded pointer is then tested on
// the thread that destroys the item, so the item cannot vanish between the test and the call.
void RenderReadout::post(std::uint64_t map_points, std::uint64_t live_points, double resolution) {
    QMetaObject::invokeMethod(
        this,
        [this, map_points, live_points, resolution] {
            if (view_) view_->takeFrameCounts(map_points, live_points, resolution);
        },
        Qt::QueuedConnection);
}

void RenderReadout::requestFrame(int delay_ms) {
    // The first request wins until its timer fires. After requestFrame(100), a requestFrame(0)
    // that follows at once changes nothing, and the frame still comes after 100 ms.
    if (frame_asked_.exchange(true)) return;
    QMetaObject::invokeMethod(
        this,
        [this, delay_ms] {
            // The timer is started from the queued call because it needs the event loop of the GUI
            // thread, which the calling render thread does not offer. The flag is cleared before
            // the frame is scheduled, so a request made from then on is posted anew.
            QTimer::singleShot(delay_ms, this, [this] {
                frame_asked_.store(false);
                if (view_) view_->scheduleFrame();
            });
        },
        Qt::QueuedConnection);
}

namespace {

std::int64_t steady_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::int64_t steady_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A frame that has not been shown after this long is taken for one that never will be.
constexpr std::int64_t frame_shown_within_ms = 1000;

}  // namespace

void RenderReadout::frameStarted() {
    redraw_asked_.store(false);
    // Zero means that no frame is being drawn, so a clock reading of 0 is raised to 1.
    drawing_since_ms_.store(std::max<std::int64_t>(steady_ms(), 1));
}

void RenderReadout::renderPassBegan() {
    render_began_ns_.store(std::max<std::int64_t>(steady_ns(), 1));
}

void RenderReadout::frameShown() {
    // Taking the start time with exchange(0) counts a render pass once. A swap for a frame in
    // which this item was not drawn finds 0 and leaves the last figure alone. A pass begun at
    // 5,000,000 ns and swapped at 21,000,000 ns gives 16.0 ms.
    if (const std::int64_t began = render_began_ns_.exchange(0); began != 0) {
        shown_frame_ms_.store(static_cast<double>(steady_ns() - began) / 1e6);
    }
    // The render thread goes straight on to the frame its renderer asked for.
    if (redraw_asked_.load()) return;
    // Cleared before the deferred mark is read, the reverse of the order in deferWhileDrawing().
    // Whichever way the two threads interleave, either the mark is found here or the GUI thread
    // sees 0 and draws at once, so no request is lost.
    drawing_since_ms_.store(0);
    // However many requests were deferred during the frame, they share one mark and bring one new
    // frame.
    if (!frame_deferred_.exchange(false)) return;
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (view_) view_->scheduleFrame();
        },
        Qt::QueuedConnection);
}

bool RenderReadout::deferWhileDrawing() {
    // Marked first: a frame shown between the look and the mark still finds it.
    frame_deferred_.store(true);
    const std::int64_t since = drawing_since_ms_.load();
    // With a frame begun at 5000 ms, a request at 5400 ms is deferred; one at 6000 ms is not,
    // since 1000 is no longer below the limit. Without the limit, a window that stopped swapping
    // would hold back frames for good.
    if (since != 0 && steady_ms() - since < frame_shown_within_ms) return true;
    // The caller draws now, so the mark is withdrawn. If frameShown() took it in the meantime, its
    // queued call merely asks for a frame once more.
    frame_deferred_.store(false);
    return false;
}

PointCloudGpuView::PointCloudGpuView(QQuickItem* parent)
    : QQuickFramebufferObject(parent),
      camera_(auto_camera_from_environment()),
      // The renderer may drop the last reference on its own thread.
      readout_(new RenderReadout(this), [](RenderReadout* readout) { readout->deleteLater(); }) {
    // The budget in ViewRenderState starts at 0, so the item's own default is copied in before the
    // settings are read.
    state_.pointBudget = static_cast<std::uint64_t>(point_budget_);
    setMirrorVertically(true);
    setTextureFollowsItemSize(true);
    readSettings();
    // Applied after the settings, so the environment wins for this run. The values go straight
    // into the state and are not persisted, and an option the list leaves out keeps its stored
    // setting.
    if (const char* list = std::getenv("ZAVRIN_DISPLAY_OVERRIDE")) {
        const DisplayOverrides overrides = parse_display_overrides(list);
        state_.lodEnabled = overrides.lod.value_or(state_.lodEnabled);
        state_.fixedPixelMode = overrides.fixed_pixels.value_or(state_.fixedPixelMode);
        state_.edlEnabled = overrides.edl.value_or(state_.edlEnabled);
    }
    // Queued, so the provider hears of a new camera only after the code that moved it has returned
    // to the event loop.
    connect(this, &PointCloudGpuView::cameraChanged, this, &PointCloudGpuView::pushCamera,
            Qt::QueuedConnection);
    connect(&refresh_timer_, &QTimer::timeout, this, &PointCloudGpuView::updateIfSceneChanged);
    connect(this, &QQuickItem::windowChanged, this, &PointCloudGpuView::watchWindow);
    // An item made with a parent already in a window has had its window change in the base
    // constructor, before the connection above.
    if (window() != nullptr) watchWindow(window());
    deferred_frame_timer_.setSingleShot(true);
    connect(&deferred_frame_timer_, &QTimer::timeout, this, &PointCloudGpuView::scheduleFrame);
    // The scene is polled ten times a second; a poll that finds nothing new asks for no frame.
    refresh_timer_.start(100);
}

// The readout can outlive the item while a renderer still holds it; calls queued there find a null
// pointer and do nothing.
PointCloudGpuView::~PointCloudGpuView() {
    refresh_timer_.stop();
    disconnect(window_tick_);
    // The item's own destructor still leaves the window, after this part of it is gone.
    disconnect(this, &QQuickItem::windowChanged, this, &PointCloudGpuView::watchWindow);
}

// Each value falls back to the one already held, so a missing key keeps the default. Numbers pass
// through the same clamps as in the setters, which keeps an out-of-range stored value from
// reaching the renderer.
void PointCloudGpuView::readSettings() {
    QSettings settings;
    state_.lodEnabled = settings.value("display/lodEnabled", state_.lodEnabled).toBool();
    state_.fixedPixelMode = settings.value("display/fixedPixelMode", state_.fixedPixelMode).toBool();
    state_.pointSizePx =
        clamp_point_size_px(settings.value("display/pointSizePx", state_.pointSizePx).toLongLong());
    state_.edlEnabled = settings.value("display/edlEnabled", state_.edlEnabled).toBool();
    edl_strength_ = clamp_edl_strength(settings.value("display/edlStrength", edl_strength_).toDouble());
    state_.edlStrength = static_cast<float>(edl_strength_);
    // Tested by presence, not by value: a stored budget counts as chosen even when it equals the
    // default, and the budget derived from video memory then leaves it alone.
    if (settings.contains("display/pointBudget")) {
        point_budget_ = clamp_point_budget(settings.value("display/pointBudget").toLongLong());
        state_.pointBudget = static_cast<std::uint64_t>(point_budget_);
        budget_chosen_ = true;
    }
}

// The prefix has to match the keys in readSettings(), or a stored value would not be found at the
// next start.
void PointCloudGpuView::persist(const char* key, const QVariant& value) {
    QSettings().setValue(QLatin1String("display/") + QLatin1String(key), value);
}

void PointCloudGpuView::displayWasChanged() {
    emit displayChanged();
    scheduleFrame();
}

// ---- Provider ----

SceneProvider* PointCloudGpuView::provider() const {
    // Looked up at each call and not kept. The result is null when no bridge is set, when the
    // bridge has been destroyed, or when it does not implement SceneProvider, so callers test it.
    return dynamic_cast<SceneProvider*>(session_bridge_.data());
}

void PointCloudGpuView::setSessionBridge(QObject* bridge) {
    if (bridge == session_bridge_.data()) return;
    session_bridge_ = bridge;
    if (!measurement_.empty()) {
        measurement_.clear();
        emit measurementChanged();
    }
    emit captureSessionChanged();
    // The camera has not moved, so no cameraChanged will come; without this call the new provider
    // would not know what is in view.
    pushCamera();
    scheduleFrame();
}

// ---- Display options ----

void PointCloudGpuView::setColorMode(int mode) {
    // An unchanged value returns before the signal, so a QML binding that writes back what it read
    // neither loops nor causes a frame.
    if (mode == state_.colorMode) return;
    state_.colorMode = mode;
    displayWasChanged();
}

void PointCloudGpuView::setPointSize(double size) {
    // Clamped before the comparison, so repeating an out-of-range request changes nothing the
    // second time. The double is kept beside the float in the state so that comparing and reading
    // back do not suffer from float rounding.
    size = clamp_point_size(size);
    if (fuzzy_equal(size, point_size_)) return;
    point_size_ = size;
    state_.pointSize = static_cast<float>(size);
    displayWasChanged();
}

// These options last only as long as the item; the second macro below also writes the value to the
// settings.
#define ZAVRIN_BOOL_SETTER(setter, field)     \
    void PointCloudGpuView::setter(bool on) { \
        if (on == state_.field) return;       \
        state_.field = on;                    \
        displayWasChanged();                  \
    }
ZAVRIN_BOOL_SETTER(setShowGrid, showGrid)
ZAVRIN_BOOL_SETTER(setShowAxes, showAxes)
ZAVRIN_BOOL_SETTER(setShowTrajectory, showTrajectory)
ZAVRIN_BOOL_SETTER(setHighlightLiveScan, highlightLiveScan)
ZAVRIN_BOOL_SETTER(setHighlightIsSelection, highlightIsSelection)
#undef ZAVRIN_BOOL_SETTER

#define ZAVRIN_PERSISTED_BOOL_SETTER(setter, field, key) \
    void PointCloudGpuView::setter(bool on) {            \
        if (on == state_.field) return;                  \
        state_.field = on;                               \
        persist(key, on);                                \
        displayWasChanged();                             \
    }
ZAVRIN_PERSISTED_BOOL_SETTER(setLodEnabled, lodEnabled, "lodEnabled")
ZAVRIN_PERSISTED_BOOL_SETTER(setFixedPixelMode, fixedPixelMode, "fixedPixelMode")
ZAVRIN_PERSISTED_BOOL_SETTER(setEdlEnabled, edlEnabled, "edlEnabled")
#undef ZAVRIN_PERSISTED_BOOL_SETTER

void PointCloudGpuView::setFollowSensor(bool on) {
    // Kept outside the render state because it steers the camera: pan(), offerSceneBounds() and
    // setFollowTarget() pass it on.
    if (on == follow_sensor_) return;
    follow_sensor_ = on;
    displayWasChanged();
}

void PointCloudGpuView::setDecaySeconds(double seconds) {
    seconds = clamp_decay_seconds(seconds);
    // Adding 1.0 keeps zero, the default, out of the comparison, since a relative tolerance around
    // zero shrinks to nothing. A step from 0.0 to 0.5 is compared as 1.0 against 1.5.
    if (fuzzy_equal(1.0 + seconds, 1.0 + decay_seconds_)) return;
    decay_seconds_ = seconds;
    state_.decaySeconds = static_cast<float>(seconds);
    displayWasChanged();
}

void PointCloudGpuView::setOrthographic(bool on) {
    if (on == state_.orthographic) return;
    state_.orthographic = on;
    displayWasChanged();
    // The projection changes although the camera does not, and displayChanged is not connected to
    // pushCamera(), so the provider is told here.
    pushCamera();
}

void PointCloudGpuView::setPointBudget(qlonglong budget) {
    // Set before the equality test: asking for the budget already in force is a choice too, and
    // stops a later default from replacing it.
    budget_chosen_ = true;
    budget = clamp_point_budget(budget);
    if (budget == point_budget_) return;
    point_budget_ = budget;
    state_.pointBudget = static_cast<std::uint64_t>(budget);
    persist("pointBudget", budget);
    displayWasChanged();
}

void PointCloudGpuView::setPointSizePx(int pixels) {
    pixels = clamp_point_size_px(pixels);
    if (pixels == state_.pointSizePx) return;
    state_.pointSizePx = pixels;
    persist("pointSizePx", pixels);
    displayWasChanged();
}

void PointCloudGpuView::setEdlStrength(double strength) {
    strength = clamp_edl_strength(strength);
    if (fuzzy_equal(1.0 + strength, 1.0 + edl_strength_)) return;
    edl_strength_ = strength;
    state_.edlStrength = static_cast<float>(strength);
    persist("edlStrength", strength);
    displayWasChanged();
}

// Only posts the work, so the renderer can call it from its own thread while the settings and
// signals stay on the GUI thread.
void PointCloudGpuView::adoptDefaultPointBudget(int video_memory_mib) {
    QMetaObject::invokeMethod(
        this, [this, video_memory_mib] { applyDefaultPointBudget(video_memory_mib); }, Qt::QueuedConnection);
}

void PointCloudGpuView::updateIfSceneChanged() {
    // Producers fill the store from their own threads without telling the view; a frame is
    // drawn only when the store has changed, so a view of still data draws nothing.
    SceneProvider* scene = provider();
    // Without a provider the version is a default one, so losing the provider shows up as a change
    // and the view is drawn once more.
    const SceneVersion version = scene != nullptr ? scene->scene_version() : SceneVersion{};
    if (version == seen_version_) return;
    // The render pass is taking points by itself and sees these too; the change is looked at
    // again once it stops.
    if (version.store == seen_version_.store && readout_->renderPassPulling()) return;
    // Recorded only when a frame is asked for. The early return above keeps the old version, so
    // the next poll compares against it again.
    seen_version_ = version;
    scheduleFrame();
}

void PointCloudGpuView::requestSynchronisation() {
    // Only an item marked dirty on the GUI thread synchronises again; a renderer-side update
    // would only redraw what it already holds.
    QMetaObject::invokeMethod(
        this, [this] { scheduleFrame(); }, Qt::QueuedConnection);
}

void PointCloudGpuView::applyDefaultPointBudget(int video_memory_mib) {
    // An unknown memory size returns without marking the budget as chosen, so a later call with a
    // real figure still takes effect.
    if (budget_chosen_ || video_memory_mib <= 0) return;
    budget_chosen_ = true;
    const auto budget =
        static_cast<qlonglong>(gpu_point_budget(static_cast<std::uint64_t>(video_memory_mib)));
    if (budget == point_budget_) return;
    point_budget_ = budget;
    state_.pointBudget = static_cast<std::uint64_t>(budget);
    // Once written, the derived budget is read back at the next start as a chosen one and is not
    // derived again.
    persist("pointBudget", budget);
    emit displayChanged();
}

// ---- Colour range ----

double PointCloudGpuView::colorRangeLow() const {
    std::lock_guard lock(colour_range_mutex_);
    return colour_range_low_;
}

double PointCloudGpuView::colorRangeHigh() const {
    std::lock_guard lock(colour_range_mutex_);
    return colour_range_high_;
}

bool PointCloudGpuView::colorRangeFixed() const {
    std::lock_guard lock(colour_range_mutex_);
    return colour_range_fixed_;
}

QString PointCloudGpuView::colorRangeUnit() const {
    const std::string_view unit = colour_range_unit(state_.colorMode);
    // Built from pointer and length, since a string view need not end in a null character.
    return QString::fromLatin1(unit.data(), static_cast<qsizetype>(unit.size()));
}

bool PointCloudGpuView::colorRangeApplies() const {
    return colour_range_applies(state_.colorMode);
}

bool PointCloudGpuView::fixColorRange(double low, double high) {
    if (!valid_colour_range(low, high)) return false;
    {
        // The lock ends before the signals are emitted. Slots on this thread run inside emit and
        // may read colorRangeLow(), which takes the same non-recursive mutex and would deadlock.
        std::lock_guard lock(colour_range_mutex_);
        colour_range_fixed_ = true;
        colour_range_low_ = low;
        colour_range_high_ = high;
    }
    emit displayChanged();
    // The low and high properties notify through pointCountChanged and the fixed flag through
    // displayChanged, so both signals are needed.
    emit pointCountChanged();
    scheduleFrame();
    return true;
}

void PointCloudGpuView::useAutomaticColorRange() {
    {
        std::lock_guard lock(colour_range_mutex_);
        if (!colour_range_fixed_) return;
        // The bounds stay as they were until the render pass supplies new ones through
        // setAutomaticColorRange().
        colour_range_fixed_ = false;
    }
    emit displayChanged();
    scheduleFrame();
}

void PointCloudGpuView::setAutomaticColorRange(double low, double high) {
    {
        std::lock_guard lock(colour_range_mutex_);
        // Test and write share one lock, so a range the operator fixes in the meantime is not
        // overwritten. An unchanged range returns here, which spares the GUI a signal for every
        // frame.
        if (colour_range_fixed_ || (low == colour_range_low_ && high == colour_range_high_)) return;
        colour_range_low_ = low;
        colour_range_high_ = high;
    }
    QMetaObject::invokeMethod(this, &PointCloudGpuView::pointCountChanged, Qt::QueuedConnection);
}

void PointCloudGpuView::setRenderStats(qlonglong points, double resolution) {
    const bool changed =
        rendered_points_.exchange(points) != points || display_resolution_.exchange(resolution) != resolution;
    if (changed) QMetaObject::invokeMethod(this, &PointCloudGpuView::pointCountChanged, Qt::QueuedConnection);
}

void PointCloudGpuView::takeFrameCounts(std::uint64_t map_points, std::uint64_t live_points,
                                        double resolution) {
    SceneProvider* scene = provider();
    // When the live scan is already part of the store, adding it would count its points twice.
    // With 1,000,000 map and 30,000 live points the view reports 1,030,000, or 1,000,000 if the
    // scan repeats the store.
    const bool repeats = scene != nullptr && scene->live_scan_repeats_store();
    setRenderStats(static_cast<qlonglong>(map_points + (repeats ? 0 : live_points)), resolution);
    if (scene != nullptr) scene->frame_drawn(map_points);
}

// ---- Clip box ----

void PointCloudGpuView::setClipBox(QVector3D minimum, QVector3D maximum, bool enabled) {
    const Eigen::Vector3f low = to_eigen(minimum), high = to_eigen(maximum);
    if (low == state_.clipMin && high == state_.clipMax && enabled == state_.clipEnabled) return;
    state_.clipMin = low;
    state_.clipMax = high;
    state_.clipEnabled = enabled;
    displayWasChanged();
}

// ---- Camera ----

double PointCloudGpuView::metresPerPixel() const {
    return metres_per_pixel(camera_.pose().distance, height());
}

void PointCloudGpuView::orbit(double dxPixels, double dyPixels) {
    camera_.orbit(dxPixels, dyPixels);
    emit cameraChanged();
    scheduleFrame();
}

void PointCloudGpuView::pan(double dxPixels, double dyPixels) {
    // The camera may refuse to pan, and is told whether it follows the sensor; a refused pan
    // brings neither signal nor frame.
    if (!camera_.pan(dxPixels, dyPixels, follow_sensor_)) return;
    emit cameraChanged();
    scheduleFrame();
}

void PointCloudGpuView::zoom(double wheelDelta) {
    // No cameraChanged here: the requested frame brings a frameTick(), which moves the camera on
    // and announces the change.
    camera_.zoom(wheelDelta);
    scheduleFrame();
}

void PointCloudGpuView::resetView() {
    camera_.resetView();
    scheduleFrame();
}

void PointCloudGpuView::viewTop() {
    camera_.viewTop();
    setOrthographic(true);
    // setOrthographic() returns early when the view is already orthographic, so the frame is asked
    // for separately.
    scheduleFrame();
}

void PointCloudGpuView::frameBounds(QVector3D minimum, QVector3D maximum) {
    camera_.frameBounds({to_eigen(minimum), to_eigen(maximum)});
    scheduleFrame();
}

void PointCloudGpuView::offerSceneBounds(const Eigen::Vector3f& low, const Eigen::Vector3f& high) {
    // Runs during synchronisation, so no signal is emitted from here; frameTick() later asks the
    // camera whether it has a change to announce.
    camera_.offerSceneBounds({low, high}, follow_sensor_, state_.clipEnabled);
}

void PointCloudGpuView::setFollowTarget(const Eigen::Vector3f& position) {
    camera_.setFollowTarget(position, follow_sensor_);
}

void PointCloudGpuView::emitCameraIfChanged() {
    if (camera_.takeChange()) emit cameraChanged();
}

void PointCloudGpuView::frameTick() {
    QElapsedTimer spent;
    spent.start();
    // The first tick has no predecessor and moves nothing. Later ones measure from the previous
    // tick, so after a still period the step spans the whole pause.
    const double dt =
        animation_clock_.isValid() ? static_cast<double>(animation_clock_.nsecsElapsed()) / 1e9 : 0.0;
    animation_clock_.start();
    // While the glide reports motion left, each tick asks for the next frame, which brings the
    // next tick. Once it reports none, the chain ends and a still view costs no frames.
    if (camera_.glide(dt)) {
        emitCameraIfChanged();
        scheduleFrame();
    } else {
        emitCameraIfChanged();
    }
    platform::record_perf_sample(platform::kPerfFrameTickMs, static_cast<double>(spent.nsecsElapsed()) / 1e6);
}

void PointCloudGpuView::pushCamera() {
    QElapsedTimer spent;
    spent.start();
    SceneProvider* scene = provider();
    // An item not yet laid out has no size, and the aspect ratio would divide by zero.
    // geometryChange() calls again once there is one.
    if (scene != nullptr && width() > 0 && height() > 0) {
        const CameraPose& pose = camera_.pose();
        const auto aspect = static_cast<float>(width() / height());
        const Eigen::Matrix4f view_projection = camera_view_projection(pose, aspect, state_.orthographic);
        // The last argument is the visible height in orthographic view and 0.0 in perspective.
        scene->view_changed(camera_eye(pose).cast<double>(), view_projection.cast<double>(), height(),
                            kVerticalFovRad, state_.orthographic ? visible_height(pose.distance) : 0.0);
    }
    platform::record_perf_sample(platform::kPerfPushCameraMs,
                                 static_cast<double>(spent.nsecsElapsed()) / 1e6);
}

void PointCloudGpuView::watchWindow(QQuickWindow* window) {
    // Both old connections go first, so an item moved between windows is not ticked by two. With a
    // null window it stays unconnected.
    disconnect(window_tick_);
    disconnect(window_shown_);
    if (window != nullptr) {
        window_tick_ = connect(window, &QQuickWindow::afterAnimating, this, &PointCloudGpuView::frameTick);
        // On the render thread, right after the swap.
        RenderReadout* readout = readout_.get();
        // The call reaches the readout and not the item, which the GUI thread may destroy while
        // the render thread swaps. As the context object, the readout ends the connection when it
        // is destroyed; capturing the shared pointer instead would keep it alive through the
        // connection.
        window_shown_ = connect(
            window, &QQuickWindow::frameSwapped, readout, [readout] { readout->frameShown(); },
            Qt::DirectConnection);
    }
}

void PointCloudGpuView::scheduleFrame() {
    if (readout_->deferWhileDrawing()) {
        // A running timer is not restarted, or steady requests would push it back without end. It
        // waits 50 ms past the limit, by which time deferWhileDrawing() has given up on the frame
        // that caused the deferral.
        if (!deferred_frame_timer_.isActive()) deferred_frame_timer_.start(frame_shown_within_ms + 50);
        return;
    }
    deferred_frame_timer_.stop();
    update();
}

void PointCloudGpuView::geometryChange(const QRectF& new_geometry, const QRectF& old_geometry) {
    QQuickFramebufferObject::geometryChange(new_geometry, old_geometry);
    if (!qFuzzyCompare(new_geometry.width(), old_geometry.width()) ||
        !qFuzzyCompare(new_geometry.height(), old_geometry.height())) {
        // A change of width alone alters the aspect ratio but emits no cameraChanged, so the
        // provider is told directly.
        pushCamera();
    }
    // Metres per pixel follow the height: whatever shows a length on screen must hear of it.
    if (!qFuzzyCompare(new_geometry.height(), old_geometry.height())) emit cameraChanged();
}

// ---- Measuring and inspecting ----

std::string PointCloudGpuView::unitLabel() const {
    const SceneProvider* scene = provider();
    if (scene == nullptr) return "m";
    const std::string_view label = scene->units_label();
    // Latin-1 in, UTF-8 out.
    return QString::fromLatin1(label.data(), static_cast<qsizetype>(label.size())).toStdString();
}

bool PointCloudGpuView::measureAt(double x, double y) {
    SceneProvider* scene = provider();
    if (scene == nullptr) return false;
    const auto ray = screen_ray(camera_.pose(), x, y, width(), height(), state_.orthographic);
    if (!ray) return false;
    const auto hit = scene->pick_point(ray->origin, ray->direction);
    if (!hit) return false;
    // A third point starts a new measurement: with A and B held, picking C leaves only C. A pick
    // that misses has returned by now and leaves the old points in place.
    if (measurement_.size() >= 2) measurement_.clear();
    measurement_.push_back(*hit);
    emit measurementChanged();
    scheduleFrame();
    return true;
}

void PointCloudGpuView::clearMeasurement() {
    if (measurement_.empty()) return;
    measurement_.clear();
    emit measurementChanged();
    scheduleFrame();
}

bool PointCloudGpuView::inspectAt(double x, double y) {
    SceneProvider* scene = provider();
    if (scene == nullptr) return false;
    const auto ray = screen_ray(camera_.pose(), x, y, width(), height(), state_.orthographic);
    if (!ray) return false;
    const auto detail = scene->pick_point_detail(ray->origin, ray->direction);
    // Unlike measureAt(), a pick that misses takes away the present inspection, so the signal and
    // the frame follow in both cases. The old detail stays in inspection_, and the flag tells
    // readers not to use it.
    has_inspection_ = detail.has_value();
    if (detail) inspection_ = *detail;
    emit measurementChanged();
    scheduleFrame();
    return has_inspection_;
}

void PointCloudGpuView::clearInspection() {
    if (!has_inspection_) return;
    has_inspection_ = false;
    emit measurementChanged();
    scheduleFrame();
}

QString PointCloudGpuView::measurementText() const {
    const SceneProvider* scene = provider();
    // Points are kept in render coordinates and converted only when the text is made. Without a
    // provider they are shown as they are.
    const ToSourceSpace to_source = [scene](const Eigen::Vector3d& p) -> Eigen::Vector3d {
        return scene != nullptr ? scene->render_to_source(p) : p;
    };
    return QString::fromStdString(measurement_text(measurement_, unitLabel(), to_source));
}

QString PointCloudGpuView::inspectionText() const {
    if (!has_inspection_) return {};
    const SceneProvider* scene = provider();
    const Eigen::Vector3d source =
        scene != nullptr ? scene->render_to_source(inspection_.position) : inspection_.position;
    const std::string location = scene != nullptr ? scene->location_text(source) : std::string();
    return QString::fromStdString(inspection_text(inspection_, unitLabel(), source, location));
}

// Stays in render coordinates, unlike the text. With no inspection it returns the origin, which is
// also a possible position, so hasInspection has to be read with it.
QVector3D PointCloudGpuView::inspectionPoint() const {
    if (!has_inspection_) return {};
    const Eigen::Vector3f p = inspection_.position.cast<float>();
    return {p.x(), p.y(), p.z()};
}

// ---- Renderer hand-over ----

ViewRenderState PointCloudGpuView::renderState() const {
    // The camera and range fields inside state_ are not kept current; they are filled in on the
    // copy. One lock covers all three range values, so low and high belong to the same range.
    ViewRenderState copy = state_;
    copy.camera = camera_.pose();
    std::lock_guard lock(colour_range_mutex_);
    copy.colorRangeFixed = colour_range_fixed_;
    copy.colorRangeLow = colour_range_low_;
    copy.colorRangeHigh = colour_range_high_;
    return copy;
}

std::vector<Eigen::Vector3f> PointCloudGpuView::measurementPoints() const {
    std::vector<Eigen::Vector3f> points;
    // Doubles are kept for the measured lengths; the renderer gets floats.
    for (const Eigen::Vector3d& p : measurement_) points.push_back(p.cast<float>());
    return points;
}

QQuickFramebufferObject::Renderer* PointCloudGpuView::createRenderer() const {
    // Qt calls this on the render thread and owns the result. The renderer is given no pointer to
    // the item here and gets its state at synchronisation.
    return new PointCloudFboRenderer();
}

}  // namespace zavrin::desktop
