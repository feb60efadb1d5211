#pragma once

// The order in which recordings stopped during a capture are processed one after another by a
// replay bridge of their own, and the site-cloud rebuilds that follow them. No Qt: the bridge,
// the project and the notifications are reached through the host.

#include "deliverables/site_cloud.hpp"

#include <cstdint>
#include <deque>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace zavrin::desktop {

// What the jobs read of their replay bridge at one moment.
struct ReplayBridgeView {
    bool loading = false;
    bool remap_active = false;
    bool loaded = false;
    std::string load_error;
    // From an accepted processing request until its final sentence is in `process_status`.
    bool processing = false;
    std::string process_status;
    double remap_progress = 0.0;
};

// The bridge still reads, remaps or writes for an earlier request: a load or a processing
// request made now would be ignored or refused, and the bridge's next signals belong to that
// earlier work.
bool replay_bridge_busy(const ReplayBridgeView& view);

// The file name up to its last dot.
std::string scan_name_of(std::string_view session_path);

class AutoJobHost {
public:
    virtual ~AutoJobHost() = default;
    virtual ReplayBridgeView bridge() const = 0;
    virtual bool project_open() const = 0;
    virtual void load(const std::string& session_path) = 0;
    // Processes the loaded recording into the open project's exports folder.
    virtual void process() = 0;
    virtual void cancel_remap() = 0;
    virtual void rebuild_site_cloud() = 0;
    virtual void notify_changed() = 0;
};

// The queue and the job in progress. Every call may re-enter through the host (a bridge signals
// from inside `load` and `process`), so each one finishes its own state before it calls out.
// `bridge_changed` follows every change of the bridge; `processing_finished` follows the end of
// each processing request the bridge accepted.
class AutoJobSequence {
public:
    explicit AutoJobSequence(AutoJobHost& host) : host_(host) {}

    bool enabled() const { return enabled_; }
    void set_enabled(bool value) { enabled_ = value; }
    bool running() const { return running_; }
    const std::string& status_text() const { return status_text_; }
    const std::string& scan_name() const { return scan_name_; }
    int queue_length() const { return static_cast<int>(queue_.size()); }
    // Waiting for the bridge to finish work of a cancelled job before this job's load.
    bool awaiting_bridge() const { return awaiting_bridge_; }
    double progress() const;

    // False when nothing was queued (and nothing signalled).
    bool recording_stopped(const std::string& session_path, bool saved);
    void bridge_changed();
    void processing_finished();
    // Cancels the job in progress and starts the next queued one; the queue stays.
    void cancel();
    // A recording renamed by the operator is processed, or goes on being processed, under its new
    // file; the bridge follows the job's own session by itself.
    void follow_rename(const std::filesystem::path& old_file, const std::filesystem::path& new_file);

private:
    void start_next();
    void load_current();
    void start_processing();
    void finish_job(const std::string& sentence);
    void fail_job(const char* what);

    AutoJobHost& host_;
    std::deque<std::string> queue_;
    bool enabled_ = true;
    bool running_ = false;
    bool processing_started_ = false;
    bool awaiting_bridge_ = false;
    std::string current_path_;
    std::string status_text_;
    std::string scan_name_;
    std::uint64_t job_ = 0;  // changes with every job started, so a call that re-entered can tell
};

// One build at a time; a request made during a build is kept and runs after it.
class SiteCloudSchedule {
public:
    bool building() const { return building_; }
    bool rebuild_pending() const { return pending_; }
    // True when a build starts now.
    bool request();
    // True when the request kept during the build starts now.
    bool finished();

private:
    bool building_ = false;
    bool pending_ = false;
};

// One row of the site-cloud table: a stitched scan (after the reference) or an excluded folder.
struct SiteCloudOutcome {
    std::string name;
    bool refined = false;
    bool ok = false;
    double residual_m = -1.0;
    std::string reason;
    double overlap = -1.0;  // share of the scan within reach of the scans placed before it; -1: none
};

std::vector<SiteCloudOutcome> site_cloud_outcomes(const SiteCloudResult& result);
std::string site_cloud_status(const SiteCloudResult& result);

}  // namespace zavrin::desktop
