#pragma once

#include "bridges/bridge_job.hpp"

#include "cloud_edit/cloud_annotation.hpp"
#include "cloud_edit/cloud_edit_ops.hpp"
#include "cloud_edit/edit_history.hpp"
#include "cloud_edit/resident_cloud_loading.hpp"
#include "cloud_edit/resident_cloud_scene.hpp"
#include "cloud_edit/selection_tally.hpp"
#include "cloud_edit/streamed_cloud_scene.hpp"
#include "cloud_edit/viewer_export.hpp"
#include "cloud_tools/editor_tools.hpp"
#include "cloud_tools/forest_tool.hpp"
#include "cloud_tools/plane_outlier_tools.hpp"
#include "forest/forest_records.hpp"
#include "georef/coordinate_systems.hpp"
#include "scene/scene_provider.hpp"
#include "stitching/scan_alignment.hpp"
#include "viewer_cache/lod_view_selection.hpp"
#include "viewer_cache/viewer_budgets.hpp"

#include <QtQml/qqmlregistration.h>
#include <QFuture>
#include <QFutureWatcher>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QUrl>
#include <QVariantList>
#include <QVariantMap>
#include <QVector3D>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace zavrin::desktop {

// The static-cloud editor's controller: one point file at a time, held whole or streamed from its
// level-of-detail cache, with a non-destructive edit list, crop, markers and undo, and the jobs
// that open, count, analyse and export it. The rules live in cloud_edit and cloud_tools; this
// object keeps the state, the timers and the jobs, and offers the open cloud to the view.
class StaticCloudBridge : public QObject, public SceneProvider {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The static-cloud bridge is made once at start-up and handed down from Main.")
    Q_PROPERTY(QString filePath READ filePath NOTIFY changed)
    Q_PROPERTY(bool loaded READ loaded NOTIFY changed)
    Q_PROPERTY(bool loading READ loading NOTIFY changed)
    Q_PROPERTY(QString loadError READ loadError NOTIFY changed)
    Q_PROPERTY(qlonglong pointCount READ sourcePoints NOTIFY changed)
    Q_PROPERTY(QString sourceFormat READ sourceFormat NOTIFY changed)
    Q_PROPERTY(QString boundsText READ boundsText NOTIFY changed)
    Q_PROPERTY(QVector3D boundsMin READ boundsMin NOTIFY changed)
    Q_PROPERTY(QVector3D boundsMax READ boundsMax NOTIFY changed)
    Q_PROPERTY(bool hasIntensity READ hasIntensity NOTIFY changed)
    Q_PROPERTY(bool hasRgb READ hasRgb NOTIFY changed)
    Q_PROPERTY(bool hasClassification READ hasClassification NOTIFY changed)
    Q_PROPERTY(bool hasReturns READ hasReturns NOTIFY changed)
    Q_PROPERTY(QString defaultShade READ defaultShade NOTIFY changed)
    Q_PROPERTY(bool sceneLoading READ sceneLoading NOTIFY changed)
    Q_PROPERTY(double sceneProgress READ sceneProgress NOTIFY changed)
    Q_PROPERTY(QString sourceUnits READ sourceUnits NOTIFY changed)
    Q_PROPERTY(QString declaredUnits READ declaredUnits NOTIFY changed)
    Q_PROPERTY(QString declaredCoordinateSystem READ declaredCoordinateSystem NOTIFY changed)
    Q_PROPERTY(QString fileCrsName READ fileCrsName NOTIFY changed)
    // The GeoTIFF keys of a file that gives its coordinate system only by them, which this version
    // does not read; empty otherwise.
    Q_PROPERTY(QString fileCrsKeys READ fileCrsKeys NOTIFY changed)
    // Why a coordinate-system record of the file could not be read; empty when none was left unread.
    Q_PROPERTY(QString fileCrsProblem READ fileCrsProblem NOTIFY changed)
    Q_PROPERTY(bool measurementAvailable READ measurementAvailable NOTIFY changed)
    Q_PROPERTY(QString measurementStatus READ measurementStatus NOTIFY changed)
    Q_PROPERTY(QString residency READ residency NOTIFY changed)
    Q_PROPERTY(QString stage READ stage NOTIFY changed)
    Q_PROPERTY(double stageProgress READ stageProgress NOTIFY changed)
    Q_PROPERTY(bool indexing READ indexing NOTIFY changed)
    Q_PROPERTY(qlonglong sourcePoints READ sourcePoints NOTIFY changed)
    Q_PROPERTY(qlonglong storedPoints READ storedPoints NOTIFY changed)
    Q_PROPERTY(qlonglong droppedPoints READ droppedPoints NOTIFY changed)
    Q_PROPERTY(qlonglong drawnPoints READ drawnPoints NOTIFY changed)
    // The points of the cloud that the viewport's latest frame drew (after the budget's thinning
    // and the crop), as the renderer counted them.
    Q_PROPERTY(qlonglong onScreenPoints READ onScreenPoints NOTIFY onScreenChanged)
    Q_PROPERTY(qlonglong cacheBytes READ cacheBytes NOTIFY changed)
    Q_PROPERTY(QString budgetBasis READ budgetBasis NOTIFY changed)
    Q_PROPERTY(bool detailLimited READ detailLimited NOTIFY changed)
    Q_PROPERTY(QVector3D renderBoundsMin READ renderBoundsMin NOTIFY changed)
    Q_PROPERTY(QVector3D renderBoundsMax READ renderBoundsMax NOTIFY changed)
    Q_PROPERTY(QVector3D renderCropMin READ renderCropMin NOTIFY cropChanged)
    Q_PROPERTY(double renderOriginZ READ renderOriginZ NOTIFY changed)
    Q_PROPERTY(QVector3D renderCropMax READ renderCropMax NOTIFY cropChanged)
    Q_PROPERTY(bool cropEnabled READ cropEnabled NOTIFY changed)
    Q_PROPERTY(QVector3D cropMin READ cropMin NOTIFY changed)
    Q_PROPERTY(QVector3D cropMax READ cropMax NOTIFY changed)
    Q_PROPERTY(QString cropText READ cropText NOTIFY changed)
    Q_PROPERTY(bool canUndo READ canUndo NOTIFY changed)
    Q_PROPERTY(bool canRedo READ canRedo NOTIFY changed)
    Q_PROPERTY(QString undoLabel READ undoLabel NOTIFY changed)
    Q_PROPERTY(QString redoLabel READ redoLabel NOTIFY changed)
    Q_PROPERTY(bool hasSelection READ hasSelection NOTIFY selectionChanged)
    Q_PROPERTY(bool selectionInverted READ selectionInverted NOTIFY selectionChanged)
    Q_PROPERTY(qlonglong selectedPoints READ selectedPoints NOTIFY selectionChanged)
    Q_PROPERTY(qlonglong keptPoints READ keptPoints NOTIFY selectionChanged)
    Q_PROPERTY(bool countsPending READ countsPending NOTIFY selectionChanged)
    Q_PROPERTY(QString selectionLocationText READ selectionLocationText NOTIFY selectionChanged)
    Q_PROPERTY(bool toolBusy READ toolBusy NOTIFY toolChanged)
    Q_PROPERTY(QString toolName READ toolName NOTIFY toolChanged)
    Q_PROPERTY(QVariantMap toolResult READ toolResult NOTIFY toolChanged)
    Q_PROPERTY(QString toolStage READ toolStage NOTIFY toolChanged)
    Q_PROPERTY(QVariantList forestTrees READ forestTrees NOTIFY toolChanged)
    Q_PROPERTY(QVariantMap forestSummary READ forestSummary NOTIFY toolChanged)
    Q_PROPERTY(bool countsAreResident READ countsAreResident NOTIFY changed)
    Q_PROPERTY(int editCount READ editCount NOTIFY changed)
    Q_PROPERTY(QVariantList classCounts READ classCounts NOTIFY selectionChanged)
    Q_PROPERTY(QVariantList history READ history NOTIFY changed)
    Q_PROPERTY(QVariantList markers READ markers NOTIFY changed)
    Q_PROPERTY(bool exporting READ exporting NOTIFY changed)
    Q_PROPERTY(double exportProgress READ exportProgress NOTIFY changed)
    Q_PROPERTY(QString exportStatus READ exportStatus NOTIFY changed)
    Q_PROPERTY(bool exportFailed READ exportFailed NOTIFY changed)
    Q_PROPERTY(bool stitching READ stitching NOTIFY changed)
    Q_PROPERTY(double stitchProgress READ stitchProgress NOTIFY changed)
    Q_PROPERTY(QString stitchStatus READ stitchStatus NOTIFY changed)
    Q_PROPERTY(QVariantList stitchSummary READ stitchSummary NOTIFY changed)
    Q_PROPERTY(QString stitchOffer READ stitchOffer NOTIFY changed)

public:
    // Progress of the open job, shared with it: atomics, and the first pass of a large cloud
    // handed over under a lock.
    struct BuildProgress {
        std::atomic<std::uint64_t> done{0};
        std::atomic<std::uint64_t> total{0};
        std::atomic<bool> cancel{false};
        std::atomic<int> stage{0};  // 0 reading, 1 indexing, 2 finished

        // A resident cloud whose first pass the job has read, for the GUI thread to show while the
        // rest is read; handed over once, under its lock. (No access label in here: the
        // meta-object compiler would take it for the bridge's own.)
        std::mutex arriving_lock;
        std::shared_ptr<const ArrivingCloud> arriving;
        // Set by the GUI thread once the first view is in the display store; the job waits for
        // it before reading on.
        std::atomic<bool> first_pass_shown{false};

        void offer_arriving(std::shared_ptr<const ArrivingCloud> cloud) {
            const std::lock_guard lock(arriving_lock);
            arriving = std::move(cloud);
        }
        std::shared_ptr<const ArrivingCloud> take_arriving() {
            const std::lock_guard lock(arriving_lock);
            return std::move(arriving);
        }

        // A streamed cloud's thinned view, gathered by its cache build's first pass for the GUI
        // thread to show while the build goes on: framed by the file's declared bounds, its
        // pieces taken in the order they came, under the same lock. The first view waits for
        // first_pass_shown as the resident one does.
        struct StreamedPreview {
            bool started = false;
            std::optional<DeclaredBounds> bounds;
            std::vector<PointChunk> pieces;
            // The whole cloud's intensity range, once the first pass has read it.
            std::optional<std::pair<double, double>> intensity_range;
        };
        StreamedPreview preview;

        void start_preview(const std::optional<DeclaredBounds>& bounds) {
            const std::lock_guard lock(arriving_lock);
            preview.started = true;
            preview.bounds = bounds;
        }
        void offer_preview_piece(PointChunk piece) {
            const std::lock_guard lock(arriving_lock);
            preview.pieces.push_back(std::move(piece));
        }
        void offer_preview_intensity_range(double least, double most) {
            const std::lock_guard lock(arriving_lock);
            preview.intensity_range = std::make_pair(least, most);
        }
        // Whether the preview has started, its bounds, its intensity range if known and its oldest
        // piece not yet taken, if any.
        StreamedPreview take_preview_piece() {
            const std::lock_guard lock(arriving_lock);
            StreamedPreview taken{preview.started, preview.bounds, {}, preview.intensity_range};
            if (preview.pieces.empty()) return taken;
            taken.pieces.push_back(std::move(preview.pieces.front()));
            preview.pieces.erase(preview.pieces.begin());
            return taken;
        }
        bool preview_pieces_waiting() {
            const std::lock_guard lock(arriving_lock);
            return !preview.pieces.empty();
        }
    };

    struct LoadResult {
        std::uint64_t request_id = 0;
        int mode = 0;  // 0 failed, 1 resident, 2 streamed
        std::string error;
        bool cancelled = false;
        std::shared_ptr<CloudLoadResult> resident;
        // A large resident cloud read block by block; its document is taken on the GUI thread,
        // where the scene may still be reading its columns.
        std::shared_ptr<ArrivingCloud> arriving;
        std::shared_ptr<const CloudLodTree> tree;
        // The box the view frames, made here so that the GUI thread only moves it.
        LodBounds framing_box;
        std::string coordinate_system;
        std::string geotiff_keys;  // of a file whose coordinate system is given only by them
        std::string crs_problem;   // why a file's coordinate-system record could not be read
    };

    struct ExportShared {
        std::atomic<std::uint64_t> points_read{0};
        std::atomic<std::uint64_t> points_written{0};
        std::atomic<std::uint64_t> points_total{0};
        std::atomic<bool> cancel{false};
    };

    // Counters of the running stitch, written by its job; a stitch cannot be stopped once started.
    struct StitchShared {
        std::atomic<std::uint64_t> points_read{0};
        std::atomic<std::uint64_t> points_written{0};
        std::atomic<std::uint64_t> points_total{0};
    };

    struct StitchScanRow {
        QString path;
        bool refined = false;
        bool ok = false;
        double translation = 0.0;  // m
        double rotation = 0.0;     // degrees
        double residual = 0.0;     // m
        std::uint64_t correspondences = 0;
        QString failure_reason;
        double overlap = 0.0;  // share of the scan within reach of the scans placed before it
    };

    struct StitchJobResult {
        bool ok = false;
        QString error;
        QString output_path;
        std::uint64_t points_written = 0;
        std::vector<StitchScanRow> scans;  // the scans after the first; empty when the list was refused
    };

    struct SummaryResult {
        std::uint64_t generation = 0;
        ResidentSummary summary;
        std::string error;                               // a page of the cache that could not be read
        std::vector<domain::DecodedPoint> highlight;     // the sample as the view's overlay
        std::shared_ptr<const KnownSelection> selected;  // a cloud in memory's selected points
    };

    struct ToolJobResult {
        QVariantMap result;
        std::vector<CloudEdit> edits;
        std::string label;
        std::optional<PlaneFitResult> plane;
        std::vector<Vec3d> plane_points;
        std::shared_ptr<const forest::ForestAnalysisResult> forest;
        double forest_area_m2 = 0.0;
        // Each tree's geographic position, one per tree, worked out in the job in one PROJ pass
        // under `forest_crs`; none for a tree outside the system's area.
        std::vector<std::optional<gnss::GeodeticPoint>> forest_positions;
        std::string forest_crs;
        // The cloud's unit the run measured in metres, and the noise points it left out.
        CloudLengthUnit forest_unit;
        std::uint64_t forest_noise_left_out = 0;
    };

    explicit StaticCloudBridge(QObject* parent = nullptr);
    ~StaticCloudBridge() override;

    QString filePath() const { return file_path_; }
    bool loaded() const;
    bool loading() const { return loading_; }
    QString loadError() const { return load_error_; }
    qlonglong sourcePoints() const;
    QString sourceFormat() const;
    QString boundsText() const;
    QVector3D boundsMin() const;
    QVector3D boundsMax() const;
    bool hasIntensity() const;
    bool hasRgb() const;
    bool hasClassification() const;
    bool hasReturns() const;
    QString defaultShade() const;
    bool sceneLoading() const;
    double sceneProgress() const;
    QString sourceUnits() const;
    QString declaredUnits() const { return QString::fromStdString(annotation_.unit); }
    QString declaredCoordinateSystem() const { return QString::fromStdString(annotation_.coordinate_system); }
    QString fileCrsName() const;
    QString fileCrsKeys() const { return QString::fromStdString(file_geotiff_keys_); }
    QString fileCrsProblem() const { return QString::fromStdString(file_crs_problem_); }
    bool measurementAvailable() const;
    QString measurementStatus() const;
    QString residency() const;
    QString stage() const { return stage_; }
    double stageProgress() const;
    bool indexing() const { return indexing_; }
    qlonglong storedPoints() const;
    qlonglong droppedPoints() const;
    qlonglong drawnPoints() const;
    qlonglong onScreenPoints() const { return static_cast<qlonglong>(on_screen_points_); }
    qlonglong cacheBytes() const;
    QString budgetBasis() const { return QString::fromStdString(budgets_.summary); }
    bool detailLimited() const;
    QVector3D renderBoundsMin() const;
    QVector3D renderBoundsMax() const;
    QVector3D renderCropMin() const;
    double renderOriginZ() const { return render_origin()[2]; }
    QVector3D renderCropMax() const;
    bool cropEnabled() const { return crop_.enabled; }
    QVector3D cropMin() const;
    QVector3D cropMax() const;
    QString cropText() const;
    bool canUndo() const { return history_.cursor() > 0; }
    bool canRedo() const { return history_.cursor() + 1 < history_.size(); }
    QString undoLabel() const { return QString::fromStdString(history_.undo_label()); }
    QString redoLabel() const { return QString::fromStdString(history_.redo_label()); }
    bool hasSelection() const { return selection_.has_value(); }
    bool selectionInverted() const { return selection_ && selection_->inverted; }
    qlonglong selectedPoints() const { return static_cast<qlonglong>(summary_.selected_points); }
    qlonglong keptPoints() const { return static_cast<qlonglong>(summary_.kept_points); }
    // A cloud is open whose points have not been counted yet: keptPoints and classCounts do not
    // describe it.
    bool countsPending() const { return loaded() && !counts_known_; }
    // The pages the last scene freed go back to the system shortly; a new open calls it off.
    bool freedMemoryReturnDue() const { return memory_return_timer_.isActive(); }
    QString selectionLocationText() const;
    bool toolBusy() const { return tool_busy_; }
    QString toolName() const { return tool_name_; }
    QVariantMap toolResult() const { return tool_result_; }
    QString toolStage() const { return tool_stage_; }
    QVariantList forestTrees() const { return forest_trees_; }
    QVariantMap forestSummary() const { return forest_summary_; }
    bool countsAreResident() const;
    int editCount() const { return static_cast<int>(edits_.size()); }
    QVariantList classCounts() const { return class_counts_; }
    QVariantList history() const;
    QVariantList markers() const;
    bool exporting() const { return exporting_; }
    double exportProgress() const;
    QString exportStatus() const { return export_status_; }
    // The status is a refusal or the end of an export that wrote no file: shown as one.
    bool exportFailed() const { return export_failed_; }
    bool stitching() const { return stitching_; }
    double stitchProgress() const;
    QString stitchStatus() const { return stitch_status_; }
    QVariantList stitchSummary() const { return stitch_summary_; }
    // A finished stitch that was not opened because the open cloud has edits; empty otherwise.
    QString stitchOffer() const { return stitch_offer_; }

    Q_INVOKABLE void load(const QString& path);
    Q_INVOKABLE void cancel();
    Q_INVOKABLE void setDisplayLod(bool enabled, qlonglong point_budget);
    Q_INVOKABLE void setCropFractions(double minX, double minY, double minZ, double maxX, double maxY,
                                      double maxZ);
    Q_INVOKABLE void clearCrop();
    Q_INVOKABLE bool cropToSelection();
    Q_INVOKABLE bool cropHeightBand(double fromM, double toM);
    Q_INVOKABLE void declareUnits(const QString& unitLabel, const QString& coordinateSystem);
    Q_INVOKABLE bool selectRegion(const QVariantList& outline);
    Q_INVOKABLE bool addBrushStamp(double ndcX, double ndcY, double ndcRadius, bool additive);
    Q_INVOKABLE void invertSelection();
    Q_INVOKABLE void clearSelection();
    Q_INVOKABLE void deleteSelection();
    Q_INVOKABLE void keepSelection();
    Q_INVOKABLE void classifySelection(int classification);
    Q_INVOKABLE QString className(int classification) const;
    Q_INVOKABLE void undoEdit();
    Q_INVOKABLE void redoEdit();
    Q_INVOKABLE void removeOutliers(int k, double nSigma, bool deleteThem);
    Q_INVOKABLE void fitSelectionPlane(double distanceThresholdM);
    Q_INVOKABLE bool classifyPlaneInliersAsGround();
    Q_INVOKABLE void clusterSelection(double toleranceM, int minClusterSize, int maxClusterSize);
    Q_INVOKABLE bool addMarker(double renderX, double renderY, double renderZ, const QString& name,
                               const QString& note);
    Q_INVOKABLE bool removeMarker(int index);
    Q_INVOKABLE void exportCloud(const QString& path);
    Q_INVOKABLE void cancelExport();
    Q_INVOKABLE QStringList exportFilters() const;
    Q_INVOKABLE QStringList stitchDialogFilters() const;
    Q_INVOKABLE void stitchScans(const QStringList& paths, bool refine);
    Q_INVOKABLE void openStitchOffer();
    Q_INVOKABLE void dismissStitchOffer();
    Q_INVOKABLE QString toLocalPath(const QUrl& url) const { return url.toLocalFile(); }
    Q_INVOKABLE QStringList dialogFilters() const;
    Q_INVOKABLE void analyzeForest(double minTreeHeightM);
    // The forest outputs into the folder named after the cloud beside it (the automation's
    // export), or into the folder the operator chose; the folder written or why not.
    Q_INVOKABLE QString exportForest();
    Q_INVOKABLE QString exportForestTo(const QString& folder);
    // The folder name the forest export proposes: the cloud's stem followed by "-forest".
    Q_INVOKABLE QString forestExportFolderName() const;
    Q_INVOKABLE QVariantList treeRenderBox(int row) const;
    Q_INVOKABLE void copyToClipboard(const QString& text) const;

    // SceneProvider
    ScenePointStore& scene_points() override;
    SceneVersion scene_version() override;
    std::optional<Eigen::Vector3d> pick_point(const Eigen::Vector3d& origin,
                                              const Eigen::Vector3d& direction) override;
    std::optional<PickedPointDetail> pick_point_detail(const Eigen::Vector3d& origin,
                                                       const Eigen::Vector3d& direction) override;
    std::string_view units_label() const override { return unit_label_; }
    Eigen::Vector3d render_to_source(const Eigen::Vector3d& point) const override;
    std::string location_text(const Eigen::Vector3d& source_point) const override;
    void view_changed(const Eigen::Vector3d& eye, const Eigen::Matrix4d& view_projection,
                      double viewport_height_px, double vertical_fov_rad, double ortho_height) override;
    void frame_drawn(std::uint64_t points) override;
    // The live scan is the highlight of the selection, drawn over points of the cloud.
    bool live_scan_repeats_store() const override { return true; }

signals:
    void onScreenChanged();
    void loadStarted();
    void changed();
    void toolChanged();
    void cloudFramed();
    void cropChanged();
    void selectionChanged();

private:
    using Tool = std::function<ToolJobResult(GatheredPoints)>;

    void openRequest(const QString& path);
    void startNextRequest();
    void onLoadFinished();
    void onOpenProgressTick();
    // Shows the first pass of a resident cloud the open job is still reading.
    void showArrivingCloud(std::shared_ptr<const ArrivingCloud> cloud);
    void showStreamedPreview();
    void streamTick();
    // Hands the pages of freed memory back to the system a moment from now.
    void returnFreedMemorySoon();
    static constexpr int kMemoryReturnDelayMs = 1000;
    void initBudgets();
    void applyDisplayLod(bool force);
    std::filesystem::path viewerCacheRoot(const std::filesystem::path& cloud) const;
    std::optional<gnss::GeodeticPoint> geographicPosition(const Vec3d& source, std::string* reason) const;
    void clearScenes();
    void stopSummaryJob();

    void refreshSelection();
    void startSummary();
    void onSummaryFinished();
    void applySummary(ResidentSummary summary, bool announce,
                      std::vector<domain::DecodedPoint> highlight = {});
    std::uint64_t gpuPointBudget() const;
    bool selectionCountedEmpty() const;
    void pushEdit(CloudEdit edit);
    void applyEdits();
    void recordHistory(const std::string& label);
    EditSnapshot currentSnapshot() const;
    void applyHistoryState();
    void saveAnnotation();
    void setCrop(const CropBox& box, const std::string& label);
    LodBounds sourceBounds() const;
    std::optional<CloudSelection> newSelection() const;

    void startTool(const QString& name, Tool tool, bool leave_out_noise = false);
    void onToolFinished();
    void applyToolEdits(std::vector<CloudEdit> edits, const std::string& label);
    void forestResultToQml(ToolJobResult& result);
    const std::string& activeCrs() const;
    QString writeForestOutputs(const std::filesystem::path& folder);

    void onExportFinished();
    void onStitchFinished();
    bool hasUnsavedEdits() const;

    const Vec3d& render_origin() const;
    Vec3d to_render(const Vec3d& source) const;

    ResidentCloudScene resident_;
    StreamedCloudScene streamed_;
    int mode_ = 0;
    ViewerBudgets budgets_;
    bool display_lod_ = true;
    std::uint64_t on_screen_points_ = 0;
    std::uint64_t display_point_budget_ = 0;
    std::optional<LodView> last_view_;
    // A click picks what is drawn within this many pixels of the pointer, at any zoom.
    static constexpr double pick_pixels = 4.0;
    PickCone pick_cone_;

    std::uint64_t request_counter_ = 0;
    std::optional<std::uint64_t> running_request_;
    std::optional<std::uint64_t> latest_request_;
    std::optional<std::pair<std::uint64_t, QString>> queued_request_;
    std::shared_ptr<BuildProgress> build_progress_;
    QString file_path_;
    QString load_error_;
    QString stage_;
    QString streamed_format_;
    bool loading_ = false;
    bool indexing_ = false;
    std::string file_crs_;
    std::string file_geotiff_keys_;
    std::string file_crs_problem_;
    mutable std::string proj_text_;
    mutable std::optional<gnss::CrsContext> proj_context_;
    mutable std::string proj_error_;
    LodBounds robust_box_;
    // The streamed preview on show was framed by the bounds its file declares.
    bool preview_framed_by_header_ = false;
    std::uint64_t document_generation_ = 0;

    CropBox crop_;
    EditHistory history_{64};
    std::vector<CloudEdit> edits_;
    std::optional<CloudSelection> selection_;
    ResidentSummary summary_;
    QVariantList class_counts_;
    bool counts_stale_ = false;
    bool counts_known_ = true;
    bool summary_pending_ = false;
    std::uint64_t summary_generation_ = 0;
    std::uint64_t latest_summary_generation_ = 0;
    std::shared_ptr<std::atomic<bool>> summary_cancel_;
    std::vector<QFuture<JobOutcome<std::shared_ptr<SummaryResult>>>> summary_jobs_;
    // The points of the latest counted selection of the resident document, with the edits it
    // was counted through.
    std::shared_ptr<const KnownSelection> known_selection_;
    Matrix4d selection_view_ = identity_matrix();
    bool view_reported_ = false;

    CloudAnnotation annotation_;
    std::string unit_label_ = "native units";

    bool tool_busy_ = false;
    QString tool_name_;
    QVariantMap tool_result_;
    QString tool_stage_;
    std::uint64_t tool_generation_ = 0;
    std::shared_ptr<const forest::ForestAnalysisResult> forest_result_;
    std::vector<std::optional<gnss::GeodeticPoint>> forest_positions_;
    std::string forest_positions_crs_;
    CloudLengthUnit forest_unit_;
    QVariantList forest_trees_;
    QVariantMap forest_summary_;
    std::optional<PlaneFitResult> plane_;
    std::vector<Vec3d> plane_points_;

    std::shared_ptr<ExportShared> export_state_;
    bool exporting_ = false;
    QString export_status_;
    bool export_failed_ = false;

    std::shared_ptr<StitchShared> stitch_state_;
    bool stitching_ = false;
    QString stitch_status_;
    QVariantList stitch_summary_;
    QString stitch_offer_;

    QTimer stream_timer_;
    QTimer open_progress_timer_;
    QTimer memory_return_timer_;
    QTimer export_poll_timer_;
    QTimer stitch_poll_timer_;
    QFutureWatcher<JobOutcome<LoadResult>> load_watcher_;
    // Shared, so that taking a result of a quarter million sample points is not a copy on the GUI thread.
    QFutureWatcher<JobOutcome<std::shared_ptr<SummaryResult>>> summary_watcher_;
    QFutureWatcher<JobOutcome<ToolJobResult>> tool_watcher_;
    QFutureWatcher<JobOutcome<ExportResult>> export_watcher_;
    QFutureWatcher<JobOutcome<StitchJobResult>> stitch_watcher_;
};

}  // namespace zavrin::desktop
