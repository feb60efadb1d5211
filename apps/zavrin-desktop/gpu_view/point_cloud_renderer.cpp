#include "gpu_view/point_cloud_renderer.hpp"

#include "gpu_view/point_cloud_shaders.hpp"

#include "platform/perf_trace.hpp"

#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>
#include <QQuickWindow>
#include <QScreen>
#include <QThread>
#include <QtDebug>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace zavrin::desktop {

namespace {

// Enumerants of desktop GL that the ES-based function table does not name.
constexpr GLenum kProgramPointSize = 0x8642;
constexpr GLenum kPointSprite = 0x8861;
constexpr GLenum kTimeElapsed = 0x88BF;
constexpr GLenum kDedicatedVideoMemoryNvx = 0x9047;

constexpr std::size_t kLiveBufferBytes = 7'200'000;
constexpr std::uint64_t kBulkArrivalPoints = 500'000;
constexpr float kBackground[3] = {0.0627f, 0.0706f, 0.0863f};

constexpr GLsizei kVertexBytes = static_cast<GLsizei>(sizeof(ScenePoint));
static_assert(sizeof(LineVertex) == 24);

const void* byte_offset(std::size_t bytes) {
    return reinterpret_cast<const void*>(bytes);
}

}  // namespace

bool gpu_trace_enabled() {
    static const bool enabled = std::getenv("ZAVRIN_GPU_TRACE") != nullptr;
    return enabled;
}

PointCloudFboRenderer::PointCloudFboRenderer() {
    initializeOpenGLFunctions();
    clock_.start();
    if (const QOpenGLContext* context = QOpenGLContext::currentContext()) {
        core_profile_ = context->format().profile() == QSurfaceFormat::CoreProfile;
    }
}

PointCloudFboRenderer::~PointCloudFboRenderer() {
    if (!gl_ready_) return;
    deleteChunkBuffers();
    glDeleteBuffers(1, &live_buffer_);
    glDeleteVertexArrays(1, &live_array_);
    if (queries_usable_) glDeleteQueries(4, queries_.data());
    for (LineArray* array : {&trajectory_, &measurement_, &grid_}) {
        glDeleteBuffers(1, &array->buffer);
        glDeleteVertexArrays(1, &array->vertex_array);
    }
    glDeleteVertexArrays(1, &fullscreen_array_);
    if (edl_framebuffer_ != 0) {
        glDeleteFramebuffers(1, &edl_framebuffer_);
        glDeleteTextures(1, &edl_colour_);
        glDeleteTextures(1, &edl_depth_);
    }
    glDeleteProgram(point_program_);
    glDeleteProgram(line_program_);
    glDeleteProgram(edl_program_);
}

QOpenGLFramebufferObject* PointCloudFboRenderer::createFramebufferObject(const QSize& size) {
    QOpenGLFramebufferObjectFormat format;
    format.setAttachment(QOpenGLFramebufferObject::CombinedDepthStencil);
    // A lean frame's points, drawn straight into the target, cost a software rasteriser four
    // times over when the target is multisampled.
    format.setSamples(lean_target_wanted_ ? 0 : 4);
    lean_target_ = lean_target_wanted_;
    return new QOpenGLFramebufferObject(size, format);
}

// ---------------------------------------------------------------------------------------------
// Synchronisation (render thread, GUI thread blocked)

void PointCloudFboRenderer::synchronize(QQuickFramebufferObject* item) {
    QElapsedTimer spent;
    spent.start();
    if (auto* view = qobject_cast<PointCloudGpuView*>(item)) synchronizeScene(*view);
    if (lean_target_wanted_ != lean_target_) invalidateFramebufferObject();
    // Only a render thread of its own makes the GUI thread wait for the frame's end.
    on_render_thread_ = QThread::currentThread() != item->thread();
    if (readout_ && on_render_thread_) readout_->frameStarted();
    platform::record_perf_sample(platform::kPerfSynchronizeMs,
                                 static_cast<double>(spent.nsecsElapsed()) / 1e6);
}

void PointCloudFboRenderer::resetScene() {
    sync_ = SceneSyncState{};
    chunks_reset_ = true;
    line_count_ = 0;
    trajectory_count_ = 0;
    live_count_ = 0;
}

void PointCloudFboRenderer::synchronizeScene(PointCloudGpuView& view) {
    view_ = view.renderState();
    if (video_memory_mib_ > 0 && !video_memory_offered_) {
        view.adoptDefaultPointBudget(video_memory_mib_);
        video_memory_offered_ = true;
    }
    if (const QQuickWindow* window = view.window(); window != nullptr && window->screen() != nullptr) {
        refresh_hz_ = clamp_refresh_rate(window->screen()->refreshRate());
    }

    // Measurement markers: rebuilt when the points change or the distance moves by 5 % or more.
    measurement_points_ = view.measurementPoints();
    const double half_size = measurement_marker_half_size(view_.camera.distance);
    if (gl_ready_ && (measurement_points_ != measurement_built_ ||
                      !(std::abs(half_size - measurement_half_size_) < 0.05 * half_size))) {
        measurement_built_ = measurement_points_;
        measurement_half_size_ = half_size;
        measurement_vertices_ = build_measurement_vertices(measurement_points_, half_size);
        measurement_dirty_ = true;
    }

    SceneProvider* provider = view.provider();
    ScenePointStore* store = provider != nullptr ? &provider->scene_points() : nullptr;
    if (store != store_) {
        store_ = store;
        store_link_ = store != nullptr ? store->link() : nullptr;
        resetScene();
    }
    readout_ = view.readout();

    // What the last hand-over brought, for the item's framing and following.
    if (const auto box = statistics_bounds(statistics_)) {
        view.offerSceneBounds(box->first, box->second);
    } else if (live_bounds_) {
        view.offerSceneBounds(live_bounds_->first, live_bounds_->second);
    }
    if (sync_.has_pose) {
        view.setFollowTarget({static_cast<float>(sync_.pose[12]), static_cast<float>(sync_.pose[13]),
                              static_cast<float>(sync_.pose[14])});
    }
    // Points come in during the render pass (pullFromStore), which draws again by itself while
    // the store has more; fading points need a frame after every frame.
    if (view_.decaySeconds > 0.0f) view.requestSynchronisation();

    // The item is only reached here, while the GUI thread waits: between two synchronisations it
    // may be deleted, so the range of the last render pass is handed over now.
    if (unpublished_colour_range_) {
        view.setAutomaticColorRange(unpublished_colour_range_->x(), unpublished_colour_range_->y());
        unpublished_colour_range_.reset();
    }
}

// ---------------------------------------------------------------------------------------------
// GL resources and uploads

GLuint PointCloudFboRenderer::buildProgram(const char* vertex, const char* fragment, const char* name) {
    auto compile = [this, name](GLenum type, const char* source) {
        const GLuint shader = glCreateShader(type);
        glShaderSource(shader, 1, &source, nullptr);
        glCompileShader(shader);
        GLint ok = GL_FALSE;
        glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
        if (ok != GL_TRUE) {
            char log[2048] = {};
            glGetShaderInfoLog(shader, sizeof log, nullptr, log);
            qWarning().noquote() << "point-cloud view:" << name << "shader does not compile:" << log;
        }
        return shader;
    };
    const GLuint vs = compile(GL_VERTEX_SHADER, vertex);
    const GLuint fs = compile(GL_FRAGMENT_SHADER, fragment);
    const GLuint program = glCreateProgram();
    glAttachShader(program, vs);
    glAttachShader(program, fs);
    glLinkProgram(program);
    GLint ok = GL_FALSE;
    glGetProgramiv(program, GL_LINK_STATUS, &ok);
    if (ok != GL_TRUE) {
        char log[2048] = {};
        glGetProgramInfoLog(program, sizeof log, nullptr, log);
        qWarning().noquote() << "point-cloud view:" << name << "program does not link:" << log;
    }
    glDeleteShader(vs);
    glDeleteShader(fs);
    return program;
}

void PointCloudFboRenderer::setPointAttributes(GLsizei stride) {
    for (GLuint location = 0; location < 5; ++location) glEnableVertexAttribArray(location);
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, stride, byte_offset(0));
    glVertexAttribPointer(1, 4, GL_UNSIGNED_BYTE, GL_TRUE, stride, byte_offset(12));
    glVertexAttribPointer(2, 1, GL_FLOAT, GL_FALSE, stride, byte_offset(16));
    glVertexAttribPointer(3, 1, GL_UNSIGNED_SHORT, GL_FALSE, stride, byte_offset(20));
    glVertexAttribPointer(4, 2, GL_UNSIGNED_BYTE, GL_FALSE, stride, byte_offset(22));
}

void PointCloudFboRenderer::createLineBuffer(LineArray& array, std::size_t vertices) {
    glGenVertexArrays(1, &array.vertex_array);
    glGenBuffers(1, &array.buffer);
    glBindVertexArray(array.vertex_array);
    glBindBuffer(GL_ARRAY_BUFFER, array.buffer);
    glBufferData(GL_ARRAY_BUFFER, static_cast<GLsizeiptr>(vertices * sizeof(LineVertex)), nullptr,
                 GL_DYNAMIC_DRAW);
    glEnableVertexAttribArray(0);
    glEnableVertexAttribArray(1);
    glVertexAttribPointer(0, 3, GL_FLOAT, GL_FALSE, sizeof(LineVertex), byte_offset(0));
    glVertexAttribPointer(1, 3, GL_FLOAT, GL_FALSE, sizeof(LineVertex), byte_offset(12));
    glBindVertexArray(0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);
}

void PointCloudFboRenderer::writeLines(const LineArray& array, const std::vector<LineVertex>& vertices,
                                       std::size_t count) {
    if (count == 0) return;
    glBindBuffer(GL_ARRAY_BUFFER, array.buffer);
    glBufferSubData(GL_ARRAY_BUFFER, 0, static_cast<GLsizeiptr>(count * sizeof(LineVertex)), vertices.data());
    glBindBuffer(GL_ARRAY_BUFFER, 0);
}

void PointCloudFboRenderer::ensureGlResources() {
    if (gl_ready_) return;
    if (gpu_trace_enabled()) {
        std::fprintf(stderr, "[gpu_trace] GL_RENDERER=%s GL_VERSION=%s GL_VENDOR=%s\n",
                     reinterpret_cast<const char*>(glGetString(GL_RENDERER)),
                     reinterpret_cast<const char*>(glGetString(GL_VERSION)),
                     reinterpret_cast<const char*>(glGetString(GL_VENDOR)));
        std::fflush(stderr);
    }
    point_program_ = buildProgram(shaders::kPointVertex, shaders::kPointFragment, "point");
    line_program_ = buildProgram(shaders::kLineVertex, shaders::kLineFragment, "line");
    edl_program_ = buildProgram(shaders::kFullScreenVertex, shaders::kEyeDomeFragment, "eye-dome");
    glGenVertexArrays(1, &fullscreen_array_);

    // Only some drivers answer the dedicated-memory query; any error means unknown.
    while (glGetError() != GL_NO_ERROR) {
    }
    GLint kilobytes = 0;
    glGetIntegerv(kDedicatedVideoMemoryNvx, &kilobytes);
    if (glGetError() == GL_NO_ERROR && kilobytes > 0) video_memory_mib_ = kilobytes / 1024;

    glGenVertexArrays(1, &live_array_);
    glGenBuffers(1, &live_buffer_);
    glBindVertexArray(live_array_);
    glBindBuffer(GL_ARRAY_BUFFER, live_buffer_);
    glBufferData(GL_ARRAY_BUFFER, kLiveBufferBytes, nullptr, GL_DYNAMIC_DRAW);
    setPointAttributes(kVertexBytes);
    glBindVertexArray(0);
    glBindBuffer(GL_ARRAY_BUFFER, 0);

    createLineBuffer(trajectory_, kTrajectoryVertexCapacity);
    createLineBuffer(measurement_, kMeasurementVertexCapacity);
    createLineBuffer(grid_, kGridVertexCapacity);

    glGenQueries(4, queries_.data());
    queries_usable_ = glGetError() == GL_NO_ERROR && queries_[0] != 0;
    gl_ready_ = true;
}

void PointCloudFboRenderer::deleteChunkBuffers() {
    for (auto& levels : chunk_buffers_) {
        for (LevelBuffers& level : levels) {
            if (level.buffer != 0) glDeleteBuffers(1, &level.buffer);
            if (level.vertex_array != 0) glDeleteVertexArrays(1, &level.vertex_array);
        }
    }
    chunk_buffers_.clear();
    chunks_.clear();
}

void PointCloudFboRenderer::uploadChunks() {
    if (chunks_reset_) {
        deleteChunkBuffers();
        clip_counts_.clear();
        chunks_reset_ = false;
    }
    for (const ChunkHeaderUpdate& header : sync_.headers) chunks_.applyPose(header);
    sync_.headers.clear();
    for (const ChunkUpload& upload : sync_.uploads) {
        if (upload.level >= 4 || (upload.points.empty() && !upload.replace)) continue;
        const LevelUploadPlan plan = chunks_.planUpload(upload.chunk, upload.level, upload.first,
                                                        upload.points.size(), upload.replace);
        if (upload.points.empty()) {
            chunks_.commit(upload.chunk, upload.level, plan);
            continue;
        }
        if (chunk_buffers_.size() < chunks_.size()) chunk_buffers_.resize(chunks_.size());
        LevelBuffers& gl = chunk_buffers_[upload.chunk][upload.level];
        if (plan.reallocate) {
            GLuint grown = 0;
            glGenBuffers(1, &grown);
            glBindBuffer(GL_COPY_WRITE_BUFFER, grown);
            glBufferData(GL_COPY_WRITE_BUFFER, static_cast<GLsizeiptr>(plan.new_capacity * kVertexBytes),
                         nullptr, GL_DYNAMIC_DRAW);
            if (gl.buffer != 0 && plan.copy_points > 0) {
                glBindBuffer(GL_COPY_READ_BUFFER, gl.buffer);
                glCopyBufferSubData(GL_COPY_READ_BUFFER, GL_COPY_WRITE_BUFFER, 0, 0,
                                    static_cast<GLsizeiptr>(plan.copy_points * kVertexBytes));
                glBindBuffer(GL_COPY_READ_BUFFER, 0);
            }
            glBindBuffer(GL_COPY_WRITE_BUFFER, 0);
            if (gl.buffer != 0) glDeleteBuffers(1, &gl.buffer);
            gl.buffer = grown;
            if (gl.vertex_array == 0) glGenVertexArrays(1, &gl.vertex_array);
            glBindVertexArray(gl.vertex_array);
            glBindBuffer(GL_ARRAY_BUFFER, gl.buffer);
            setPointAttributes(kVertexBytes);
            glBindVertexArray(0);
        }
        glBindBuffer(GL_ARRAY_BUFFER, gl.buffer);
        glBufferSubData(GL_ARRAY_BUFFER, static_cast<GLintptr>(plan.first * kVertexBytes),
                        static_cast<GLsizeiptr>(upload.points.size() * kVertexBytes), upload.points.data());
        glBindBuffer(GL_ARRAY_BUFFER, 0);
        chunks_.commit(upload.chunk, upload.level, plan);
    }
    sync_.uploads.clear();
    if (chunk_buffers_.size() < chunks_.size()) chunk_buffers_.resize(chunks_.size());

    if (sync_.live_changed) {
        live_count_ = std::min(sync_.live_scan.size(), kLiveScanCapacity);
        if (live_count_ > 0) {
            glBindBuffer(GL_ARRAY_BUFFER, live_buffer_);
            glBufferSubData(GL_ARRAY_BUFFER, 0, static_cast<GLsizeiptr>(live_count_ * kVertexBytes),
                            sync_.live_scan.data());
            glBindBuffer(GL_ARRAY_BUFFER, 0);
        }
        sync_.live_changed = false;
    }
    if (sync_.lines_changed) {
        line_count_ = std::min(sync_.lines.size(), kTrajectoryVertexCapacity);
        trajectory_count_ = std::min<std::size_t>(line_count_, sync_.line_vertex_count);
        writeLines(trajectory_, sync_.lines, line_count_);
        sync_.lines_changed = false;
    }
    if (measurement_dirty_) {
        measurement_count_ = std::min(measurement_vertices_.size(), kMeasurementVertexCapacity);
        writeLines(measurement_, measurement_vertices_, measurement_count_);
        measurement_dirty_ = false;
    }
}

// ---------------------------------------------------------------------------------------------
// The frame (render thread)

void PointCloudFboRenderer::updateGrid() {
    const double step = grid_step(view_.camera.distance);
    const std::array<float, 2> centre = grid_centre(step, view_.camera.target);
    if (grid_count_ > 0 && step == grid_step_ && centre == grid_centre_) return;
    grid_step_ = step;
    grid_centre_ = centre;
    const std::vector<LineVertex> vertices = build_grid_vertices(step, centre[0], centre[1]);
    grid_count_ = std::min(vertices.size(), kGridVertexCapacity);
    writeLines(grid_, vertices, grid_count_);
}

void PointCloudFboRenderer::adaptBudget() {
    if (!queries_usable_ || !query_pending_[query_index_]) return;
    const GLuint query = queries_[query_index_];
    GLuint available = 0;
    glGetQueryObjectuiv(query, GL_QUERY_RESULT_AVAILABLE, &available);
    if (available == 0) return;
    GLuint nanoseconds = 0;
    glGetQueryObjectuiv(query, GL_QUERY_RESULT, &nanoseconds);
    query_pending_[query_index_] = false;
    last_gpu_ms_ = static_cast<double>(nanoseconds) / 1e6;
    // The budget of whole frames follows whole frames only: a lean frame's time says nothing of
    // what the picture at rest costs.
    if (!query_whole_[query_index_]) return;
    const std::uint64_t before = budget_.value();
    budget_.onGpuTime(last_gpu_ms_, refresh_hz_, budget_limited_, view_.pointBudget);
    // A budget that moved is drawn with at once, frame after frame until it settles; the view
    // then rests. One that still holds every point drawn changes nothing on screen: on a
    // software rasteriser, a first view of a large cloud was drawn again ten times over while the
    // budget came down from its start, each frame taking the processor from the cloud's reading.
    const bool draw_changes = budget_limited_ || budget_.value() < points_drawn_;
    // Not while a frame of the item waits: it is drawn with the new budget once this one is
    // shown, and a run of frames drawn again here kept it waiting (a camera's glide, the answer to
    // a hover) for as long as the budget took to settle, a second and more on a software
    // rasteriser.
    const bool item_waits = readout_ && readout_->frameDeferred();
    if (view_.lodEnabled && budget_.value() != before && draw_changes && !item_waits) {
        // Drawn again on this thread, without a synchronisation: the frame goes on after the swap.
        if (readout_) readout_->redrawAsked();
        update();
    }
}

PointCloudFboRenderer::FrameCamera PointCloudFboRenderer::frameCamera(const QSize& size) const {
    FrameCamera camera;
    const float aspect =
        size.height() < 1 ? 1.0f : static_cast<float>(size.width()) / static_cast<float>(size.height());
    camera.view_projection = camera_view_projection(view_.camera, aspect, view_.orthographic);
    camera.eye = camera_eye(view_.camera);
    camera.clip = clip_distances(view_.camera.distance);
    const double half_height = view_.camera.distance * std::tan(kVerticalFovRad / 2.0);
    if (view_.orthographic)
        camera.ortho_pixels_per_metre = static_cast<float>(size.height() / (2.0 * half_height));
    camera.focal_px = static_cast<float>(size.height() / (2.0 * std::tan(kVerticalFovRad / 2.0)));
    return camera;
}

void PointCloudFboRenderer::setPointUniforms(const FrameCamera& camera, const QSize& /*size*/) {
    const GLuint p = point_program_;
    auto location = [this, p](const char* name) { return glGetUniformLocation(p, name); };
    glUniformMatrix4fv(location("viewProj"), 1, GL_FALSE, camera.view_projection.data());
    const Eigen::Matrix4f identity = Eigen::Matrix4f::Identity();
    glUniformMatrix4fv(location("model"), 1, GL_FALSE, identity.data());
    glUniform3f(location("eyePos"), camera.eye.x(), camera.eye.y(), camera.eye.z());
    glUniform1f(location("pointSizeScale"), view_.pointSize);
    glUniform1f(location("orthoPixelsPerMetre"), camera.ortho_pixels_per_metre);
    glUniform1i(location("fixedPixelMode"), view_.fixedPixelMode ? 1 : 0);
    glUniform1f(location("fixedPointPx"), static_cast<float>(view_.pointSizePx));
    glUniform1i(location("colorMode"), view_.colorMode);
    const ColourRanges ranges = view_.colorRangeFixed
                                    ? fixed_colour_ranges(view_.colorRangeLow, view_.colorRangeHigh)
                                    : automatic_colour_ranges(statistics_);
    glUniform2f(location("elevationRange"), ranges.elevation.x(), ranges.elevation.y());
    glUniform2f(location("rangeRange"), ranges.range.x(), ranges.range.y());
    glUniform2f(location("ageRange"), ranges.age.x(), ranges.age.y());
    glUniform2f(location("intensityRange"), ranges.intensity.x(), ranges.intensity.y());
    glUniform3f(location("flatColor"), 0.72f, 0.78f, 0.86f);
    glUniform1f(location("nowSeconds"), newest_time_);
    glUniform1f(location("decaySeconds"), view_.decaySeconds);
    glUniform1f(location("alpha"), 1.0f);
    glUniform1i(location("clipEnabled"), view_.clipEnabled ? 1 : 0);
    glUniform3f(location("clipMin"), view_.clipMin.x(), view_.clipMin.y(), view_.clipMin.z());
    glUniform3f(location("clipMax"), view_.clipMax.x(), view_.clipMax.y(), view_.clipMax.z());
    const Eigen::Vector2d reported = reported_colour_range(view_.colorMode, ranges);
    if (reported != published_colour_range_) {
        published_colour_range_ = reported;
        unpublished_colour_range_ = reported;
        // One more synchronisation hands it to the item; while points are still coming in, the
        // frame after the last of them does.
        if (readout_ && pending_points_ == 0) readout_->requestFrame(0);
    }
}

bool PointCloudFboRenderer::atRest(bool pulled, bool arrived, const QSize& size) const {
    return pulled && !arrived && pending_points_ == 0 && view_.camera == drawn_camera_ &&
           view_.orthographic == drawn_orthographic_ && size == drawn_size_;
}

void PointCloudFboRenderer::takeShownFrameCost() {
    if (!readout_) return;
    const double shown_ms = readout_->takeShownFrameMs();
    if (shown_ms < 0.0) return;
    shown_frame_ms_ = shown_ms;
    if (drawn_frame_.telling) {
        busy_.onFrameCost(shown_ms, drawn_frame_.whole, drawn_frame_.points, drawn_frame_.limited,
                          static_cast<double>(clock_.elapsed()));
    }
}

void PointCloudFboRenderer::drawLines(const FrameCamera& camera, const LineArray& array, GLint first,
                                      GLsizei count, float alpha) {
    if (count <= 0) return;
    glUseProgram(line_program_);
    glUniformMatrix4fv(glGetUniformLocation(line_program_, "mvp"), 1, GL_FALSE,
                       camera.view_projection.data());
    glUniform1f(glGetUniformLocation(line_program_, "alpha"), alpha);
    glBindVertexArray(array.vertex_array);
    glDrawArrays(GL_LINES, first, count);
    glBindVertexArray(0);
}

void PointCloudFboRenderer::drawPoints(const FrameCamera& camera) {
    points_drawn_ = 0;
    chunks_drawn_ = 0;
    busy_limited_ = false;
    if (chunks_.size() == 0) return;
    DrawListInputs inputs;
    inputs.view_projection = camera.view_projection;
    inputs.eye = camera.eye;
    inputs.orthographic = view_.orthographic;
    inputs.ortho_pixels_per_metre = camera.ortho_pixels_per_metre;
    inputs.focal_px = camera.focal_px;
    inputs.resolution = resolution_;
    inputs.lod_enabled = view_.lodEnabled;
    inputs.budget = view_.lodEnabled ? budget_.value() : view_.pointBudget;
    if (bulk_arrival_) inputs.budget = std::min(inputs.budget, kArrivingPointBudget);
    const std::uint64_t map_budget = detail_.point_budget - std::min(liveShare(), detail_.point_budget);
    const bool lean_budget = map_budget < inputs.budget;
    if (lean_budget) inputs.budget = map_budget;
    inputs.clip_enabled = view_.clipEnabled;
    inputs.clip_min = view_.clipMin;
    inputs.clip_max = view_.clipMax;
    if (!view_.clipEnabled || view_.clipMin != clip_counted_min_ || view_.clipMax != clip_counted_max_) {
        clip_counts_.clear();
        clip_counted_min_ = view_.clipMin;
        clip_counted_max_ = view_.clipMax;
    }
    const std::vector<ChunkDrawItem> items = build_draw_list(chunks_.bounds(), inputs, budget_limited_);
    busy_limited_ = lean_budget && budget_limited_;
    // Counted before anything is drawn: a count may read a buffer back, which should not wait
    // for this frame's draws.
    for (const ChunkDrawItem& item : items) {
        if (!item.drawn) continue;
        const ChunkRecord& record = chunks_.records()[item.chunk];
        for (std::uint64_t k = 0; k <= item.level && k < 4; ++k) {
            const std::uint64_t count = record.levels[k].count;
            if (count == 0 || chunk_buffers_[item.chunk][k].vertex_array == 0) continue;
            const std::uint64_t stride = k == 0 ? item.stride : 1;
            points_drawn_ += shownPoints(item.chunk, static_cast<std::uint32_t>(k), stride, count);
        }
    }
    const GLint model = glGetUniformLocation(point_program_, "model");
    for (const ChunkDrawItem& item : items) {
        if (!item.drawn) continue;
        const ChunkRecord& record = chunks_.records()[item.chunk];
        glUniformMatrix4fv(model, 1, GL_FALSE, record.model.data());
        for (std::uint64_t k = 0; k <= item.level && k < 4; ++k) {
            const std::uint64_t count = record.levels[k].count;
            const LevelBuffers& gl = chunk_buffers_[item.chunk][k];
            if (count == 0 || gl.vertex_array == 0) continue;
            glBindVertexArray(gl.vertex_array);
            const std::uint64_t stride = k == 0 ? item.stride : 1;
            if (stride == 1) {
                glDrawArrays(GL_POINTS, 0, static_cast<GLsizei>(count));
            } else {
                // Thinning reuses the uploaded buffer with a wider attribute stride.
                glBindBuffer(GL_ARRAY_BUFFER, gl.buffer);
                setPointAttributes(static_cast<GLsizei>(stride * kVertexBytes));
                glDrawArrays(GL_POINTS, 0, static_cast<GLsizei>((count + stride - 1) / stride));
                setPointAttributes(kVertexBytes);
                glBindBuffer(GL_ARRAY_BUFFER, 0);
            }
        }
        ++chunks_drawn_;
    }
    glBindVertexArray(0);
}

std::uint64_t PointCloudFboRenderer::shownPoints(std::uint32_t chunk, std::uint32_t level,
                                                 std::uint64_t stride, std::uint64_t count) {
    const std::uint64_t drawn = (count + stride - 1) / stride;
    if (!view_.clipEnabled || store_link_ == nullptr) return drawn;
    const ChunkRecord& record = chunks_.records()[chunk];
    const BoxOverlap overlap = sphere_in_box(record.centre, record.radius, view_.clipMin, view_.clipMax);
    if (overlap == BoxOverlap::Inside) return drawn;
    if (overlap == BoxOverlap::Outside) return 0;
    // A chunk across the clip box: its points inside are counted once per box, stride and count.
    ClipCount& cached = clip_counts_[(std::uint64_t{chunk} << 2) | level];
    if (cached.stride != stride || cached.count != count) {
        cached.stride = stride;
        cached.count = count;
        cached.inside = countInside(chunk, level, stride, count);
    }
    return cached.inside;
}

std::uint64_t PointCloudFboRenderer::countInside(std::uint32_t chunk, std::uint32_t level,
                                                 std::uint64_t stride, std::uint64_t count) {
    const std::array<float, 3> low{view_.clipMin.x(), view_.clipMin.y(), view_.clipMin.z()};
    const std::array<float, 3> high{view_.clipMax.x(), view_.clipMax.y(), view_.clipMax.z()};
    std::optional<std::uint64_t> inside;
    store_link_->with_store(
        [&](ScenePointStore& store) { inside = store.countInside(chunk, level, stride, count, low, high); });
    return inside ? *inside : countInsideBuffer(chunk, level, stride, count, low, high);
}

std::uint64_t PointCloudFboRenderer::countInsideBuffer(std::uint32_t chunk, std::uint32_t level,
                                                       std::uint64_t stride, std::uint64_t count,
                                                       const std::array<float, 3>& low,
                                                       const std::array<float, 3>& high) {
    const LevelBuffers& gl = chunk_buffers_[chunk][level];
    if (gl.buffer == 0 || count == 0) return 0;
    glBindBuffer(GL_ARRAY_BUFFER, gl.buffer);
    const void* mapped =
        glMapBufferRange(GL_ARRAY_BUFFER, 0, static_cast<GLsizeiptr>(count * kVertexBytes), GL_MAP_READ_BIT);
    std::uint64_t inside = 0;
    if (mapped != nullptr) {
        const ChunkRecord& record = chunks_.records()[chunk];
        std::array<float, 16> model{};
        std::copy(record.model.data(), record.model.data() + 16, model.begin());
        inside = count_points_inside({static_cast<const ScenePoint*>(mapped), count}, model, stride, count,
                                     low, high);
        glUnmapBuffer(GL_ARRAY_BUFFER);
    }
    glBindBuffer(GL_ARRAY_BUFFER, 0);
    return inside;
}

void PointCloudFboRenderer::ensureEdlTarget(const QSize& size) {
    if (edl_framebuffer_ != 0 && size == edl_size_) return;
    if (edl_framebuffer_ == 0) {
        glGenFramebuffers(1, &edl_framebuffer_);
        glGenTextures(1, &edl_colour_);
        glGenTextures(1, &edl_depth_);
    }
    edl_size_ = size;
    const GLsizei w = std::max(1, size.width()), h = std::max(1, size.height());
    glBindTexture(GL_TEXTURE_2D, edl_colour_);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, w, h, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glBindTexture(GL_TEXTURE_2D, edl_depth_);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_DEPTH_COMPONENT32F, w, h, 0, GL_DEPTH_COMPONENT, GL_FLOAT, nullptr);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glBindTexture(GL_TEXTURE_2D, 0);
    glBindFramebuffer(GL_FRAMEBUFFER, edl_framebuffer_);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, edl_colour_, 0);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_TEXTURE_2D, edl_depth_, 0);
    edl_complete_ = glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
    framebufferObject()->bind();
}

void PointCloudFboRenderer::drawPointsWithEdl(const FrameCamera& camera, const QSize& size) {
    ensureEdlTarget(size);
    if (!edl_complete_) {
        drawPoints(camera);
        return;
    }
    glBindFramebuffer(GL_FRAMEBUFFER, edl_framebuffer_);
    glClearColor(kBackground[0], kBackground[1], kBackground[2], 1.0f);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    drawPoints(camera);
    framebufferObject()->bind();

    eye_dome_drawn_ = true;
    glUseProgram(edl_program_);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, edl_colour_);
    glActiveTexture(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, edl_depth_);
    glUniform1i(glGetUniformLocation(edl_program_, "colorTex"), 0);
    glUniform1i(glGetUniformLocation(edl_program_, "depthTex"), 1);
    glUniform2f(glGetUniformLocation(edl_program_, "texelSize"),
                1.0f / static_cast<float>(std::max(1, size.width())),
                1.0f / static_cast<float>(std::max(1, size.height())));
    glUniform1f(glGetUniformLocation(edl_program_, "strength"), view_.edlStrength);
    glUniform1f(glGetUniformLocation(edl_program_, "nearM"), camera.clip.near_m);
    glUniform1f(glGetUniformLocation(edl_program_, "farM"), camera.clip.far_m);
    glUniform1i(glGetUniformLocation(edl_program_, "orthographic"), view_.orthographic ? 1 : 0);
    glBindVertexArray(fullscreen_array_);
    glDrawArrays(GL_TRIANGLES, 0, 3);
    glBindVertexArray(0);
    glBindTexture(GL_TEXTURE_2D, 0);
    glActiveTexture(GL_TEXTURE0);
    glBindTexture(GL_TEXTURE_2D, 0);
    glUseProgram(point_program_);
}

std::uint64_t PointCloudFboRenderer::liveShare() const {
    if (!view_.highlightLiveScan || detail_.point_budget == kUnlimitedPoints) return live_count_;
    return std::min<std::uint64_t>(live_count_, std::max<std::uint64_t>(detail_.point_budget / 2, 1));
}

void PointCloudFboRenderer::drawLiveScan() {
    live_drawn_ = 0;
    if (!view_.highlightLiveScan || live_count_ == 0) return;
    glEnable(GL_BLEND);
    const GLuint p = point_program_;
    const Eigen::Matrix4f identity = Eigen::Matrix4f::Identity();
    glUniformMatrix4fv(glGetUniformLocation(p, "model"), 1, GL_FALSE, identity.data());
    glUniform1i(glGetUniformLocation(p, "colorMode"), 4);
    glUniform1f(glGetUniformLocation(p, "pointSizeScale"), view_.pointSize * 1.35f);
    glUniform1f(glGetUniformLocation(p, "decaySeconds"), 0.0f);
    if (view_.highlightIsSelection) {
        glUniform3f(glGetUniformLocation(p, "flatColor"), 1.0f, 0.18f, 0.85f);
        glDisable(GL_DEPTH_TEST);
    } else {
        glUniform3f(glGetUniformLocation(p, "flatColor"), 0.95f, 0.98f, 1.0f);
    }
    // The newest scan's points are often stored in the map too: at equal depth the highlight wins.
    glDepthFunc(GL_LEQUAL);
    // A lean frame thins the scan to its share of the budget, as it thins a chunk.
    const std::uint64_t share = liveShare();
    const std::uint64_t stride = (live_count_ + share - 1) / share;
    live_drawn_ = (live_count_ + stride - 1) / stride;
    if (stride > 1) busy_limited_ = true;
    glBindVertexArray(live_array_);
    if (stride > 1) {
        glBindBuffer(GL_ARRAY_BUFFER, live_buffer_);
        setPointAttributes(static_cast<GLsizei>(stride * kVertexBytes));
    }
    glDrawArrays(GL_POINTS, 0, static_cast<GLsizei>(live_drawn_));
    if (stride > 1) {
        setPointAttributes(kVertexBytes);
        glBindBuffer(GL_ARRAY_BUFFER, 0);
    }
    glBindVertexArray(0);
    glDepthFunc(GL_LESS);
    glEnable(GL_DEPTH_TEST);
}

bool PointCloudFboRenderer::pullFromStore() {
    if (store_link_ == nullptr) return true;
    const std::uint64_t generation = sync_.generation;
    bool synced = false;
    const bool store_lives = store_link_->with_store(
        [&](ScenePointStore& store) { synced = store.syncToRenderer(sync_, kPointsPerSync); });
    if (!store_lives) return true;
    if (!synced) return false;
    if (sync_.generation != generation) chunks_reset_ = true;
    statistics_ = sync_.statistics;
    resolution_ = sync_.base_voxel_size;
    newest_time_ = static_cast<float>(sync_.latest_time);
    pending_points_ = sync_.pending;
    if (sync_.live_changed) live_bounds_ = points_bounds(sync_.live_scan);
    return true;
}

void PointCloudFboRenderer::render() {
    QElapsedTimer spent;
    spent.start();
    if (readout_ && on_render_thread_) readout_->frameStarted();
    takeShownFrameCost();
    if (readout_) readout_->renderPassBegan();
    ensureGlResources();
    // The hand-over runs here, on the render thread, not in the synchronisation, where the GUI
    // thread would wait for the copy.
    const bool pulled = pullFromStore();
    std::uint64_t arrived_points = 0;
    for (const ChunkUpload& upload : sync_.uploads) arrived_points += upload.points.size();
    const bool arrived =
        arrived_points > 0 || !sync_.headers.empty() || sync_.live_changed || sync_.lines_changed;
    // A frame that took a large hand-over only shows the cloud coming in, even when it took all
    // the store held: the producer is most likely filling it again meanwhile.
    bulk_arrival_ = pending_points_ > 0 || arrived_points > kBulkArrivalPoints;
    uploadChunks();
    updateGrid();
    adaptBudget();

    const QSize size = framebufferObject()->size();
    busy_.setTarget(view_.busyFrameTargetMs);
    // A frame at rest is whole, and so is a busy frame that tries whether whole frames keep up
    // again. The first such frame after lean ones still has the lean target: it stays lean, and
    // the whole frame is drawn next, into its own target.
    const bool at_rest = atRest(pulled, arrived, size);
    // Not a trial in a frame that takes points in bulk: its upload alone costs a software
    // rasteriser what a whole frame does, so the trial says nothing of whether whole frames keep
    // up, and it held the last of a cloud's points back by a second.
    const bool whole_wanted =
        at_rest || (!bulk_arrival_ && busy_.wholeTrialDue(static_cast<double>(clock_.elapsed())));
    detail_ = busy_.detail(whole_wanted && !lean_target_);
    const bool lean = detail_ != FrameDetail{};
    lean_target_wanted_ = lean && !whole_wanted;
    glViewport(0, 0, size.width(), size.height());
    glClearColor(kBackground[0], kBackground[1], kBackground[2], 1.0f);
    glClearDepthf(1.0f);
    glDepthMask(GL_TRUE);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    // The view is opaque: Qt Quick blends the framebuffer's texture by its alpha, so translucent
    // sprite rims or fading points must not lower it and let the window behind show through.
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_FALSE);
    const FrameCamera camera = frameCamera(size);

    glEnable(GL_BLEND);
    glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
    glEnable(GL_DEPTH_TEST);
    glDepthFunc(GL_LESS);
    if (view_.showGrid) drawLines(camera, grid_, 0, static_cast<GLsizei>(grid_count_), 0.85f);
    if (view_.showTrajectory)
        drawLines(camera, trajectory_, 0, static_cast<GLsizei>(trajectory_count_), 0.95f);
    if (view_.showAxes && line_count_ > trajectory_count_) {
        drawLines(camera, trajectory_, static_cast<GLint>(trajectory_count_),
                  static_cast<GLsizei>(line_count_ - trajectory_count_), 0.95f);
    }
    if (measurement_count_ > 0) {
        glDisable(GL_DEPTH_TEST);
        glLineWidth(2.0f);
        drawLines(camera, measurement_, 0, static_cast<GLsizei>(measurement_count_), 1.0f);
        glLineWidth(1.0f);
        glEnable(GL_DEPTH_TEST);
    }
    if (!(view_.decaySeconds > 0.0f)) glDisable(GL_BLEND);

    glEnable(kProgramPointSize);
    if (!core_profile_) {
        // Compatibility contexts hand gl_PointCoord to the shader only with point sprites on.
        glEnable(kPointSprite);
        while (glGetError() != GL_NO_ERROR) {
        }
    }
    glUseProgram(point_program_);
    setPointUniforms(camera, size);
    if (queries_usable_) {
        query_whole_[query_index_] = !lean;
        glBeginQuery(kTimeElapsed, queries_[query_index_]);
    }
    eye_dome_drawn_ = false;
    if (view_.edlEnabled && detail_.eye_dome) {
        drawPointsWithEdl(camera, size);
    } else {
        drawPoints(camera);
    }
    if (queries_usable_) {
        glEndQuery(kTimeElapsed);
        query_pending_[query_index_] = true;
        query_index_ = (query_index_ + 1) % 4;
    }
    drawLiveScan();
    publishFrameCounts();
    // While points come in, the render pass asks for the next frame itself. A cloud arriving in
    // bulk (more in the store than a frame takes, or a large hand-over) is shown at a walking
    // pace: on a software rasteriser each frame costs the processor that the upload needs, and a
    // frame asked for then finds the render thread idle, so the GUI thread hardly waits to
    // synchronise. A live scan's trickle keeps the view's own pace, or, when a frame costs more
    // than half that pause, pauses twice as long as the frame took, so the render thread is free
    // two thirds of the time for the window's other frames; a store held by a producer is tried
    // again soon, and so is one that still holds points after this frame took a full hand-over:
    // its producer (a whole cloud read and waiting to go up) is then held back by the frames
    // alone, and its decoders are done. The frames go on while the store grows; the frame that
    // finds nothing new hands the item the bounds and colour range of the whole, and the item's
    // look at the store takes over again.
    const bool more = !pulled || pending_points_ > 0 || arrived;
    const double pass_ms = static_cast<double>(spent.nsecsElapsed()) / 1e6 + last_gpu_ms_;
    // What the frame before cost, shown, is what the next one will: unless that one was whole (a
    // trial, or the frame at rest before the camera moved) and this one lean, whose budget holds
    // it near the target. Paced by the whole frame's cost, the frame that finds the view at rest
    // after a glide waited twice what a whole frame costs before it was drawn.
    const double last_cost_ms =
        lean && drawn_frame_.whole ? std::min(shown_frame_ms_, view_.busyFrameTargetMs) : shown_frame_ms_;
    const FramePace pace{!pulled, bulk_arrival_, std::max(pass_ms, last_cost_ms),
                         arrived_points >= kPointsPerSync && pending_points_ > 0};
    // A lean frame is never the last one: the frame after it, finding the view at rest, is whole,
    // and drawn again once its own target is back. A frame at rest drawn lean only because its
    // target was is followed by the whole one at once: the view is at rest, and that frame is
    // what it waits for.
    const bool shown_whole = !lean && !lean_target_;
    const int interval_ms = at_rest && !shown_whole ? 0 : next_frame_delay_ms(pace);
    if (readout_) {
        readout_->setRenderPassPulling(more);
        if (more || !shown_whole) readout_->requestFrame(interval_ms);
    }
    drawn_camera_ = view_.camera;
    drawn_orthographic_ = view_.orthographic;
    drawn_size_ = size;
    glUseProgram(0);
    glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    glDisable(kProgramPointSize);
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_BLEND);

    drawn_frame_ = {lean || !lean_target_, !lean, points_drawn_ + live_drawn_, busy_limited_};
    if (readout_)
        readout_->setDrawnLook({shown_whole, pulled && !arrived && pending_points_ == 0, eye_dome_drawn_,
                                framebufferObject()->format().samples()});
    platform::record_perf_sample(platform::kPerfRenderMs, static_cast<double>(spent.nsecsElapsed()) / 1e6);
    if (gpu_trace_enabled()) traceFrame(spent.nsecsElapsed() / 1000);
}

void PointCloudFboRenderer::publishFrameCounts() {
    const std::uint64_t live = view_.highlightLiveScan ? live_drawn_ : 0;
    if (!readout_ || (points_drawn_ == published_map_points_ && live == published_live_points_ &&
                      resolution_ == published_resolution_)) {
        return;
    }
    published_map_points_ = points_drawn_;
    published_live_points_ = live;
    published_resolution_ = resolution_;
    readout_->post(points_drawn_, live, resolution_);
}

void PointCloudFboRenderer::traceFrame(qint64 render_us) {
    const qint64 interval_us = frame_interval_.isValid() ? frame_interval_.nsecsElapsed() / 1000 : 0;
    frame_interval_.start();
    std::fprintf(
        stderr,
        "[gpu_trace] render() took %lldus, frame interval %lldus, map=%zu live=%zu lines=%zu chunks=%zu "
        "drawn_chunks=%zu gpu=%.2fms budget=%zu stored=%zu coloured=%zu\n",
        static_cast<long long>(render_us), static_cast<long long>(interval_us),
        static_cast<std::size_t>(points_drawn_), live_count_, line_count_, chunks_.size(),
        static_cast<std::size_t>(chunks_drawn_), last_gpu_ms_, static_cast<std::size_t>(budget_.value()),
        static_cast<std::size_t>(statistics_.count), static_cast<std::size_t>(statistics_.coloured_count));
    std::fflush(stderr);
}

}  // namespace zavrin::desktop
