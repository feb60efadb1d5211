#pragma once

// The OpenGL 3.3 core side of the point-cloud view. Qt Quick drives it on the scene-graph render
// thread: synchronize copies the item's state and pulls new points from the provider's store
// (try-lock only) while the GUI thread is blocked; render applies them to GPU buffers and draws
// grid, trajectory, markers, points with eye-dome lighting and the live-scan highlight.

#include "gpu_view/point_cloud_gpu_view.hpp"

#include "scene/scene_point_store.hpp"
#include "viewport/chunk_table.hpp"
#include "viewport/frame_plan.hpp"

#include <QElapsedTimer>
#include <QOpenGLExtraFunctions>
#include <QQuickFramebufferObject>

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

namespace zavrin::desktop {

class PointCloudFboRenderer : public QQuickFramebufferObject::Renderer, protected QOpenGLExtraFunctions {
public:
    PointCloudFboRenderer();
    ~PointCloudFboRenderer() override;

    void render() override;
    QOpenGLFramebufferObject* createFramebufferObject(const QSize& size) override;
    void synchronize(QQuickFramebufferObject* item) override;

    // Read-outs for tests, valid between frames.
    std::size_t chunkCount() const { return chunks_.size(); }
    std::uint64_t pointsDrawn() const { return points_drawn_; }

private:
    struct LevelBuffers {
        GLuint buffer = 0;
        GLuint vertex_array = 0;
    };
    struct LineArray {
        GLuint vertex_array = 0;
        GLuint buffer = 0;
    };
    struct FrameCamera {
        Eigen::Matrix4f view_projection;
        Eigen::Vector3f eye;
        ClipDistances clip;
        float ortho_pixels_per_metre = 0.0f;
        float focal_px = 1.0f;
    };

    void synchronizeScene(PointCloudGpuView& view);
    // False when a producer held the store (nothing taken; the frame asks for another).
    bool pullFromStore();
    void resetScene();
    void ensureGlResources();
    void uploadChunks();
    void deleteChunkBuffers();
    void setPointAttributes(GLsizei stride);
    void createLineBuffer(LineArray& array, std::size_t vertices);
    void writeLines(const LineArray& array, const std::vector<LineVertex>& vertices, std::size_t count);
    void updateGrid();
    void adaptBudget();
    // Nothing new from the store and the camera where the last frame had it.
    bool atRest(bool pulled, bool arrived, const QSize& size) const;
    // The last frame's whole cost, once the window has shown it, for the detail of busy frames.
    void takeShownFrameCost();
    FrameCamera frameCamera(const QSize& size) const;
    void setPointUniforms(const FrameCamera& camera, const QSize& size);
    void drawLines(const FrameCamera& camera, const LineArray& array, GLint first, GLsizei count,
                   float alpha);
    void drawPoints(const FrameCamera& camera);
    void drawPointsWithEdl(const FrameCamera& camera, const QSize& size);
    void ensureEdlTarget(const QSize& size);
    void drawLiveScan();
    // The live scan's points in this frame: all of them, or in a lean frame at most half its budget.
    std::uint64_t liveShare() const;
    GLuint buildProgram(const char* vertex, const char* fragment, const char* name);
    void traceFrame(qint64 render_us);
    void publishFrameCounts();
    // What one drawn level of a chunk shows: every point drawn, or with the clip box on, those
    // inside it.
    std::uint64_t shownPoints(std::uint32_t chunk, std::uint32_t level, std::uint64_t stride,
                              std::uint64_t count);
    std::uint64_t countInside(std::uint32_t chunk, std::uint32_t level, std::uint64_t stride,
                              std::uint64_t count);
    // The same from the points this renderer holds, for a chunk whose store let its copy go.
    std::uint64_t countInsideBuffer(std::uint32_t chunk, std::uint32_t level, std::uint64_t stride,
                                    std::uint64_t count, const std::array<float, 3>& low,
                                    const std::array<float, 3>& high);

    ViewRenderState view_;
    std::vector<Eigen::Vector3f> measurement_points_;
    // The automatic colour range of the last render pass, until the next synchronisation hands it
    // to the item; the last one handed over.
    std::optional<Eigen::Vector2d> unpublished_colour_range_;
    Eigen::Vector2d published_colour_range_{0.0, 1.0};

    // Scene hand-over.
    // The store is reached through its link only: between two synchronisations its provider may
    // go, and the render pass then finds nothing there.
    const ScenePointStore* store_ = nullptr;
    std::shared_ptr<SceneStoreLink> store_link_;
    SceneSyncState sync_;
    SceneStatistics statistics_;
    std::optional<std::pair<Eigen::Vector3f, Eigen::Vector3f>> live_bounds_;
    double resolution_ = 0.05;
    float newest_time_ = 0.0f;
    std::uint64_t pending_points_ = 0;
    bool bulk_arrival_ = false;  // this frame's points are still coming in in bulk
    bool chunks_reset_ = false;
    double refresh_hz_ = 60.0;
    int video_memory_mib_ = 0;
    bool video_memory_offered_ = false;

    // GPU state.
    bool gl_ready_ = false;
    bool core_profile_ = true;
    GLuint point_program_ = 0, line_program_ = 0, edl_program_ = 0;
    GLuint fullscreen_array_ = 0;
    GLuint live_array_ = 0, live_buffer_ = 0;
    LineArray trajectory_, measurement_, grid_;
    ChunkTable chunks_;
    std::vector<std::array<LevelBuffers, 4>> chunk_buffers_;
    std::size_t live_count_ = 0;
    std::size_t line_count_ = 0;
    std::size_t trajectory_count_ = 0;
    std::size_t grid_count_ = 0;
    double grid_step_ = 0.0;
    std::array<float, 2> grid_centre_{};
    std::size_t measurement_count_ = 0;
    std::vector<Eigen::Vector3f> measurement_built_;
    double measurement_half_size_ = 0.0;
    std::vector<LineVertex> measurement_vertices_;
    bool measurement_dirty_ = false;

    // Eye-dome target.
    GLuint edl_framebuffer_ = 0, edl_colour_ = 0, edl_depth_ = 0;
    QSize edl_size_;
    bool edl_complete_ = false;

    // Point budget and GPU timing.
    AdaptiveBudget budget_;
    BusyFrameBudget busy_;
    FrameDetail detail_;
    CameraPose drawn_camera_;
    bool drawn_orthographic_ = false;
    QSize drawn_size_;
    // Whether each timed frame was whole, for its reading when it comes.
    std::array<bool, 4> query_whole_{};
    // The last frame drawn, for its cost once the window has shown it.
    struct DrawnFrame {
        bool telling = false;  // a whole frame in the lean target costs less than in its own
        bool whole = true;
        std::uint64_t points = 0;
        bool limited = false;
    };
    DrawnFrame drawn_frame_;
    double shown_frame_ms_ = 0.0;
    bool busy_limited_ = false;
    std::uint64_t live_drawn_ = 0;
    // Lean frames are drawn into a target without multisampling; the frame at rest into its own.
    bool lean_target_ = false;
    bool lean_target_wanted_ = false;
    bool budget_limited_ = false;
    bool eye_dome_drawn_ = false;  // this frame's points went through the eye-dome pass
    QElapsedTimer clock_;          // when a whole busy frame is tried again
    std::array<GLuint, 4> queries_{};
    std::array<bool, 4> query_pending_{};
    int query_index_ = 0;
    bool queries_usable_ = false;
    double last_gpu_ms_ = 0.0;
    std::uint64_t points_drawn_ = 0;
    std::uint64_t chunks_drawn_ = 0;
    QElapsedTimer frame_interval_;

    // Points inside the clip box of chunks across it, by chunk and level, for the box below.
    struct ClipCount {
        std::uint64_t stride = 0, count = 0, inside = 0;
    };
    std::unordered_map<std::uint64_t, ClipCount> clip_counts_;
    Eigen::Vector3f clip_counted_min_ = Eigen::Vector3f::Zero();
    Eigen::Vector3f clip_counted_max_ = Eigen::Vector3f::Zero();

    // What the item was last told about a frame.
    std::shared_ptr<RenderReadout> readout_;
    bool on_render_thread_ = false;  // synchronised on a thread other than the item's
    std::uint64_t published_map_points_ = ~std::uint64_t{0};
    std::uint64_t published_live_points_ = 0;
    double published_resolution_ = 0.0;
};

// Whether ZAVRIN_GPU_TRACE is present; read once.
bool gpu_trace_enabled();

}  // namespace zavrin::desktop
