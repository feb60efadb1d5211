#include "deliverables/automatic_jobs.hpp"

#include "deliverables/gnss_raw_export.hpp"

#include <exception>
#include <string>
#include <utility>

namespace zavrin::desktop {

namespace {

constexpr std::string_view kLoadingText = "Loading recording\u2026";
constexpr std::string_view kMappingText = "Processing: mapping the whole recording\u2026";
constexpr std::string_view kFailedPrefix = "Processing failed";

}  // namespace

bool replay_bridge_busy(const ReplayBridgeView& view) {
    return view.loading || view.remap_active || view.processing;
}

std::string scan_name_of(std::string_view session_path) {
    const auto slash = session_path.find_last_of("/\\");
    std::string_view name = slash == std::string_view::npos ? session_path : session_path.substr(slash + 1);
    const auto dot = name.rfind('.');
    return std::string(dot == std::string_view::npos ? name : name.substr(0, dot));
}

double AutoJobSequence::progress() const {
    if (!running_ || awaiting_bridge_) return 0.0;
    const ReplayBridgeView view = host_.bridge();
    if (!view.loaded) return 0.0;
    return view.remap_active ? view.remap_progress : 1.0;
}

bool AutoJobSequence::recording_stopped(const std::string& session_path, bool saved) {
    if (!enabled_ || !saved || session_path.empty()) return false;
    queue_.push_back(session_path);
    if (running_) {
        host_.notify_changed();
    } else {
        start_next();
    }
    return true;
}

void AutoJobSequence::start_next() {
    if (queue_.empty() || !host_.project_open()) {
        running_ = false;
        awaiting_bridge_ = false;
        status_text_.clear();
        scan_name_.clear();
        host_.notify_changed();
        return;
    }
    current_path_ = queue_.front();
    queue_.pop_front();
    ++job_;
    scan_name_ = scan_name_of(current_path_);
    status_text_ = kLoadingText;
    running_ = true;
    processing_started_ = false;
    // Work a cancelled job left running would ignore this load and then report as this job's.
    awaiting_bridge_ = replay_bridge_busy(host_.bridge());
    const std::uint64_t job = job_;
    if (!awaiting_bridge_) load_current();
    // A recording given up inside the load has started the next job, which has signalled.
    if (job == job_) host_.notify_changed();
}

void AutoJobSequence::load_current() {
    try {
        host_.load(current_path_);
    } catch (const std::exception& failure) {
        fail_job(failure.what());
    } catch (...) {
        fail_job(nullptr);
    }
}

void AutoJobSequence::start_processing() {
    processing_started_ = true;
    status_text_ = kMappingText;
    const std::uint64_t job = job_;
    try {
        host_.process();
    } catch (const std::exception& failure) {
        fail_job(failure.what());
        return;
    } catch (...) {
        fail_job(nullptr);
        return;
    }
    // A request that ended inside the call has finished this job already.
    if (job != job_ || !running_) return;
    // A refused request never ends: the job would wait for ever.
    const ReplayBridgeView view = host_.bridge();
    if (!view.processing) {
        // A refusal said as a failure is shown as the bridge said it.
        const bool said_as_failure = view.process_status.starts_with(kFailedPrefix);
        finish_job(said_as_failure ? view.process_status
                                   : std::string(kFailedPrefix) + ": " + view.process_status);
        return;
    }
    host_.notify_changed();
}

void AutoJobSequence::bridge_changed() {
    if (!running_) return;
    const ReplayBridgeView view = host_.bridge();
    if (awaiting_bridge_) {
        if (replay_bridge_busy(view)) return;
        awaiting_bridge_ = false;
        load_current();
        return;
    }
    if (!view.loaded) {
        // Given up without a sentence of its own: the bridge has said why.
        if (!view.load_error.empty()) start_next();
        return;
    }
    if (!processing_started_) start_processing();
}

void AutoJobSequence::processing_finished() {
    // The end of a cancelled job's processing, seen while the next job waits for the bridge.
    if (!running_ || awaiting_bridge_ || !processing_started_) return;
    finish_job(host_.bridge().process_status);
}

void AutoJobSequence::finish_job(const std::string& sentence) {
    status_text_ = sentence;
    host_.notify_changed();
    host_.rebuild_site_cloud();
    start_next();
}

void AutoJobSequence::fail_job(const char* what) {
    const bool said = what != nullptr && *what != '\0';
    finish_job(std::string(kFailedPrefix) + ": " + (said ? what : "unknown error"));
}

// Cancels the job in progress only: the recordings queued behind it were stopped and saved by the
// operator and are processed next, each loading once the bridge has let go of the cancelled work.
void AutoJobSequence::cancel() {
    const bool was_running = running_;
    // Set first, so that what the bridge signals while its remap is cancelled is not followed.
    running_ = false;
    awaiting_bridge_ = false;
    ++job_;
    if (was_running && host_.bridge().remap_active) host_.cancel_remap();
    if (!was_running) {
        status_text_.clear();
        scan_name_.clear();
        host_.notify_changed();
        return;
    }
    start_next();
}

void AutoJobSequence::follow_rename(const std::filesystem::path& old_file,
                                    const std::filesystem::path& new_file) {
    bool followed = false;
    for (std::string& queued : queue_) {
        if (!same_file(queued, old_file)) continue;
        queued = new_file.string();
        followed = true;
    }
    if (running_ && same_file(current_path_, old_file)) {
        current_path_ = new_file.string();
        scan_name_ = scan_name_of(current_path_);
        followed = true;
    }
    if (followed) host_.notify_changed();
}

bool SiteCloudSchedule::request() {
    if (building_) {
        pending_ = true;
        return false;
    }
    building_ = true;
    return true;
}

bool SiteCloudSchedule::finished() {
    building_ = false;
    return std::exchange(pending_, false);
}

std::vector<SiteCloudOutcome> site_cloud_outcomes(const SiteCloudResult& result) {
    std::vector<SiteCloudOutcome> rows;
    rows.reserve(result.scans.size() + result.excluded.size());
    for (const auto& scan : result.scans) {
        SiteCloudOutcome row;
        // Every scan's map has the same file name; its folder tells the scans apart.
        row.name = scan.path.parent_path().filename().string();
        row.refined = scan.refined;
        row.ok = scan.ok;
        row.residual_m = scan.residual;
        row.overlap = scan.overlap;
        if (scan.ok) {
            row.reason = "refined";
        } else if (scan.left_out) {
            row.reason = scan.failure_reason;
        } else if (scan.failure_reason.empty()) {
            row.reason = "placed by GNSS only";
        } else {
            row.reason = "placed by GNSS only: " + scan.failure_reason;
        }
        rows.push_back(std::move(row));
    }
    for (const auto& note : result.excluded) rows.push_back({note, false, false, -1.0, "excluded"});
    return rows;
}

std::string site_cloud_status(const SiteCloudResult& result) {
    if (result.skipped) return result.message.empty() ? "site cloud: nothing to build yet" : result.message;
    if (result.ok) {
        std::string text = "Site cloud: " + std::to_string(result.points_written) + " points to " +
                           result.output_path.string();
        if (const std::string in_part = site_cloud_in_part_text(result.made_in_part); !in_part.empty())
            text += " -- " + in_part;
        return text;
    }
    return "Site cloud build failed: " + result.message;
}

}  // namespace zavrin::desktop
