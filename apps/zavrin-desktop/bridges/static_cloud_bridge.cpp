/*
 * Runs the point-cloud editor: opens one cloud at a time, held whole in memory or streamed from a
 * cache on disk, and draws, picks, selects, edits, measures, exports, stitches and analyses it.
 * mode_ (0 none, 1 resident, 2 streamed) decides which scene answers. Long work runs in background
 * jobs; their watchers bring results back to the GUI thread, where request, document and summary
 * counters expose a result that came too late. Summary and tool jobs may read the resident cloud's
 * memory directly, so they are ended before that cloud is freed. Edits, crop and markers use
 * source coordinates, drawing uses coordinates relative to the scene's origin.
 */
#include "bridges/static_cloud_bridge.hpp"

#include "bridges/bridge_text.hpp"
#include "bridges/operator_log.hpp"
#include "cloud_edit/editor_rules.hpp"
#include "cloud_edit/export_source_check.hpp"
#include "cloud_tools/editor_tools.hpp"
#include "cloud_tools/forest_tool.hpp"
#include "forest/forest_exports.hpp"
#include "forest/terrain_grid.hpp"
#include "platform/memory_info.hpp"
#include "pointfiles/point_blocks.hpp"
#include "pointfiles/point_file_opening.hpp"
#include "viewer_cache/lod_cache_build.hpp"
#include "viewer_cache/lod_cache_files.hpp"
#include "viewer_cache/lod_cache_reader.hpp"

#include <QClipboard>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QGuiApplication>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QThreadPool>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <system_error>
#include <thread>

namespace zavrin::desktop {

namespace {

// Limit given to both tallies for the sample positions they return; these become the highlight of
// the selection.
constexpr std::uint64_t summary_sample_limit = 250'000;
// Decides between resident and streamed. With a budget of 4,000,000,000 bytes the largest resident
// cloud has 100,000,000 points; one more point makes it streamed.
constexpr std::uint64_t resident_bytes_per_point_rule = 40;
constexpr std::uint32_t lod_depth_limit = 14;
// Longest stretch of streaming work the GUI thread takes on before it goes back to its events. The
// preview checks it after a piece, so a slice can run over by one piece.
constexpr int stream_slice_ms = 10;
// Wait before the next tick when the last one got nothing done, so that a scene that cannot go on
// yet does not keep the GUI thread spinning.
constexpr int stream_refused_retry_ms = 16;
// How often a tick looks whether the resident scene's worker has finished its job.
constexpr int resident_work_poll_ms = 4;
// A streamed cloud's thinned view while its cache is built: enough points to show its shape,
// few enough to go up in a second of GUI-thread slices.
constexpr std::uint64_t streamed_preview_points = 1'000'000;

const QString kReadingStage = QStringLiteral("Reading point file\u2026");
const QString kIndexingStage = QStringLiteral("Indexing for out-of-core viewing\u2026");

// Qt's vector holds floats, which round large source coordinates: 500000.123 becomes 500000.125.
// Whatever is drawn therefore has the render origin subtracted in doubles before it comes here.
QVector3D to_qvector(const Vec3d& v) {
    return QVector3D(static_cast<float>(v[0]), static_cast<float>(v[1]), static_cast<float>(v[2]));
}

Vec3d minus(const Vec3d& a, const Vec3d& b) {
    return {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
}

QVariantMap point_map(const Vec3d& p) {
    return {{QStringLiteral("x"), p[0]}, {QStringLiteral("y"), p[1]}, {QStringLiteral("z"), p[2]}};
}

// The view-projection matrix of render coordinates re-based onto source coordinates.
Matrix4d fold_origin(const Matrix4d& m, const Vec3d& origin) {
    Matrix4d out = m;
    for (int r = 0; r < 4; ++r) {
        // The matrix is stored by columns, so elements 12 to 15 are the translation and gain m
        // times the origin. The result applied to p equals m applied to p + origin. Callers pass
        // the negated render origin: with an identity matrix and -100 in x, source x 105 lands at
        // render x 5.
        out[12 + r] = m[12 + r] + origin[0] * m[r] + origin[1] * m[4 + r] + origin[2] * m[8 + r];
    }
    return out;
}

// The shape QML gets from a tool that failed: "ok" is false and "message" says why.
QVariantMap failure_map(const QString& message) {
    return {{QStringLiteral("ok"), false}, {QStringLiteral("message"), message}};
}

// The first view goes up and is drawn with the processor to itself: on two cores, decoders
// running meanwhile held the first frame back by seconds. The GUI thread says when it has taken
// the view (or could not); a newer request, a cancel or the bridge's end stops the wait too.
void wait_for_first_pass(const StaticCloudBridge::BuildProgress& progress) {
    while (!progress.first_pass_shown.load() && !progress.cancel.load())
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

// The open job: decides between a resident and a streamed cloud and reads or indexes it.
StaticCloudBridge::LoadResult run_open_job(const std::filesystem::path& path, std::uint64_t id,
                                           const std::shared_ptr<StaticCloudBridge::BuildProgress>& progress,
                                           std::uint64_t resident_budget, std::uint64_t index_budget,
                                           const std::filesystem::path& cache_root) {
    StaticCloudBridge::LoadResult result;
    // Set before anything can fail, because onLoadFinished matches results to requests by this id.
    result.request_id = id;
    std::unique_ptr<PointStreamSource> source;
    try {
        PointStreamOpenResult opened = open_point_stream(path, PointStreamLimits{});
        // A stream that came with an error text counts as failed too. mode stays 0, which
        // onLoadFinished takes as not opened.
        if (!opened.stream || !opened.error.empty()) {
            result.error = opened.error;
            progress->stage = 2;
            return result;
        }
        source = std::move(opened.stream);
        result.coordinate_system = source->crs_wkt();
        // The GeoTIFF keys and the reason for a missing system are fetched only for a file that
        // gives no WKT of its own.
        if (result.coordinate_system.empty()) {
            result.geotiff_keys = source->geotiff_keys();
            result.crs_problem = source->crs_problem();
        }
        const std::uint64_t n = source->point_count();
        progress->total = n;
        // The division comes first and bounds n, so the product in the second test cannot
        // overflow, whatever count a file declares.
        if (n <= resident_budget / resident_bytes_per_point_rule &&
            n * resident_bytes_per_point_rule <= resident_budget) {
            result.mode = 1;
            if (n > ResidentCloudScene::pick_index_limit && point_blocks_of(*source) != nullptr) {
                // Read in blocks spread over the file: the editor shows the first of them, the whole
                // cloud thinned, while the rest are read.
                ArrivingLoadResult loaded =
                    load_arriving_cloud(*source, resident_budget, &progress->cancel,
                                        [&](const std::shared_ptr<const ArrivingCloud>& cloud) {
                                            // Runs on this job's thread between two stretches of
                                            // reading: the thinned cloud is handed over, then
                                            // reading pauses until the GUI thread has put it up or
                                            // the open is cancelled.
                                            progress->offer_arriving(cloud);
                                            wait_for_first_pass(*progress);
                                        });
                if (!loaded.ok || !loaded.error.empty()) {
                    result.error = loaded.error;
                    result.mode = 0;
                } else {
                    result.arriving = std::move(loaded.cloud);
                }
            } else {
                // Clouds up to the picking limit, and files that cannot be read in blocks, are
                // read in one go; nothing of them shows before the job ends.
                auto loaded =
                    std::make_shared<CloudLoadResult>(load_resident_cloud(*source, resident_budget));
                if (!loaded->ok || !loaded->error.empty()) {
                    result.error = loaded->error;
                    result.mode = 0;
                } else {
                    result.resident = std::move(loaded);
                }
            }
        } else if (!source->rewind()) {
            result.error = source->error().empty() ? "cannot rewind the point file" : source->error();
        } else {
            // Stage 1 makes onOpenProgressTick show the indexing text. The source has been rewound
            // by now, since a build reads it from its first point.
            progress->stage = 1;
            const std::filesystem::path folder = viewer_cache_dir_for(cache_root, path);
            auto tree = std::make_shared<CloudLodTree>();
            std::string error;
            // A cache built under another header than the file's (an offset rewritten in place
            // with the file's time kept) shows points where the file no longer puts them: it is
            // built again at once. Records rewritten alone are found by the export.
            if (open_lod_cache(folder, path, *tree, error) &&
                tree->source_header_fingerprint == source->header_fingerprint()) {
                result.mode = 2;
                result.tree = std::move(tree);
            } else {
                LodBuildOptions options;
                options.memory_budget = index_budget;
                options.max_depth = lod_depth_limit;
                // The declared bounds, where the file has them, let the view be framed before any
                // point has arrived.
                progress->start_preview(source->declared_bounds());
                const LodPreview preview{streamed_preview_points,
                                         [progress](PointChunk piece) {
                                             // The wait matters for the first piece alone: once
                                             // first_pass_shown is set it returns at once, and
                                             // later pieces flow at the builder's own pace.
                                             progress->offer_preview_piece(std::move(piece));
                                             wait_for_first_pass(*progress);
                                         },
                                         [progress](double least, double most) {
                                             progress->offer_preview_intensity_range(least, most);
                                         }};
                const LodBuildResult built = build_lod_cache(
                    *source, folder, options,
                    [progress](const LodBuildProgress& p) {
                        // Feeds the progress bar and carries the cancel: returning false makes the
                        // builder stop. A total of 0 is passed over, so the count from the header
                        // stays in place.
                        progress->done = p.points_done;
                        if (p.points_total != 0) progress->total = p.points_total;
                        return !progress->cancel.load();
                    },
                    preview);
                if (built.ok) {
                    // The failed attempt to open an older cache may have left its text here. The
                    // new cache is then opened from disk in the same way as an existing one.
                    error.clear();
                    if (open_lod_cache(folder, path, *tree, error)) {
                        result.mode = 2;
                        result.tree = std::move(tree);
                    } else {
                        result.error = error;
                    }
                } else {
                    result.cancelled = built.cancelled;
                    // A cancelled build gets a fixed sentence instead of the builder's error.
                    result.error = built.cancelled ? "Open cancelled" : built.error;
                }
            }
        }
    } catch (const std::exception& e) {
        // Whatever was filled in before the throw is dropped, which puts mode back to 0. The id
        // has to be set again, or the result would match no request and the open would never end.
        result = StaticCloudBridge::LoadResult{};
        result.request_id = id;
        result.error = e.what();
    }
    // Worked out here so the GUI thread just copies the box. A resident cloud is framed by its own
    // bounds and needs none.
    if (result.tree) result.framing_box = robust_tree_box(*result.tree);
    progress->stage = 2;
    return result;
}

// The stitch job: the engine's outcome in the bridge's own terms.
StaticCloudBridge::StitchJobResult run_stitch_job(
    const std::vector<std::filesystem::path>& paths, bool refine, const std::filesystem::path& output,
    const std::shared_ptr<StaticCloudBridge::StitchShared>& shared) {
    StaticCloudBridge::StitchJobResult out;
    // Starts as the requested path and is replaced when the engine names the file it wrote.
    out.output_path = qt(output.string());
    const StitchResult result = stitch_scans(paths, refine, output, [shared](const StitchExportProgress& p) {
        // The counters are atomics that stitchProgress reads from the GUI thread. The callback
        // returns true each time, so a stitch runs to its end once started.
        shared->points_read.exchange(p.points_read);
        shared->points_written.exchange(p.points_written);
        shared->points_total.exchange(p.points_total);
        return true;
    });
    out.ok = result.ok;
    out.error = qt(result.error);
    if (!result.output_path.empty()) out.output_path = qt(result.output_path.string());
    out.points_written = result.points_written;
    for (const ScanAlignmentReport& scan : result.scans) {
        out.scans.push_back({qt(scan.path.string()), scan.refined, scan.ok, scan.translation, scan.rotation,
                             scan.residual, scan.correspondences, qt(scan.failure_reason), scan.overlap});
    }
    return out;
}

QVariantMap stitch_row_map(const StaticCloudBridge::StitchScanRow& row) {
    return {{QStringLiteral("path"), row.path},
            {QStringLiteral("refined"), row.refined},
            {QStringLiteral("ok"), row.ok},
            {QStringLiteral("translationM"), row.translation},
            {QStringLiteral("rotationDeg"), row.rotation},
            {QStringLiteral("residualM"), row.residual},
            {QStringLiteral("correspondences"), static_cast<qulonglong>(row.correspondences)},
            {QStringLiteral("failureReason"), row.failure_reason},
            {QStringLiteral("overlapShare"), row.overlap}};
}

// PROJ marks a point it could not convert with infinite values, which must not pass for a
// position.
bool finite_position(const gnss::GeodeticPoint& p) {
    return std::isfinite(p.latitude_deg) && std::isfinite(p.longitude_deg) && std::isfinite(p.height_m);
}

// Geographic positions of many source points in one PROJ pass; a point PROJ cannot convert (and
// every point, when `crs` is not usable) has none.
std::vector<std::optional<gnss::GeodeticPoint>> geographic_positions(const std::string& crs,
                                                                     std::span<const gnss::CrsPoint> points) {
    std::vector<std::optional<gnss::GeodeticPoint>> positions(points.size());
    std::string error;
    const std::optional<gnss::CrsContext> context = crs.empty() ? std::nullopt : gnss::make_crs(crs, error);
    if (!context) return positions;
    // A pass stops at the first point it cannot convert and leaves the converted ones in out. With
    // five points of which index 2 fails, the first pass fills 0 and 1, first becomes 0 + 2 + 1 =
    // 3, and the second pass fills 3 and 4. Since first grows by at least one each time, the loop
    // ends.
    std::size_t first = 0;
    std::vector<gnss::GeodeticPoint> out;
    while (first < points.size()) {
        out.clear();
        const bool all = context->to_wgs84(points.subspan(first), out);
        for (std::size_t i = 0; i < out.size() && first + i < points.size(); ++i) {
            if (finite_position(out[i])) positions[first + i] = out[i];
        }
        if (all) break;
        first += out.size() + 1;  // the point that stopped the pass has no position
    }
    return positions;
}

// Fills in coordinates alone. The result is shown with an identity pose, so the samples must
// already be relative to the render origin; that is why the tallies are given it.
std::vector<domain::DecodedPoint> highlight_points(const std::vector<Vec3d>& samples) {
    std::vector<domain::DecodedPoint> highlight;
    highlight.reserve(samples.size());
    for (const Vec3d& p : samples) {
        domain::DecodedPoint point;
        point.x = static_cast<float>(p[0]);
        point.y = static_cast<float>(p[1]);
        point.z = static_cast<float>(p[2]);
        highlight.push_back(point);
    }
    return highlight;
}

}  // namespace

// Connects timers and job watchers to their handlers. Their signals arrive on this object's
// thread, so the handlers may touch members without a lock; what a running job shares with the GUI
// goes through shared progress objects instead.
StaticCloudBridge::StaticCloudBridge(QObject* parent) : QObject(parent) {
    // The resident cloud is filtered and uploaded on the scene's worker: the window goes on
    // answering while millions of points go up or through a new edit.
    resident_.work_on_worker();
    initBudgets();
    stream_timer_.setSingleShot(true);
    connect(&stream_timer_, &QTimer::timeout, this, &StaticCloudBridge::streamTick);
    // Single shot: starting it again moves the moment back, and the pages are returned on a pool
    // thread so that the window does not wait.
    memory_return_timer_.setSingleShot(true);
    connect(&memory_return_timer_, &QTimer::timeout, this,
            [] { QThreadPool::globalInstance()->start([] { platform::return_freed_memory(); }); });
    connect(&open_progress_timer_, &QTimer::timeout, this, &StaticCloudBridge::onOpenProgressTick);
    connect(&load_watcher_, &QFutureWatcherBase::finished, this, &StaticCloudBridge::onLoadFinished);
    // Announces changes while an export runs, because its progress sits in atomics that raise no
    // signal. It stops itself at the first tick after the export has ended.
    connect(&export_poll_timer_, &QTimer::timeout, this, [this] {
        if (exporting_) {
            emit changed();
        } else {
            export_poll_timer_.stop();
        }
    });
    connect(&export_watcher_, &QFutureWatcherBase::finished, this, &StaticCloudBridge::onExportFinished);
    connect(&stitch_poll_timer_, &QTimer::timeout, this, [this] {
        if (stitching_) {
            emit changed();
        } else {
            stitch_poll_timer_.stop();
        }
    });
    connect(&stitch_watcher_, &QFutureWatcherBase::finished, this, &StaticCloudBridge::onStitchFinished);
    connect(&tool_watcher_, &QFutureWatcherBase::finished, this, &StaticCloudBridge::onToolFinished);
    connect(&summary_watcher_, &QFutureWatcherBase::finished, this, &StaticCloudBridge::onSummaryFinished);
}

// First the cancel flags go up, so that the waits below are short, then the watchers are
// disconnected, so that no handler runs on a bridge being taken down, and last comes the wait for
// the jobs. The wait is needed because summary and tool jobs read the resident cloud and the
// forest job posts to this object. A stitch has no cancel flag and is waited for until it is done.
StaticCloudBridge::~StaticCloudBridge() {
    ++request_counter_;
    if (build_progress_) build_progress_->cancel = true;
    stream_timer_.stop();
    open_progress_timer_.stop();
    if (export_state_) export_state_->cancel = true;
    if (summary_cancel_) *summary_cancel_ = true;
    export_poll_timer_.stop();
    stitch_poll_timer_.stop();
    load_watcher_.disconnect(this);
    export_watcher_.disconnect(this);
    stitch_watcher_.disconnect(this);
    summary_watcher_.disconnect(this);
    tool_watcher_.disconnect(this);
    wait_for_job(load_watcher_.future());
    wait_for_job(export_watcher_.future());
    wait_for_job(stitch_watcher_.future());
    stopSummaryJob();
    wait_for_job(tool_watcher_.future());
}

// ---- opening -------------------------------------------------------------------------------

void StaticCloudBridge::load(const QString& path) {
    // The new id makes whatever is still running outdated, also when the path is empty and nothing
    // new will start.
    const std::uint64_t id = ++request_counter_;
    openRequest(path);
    emit loadStarted();
    if (path.isEmpty()) {
        queued_request_.reset();
        latest_request_.reset();
        return;
    }
    // One slot holds the next open, so the newest request wins: with open 1 running, requests 2
    // and 3 leave just 3 waiting. A job already running is told to cancel in openRequest and gives
    // way when it has ended.
    queued_request_ = std::make_pair(id, path);
    latest_request_ = id;
    startNextRequest();
}

// Must come before the resident document is freed or replaced: tallies hold plain pointers into
// it. Jobs that a newer count replaced are waited for as well, as a cancelled one may still be
// reading. The new generation number makes a result already on its way be ignored.
void StaticCloudBridge::stopSummaryJob() {
    ++summary_generation_;
    if (summary_cancel_) *summary_cancel_ = true;
    for (const QFuture<JobOutcome<std::shared_ptr<SummaryResult>>>& job : summary_jobs_) wait_for_job(job);
    summary_jobs_.clear();
    wait_for_job(summary_watcher_.future());
    summary_pending_ = false;
}

// Expects summary and tool jobs to have ended. The known selection and the last view go too, since
// they describe points and an origin that are about to disappear.
void StaticCloudBridge::clearScenes() {
    known_selection_.reset();
    resident_.clear();
    streamed_.clear();
    mode_ = 0;
    last_view_.reset();
}

// Puts the bridge into the state of a freshly named file before any of it is read. Jobs on the old
// cloud end first, then the scenes go, then the selection, crop, edits and tool results, and the
// signals come last, so a listener sees one consistent state.
void StaticCloudBridge::openRequest(const QString& path) {
    stream_timer_.stop();
    open_progress_timer_.stop();
    // The allocator's heaps are locked while their pages go back: not while a cloud comes in.
    memory_return_timer_.stop();
    if (build_progress_) build_progress_->cancel = true;
    build_progress_.reset();
    stopSummaryJob();
    // A tool may be reading the old document's columns, so it is waited for before clearScenes.
    wait_for_job(tool_watcher_.future());
    // The tool just waited for may still have its finished signal queued; onToolFinished compares
    // this number and drops the result.
    ++document_generation_;
    clearScenes();
    streamed_format_.clear();
    file_crs_.clear();
    file_geotiff_keys_.clear();
    file_crs_problem_.clear();

    const bool had_crop = crop_.enabled;
    crop_ = CropBox{};
    // A crop that is off carries the corners of a default snapshot, the same ones clearCrop puts
    // back.
    crop_.min = EditSnapshot{}.crop_min;
    crop_.max = EditSnapshot{}.crop_max;
    edits_.clear();
    selection_.reset();
    // Called without an announcement, because selectionChanged is emitted once at the end when the
    // other members are reset too. It sets counts_known_, which is why that flag is cleared after
    // it.
    applySummary(ResidentSummary{}, false);
    // The new cloud's counts are known once its first tally ends; until then they read as being
    // counted, never as the empty summary's zeros.
    counts_known_ = false;

    // Results of an analysis belong to the cloud they were computed on.
    const bool had_tool_results = forest_result_ || !forest_trees_.isEmpty() || !forest_summary_.isEmpty();
    forest_result_.reset();
    forest_positions_.clear();
    forest_positions_crs_.clear();
    forest_unit_ = {};
    forest_trees_.clear();
    forest_summary_.clear();
    plane_.reset();
    plane_points_.clear();

    // Markers and declared units are kept in the viewer cache under the cloud's path and come back
    // with it, before the cloud itself is read.
    annotation_ = path.isEmpty() ? CloudAnnotation{}
                                 : read_annotation(annotation_path(viewerCacheRoot(utf8(path)), utf8(path)));
    unit_label_ = annotation_.unit.empty() ? "native units" : annotation_.unit;
    // This snapshot becomes the base that undo cannot go behind, so it has to follow the resets of
    // crop and edits and the reading of the annotation.
    history_.reset(currentSnapshot());

    export_status_.clear();
    export_failed_ = false;
    indexing_ = false;
    stage_.clear();
    file_path_ = path;
    load_error_.clear();
    loading_ = !path.isEmpty();
    initBudgets();
    if (path.isEmpty()) {
        loading_ = false;
        load_error_ = QStringLiteral("No cloud file selected");
    }
    emit changed();
    if (had_crop) emit cropChanged();
    emit selectionChanged();
    if (had_tool_results) emit toolChanged();
}

void StaticCloudBridge::startNextRequest() {
    // One open job runs at a time. A running one leaves the newer request in its slot, and
    // onLoadFinished comes back here after clearing running_request_.
    if (running_request_) return;
    if (latest_request_) {
        running_request_ = latest_request_;
        latest_request_.reset();
    }
    // load sets the waiting id and the queued path together; the path is taken only when both
    // belong to the same request.
    if (!queued_request_ || !running_request_ || queued_request_->first != *running_request_) return;
    const QString path = queued_request_->second;
    queued_request_.reset();
    // A new object for each job: the one before may still be held by a job that is ending, and its
    // raised cancel flag must not stop this one.
    build_progress_ = std::make_shared<BuildProgress>();
    const std::filesystem::path file = utf8(path);
    const std::filesystem::path root = viewerCacheRoot(file);
    open_progress_timer_.start(120);
    // The job gets copies and the shared progress object, with no pointer to the bridge, so
    // resetting the bridge while it runs takes nothing away from it.
    load_watcher_.setFuture(
        start_bridge_job("", [file, id = *running_request_, progress = build_progress_,
                              resident = budgets_.resident_bytes, index = budgets_.index_build_bytes,
                              root] { return run_open_job(file, id, progress, resident, index, root); }));
}

// Ticks every 120 ms while an open runs: turns the job's stage into text and puts up whatever the
// job has offered to show so far.
void StaticCloudBridge::onOpenProgressTick() {
    if (!loading_) {
        open_progress_timer_.stop();
        return;
    }
    indexing_ = build_progress_ && build_progress_->stage.load() == 1;
    stage_ = indexing_ ? kIndexingStage : kReadingStage;
    if (build_progress_) {
        if (auto cloud = build_progress_->take_arriving()) showArrivingCloud(std::move(cloud));
        showStreamedPreview();
    }
    emit changed();
}

// Moves the preview's pieces into the streamed scene for one slice; the stream timer carries on
// while pieces wait.
void StaticCloudBridge::showStreamedPreview() {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(stream_slice_ms);
    // Not started means that the job is still reading, loads a resident cloud or found a cache it
    // can use; there is no preview to show then.
    BuildProgress::StreamedPreview preview = build_progress_->take_preview_piece();
    if (!preview.started) return;
    bool frame = false;
    // The first slice switches to the streamed scene although the cache does not exist yet. With
    // bounds from the header the view is framed here, before the first point.
    if (!streamed_.previewing()) {
        mode_ = 2;
        streamed_.begin_preview(preview.bounds);
        preview_framed_by_header_ = preview.bounds.has_value();
        frame = preview_framed_by_header_;
    }
    const bool had_points = streamed_.preview_points() > 0;
    while (!preview.pieces.empty()) {
        streamed_.add_preview_points(preview.pieces.front());
        // Tested after a piece went in, so each slice that finds one moves at least one, however
        // slow the machine is.
        if (std::chrono::steady_clock::now() >= until) break;
        preview = build_progress_->take_preview_piece();
    }
    if (preview.intensity_range)
        streamed_.scale_preview_intensities(preview.intensity_range->first, preview.intensity_range->second);
    const bool reshading = streamed_.reshade_preview(until);
    // Carries on without delay while points are waiting or being shaded again; otherwise the next
    // progress tick looks again.
    if (reshading || build_progress_->preview_pieces_waiting()) stream_timer_.start(0);
    if (streamed_.preview_points() == 0 && !frame) return;
    // Without declared bounds the first piece frames the view.
    frame = frame || (!preview_framed_by_header_ && !had_points);
    // Lets the job go on, which pauses after its first piece until points have reached the scene.
    if (streamed_.preview_points() > 0) build_progress_->first_pass_shown = true;
    // renderBoundsMin and renderBoundsMax read this box, so it has to be set before cloudFramed is
    // emitted.
    robust_box_.min = streamed_.preview_bounds().min;
    robust_box_.max = streamed_.preview_bounds().max;
    if (frame) emit cloudFramed();
}

// Makes the partly read cloud the resident scene and starts the tick that uploads it. The job
// stays paused until streamTick sees that the first pass is up.
void StaticCloudBridge::showArrivingCloud(std::shared_ptr<const ArrivingCloud> cloud) {
    mode_ = 1;
    resident_.attach_arriving(std::move(cloud));
    // A cloud the scene did not take has nothing to wait for.
    if (!resident_.arriving()) build_progress_->first_pass_shown = true;
    emit changed();
    emit cloudFramed();
    stream_timer_.start(0);
}

// Share of the points indexed, capped at 1. It is 0 without an open or before the count is known;
// of the two ways to open a cloud, only building a cache moves the done counter.
double StaticCloudBridge::stageProgress() const {
    if (!build_progress_) return 0.0;
    const std::uint64_t total = build_progress_->total.load();
    if (total == 0) return 0.0;
    return std::min(1.0, static_cast<double>(build_progress_->done.load()) / static_cast<double>(total));
}

void StaticCloudBridge::onLoadFinished() {
    JobOutcome<LoadResult> job =
        load_watcher_.future().resultCount() > 0 ? load_watcher_.result() : JobOutcome<LoadResult>{};
    LoadResult result;
    if (job.value) {
        result = std::move(*job.value);
    } else if (running_request_) {
        // The open job turns its standard failures into its result; anything else ends the open
        // it was running with the sentence, instead of leaving it loading for ever.
        result.request_id = *running_request_;
        result.error = std::move(job.failure);
    }
    // A result that does not belong to the running request changes nothing.
    if (!running_request_ || result.request_id != *running_request_) return;
    // The slot is freed and the waiting request started before this result is judged, so a
    // superseded open hands over even though its result is dropped.
    running_request_.reset();
    startNextRequest();
    // Drops a result that a newer load or a cancel has overtaken. If open 1 ends after 2 was asked
    // for, 2 starts on the line above, 1 differs from the counter's 2, and the handler returns
    // with the bridge still loading.
    if (queued_request_ || result.request_id != request_counter_) return;

    open_progress_timer_.stop();
    loading_ = false;
    indexing_ = false;
    stage_.clear();
    build_progress_.reset();
    // Also takes down a preview or a partly arrived cloud that is already on screen.
    if (result.mode == 0) {
        clearScenes();
        load_error_ = result.error.empty() ? QStringLiteral("Unable to load cloud") : qt(result.error);
        log_operator_refusal(
            QStringLiteral("Cloud not opened in the editor: %1 (%2)").arg(load_error_, file_path_));
        emit changed();
        return;
    }
    // Every way on from here shows the cloud.
    const auto tell_opened = qScopeGuard([this] {
        // Runs when the handler returns, on whichever way, so the point count is that of the cloud
        // just attached.
        log_operator_event(
            QStringLiteral("Cloud opened in the editor: %1 (%2 points)").arg(file_path_).arg(sourcePoints()));
    });
    file_crs_ = result.coordinate_system;
    file_geotiff_keys_ = result.geotiff_keys;
    file_crs_problem_ = result.crs_problem;
    if (result.mode == 1 && result.arriving) {
        mode_ = 1;
        // Shown since its first pass arrived: the document takes over from the columns on screen.
        CloudDocument document = result.arriving->take_document();
        // The scene already shows these points, so the document is put behind them and cloudFramed
        // is not emitted: the operator keeps the view chosen meanwhile. If the scene does not take
        // it, the cloud is attached and framed like any other.
        if (resident_.arriving() && resident_.finish_arriving(std::move(document))) {
            counts_stale_ = true;
            emit changed();
            stream_timer_.start(0);
            return;
        }
        // Names points of an earlier document by what it counted there, so it cannot go along with
        // a new one.
        known_selection_.reset();
        resident_.attach(std::move(document));
    } else if (result.mode == 1) {
        mode_ = 1;
        known_selection_.reset();
        resident_.attach(std::move(result.resident->document));
        result.resident.reset();
    } else {
        mode_ = 2;
        streamed_format_ = qt(result.tree->format_text);
        robust_box_ = result.framing_box;
        // A preview framed by the file's bounds keeps the view the operator may have moved
        // meanwhile; the tree's levels go up for that view.
        const bool framed = streamed_.previewing() && preview_framed_by_header_;
        const Vec3d preview_origin = streamed_.render_origin();
        // Shaded as the levels are, should the first pass's range not have come in a tick.
        if (result.tree->has_intensity)
            streamed_.scale_preview_intensities(result.tree->intensity_min, result.tree->intensity_max);
        streamed_.attach(std::move(result.tree),
                         {budgets_.cache_bytes, gpuPointBudget(), display_lod_ ? 30.0 : 0.0});
        // The camera lives in render coordinates, so the view stays right only if the tree uses
        // the same origin as the preview. The levels for it are then requested by force, as the
        // view itself has not changed.
        if (framed && last_view_ && streamed_.render_origin() == preview_origin) {
            streamed_.request_view(*last_view_, true);
            counts_stale_ = true;
            emit changed();
            refreshSelection();
            stream_timer_.start(0);
            return;
        }
    }
    // Shared by clouds that need framing. A streamed one is counted right away from its cache; a
    // resident one when streamTick finds its upload finished.
    counts_stale_ = true;
    emit changed();
    emit cloudFramed();
    // The streamed counts come from the whole cache, not from what the view has loaded.
    if (mode_ == 2) refreshSelection();
    stream_timer_.start(0);
}

// The raised counter makes the job's result be dropped when it comes. running_request_ stays set
// because that job is still winding down; onLoadFinished clears it, and a load asked for meanwhile
// waits until then.
void StaticCloudBridge::cancel() {
    if (!loading_) return;
    ++request_counter_;
    if (build_progress_) build_progress_->cancel = true;
    latest_request_.reset();
    queued_request_.reset();
    stream_timer_.stop();
    open_progress_timer_.stop();
    stopSummaryJob();
    // Comes before clearScenes for the same reason as in openRequest.
    wait_for_job(tool_watcher_.future());
    clearScenes();
    loading_ = false;
    indexing_ = false;
    stage_.clear();
    load_error_ = QStringLiteral("Open cancelled");
    log_operator_event(QStringLiteral("Editor open of %1 cancelled").arg(file_path_));
    emit changed();
}

QStringList StaticCloudBridge::dialogFilters() const {
    QStringList filters;
    for (const std::string& filter : point_cloud_dialog_filter()) filters << qt(filter);
    filters << QStringLiteral("All files (*)");
    return filters;
}

// ---- source facts --------------------------------------------------------------------------

bool StaticCloudBridge::loaded() const {
    // A cloud can be on screen before this is true: the tree or the document is in place once the
    // open job's result has been taken over. Selecting, cropping, exporting and the tools wait for
    // that.
    if (mode_ == 2) return streamed_.tree().is_open;
    return resident_.document().has_value();
}

qlonglong StaticCloudBridge::sourcePoints() const {
    if (mode_ == 2) return static_cast<qlonglong>(streamed_.tree().source_points);
    return resident_.document() ? static_cast<qlonglong>(resident_.document()->positions.size()) : 0;
}

QString StaticCloudBridge::sourceFormat() const {
    if (mode_ == 2) return streamed_format_;
    return resident_.document() ? qt(resident_.document()->format_name) : QString();
}

// The limits in source coordinates that crop fractions and height bands are measured against. With
// no document the box is a default one, so callers ask loaded() first.
LodBounds StaticCloudBridge::sourceBounds() const {
    if (mode_ == 2) return streamed_.tree().bounds;
    LodBounds bounds;
    if (resident_.document()) {
        bounds.min = resident_.document()->bounds_min;
        bounds.max = resident_.document()->bounds_max;
    }
    return bounds;
}

QVector3D StaticCloudBridge::boundsMin() const {
    return loaded() ? to_qvector(sourceBounds().min) : QVector3D();
}

QVector3D StaticCloudBridge::boundsMax() const {
    return loaded() ? to_qvector(sourceBounds().max) : QVector3D();
}

QString StaticCloudBridge::boundsText() const {
    if (!loaded()) return {};
    const LodBounds b = sourceBounds();
    return qt(box_text(b.min, b.max));
}

bool StaticCloudBridge::hasIntensity() const {
    if (mode_ == 2) return streamed_.tree().has_intensity;
    // A resident cloud has an attribute exactly when its column holds entries; a streamed one has
    // flags in its tree. The three getters below follow the same rule.
    return resident_.document() && !resident_.document()->intensities.empty();
}

bool StaticCloudBridge::hasRgb() const {
    if (mode_ == 2) return streamed_.tree().has_rgb;
    return resident_.document() && !resident_.document()->colours.empty();
}

bool StaticCloudBridge::hasClassification() const {
    if (mode_ == 2) return streamed_.tree().has_classification;
    return resident_.document() && !resident_.document()->classes.empty();
}

bool StaticCloudBridge::hasReturns() const {
    if (mode_ == 2) return streamed_.tree().has_returns;
    return resident_.document() && !resident_.document()->returns.empty();
}

QString StaticCloudBridge::residency() const {
    if (mode_ == 1) return QStringLiteral("resident");
    if (mode_ == 2) return QStringLiteral("streamed");
    return {};
}

QString StaticCloudBridge::fileCrsName() const {
    return file_crs_.empty() ? QString() : qt(crs_name_from_wkt(file_crs_));
}

QString StaticCloudBridge::sourceUnits() const {
    // With no cloud there is nothing to describe; the panels show their own word for that.
    if (!loaded()) return {};
    return qt(units_sentence(annotation_.unit, annotation_.coordinate_system, file_crs_));
}

// ---- streaming and display -----------------------------------------------------------------

void StaticCloudBridge::initBudgets() {
    // Measured again at each open, so a cloud is judged by the memory there is at that time.
    budgets_ = viewer_budget_summary(system_memory_status(), viewer_budget_overrides());
    applyDisplayLod(false);
}

std::uint64_t StaticCloudBridge::gpuPointBudget() const {
    // A point budget set by the operator goes before the measured one; 0 stands for not set.
    return display_point_budget_ != 0 ? display_point_budget_ : budgets_.gpu_points;
}

// Passes the limits on to the streamed scene and asks again for the last view under them. Without
// a streamed cloud or a reported view there is nothing to ask for, and the limits wait for the
// next attach.
void StaticCloudBridge::applyDisplayLod(bool force) {
    streamed_.set_display_lod({budgets_.cache_bytes, gpuPointBudget(), display_lod_ ? 30.0 : 0.0});
    if (mode_ == 2 && last_view_ && streamed_.request_view(*last_view_, force)) stream_timer_.start(0);
}

void StaticCloudBridge::setDisplayLod(bool enabled, qlonglong point_budget) {
    // Clamped before it is compared: 500,000 becomes 2,000,000, so sending it a second time finds
    // no change and returns.
    const auto budget =
        static_cast<std::uint64_t>(std::clamp<qlonglong>(point_budget, 2'000'000, 60'000'000));
    if (enabled == display_lod_ && budget == display_point_budget_) return;
    display_lod_ = enabled;
    display_point_budget_ = budget;
    applyDisplayLod(true);
    emit changed();
}

// Takes the camera in render coordinates and keeps what picking and selecting need in both modes.
// For a streamed cloud it also builds the same view in source coordinates, in which the tree's
// boxes are, and asks for the nodes it needs.
void StaticCloudBridge::view_changed(const Eigen::Vector3d& eye, const Eigen::Matrix4d& view_projection,
                                     double viewport_height_px, double vertical_fov_rad,
                                     double ortho_height) {
    // Eigen stores by columns unless told otherwise, which is the order fold_origin expects.
    std::copy(view_projection.data(), view_projection.data() + 16, selection_view_.begin());
    view_reported_ = true;
    pick_cone_ = view_pick_cone(pick_pixels, viewport_height_px, vertical_fov_rad, ortho_height);
    if (mode_ != 2) return;
    const Vec3d& origin = streamed_.render_origin();
    LodView view;
    // The eye moves into source coordinates by adding the origin; the matrix gets the matching
    // change by folding in the negated origin. Both have to be done, or distances and clipping
    // would disagree.
    view.eye = {eye.x() + origin[0], eye.y() + origin[1], eye.z() + origin[2]};
    view.view_projection = fold_origin(selection_view_, minus({0, 0, 0}, origin));
    view.viewport_height = viewport_height_px;
    view.vertical_fov = vertical_fov_rad;
    view.ortho_height = ortho_height;
    view.clip_enabled = crop_.enabled;
    if (crop_.enabled) {
        view.clip_min = crop_.min;
        view.clip_max = crop_.max;
    }
    last_view_ = view;
    // The scene says whether this view changes what is wanted; a camera move that changes nothing
    // starts no work.
    if (streamed_.request_view(view, false)) {
        stream_timer_.start(0);
        emit changed();
    }
}

// One step of bringing points to the screen, on a single-shot timer that it starts again while
// work remains. The end of the function is reached when the scene is complete, and that is the
// moment to return memory and count the points.
void StaticCloudBridge::streamTick() {
    if (mode_ == 1) {
        const ResidentCloudScene::WorkStep step = resident_.advance_work();
        if (!step.failure.empty()) load_error_ = qt(step.failure);
        if (step.working) {
            // The first pass is on its way no longer, so the paused open job may go on reading.
            if (build_progress_ && resident_.arriving() && !resident_.first_pass_uploading())
                build_progress_->first_pass_shown = true;
            // While the worker has a job its end is looked for often; otherwise the scene could
            // not go on and gets the longer wait.
            stream_timer_.start(resident_.work_pending() ? resident_work_poll_ms : stream_refused_retry_ms);
            if (step.progressed) emit changed();
            return;
        }
    } else if (mode_ == 2) {
        // A progress object means that the cache is still being built. showStreamedPreview starts
        // the timer itself, so this branch returns without doing it.
        if (build_progress_ && streamed_.previewing()) {
            showStreamedPreview();
            emit changed();
            return;
        }
        const StreamSliceResult slice = streamed_.stream_slice(std::chrono::milliseconds(stream_slice_ms));
        if (slice.read_failures > 0) load_error_ = qt(slice.last_error);
        // A failed read counts as progress: its message has to be announced, and the next node can
        // be tried without waiting.
        const bool progressed = slice.nodes_read > 0 || slice.points_uploaded > 0 || slice.read_failures > 0;
        if (streamed_.has_pending() || streamed_.next_node_to_load()) {
            stream_timer_.start(progressed ? 0 : stream_refused_retry_ms);
            if (progressed) emit changed();
            return;
        }
    } else {
        return;
    }
    returnFreedMemorySoon();
    // A resident cloud's counting is put off to here so that it does not run against the upload.
    if (counts_stale_ && mode_ == 1) refreshSelection();
    emit changed();
}

// Starting the single-shot timer again moves it back, so scenes finished in quick succession give
// their pages back once, after the last.
void StaticCloudBridge::returnFreedMemorySoon() {
    // A cloud let go, the buffers of its view and what a reading or an upload passed through
    // leave their pages in the allocator's free lists, and a smaller cloud next would not take
    // them all up again. They are all freed a moment after the scene is whole (the view lets go
    // of the buffers of a scene replaced at its next frame); the pages go back off the GUI
    // thread. Not while a cloud comes in: the allocator's heaps are locked while their pages go
    // back, and the reading and the GUI thread would wait.
    memory_return_timer_.start(kMemoryReturnDelayMs);
}

bool StaticCloudBridge::sceneLoading() const {
    if (mode_ == 2) return streamed_.has_pending();
    return resident_.uploading() || resident_.work_pending();
}

double StaticCloudBridge::sceneProgress() const {
    if (mode_ == 2) {
        // Share of the points chosen for the current view, not of the whole cloud, so it can fall
        // when the camera moves. A view without points reads as 0.
        const std::uint64_t total = streamed_.selection().total_points;
        return total == 0 ? 0.0
                          : std::min(1.0, static_cast<double>(streamed_.shown_points()) /
                                              static_cast<double>(total));
    }
    if (!resident_.holds_cloud()) return 0.0;
    // At least 1, so that a cloud without points does not divide by zero.
    const auto n = std::max<std::uint64_t>(resident_.point_count(), 1);
    return static_cast<double>(resident_.uploaded()) / static_cast<double>(n);
}

qlonglong StaticCloudBridge::drawnPoints() const {
    if (mode_ == 2) return static_cast<qlonglong>(streamed_.shown_points());
    return static_cast<qlonglong>(resident_.uploaded());
}

void StaticCloudBridge::frame_drawn(std::uint64_t points) {
    // The same count may be reported frame after frame. A change has its own signal, so it does
    // not make QML read the other properties again.
    if (points == on_screen_points_) return;
    on_screen_points_ = points;
    emit onScreenChanged();
}

qlonglong StaticCloudBridge::storedPoints() const {
    if (mode_ == 2) return static_cast<qlonglong>(streamed_.tree().stored_points);
    return sourcePoints();
}

qlonglong StaticCloudBridge::droppedPoints() const {
    return mode_ == 2 ? static_cast<qlonglong>(streamed_.tree().dropped_points) : 0;
}

qlonglong StaticCloudBridge::cacheBytes() const {
    return mode_ == 2 ? static_cast<qlonglong>(streamed_.cache_bytes()) : 0;
}

bool StaticCloudBridge::detailLimited() const {
    return mode_ == 2 && (streamed_.selection().truncated || streamed_.tree().dropped_points >= 1);
}

// Returns a reference into the scene, valid while that scene keeps its cloud; work that outlives
// the call takes a copy. Without a cloud the resident scene answers.
const Vec3d& StaticCloudBridge::render_origin() const {
    return mode_ == 2 ? streamed_.render_origin() : resident_.render_origin();
}

Vec3d StaticCloudBridge::to_render(const Vec3d& source) const {
    // Subtracted in doubles: source x 500000.123 with origin x 500000 gives about 0.123, which a
    // float then holds well.
    return minus(source, render_origin());
}

QVector3D StaticCloudBridge::renderBoundsMin() const {
    // The streamed box is the preview's and later the tree's robust one, not the full bounds.
    if (mode_ == 2) return to_qvector(to_render(robust_box_.min));
    // A cloud still arriving is framed by its first pass.
    return resident_.holds_cloud() ? to_qvector(to_render(resident_.bounds().min)) : QVector3D();
}

QVector3D StaticCloudBridge::renderBoundsMax() const {
    if (mode_ == 2) return to_qvector(to_render(robust_box_.max));
    return resident_.holds_cloud() ? to_qvector(to_render(resident_.bounds().max)) : QVector3D();
}

// Picks the folder for caches and annotations: the environment variable if not empty, then a
// ".zavrin-cache" folder beside the cloud if there is one, then the application's local data, and
// last a relative folder. Both uses go through here, so creating the folder beside a cloud changes
// where its markers and its cache are looked for.
std::filesystem::path StaticCloudBridge::viewerCacheRoot(const std::filesystem::path& cloud) const {
    if (const char* env = std::getenv("ZAVRIN_VIEWER_CACHE_DIR"); env && *env) return env;
    if (cloud.has_parent_path()) {
        const std::filesystem::path beside = cloud.parent_path() / ".zavrin-cache";
        std::error_code ec;
        // The link itself is examined, not its target, so a symbolic link of that name is not
        // used.
        if (std::filesystem::is_directory(std::filesystem::symlink_status(beside, ec))) return beside;
    }
    const QString data = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    if (data.isEmpty()) return std::filesystem::path(".zavrin-viewer-cache") / "viewer-cache";
    return std::filesystem::path(utf8(data)) / "viewer-cache";
}

ScenePointStore& StaticCloudBridge::scene_points() {
    return mode_ == 2 ? streamed_.store() : resident_.store();
}

SceneVersion StaticCloudBridge::scene_version() {
    // A view that started over waits for points the resident scene let go once they were drawn;
    // the view looks here often, and the scene's tick makes them again.
    if (mode_ == 1 && resident_.points_wanted() && !stream_timer_.isActive()) stream_timer_.start(0);
    return SceneProvider::scene_version();
}

// Ray and result are both in render coordinates; render_to_source turns the result into the
// file's. The cone comes from the last reported view, and points outside an enabled crop can be
// left out because the crop goes along.
std::optional<Eigen::Vector3d> StaticCloudBridge::pick_point(const Eigen::Vector3d& origin,
                                                             const Eigen::Vector3d& direction) {
    const Vec3d o{origin.x(), origin.y(), origin.z()}, d{direction.x(), direction.y(), direction.z()};
    if (mode_ == 2) {
        const auto hit = streamed_.pick(o, d, pick_cone_, crop_);
        if (!hit) return std::nullopt;
        return Eigen::Vector3d(hit->position[0], hit->position[1], hit->position[2]);
    }
    if (!resident_.measurement_available()) return std::nullopt;
    const auto hit = resident_.pick_render_point(o, d, pick_cone_, crop_);
    if (!hit) return std::nullopt;
    return Eigen::Vector3d((*hit)[0], (*hit)[1], (*hit)[2]);
}

std::optional<PickedPointDetail> StaticCloudBridge::pick_point_detail(const Eigen::Vector3d& origin,
                                                                      const Eigen::Vector3d& direction) {
    const Vec3d o{origin.x(), origin.y(), origin.z()}, d{direction.x(), direction.y(), direction.z()};
    PickedPointDetail detail;
    if (mode_ == 2) {
        const auto hit = streamed_.pick(o, d, pick_cone_, crop_);
        if (!hit) return std::nullopt;
        const CloudLodTree& tree = streamed_.tree();
        detail.position = Eigen::Vector3d(hit->position[0], hit->position[1], hit->position[2]);
        detail.intensity = hit->intensity;
        detail.rgb = Eigen::Vector3f(hit->colour[0], hit->colour[1], hit->colour[2]);
        detail.classification = hit->classification;
        detail.returnInfo = hit->return_number;
        detail.hasIntensity = tree.has_intensity;
        detail.hasRgb = tree.has_rgb;
        detail.hasClassification = tree.has_classification;
        detail.hasReturn = tree.has_returns;
        return detail;
    }
    // The details come from the document's columns, so the document has to be there as well as the
    // picking index.
    if (!resident_.measurement_available() || !resident_.document()) return std::nullopt;
    const auto index = resident_.pick(o, d, pick_cone_, crop_);
    if (!index) return std::nullopt;
    const CloudDocument& doc = *resident_.document();
    const std::size_t i = static_cast<std::size_t>(*index);
    const Vec3d p = to_render(doc.positions[i]);
    detail.position = Eigen::Vector3d(p[0], p[1], p[2]);
    // A column may be missing, and then the index lies past its end. The value and its flag are
    // set together, so a reader can tell an absent attribute from a zero.
    if (i < doc.intensities.size()) {
        detail.intensity = doc.intensities[i];
        detail.hasIntensity = true;
    }
    if (i < doc.colours.size()) {
        detail.rgb = Eigen::Vector3f(doc.colours[i][0], doc.colours[i][1], doc.colours[i][2]);
        detail.hasRgb = true;
    }
    if (i < doc.classes.size()) {
        detail.classification = doc.classes[i];
        detail.hasClassification = true;
    }
    if (i < doc.returns.size()) {
        detail.returnInfo = doc.returns[i];
        detail.hasReturn = true;
    }
    return detail;
}

// Undoes to_render for a point picked on screen.
Eigen::Vector3d StaticCloudBridge::render_to_source(const Eigen::Vector3d& point) const {
    const Vec3d& o = render_origin();
    return point + Eigen::Vector3d(o[0], o[1], o[2]);
}

const std::string& StaticCloudBridge::activeCrs() const {
    // A system declared by the operator goes before the file's own; with neither, the text is
    // empty.
    return annotation_.coordinate_system.empty() ? file_crs_ : annotation_.coordinate_system;
}

std::optional<gnss::GeodeticPoint> StaticCloudBridge::geographicPosition(const Vec3d& source,
                                                                         std::string* reason) const {
    const std::string& text = activeCrs();
    auto refuse = [reason](const std::string& why) {
        if (reason) *reason = why;
        return std::nullopt;
    };
    if (text.empty()) return refuse("no coordinate system -- georeference or declare one first");
    // Building a PROJ context is slow, so it is kept for the text it came from. The text is stored
    // before the attempt, which means that an unusable one is not parsed again at each call. The
    // kept context belongs to the GUI thread; the forest job makes its own.
    if (text != proj_text_) {
        proj_text_ = text;
        proj_error_.clear();
        proj_context_ = gnss::make_crs(text, proj_error_);
    }
    if (!proj_context_) {
        return refuse(proj_error_.empty() ? "coordinate system not usable by PROJ" : proj_error_);
    }
    std::vector<gnss::GeodeticPoint> out;
    const gnss::CrsPoint p{source[0], source[1], source[2]};
    // One point goes in, so one has to come out, with finite values.
    if (!proj_context_->to_wgs84(std::span(&p, 1), out) || out.size() != 1 ||
        !std::isfinite(out[0].latitude_deg) || !std::isfinite(out[0].longitude_deg) ||
        !std::isfinite(out[0].height_m)) {
        return refuse("point lies outside the coordinate system's valid area");
    }
    return out[0];
}

std::string StaticCloudBridge::location_text(const Eigen::Vector3d& source_point) const {
    std::string reason;
    // A refusal gives its reason in place of the position, so the panel has a sentence in either
    // case.
    const auto position = geographicPosition({source_point.x(), source_point.y(), source_point.z()}, &reason);
    if (!position) return "lat/lon: " + reason;
    char text[128];
    std::snprintf(text, sizeof text, "lat %.8f, lon %.8f, h %.3f m", position->latitude_deg,
                  position->longitude_deg, position->height_m);
    return text;
}

// ---- selection and summary -----------------------------------------------------------------

std::optional<CloudSelection> StaticCloudBridge::newSelection() const {
    // Until a view has been reported there is no matrix to carry an outline into the cloud.
    if (!loaded() || !view_reported_) return std::nullopt;
    CloudSelection selection;
    // The selection keeps the matrix of this moment in source coordinates, so turning the camera
    // afterwards does not change which points it holds.
    selection.view_projection = fold_origin(selection_view_, minus({0, 0, 0}, render_origin()));
    return selection;
}

bool StaticCloudBridge::selectRegion(const QVariantList& outline) {
    // Fewer than three corners enclose nothing. On each refusal here the selection made before
    // stays as it was.
    if (outline.size() < 3) return false;
    std::optional<CloudSelection> selection = newSelection();
    if (!selection) return false;
    for (const QVariant& element : outline) {
        const QVariantMap vertex = element.toMap();
        selection->polygon.push_back(
            {vertex.value(QStringLiteral("x")).toDouble(), vertex.value(QStringLiteral("y")).toDouble()});
    }
    if (!selection->is_usable()) return false;
    selection_ = std::move(selection);
    refreshSelection();
    return true;
}

bool StaticCloudBridge::addBrushStamp(double ndcX, double ndcY, double ndcRadius, bool additive) {
    // Written as a negation so that a radius that is not a number is refused along with zero and
    // negative ones.
    if (!(ndcRadius > 0.0) || !loaded() || !view_reported_) return false;
    // The first stamp starts a selection with the view of that moment; later ones, and stamps on
    // an outline, add to the selection that exists.
    if (!selection_) selection_ = newSelection();
    if (!selection_) return false;
    selection_->brush.push_back({ndcX, ndcY, ndcRadius, additive});
    refreshSelection();
    return true;
}

void StaticCloudBridge::invertSelection() {
    if (!selection_) return;
    // Flips the meaning and keeps the shapes, so inverting twice gives the selection back. The
    // counts have to be taken again.
    selection_->inverted = !selection_->inverted;
    refreshSelection();
}

void StaticCloudBridge::clearSelection() {
    if (!selection_) return;
    selection_.reset();
    refreshSelection();
}

void StaticCloudBridge::refreshSelection() {
    if (!loaded()) {
        applySummary(ResidentSummary{}, true);
        return;
    }
    startSummary();
}

// Replaces any count under way: the old one is told to stop, and the new generation number marks
// its result as outdated. Then either the counts follow from a known selection, or a job goes
// through the cloud with copies of the edits and the selection.
void StaticCloudBridge::startSummary() {
    if (summary_cancel_) *summary_cancel_ = true;
    const std::uint64_t generation = ++summary_generation_;
    latest_summary_generation_ = generation;
    summary_pending_ = true;
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    summary_cancel_ = cancel;
    std::optional<CloudSelection> selection;
    // A selection without any shape is passed on as none.
    if (selection_ && selection_->has_content()) selection = selection_;
    // An edit just made of the counted selection, or its undo: the counts follow from that
    // count. They come as a tally's do, after the call that made the edit.
    if (mode_ != 2 && !selection && known_selection_) {
        if (auto counts = known_summary(*known_selection_, edits_, resident_.point_count())) {
            QMetaObject::invokeMethod(
                this,
                [this, generation, counts = std::move(*counts)]() mutable {
                    // Another count may have started between the posting and this call, and its
                    // result must not be overwritten by the older one.
                    if (generation != summary_generation_ || generation != latest_summary_generation_) return;
                    summary_pending_ = false;
                    applySummary(std::move(counts), true);
                },
                Qt::QueuedConnection);
            return;
        }
    }
    const Vec3d origin = render_origin();
    QFuture<JobOutcome<std::shared_ptr<SummaryResult>>> future;
    if (mode_ == 2) {
        // The job shares ownership of the tree, so the scene may move on to another one while it
        // counts.
        future = start_bridge_job(
            "", [tree = streamed_.shared_tree(), edits = edits_, selection, origin, cancel, generation] {
                SummaryResult out;
                out.generation = generation;
                TreeTally tally = tally_lod_tree(*tree, edits, selection ? &*selection : nullptr, origin,
                                                 summary_sample_limit, cancel.get());
                out.error = std::move(tally.error);
                out.summary = std::move(tally.summary);
                out.highlight = highlight_points(out.summary.samples);
                return std::make_shared<SummaryResult>(std::move(out));
            });
    } else {
        const CloudDocument& doc = *resident_.document();
        // Plain pointers into the document, which would be too large to copy. They hold because
        // the document is freed only after stopSummaryJob has waited for the jobs.
        const PositionColumn* positions = &doc.positions;
        const std::span<const std::uint8_t> classes = doc.classes;
        future = start_bridge_job("", [positions, classes, edits = edits_, selection, origin, cancel,
                                       generation, known = known_selection_] {
            SummaryResult out;
            out.generation = generation;
            TreeTally tally =
                tally_positions(*positions, classes, edits, selection ? &*selection : nullptr, origin,
                                summary_sample_limit, cancel.get(), 1'000'000, known.get());
            out.selected = std::move(tally.selected);
            out.error = std::move(tally.error);
            out.summary = std::move(tally.summary);
            out.highlight = highlight_points(out.summary.samples);
            return std::make_shared<SummaryResult>(std::move(out));
        });
    }
    // A finished count is let go only after the look that orders its reads of the cloud before
    // whatever this thread does next: a future's finished state alone does not, and the cloud may
    // be freed (a new file, the bridge's end) with nothing else between.
    std::erase_if(summary_jobs_, [](const QFuture<JobOutcome<std::shared_ptr<SummaryResult>>>& f) {
        if (!f.isFinished()) return false;
        wait_for_job(f);
        return true;
    });
    // Kept beside the watcher, which follows the newest job alone. Replaced jobs may still be
    // reading the cloud, and stopSummaryJob finds them here.
    summary_jobs_.push_back(future);
    summary_watcher_.setFuture(future);
}

void StaticCloudBridge::onSummaryFinished() {
    const QFuture<JobOutcome<std::shared_ptr<SummaryResult>>> future = summary_watcher_.future();
    if (future.resultCount() == 0) return;
    // The shared result is this handler's alone once the job has finished: its parts are moved
    // out rather than copied. A tally that threw leaves the summary as it was.
    const std::shared_ptr<SummaryResult> shared = future.result().value.value_or(nullptr);
    if (!shared) return;
    SummaryResult& result = *shared;
    // A result overtaken by a newer edit, selection or file is dropped, and the pending flag stays
    // with the count that replaced it.
    if (result.generation != summary_generation_ || result.generation != latest_summary_generation_) return;
    summary_pending_ = false;
    result.generation = 0;  // its parts are about to be moved out: a second delivery is ignored
    if (!result.error.empty()) {
        load_error_ = qt(result.error);
        emit changed();
    }
    // What this selection holds stands in for its test when an edit is made of it next.
    if (result.selected) known_selection_ = std::move(result.selected);
    applySummary(std::move(result.summary), true, std::move(result.highlight));
}

// Takes over new counts together with what QML shows of them: the class table and the highlighted
// points. announce is false when the caller emits the signal itself.
void StaticCloudBridge::applySummary(ResidentSummary summary, bool announce,
                                     std::vector<domain::DecodedPoint> highlight) {
    summary_ = std::move(summary);
    counts_stale_ = false;
    counts_known_ = true;
    class_counts_.clear();
    for (const auto& [count, code] : ordered_class_counts(summary_.class_counts)) {
        class_counts_.append(QVariantMap{{QStringLiteral("code"), code},
                                         {QStringLiteral("name"), className(code)},
                                         {QStringLiteral("count"), static_cast<qlonglong>(count)}});
    }
    // The job normally brings the highlight ready made. Callers that pass none, such as the count
    // derived from a known selection, have it built here.
    if (highlight.size() != summary_.samples.size()) highlight = highlight_points(summary_.samples);
    // Replaces the highlight shown before; a summary without samples takes it away.
    scene_points().setLiveScan(identity_pose(), highlight, 0.0);
    if (announce) emit selectionChanged();
}

// The centre is the mean of the selected points, not the middle of their box: x values 0, 0 and 9
// give a centre of 3 and an extent of 9. With nothing selected it returns early, before the
// division.
QString StaticCloudBridge::selectionLocationText() const {
    if (!selection_ || summary_.selected_points == 0) return {};
    const double n = static_cast<double>(summary_.selected_points);
    const Vec3d centre{summary_.selection_sum[0] / n, summary_.selection_sum[1] / n,
                       summary_.selection_sum[2] / n};
    const Vec3d extent = minus(summary_.selection_max, summary_.selection_min);
    char text[256];
    std::snprintf(text, sizeof text, "centre %.3f, %.3f, %.3f\nextent %.2f x %.2f x %.2f m", centre[0],
                  centre[1], centre[2], extent[0], extent[1], extent[2]);
    return qt(std::string(text) + "\n" + location_text(Eigen::Vector3d(centre[0], centre[1], centre[2])));
}

bool StaticCloudBridge::countsAreResident() const {
    // A streamed cloud's counts come from every page of its cache; they are the whole cloud's
    // unless the cache left points out.
    return mode_ != 2 || streamed_.tree().dropped_points == 0;
}

// ---- edits and history ---------------------------------------------------------------------

// A selection counted to hold no point has nothing to act on: keeping only it would empty the
// cloud, and deleting or classifying it would add a step that changes nothing.
bool StaticCloudBridge::selectionCountedEmpty() const {
    // While a count is pending the zero may belong to an earlier selection, so the selection is
    // then treated as if it held points.
    return selection_ && !summary_pending_ && summary_.selected_points == 0;
}

void StaticCloudBridge::deleteSelection() {
    if (!selection_ || selectionCountedEmpty()) return;
    CloudEdit edit;
    edit.kind = CloudEditKind::Delete;
    edit.selection = *selection_;
    pushEdit(std::move(edit));
}

void StaticCloudBridge::keepSelection() {
    if (!selection_ || selectionCountedEmpty()) return;
    CloudEdit edit;
    edit.kind = CloudEditKind::KeepOnly;
    edit.selection = *selection_;
    pushEdit(std::move(edit));
}

void StaticCloudBridge::classifySelection(int classification) {
    // Classes are stored in one byte; without the range test 256 would turn into 0.
    if (!selection_ || selectionCountedEmpty() || classification < 0 || classification > 255) return;
    CloudEdit edit;
    edit.kind = CloudEditKind::ClassifyAs;
    edit.selection = *selection_;
    edit.classification = static_cast<std::uint8_t>(classification);
    pushEdit(std::move(edit));
}

// The path for an edit made from a selection. The label is read before the edit is moved away, the
// selection goes before the new count starts, and the snapshot is taken last so that it contains
// the edit.
void StaticCloudBridge::pushEdit(CloudEdit edit) {
    const std::string label = edit_label(edit);
    edits_.push_back(std::move(edit));
    selection_.reset();
    applyEdits();
    history_.push(label, currentSnapshot());
    emit changed();
}

void StaticCloudBridge::applyEdits() {
    // A resident scene also gets the points counted for the last selection, so an edit made of it
    // need not test the cloud again. The answer tells whether the points on screen have to be
    // built anew.
    const bool restarted =
        mode_ == 2 ? streamed_.set_edits(edits_) : resident_.set_edits(edits_, known_selection_);
    if (restarted) {
        counts_stale_ = true;
        stream_timer_.start(0);
    }
    // Needed even if the view did not restart, since the counts depend on the edits and the
    // selection was usually dropped just before.
    refreshSelection();
}

// Holds the complete state, not a difference, so undo and redo copy it back without working out an
// inverse. The selection is not part of it.
EditSnapshot StaticCloudBridge::currentSnapshot() const {
    EditSnapshot snapshot;
    snapshot.crop_enabled = crop_.enabled;
    snapshot.crop_min = crop_.min;
    snapshot.crop_max = crop_.max;
    snapshot.edits = edits_;
    snapshot.annotation = annotation_;
    return snapshot;
}

void StaticCloudBridge::recordHistory(const std::string& label) {
    history_.push(label, currentSnapshot());
}

void StaticCloudBridge::undoEdit() {
    if (history_.undo()) applyHistoryState();
}

void StaticCloudBridge::redoEdit() {
    if (history_.redo()) applyHistoryState();
}

// Brings the bridge to the history's current entry. Edits are compared first, because applying
// them can rebuild the whole view; undoing a crop or a marker leaves the points alone.
void StaticCloudBridge::applyHistoryState() {
    const EditSnapshot snapshot = history_.current();
    const bool crop_changed =
        crop_.enabled != snapshot.crop_enabled ||
        (crop_.enabled && (crop_.min != snapshot.crop_min || crop_.max != snapshot.crop_max));
    const bool annotation_changed = !(annotation_ == snapshot.annotation);
    crop_.enabled = snapshot.crop_enabled;
    crop_.min = snapshot.crop_min;
    crop_.max = snapshot.crop_max;
    annotation_ = snapshot.annotation;
    if (!same_edit_list(edits_, snapshot.edits)) {
        edits_ = snapshot.edits;
        applyEdits();
    }
    unit_label_ = annotation_.unit.empty() ? "native units" : annotation_.unit;
    // The annotation file is written at each marker or unit change, so undoing one has to reach
    // the disk as well.
    if (annotation_changed) saveAnnotation();
    emit changed();
    if (crop_changed) emit cropChanged();
}

// ---- crop ----------------------------------------------------------------------------------

void StaticCloudBridge::setCrop(const CropBox& box, const std::string& label) {
    // A crop is no edit: it leaves the list of edits and the counts as they are, and one history
    // step is recorded for it.
    crop_ = box;
    recordHistory(label);
    emit changed();
    emit cropChanged();
}

void StaticCloudBridge::setCropFractions(double minX, double minY, double minZ, double maxX, double maxY,
                                         double maxZ) {
    if (!loaded()) return;
    // Fractions that give no usable box leave the crop unchanged and add no step.
    if (const auto box = crop_from_fractions(sourceBounds(), {minX, minY, minZ, maxX, maxY, maxZ}))
        setCrop(*box, "Crop");
}

void StaticCloudBridge::clearCrop() {
    if (!crop_.enabled) return;
    CropBox box;
    box.min = EditSnapshot{}.crop_min;
    box.max = EditSnapshot{}.crop_max;
    setCrop(box, "Clear crop");
}

bool StaticCloudBridge::cropHeightBand(double fromM, double toM) {
    if (!loaded()) return false;
    const auto box = height_band_crop(sourceBounds(), crop_, fromM, toM);
    if (!box) return false;
    setCrop(*box, "Height band");
    return true;
}

bool StaticCloudBridge::cropToSelection() {
    // A summary still being counted belongs to the selection before this one.
    if (!selection_ || summary_pending_ || summary_.selected_points == 0) return false;
    for (std::size_t a = 0; a < 3; ++a) {
        // Negated, so that corners that are not numbers fail along with reversed ones.
        if (!(summary_.selection_min[a] <= summary_.selection_max[a])) return false;
    }
    CropBox box;
    box.enabled = true;
    box.min = summary_.selection_min;
    box.max = summary_.selection_max;
    crop_ = box;
    // The box takes the selection's place. It follows the axes, so it can take in points that a
    // slanted outline had left out.
    selection_.reset();
    recordHistory("Crop to selection");
    refreshSelection();
    emit changed();
    emit cropChanged();
    return true;
}

QVector3D StaticCloudBridge::cropMin() const {
    // Without a crop the whole cloud's corner is returned, so sliders start at the full extent.
    return crop_.enabled ? to_qvector(crop_.min) : boundsMin();
}

QVector3D StaticCloudBridge::cropMax() const {
    return crop_.enabled ? to_qvector(crop_.max) : boundsMax();
}

QVector3D StaticCloudBridge::renderCropMin() const {
    // Zero without a crop, unlike cropMin; a caller tells the two cases apart by whether the crop
    // is on.
    return crop_.enabled ? to_qvector(to_render(crop_.min)) : QVector3D();
}

QVector3D StaticCloudBridge::renderCropMax() const {
    return crop_.enabled ? to_qvector(to_render(crop_.max)) : QVector3D();
}

QString StaticCloudBridge::cropText() const {
    if (!crop_.enabled) return QStringLiteral("no crop \u2014 the whole cloud");
    return qt(box_text(crop_.min, crop_.max));
}

QVariantList StaticCloudBridge::history() const {
    QVariantList list;
    const std::vector<std::string> labels = history_.labels();
    // labels() starts after the base entry.
    for (std::size_t i = 0; i < labels.size(); ++i) {
        // Entry 0 of the history is the base, so label i belongs to entry i + 1. With three labels
        // and the cursor at 2, the first two read as applied and the third can be redone.
        list.append(QVariantMap{{QStringLiteral("label"), qt(labels[i])},
                                {QStringLiteral("applied"), i + 1 <= history_.cursor()}});
    }
    return list;
}

// ---- markers, units, measuring -------------------------------------------------------------

void StaticCloudBridge::saveAnnotation() {
    // Without a file there is no path to keep the annotation under.
    if (file_path_.isEmpty()) return;
    const std::filesystem::path file = utf8(file_path_);
    write_annotation(annotation_path(viewerCacheRoot(file), file), annotation_);
}

bool StaticCloudBridge::addMarker(double renderX, double renderY, double renderZ, const QString& name,
                                  const QString& note) {
    // A name of blanks counts as empty and is refused.
    const QString clean_name = name.trimmed();
    if (file_path_.isEmpty() || clean_name.isEmpty()) return false;
    const Vec3d& o = render_origin();
    CloudMarker marker;
    marker.name = utf8(clean_name);
    marker.note = utf8(note.trimmed());
    // Stored in source coordinates, so a marker keeps its place when the cloud is opened again
    // with another render origin.
    marker.x = renderX + o[0];
    marker.y = renderY + o[1];
    marker.z = renderZ + o[2];
    annotation_.markers.push_back(std::move(marker));
    // Saved at once, which is why hasUnsavedEdits takes no account of markers.
    saveAnnotation();
    recordHistory("Add marker");
    emit changed();
    return true;
}

bool StaticCloudBridge::removeMarker(int index) {
    if (index < 0 || static_cast<std::size_t>(index) >= annotation_.markers.size()) return false;
    annotation_.markers.erase(annotation_.markers.begin() + index);
    saveAnnotation();
    recordHistory("Remove marker");
    emit changed();
    return true;
}

// Empty text withdraws a declaration: the label falls back to "native units" and activeCrs to the
// file's own system.
void StaticCloudBridge::declareUnits(const QString& unitLabel, const QString& coordinateSystem) {
    if (file_path_.isEmpty()) return;
    annotation_.unit = utf8(unitLabel.trimmed());
    annotation_.coordinate_system = utf8(coordinateSystem.trimmed());
    unit_label_ = annotation_.unit.empty() ? "native units" : annotation_.unit;
    saveAnnotation();
    recordHistory("Declare units");
    emit changed();
}

QVariantList StaticCloudBridge::markers() const {
    QVariantList list;
    // Both sets of coordinates are given: the source ones to read, the render ones to draw. The
    // latter depend on the open scene's origin.
    const Vec3d& o = render_origin();
    for (const CloudMarker& m : annotation_.markers) {
        list.append(QVariantMap{{QStringLiteral("name"), qt(m.name)},
                                {QStringLiteral("note"), qt(m.note)},
                                {QStringLiteral("x"), m.x},
                                {QStringLiteral("y"), m.y},
                                {QStringLiteral("z"), m.z},
                                {QStringLiteral("renderX"), m.x - o[0]},
                                {QStringLiteral("renderY"), m.y - o[1]},
                                {QStringLiteral("renderZ"), m.z - o[2]}});
    }
    return list;
}

bool StaticCloudBridge::measurementAvailable() const {
    // A streamed cloud can be measured as soon as some points show; precision grows with the
    // levels loaded.
    if (mode_ == 2) return streamed_.tree().is_open && streamed_.shown_points() > 0;
    return resident_.measurement_available();
}

QString StaticCloudBridge::measurementStatus() const {
    if (mode_ == 2) {
        if (!measurementAvailable())
            return QStringLiteral("Measurement unavailable: no detail has streamed in yet");
        return QStringLiteral(
                   "Distances use native source coordinate units, measured against the streamed cloud "
                   "(finest detail \u2248 %1 units)")
            .arg(QString::number(streamed_.tree().finest_spacing, 'g', 3));
    }
    // Tested before the size limit, so during an upload the message speaks of waiting even for a
    // cloud that will be too large.
    if (resident_.uploading()) return QStringLiteral("Measurement unavailable: cloud is still indexing");
    if (resident_.document() && resident_.document()->positions.size() > ResidentCloudScene::pick_index_limit)
        return QStringLiteral("Measurement unavailable: cloud exceeds the exact-picking limit");
    return QStringLiteral("Distances use native source coordinate units");
}

QString StaticCloudBridge::defaultShade() const {
    // A value in the environment goes before any choice by content and is passed on unchecked.
    if (const char* env = std::getenv("ZAVRIN_AUTO_SHADE"); env && *env) return QString::fromLatin1(env);
    int code = -1;
    if (mode_ == 2) {
        const CloudLodTree& tree = streamed_.tree();
        // Intensities that are all one value shade the cloud in one colour: height tells more.
        const bool intensity_varies = tree.has_intensity && tree.intensity_max > tree.intensity_min;
        // Colour goes first, then intensity that varies, then height. The codes are places in the
        // table below, which resident_.default_shade() uses too.
        code = tree.has_rgb ? 0 : intensity_varies ? 1 : 2;
    } else if (resident_.document()) {
        code = resident_.default_shade();
    }
    static const char* const words[] = {"rgb", "intensity", "height", "flat"};
    // Without a cloud the code is still -1 and the result is empty.
    return code >= 0 && code < 4 ? QString::fromLatin1(words[code]) : QString();
}

QString StaticCloudBridge::className(int classification) const {
    // Tested before the cast to a byte, which would turn 300 into 44 and name the wrong class.
    if (classification < 0 || classification > 255) return {};
    return QString::fromLatin1(las_class_name(static_cast<std::uint8_t>(classification)));
}

void StaticCloudBridge::copyToClipboard(const QString& text) const {
    // Without a GUI application there is no clipboard to ask for, and the call does nothing.
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr) return;
    if (QClipboard* clipboard = QGuiApplication::clipboard()) clipboard->setText(text, QClipboard::Clipboard);
}

// ---- export --------------------------------------------------------------------------------

QStringList StaticCloudBridge::exportFilters() const {
    return {QStringLiteral("PLY binary (*.ply)"), QStringLiteral("PCD binary (*.pcd)"),
            QStringLiteral("LAS 1.4 (*.las)"), QStringLiteral("LAZ compressed (*.laz)")};
}

void StaticCloudBridge::exportCloud(const QString& path) {
    if (exporting_ || !loaded() || path.isEmpty()) return;
    const std::filesystem::path destination = utf8(path);
    // The file name's ending chooses the format, whichever filter the dialog had.
    const auto format = editor_export_format(destination);
    if (!format) {
        export_status_ = QStringLiteral("Choose a .ply, .pcd, .las or .laz file name");
        export_failed_ = true;
        log_operator_refusal(QStringLiteral("Editor export refused: %1 (%2)").arg(export_status_, path));
        emit changed();
        return;
    }
    // The request holds copies, so edits, crop changes or another file opened during the export do
    // not reach it. Points are read again from the source file and not from the view, so a
    // streamed cloud is exported in full.
    ExportRequest request;
    request.source = utf8(file_path_);
    request.destination = destination;
    request.format = *format;
    request.crop = crop_;
    request.edits = edits_;
    request.declared_units = annotation_.unit;
    request.declared_coordinate_system = annotation_.coordinate_system;
    request.markers = annotation_.markers;
    request.write_provenance = true;
    // The export writes from the file only while it holds the records the view was read from.
    if (mode_ == 1 && resident_.document()) {
        request.opened_record_digest = resident_.document()->record_digest;
        request.opened_header_fingerprint = resident_.document()->header_fingerprint;
    }
    if (mode_ == 2 && streamed_.tree().is_open) {
        request.opened_record_digest = streamed_.tree().source_record_digest;
        request.opened_header_fingerprint = streamed_.tree().source_header_fingerprint;
    }
    // A new object per export, so progress starts from zero and an earlier cancel does not carry
    // over.
    export_state_ = std::make_shared<ExportShared>();
    exporting_ = true;
    export_status_ = QStringLiteral("Writing\u2026");
    export_failed_ = false;
    export_poll_timer_.start(150);
    emit changed();
    export_watcher_.setFuture(start_bridge_job("", [request = std::move(request), shared = export_state_] {
        return export_cloud(request, [shared](const ExportProgress& p) {
            shared->points_read.exchange(p.points_read);
            shared->points_written.exchange(p.points_written);
            shared->points_total.exchange(p.points_total);
            // Returning false asks the export to stop; cancelExport raises the flag from the GUI
            // thread.
            return !shared->cancel.load();
        });
    }));
}

void StaticCloudBridge::cancelExport() {
    if (!exporting_ || !export_state_) return;
    // Asks and does not wait: exporting_ stays true until onExportFinished has the job's answer,
    // so no second export can start in between.
    export_state_->cancel.exchange(true);
    export_status_ = QStringLiteral("Cancelling\u2026");
    emit changed();
}

double StaticCloudBridge::exportProgress() const {
    if (!export_state_) return 0.0;
    const std::uint64_t total = export_state_->points_total.load();
    if (total == 0) return 0.0;
    // Measured by points read, because crop and deletions may let far fewer be written than the
    // total.
    return std::min(1.0, static_cast<double>(export_state_->points_read.load()) / static_cast<double>(total));
}

// Ends the export in the same way on success, failure and cancel: timer and shared state go first,
// then the status is put together and logged.
void StaticCloudBridge::onExportFinished() {
    const QFuture<JobOutcome<ExportResult>> future = export_watcher_.future();
    const ExportResult result =
        future.resultCount() > 0 ? future.result().value.value_or(ExportResult{}) : ExportResult{};
    exporting_ = false;
    export_poll_timer_.stop();
    export_state_.reset();
    if (result.ok) {
        export_status_ = QStringLiteral("Wrote %1 points to %2")
                             .arg(result.points_written)
                             .arg(qt(result.output_path.string()));
        if (!result.provenance_path.empty()) {
            export_status_ +=
                QStringLiteral(" (with %1)").arg(qt(result.provenance_path.filename().string()));
        }
        // Something the export has to say although it succeeded.
        if (!result.remark.empty()) export_status_ += QStringLiteral(". ") + qt(result.remark);
        log_operator_event(QStringLiteral("Editor export: ") + export_status_);
    } else {
        export_status_ = result.message.empty() ? QStringLiteral("Export failed") : qt(result.message);
        // A streamed view shows its cache, which a file rewritten with its time kept leaves looking
        // valid: the next open would show the same outdated points again.
        if (result.source_changed_since_opened && mode_ == 2 && streamed_.tree().is_open &&
            mark_lod_cache_outdated(streamed_.tree().pages_path.parent_path()))
            export_status_ = QString::fromLatin1(cache_outdated_sentence);
        log_operator_refusal(QStringLiteral("Editor export wrote no file: ") + export_status_);
    }
    export_failed_ = !result.ok;
    emit changed();
}

// ---- stitching -----------------------------------------------------------------------------

QStringList StaticCloudBridge::stitchDialogFilters() const {
    return {QStringLiteral("LAS / LAZ survey scans (*.las *.laz)")};
}

void StaticCloudBridge::stitchScans(const QStringList& paths, bool refine) {
    // Stitching needs at least two scans, and one stitch runs at a time.
    if (stitching_ || paths.size() < 2) return;
    std::vector<std::filesystem::path> files;
    files.reserve(static_cast<std::size_t>(paths.size()));
    for (const QString& path : paths) files.emplace_back(utf8(path));
    stitch_state_ = std::make_shared<StitchShared>();
    stitching_ = true;
    stitch_status_ = QStringLiteral("Checking coordinate systems\u2026");
    stitch_summary_.clear();
    stitch_offer_.clear();
    stitch_poll_timer_.start(150);
    emit changed();
    const std::filesystem::path& first = files.front();
    // Built before files is moved into the job, since first refers into that list. Scans starting
    // with "/scans/a.las" give "/scans/a-stitched.laz".
    const std::filesystem::path output = first.parent_path() / (first.stem().string() + "-stitched.laz");
    stitch_watcher_.setFuture(start_bridge_job(
        "stitch stopped: ", [files = std::move(files), refine, output, shared = stitch_state_] {
            return run_stitch_job(files, refine, output, shared);
        }));
}

double StaticCloudBridge::stitchProgress() const {
    if (!stitch_state_) return 0.0;
    const std::uint64_t total = stitch_state_->points_total.load();
    if (total == 0) return 0.0;
    // Measured by points written, unlike an export.
    return std::min(1.0,
                    static_cast<double>(stitch_state_->points_written.load()) / static_cast<double>(total));
}

bool StaticCloudBridge::hasUnsavedEdits() const {
    // Markers and declared units are already in the annotation file; the edit list and the crop
    // live only here and would be lost with the cloud.
    return loaded() && (!edits_.empty() || crop_.enabled);
}

void StaticCloudBridge::onStitchFinished() {
    const QFuture<JobOutcome<StitchJobResult>> future = stitch_watcher_.future();
    JobOutcome<StitchJobResult> job =
        future.resultCount() > 0 ? future.result() : JobOutcome<StitchJobResult>{};
    StitchJobResult result;
    if (job.value) {
        result = std::move(*job.value);
    } else if (job.standard_exception) {
        // A throw of no standard type gives no sentence, and the status says "Stitch failed".
        result.error = qt(job.failure);
    }
    stitching_ = false;
    stitch_poll_timer_.stop();
    // The counters go with the job, so the progress reads 0 afterwards.
    stitch_state_.reset();
    stitch_summary_.clear();
    // Rows are kept after a failure too, so the operator can see which scan did not fit and why.
    for (const StitchScanRow& row : result.scans) stitch_summary_.append(stitch_row_map(row));
    if (!result.ok) {
        stitch_status_ = result.error.isEmpty() ? QStringLiteral("Stitch failed") : result.error;
        log_operator_refusal(QStringLiteral("Editor stitch wrote no file: ") + stitch_status_);
        emit changed();
        return;
    }
    stitch_status_ =
        QStringLiteral("Wrote %1 points to %2").arg(result.points_written).arg(result.output_path);
    log_operator_event(QStringLiteral("Editor stitch: ") + stitch_status_);
    // The operator's unsaved edits are not thrown away for a file they may open later.
    if (hasUnsavedEdits()) {
        // The path waits here until openStitchOffer loads it or dismissStitchOffer drops it; the
        // next stitch clears it too.
        stitch_offer_ = result.output_path;
        emit changed();
        return;
    }
    emit changed();
    load(result.output_path);
}

void StaticCloudBridge::openStitchOffer() {
    if (stitch_offer_.isEmpty()) return;
    // Copied first: load takes a reference, and the member is emptied before the call.
    const QString path = stitch_offer_;
    stitch_offer_.clear();
    load(path);
}

void StaticCloudBridge::dismissStitchOffer() {
    if (stitch_offer_.isEmpty()) return;
    stitch_offer_.clear();
    emit changed();
}

// ---- analysis tools ------------------------------------------------------------------------

void StaticCloudBridge::startTool(const QString& name, Tool tool, bool leave_out_noise) {
    // One tool at a time, on a cloud that is completely open. A call at any other moment is
    // ignored without a message.
    if (tool_busy_ || !loaded()) return;
    ToolJobInput input;
    input.edits = edits_;
    input.crop = crop_;
    if (selection_) input.selection = *selection_;
    input.leave_out_noise = leave_out_noise;
    if (mode_ == 1 && resident_.document()) {
        // Pointers instead of copies of the columns. They are why openRequest, cancel and the
        // destructor wait for the tool before the document goes. A streamed cloud has no such
        // columns, and the job reads the source file.
        input.resident_positions = &resident_.document()->positions;
        input.resident_classes = &resident_.document()->classes;
    } else {
        input.source = utf8(file_path_);
    }
    tool_busy_ = true;
    tool_name_ = name;
    tool_result_.clear();
    // Remembers which cloud the tool was started on, for the comparison in onToolFinished.
    tool_generation_ = document_generation_;
    emit toolChanged();
    tool_watcher_.setFuture(start_bridge_job("", [input = std::move(input), tool = std::move(tool)] {
        // The last argument turns an error text into a result, so a failure comes back on the same
        // way as a finding.
        return run_tool_job(input, tool, [](const std::string& message) {
            ToolJobResult out;
            out.result = failure_map(qt(message));
            return out;
        });
    }));
}

// Back on the GUI thread: takes over what the tool found, applies the edits it proposes and then
// publishes the result. The busy flag goes down first, on whichever way the handler ends, or no
// tool could be started again.
void StaticCloudBridge::onToolFinished() {
    tool_busy_ = false;
    const QFuture<JobOutcome<ToolJobResult>> future = tool_watcher_.future();
    std::optional<ToolJobResult> finished = future.resultCount() > 0 ? future.result().value : std::nullopt;
    if (!finished) {
        tool_result_ = failure_map(QStringLiteral("The tool stopped with an error"));
        tool_stage_.clear();
        emit toolChanged();
        return;
    }
    ToolJobResult result = std::move(*finished);
    // What a tool found in a cloud that has since been replaced does not apply to the open one.
    if (tool_generation_ != document_generation_) {
        tool_stage_.clear();
        emit toolChanged();
        return;
    }
    // Plane and points go together, since turning the inliers into ground needs both.
    if (result.plane) {
        plane_ = std::move(result.plane);
        plane_points_ = std::move(result.plane_points);
    }
    if (result.forest) {
        forestResultToQml(result);
    }
    // The job returns edits instead of making them, because the edit list and the scenes belong to
    // this thread.
    if (!result.edits.empty()) applyToolEdits(std::move(result.edits), result.label);
    tool_stage_.clear();
    tool_result_ = result.result;
    emit toolChanged();
}

// A tool may bring many edits, such as one per cluster. They go in with one refresh and one
// history step, so a single undo takes the tool's work back.
void StaticCloudBridge::applyToolEdits(std::vector<CloudEdit> edits, const std::string& label) {
    for (CloudEdit& edit : edits) edits_.push_back(std::move(edit));
    selection_.reset();
    applyEdits();
    history_.push(label, currentSnapshot());
    emit changed();
}

void StaticCloudBridge::removeOutliers(int k, double nSigma, bool deleteThem) {
    // Whether outliers are deleted or marked is decided inside the tool, which returns the edits
    // along with the counts.
    startTool(QStringLiteral("outliers"), [k, nSigma, deleteThem](GatheredPoints gathered) {
        OutlierOutcome outcome = run_outlier_tool(gathered.positions, k, nSigma, deleteThem);
        ToolJobResult out;
        out.result = {{QStringLiteral("ok"), true},
                      {QStringLiteral("checked"), static_cast<qlonglong>(outcome.checked)},
                      {QStringLiteral("count"), static_cast<qlonglong>(outcome.count)}};
        out.edits = std::move(outcome.edits);
        out.label = outcome.label;
        return out;
    });
}

void StaticCloudBridge::fitSelectionPlane(double distanceThresholdM) {
    // An earlier fit is let go before the new one runs, so classifyPlaneInliersAsGround cannot act
    // on a plane that is being replaced.
    plane_.reset();
    plane_points_.clear();
    startTool(QStringLiteral("plane"), [distanceThresholdM](GatheredPoints gathered) {
        std::vector<Vec3d> points = std::move(gathered.positions);
        PlaneOutcome outcome = run_plane_tool(points, distanceThresholdM);
        ToolJobResult out;
        if (!outcome.fit.ok) {
            out.result = failure_map(QStringLiteral("No plane found in the selection/crop"));
            return out;
        }
        const PlaneFitResult& fit = outcome.fit;
        out.result = {{QStringLiteral("ok"), true},
                      {QStringLiteral("normal"), point_map(fit.normal)},
                      {QStringLiteral("offset"), fit.offset},
                      {QStringLiteral("rmsM"), fit.rms},
                      {QStringLiteral("dipDeg"), fit.dip},
                      {QStringLiteral("dipDirectionDeg"), fit.dip_direction},
                      {QStringLiteral("inlierCount"), static_cast<qlonglong>(fit.inlier_count)},
                      {QStringLiteral("pointCount"), static_cast<qlonglong>(outcome.point_count)}};
        out.plane = std::move(outcome.fit);
        // The points the fit ran on stay with the plane for a later classification of its inliers.
        out.plane_points = std::move(points);
        return out;
    });
}

bool StaticCloudBridge::classifyPlaneInliersAsGround() {
    if (!plane_) return false;
    std::optional<CloudEdit> edit = plane_inliers_as_ground(*plane_, plane_points_);
    if (!edit) return false;
    // After this the plane is used up: a second call returns false until another fit is made.
    pushEdit(std::move(*edit));
    plane_.reset();
    plane_points_.clear();
    return true;
}

void StaticCloudBridge::clusterSelection(double toleranceM, int minClusterSize, int maxClusterSize) {
    startTool(QStringLiteral("cluster"), [toleranceM, minClusterSize,
                                          maxClusterSize](GatheredPoints gathered) {
        ClusterOutcome outcome =
            run_cluster_tool(gathered.positions, toleranceM, minClusterSize, maxClusterSize);
        ToolJobResult out;
        QVariantList clusters;
        for (const ClusterFound& c : outcome.clusters) {
            clusters.append(QVariantMap{
                {QStringLiteral("index"), static_cast<qlonglong>(c.index)},
                {QStringLiteral("class"), static_cast<int>(c.classification)},
                {QStringLiteral("points"), static_cast<qlonglong>(c.summary.point_count)},
                {QStringLiteral("centroid"), point_map(c.summary.centroid)},
                {QStringLiteral("extent"), point_map(minus(c.summary.max_corner, c.summary.min_corner))}});
        }
        out.result = {{QStringLiteral("ok"), true}, {QStringLiteral("clusters"), clusters}};
        // Finding no cluster is an answer, not a failure: "ok" stays true and a message explains
        // the empty list.
        if (clusters.isEmpty()) {
            out.result.insert(QStringLiteral("message"),
                              QStringLiteral("No cluster satisfied the size range"));
        }
        out.edits = std::move(outcome.edits);
        out.label = outcome.label;
        return out;
    });
}

// ---- forest --------------------------------------------------------------------------------

void StaticCloudBridge::analyzeForest(double minTreeHeightM) {
    // The same test as in startTool, made here first so that a refusal over units does not
    // overwrite the name and result of a running tool.
    if (tool_busy_ || !loaded()) return;
    // The analysis measures in metres: a cloud in another unit of length is converted, one in
    // angles is refused before its points are read.
    const CloudLengthUnit unit = forest_length_unit(gnss::crs_wkt(activeCrs()));
    if (!unit.refusal.empty()) {
        tool_name_ = QStringLiteral("forest");
        tool_result_ = failure_map(qt(unit.refusal));
        log_operator_refusal(QStringLiteral("Forest analysis refused: ") + qt(unit.refusal));
        emit toolChanged();
        return;
    }
    // The coordinate system is copied in, because activeCrs refers to members that the GUI thread
    // may change while the job runs.
    auto forest = [this, minTreeHeightM, unit, crs = activeCrs()](GatheredPoints gathered) {
        // The bridge waits for this job before it goes, so posting to it is safe; a queued call
        // that arrives after it has gone is dropped by Qt.
        auto progress = [this](double fraction, std::string_view stage) {
            // Cut to whole percent: a fraction of 0.425 shows as 42.
            const QString text =
                QStringLiteral("%1 (%2 %)").arg(qt(stage)).arg(static_cast<int>(fraction * 100.0));
            post_call(this, [this, text] {
                // A posted step can arrive after the tool has ended and would bring back a stage
                // text already cleared.
                if (!tool_busy_) return;
                tool_stage_ = text;
                emit toolChanged();
            });
        };
        ForestToolOutcome outcome = run_forest_tool(gathered.positions, minTreeHeightM, progress, unit);
        ToolJobResult out;
        const qlonglong noise = static_cast<qlonglong>(gathered.noise_left_out);
        if (!outcome.result) {
            out.result = failure_map(QStringLiteral("No ground found in the selection/crop"));
            out.result.insert(QStringLiteral("noiseLeftOut"), noise);
            return out;
        }
        out.result = {{QStringLiteral("ok"), true}, {QStringLiteral("noiseLeftOut"), noise}};
        if (outcome.edit) out.edits.push_back(std::move(*outcome.edit));
        out.label = outcome.label;
        std::vector<gnss::CrsPoint> bases;
        bases.reserve(outcome.result->trees.size());
        // One base per tree in the trees' order, so that position i belongs to tree i.
        for (const forest::Tree& tree : outcome.result->trees)
            bases.push_back({tree.x_m, tree.y_m, tree.ground_z_m});
        // Converted in the job, in one pass and with a context of its own, as a stand can have
        // many trees.
        out.forest_positions = geographic_positions(crs, bases);
        out.forest_crs = crs;
        out.forest = std::move(outcome.result);
        out.forest_area_m2 = outcome.plot_area_m2;
        out.forest_unit = unit;
        out.forest_noise_left_out = gathered.noise_left_out;
        return out;
    };
    // Points the file or the editor's outlier tool classed as noise are no part of the stand.
    startTool(QStringLiteral("forest"), std::move(forest), true);
}

// Keeps the analysis for the export and the tree boxes, and turns it into rows and plot figures
// for QML.
void StaticCloudBridge::forestResultToQml(ToolJobResult& result) {
    forest_result_ = std::move(result.forest);
    forest_positions_ = std::move(result.forest_positions);
    // Brought to the number of trees, so the loop may index both lists alike; a place added here
    // has no position.
    forest_positions_.resize(forest_result_->trees.size());
    forest_positions_crs_ = std::move(result.forest_crs);
    forest_unit_ = result.forest_unit;
    forest_trees_.clear();
    for (std::size_t i = 0; i < forest_result_->trees.size(); ++i) {
        const forest::Tree& tree = forest_result_->trees[i];
        // Lengths stay in metres except the trunk diameter, which is shown in centimetres: 0.32 m
        // becomes 32.
        QVariantMap row{{QStringLiteral("id"), static_cast<qlonglong>(tree.id)},
                        {QStringLiteral("x"), tree.x_m},
                        {QStringLiteral("y"), tree.y_m},
                        {QStringLiteral("z"), tree.ground_z_m},
                        {QStringLiteral("dbhCm"), tree.dbh_m * 100.0},
                        {QStringLiteral("heightM"), tree.height_m},
                        {QStringLiteral("crownBaseM"), tree.crown_base_height_m},
                        {QStringLiteral("crownDiameterM"), tree.crown_diameter_m},
                        {QStringLiteral("crownAreaM2"), tree.crown_area_m2},
                        {QStringLiteral("volumeM3"), tree.stem_volume_m3},
                        {QStringLiteral("points"), static_cast<qlonglong>(tree.point_count)},
                        {QStringLiteral("edge"), tree.edge},
                        {QStringLiteral("small"), tree.small},
                        {QStringLiteral("noStem"), tree.no_stem}};
        // A tree without a geographic position has no "lat" and "lon" keys, in place of zeros that
        // would look like a real place.
        if (const auto& position = forest_positions_[i]) {
            row.insert(QStringLiteral("lat"), position->latitude_deg);
            row.insert(QStringLiteral("lon"), position->longitude_deg);
        }
        forest_trees_.append(row);
    }
    const ForestPlotFigures f = forest_plot_figures(forest_result_->trees, result.forest_area_m2);
    forest_summary_ = {
        {QStringLiteral("trees"), static_cast<qlonglong>(f.trees)},
        {QStringLiteral("counted"), static_cast<qlonglong>(f.counted)},
        {QStringLiteral("areaHa"), f.area_ha},
        {QStringLiteral("stemsPerHa"), f.stems_per_ha},
        {QStringLiteral("basalAreaM2PerHa"), f.basal_area_m2_per_ha},
        {QStringLiteral("meanDbhCm"), f.mean_dbh_cm},
        {QStringLiteral("withTrunk"), static_cast<qlonglong>(f.with_trunk)},
        {QStringLiteral("canopyOnly"), static_cast<qlonglong>(f.canopy_only)},
        {QStringLiteral("groundPoints"), static_cast<qlonglong>(forest_result_->ground_point_count)},
        {QStringLiteral("noiseLeftOut"), static_cast<qlonglong>(result.forest_noise_left_out)}};
}

QVariantList StaticCloudBridge::treeRenderBox(int row) const {
    // Rows follow the order of the analysed trees; an index outside them, or no analysis, gives an
    // empty list.
    if (!forest_result_ || row < 0 || static_cast<std::size_t>(row) >= forest_result_->trees.size())
        return {};
    // The frame is made with the analysis's unit, so that it fits the cloud's coordinates, and is
    // then moved to the render origin.
    const TreeFrame frame = tree_frame(forest_result_->trees[static_cast<std::size_t>(row)], forest_unit_);
    return {to_qvector(to_render(frame.low)), to_qvector(to_render(frame.high))};
}

QString StaticCloudBridge::forestExportFolderName() const {
    if (file_path_.isEmpty()) return {};
    // Named after the cloud: "plot7.laz" gives "plot7-forest".
    return qt(std::filesystem::path(utf8(file_path_)).stem().string() + "-forest");
}

// Returns the folder's path on success and a sentence on failure, both as plain text.
QString StaticCloudBridge::exportForest() {
    if (!forest_result_ || file_path_.isEmpty()) return QStringLiteral("Run the forest analysis first");
    return writeForestOutputs(std::filesystem::path(utf8(file_path_)).parent_path() /
                              utf8(forestExportFolderName()));
}

QString StaticCloudBridge::exportForestTo(const QString& folder) {
    if (!forest_result_ || file_path_.isEmpty()) return QStringLiteral("Run the forest analysis first");
    return writeForestOutputs(utf8(folder));
}

QString StaticCloudBridge::writeForestOutputs(const std::filesystem::path& folder) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    // Creating a folder that exists is no error; the second test catches a path that is something
    // other than a folder.
    if (ec || !std::filesystem::is_directory(folder)) {
        return QStringLiteral("Cannot create %1").arg(qt(folder.string()));
    }
    const std::string crs = activeCrs();
    // The positions the analysis worked out stand while the coordinate system they were made in
    // does; a system declared since then has them made again, in one pass.
    if (crs != forest_positions_crs_) {
        std::vector<gnss::CrsPoint> bases;
        for (const forest::Tree& tree : forest_result_->trees)
            bases.push_back({tree.x_m, tree.y_m, tree.ground_z_m});
        forest_positions_ = geographic_positions(crs, bases);
        forest_positions_crs_ = crs;
    }
    // The writers hand the converter just a point, so the positions are found again by the tree's
    // base. Exact comparison works because keys and questions come from the same stored numbers.
    // Trees sharing a base share one entry.
    std::map<gnss::CrsPoint, gnss::GeodeticPoint> by_base;
    for (std::size_t i = 0; i < forest_result_->trees.size(); ++i) {
        const forest::Tree& tree = forest_result_->trees[i];
        if (forest_positions_[i])
            by_base.emplace(gnss::CrsPoint{tree.x_m, tree.y_m, tree.ground_z_m}, *forest_positions_[i]);
    }
    // A cloud without a coordinate system that places it on the earth (none at all, or the local
    // map frame our own maps carry) has no geographic positions to give: its trees keep the
    // cloud's own coordinates, and the files say so, rather than losing their places. The GeoJSON
    // then names no system: the only ones left are a local frame or a text that no reader parses
    // (GDAL refuses the whole file over a local frame's WKT), and with geographic positions its
    // readers take WGS 84 without being told.
    std::string crs_error;
    // Left empty when the cloud has no usable system, which tells the writers to keep the cloud's
    // own coordinates.
    forest::GeographicConverter to_geographic;
    if (!crs.empty() && gnss::make_crs(crs, crs_error)) {
        to_geographic = [&by_base](const Eigen::Vector3d& p) -> std::optional<Eigen::Vector3d> {
            const auto found = by_base.find(gnss::CrsPoint{p.x(), p.y(), p.z()});
            if (found == by_base.end()) return std::nullopt;
            const gnss::GeodeticPoint& position = found->second;
            // Longitude comes first, as x, then latitude and height.
            return Eigen::Vector3d(position.longitude_deg, position.latitude_deg, position.height_m);
        };
    }
    // The files are written one after another and the first failure skips the rest; files written
    // before it stay in the folder.
    const bool ok =
        forest::write_trees_csv(folder / "trees.csv", forest_result_->trees, to_geographic) &&
        forest::write_trees_geojson(folder / "trees.geojson", forest_result_->trees, {}, to_geographic) &&
        forest::write_stem_curves_csv(folder / "stem_curves.csv", forest_result_->stems) &&
        forest::write_ascii_grid(folder / "dtm.asc", forest_result_->dtm);
    if (!ok) return QStringLiteral("Writing the forest outputs failed");
    return qt(folder.string());
}

}  // namespace zavrin::desktop
