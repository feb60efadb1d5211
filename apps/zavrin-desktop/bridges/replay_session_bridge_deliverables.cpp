// Processing a loaded session into its deliverables folder: a whole remap, a snapshot of the
// mapping worker on the GUI thread, and the files written on the thread pool.

#include "bridges/replay_session_bridge.hpp"

#include "bridges/operator_log.hpp"

#include "deliverables/deliverables_folder.hpp"
#include "deliverables/map_exports.hpp"
#include "deliverables/session_deliverables.hpp"
#include "platform/memory_info.hpp"
#include "replay/replay_texts.hpp"
#include "replay/session_memory.hpp"

#include <QUrl>

#include <exception>

namespace zavrin::desktop {

namespace {

std::filesystem::path exports_path(const QString& folder) {
    const QUrl url(folder);
    const QString local = url.isLocalFile() ? url.toLocalFile() : folder;
    return std::filesystem::path(local.toStdString());
}

// The outcome, and after one that wrote files why their folder is not the one of the session's
// name.
QString with_folder_note(const QString& message, const QString& note) {
    if (note.isEmpty() || !message.startsWith(QStringLiteral("Processed"))) return message;
    return message + (message.endsWith(QLatin1Char('.')) ? QStringLiteral(" ") : QStringLiteral(". ")) + note;
}

}  // namespace

void ReplaySessionBridge::setProcessStatus(const QString& status) {
    process_status_ = status;
    emit changed();
}

void ReplaySessionBridge::finishProcessing(const QString& status, bool ok, bool in_part) {
    processing_ = false;
    processed_in_part_ = in_part;
    // Before the sentence: a listener that goes on to the next session finds this one let go.
    releaseSession();
    setProcessStatus(status);
    const QString outcome =
        QStringLiteral("%1 processing of %2: %3").arg(log_words_.doer, file_path_, status);
    if (ok) {
        log_operator_event(outcome);
    } else {
        log_operator_refusal(outcome);
    }
    emit processingFinished(ok);
}

void ReplaySessionBridge::forgetResultsOfTheLastSession() {
    if (!processing_) {
        process_status_.clear();
        process_folder_.clear();
    }
    if (!analyzingForest()) forest_analysis_status_.clear();
}

void ReplaySessionBridge::processToDeliverables(const QString& exportsFolder, const QString& crsDefinition) {
    if (!loaded() || remapActive() || loading()) {
        setProcessStatus(QStringLiteral("Open a scan first, and wait for any remap to finish."));
        log_operator_refusal(log_words_.doer + QStringLiteral(" processing refused: ") + process_status_);
        return;
    }
    if (deliverables_watcher_) {
        setProcessStatus(QStringLiteral("Already processing -- wait for it to finish."));
        log_operator_refusal(log_words_.doer + QStringLiteral(" processing refused: ") + process_status_);
        return;
    }
    // A streamed session is mapped in a bounded amount of memory; one that would not fit even so
    // is refused before anything starts, not stopped part of the way by the system.
    if (streamed_) {
        const std::uint64_t needed =
            replay::streamed_processing_footprint(outline_, frames_.kept_bytes, kStreamedPacketsInFlight);
        processing_estimate_ = needed;
        const std::string refusal = replay::processing_memory_refusal(needed, availableMemory());
        if (!refusal.empty()) {
            releaseSession();
            // Said as a failure, which is how every end of a processing request begins.
            setProcessStatus(QStringLiteral("Processing failed: ") + text_of(refusal));
            log_operator_refusal(log_words_.doer + QStringLiteral(" processing refused: ") + process_status_);
            return;
        }
    }
    processing_ = true;
    process_after_remap_ = true;
    process_exports_folder_ = exportsFolder;
    process_crs_ = crsDefinition;
    process_folder_.clear();
    setProcessStatus(QStringLiteral("Processing: mapping the whole recording…"));
    // The processing remap's map goes to files only: nothing is drawn while it runs.
    worker_->scenePublishing = false;
    remapAll();
    // A remap refused at once (the worker needs recovery) ends the processing here.
    followProcessingRemap(false);
}

void ReplaySessionBridge::followProcessingRemap(bool completed) {
    if (!process_after_remap_ || remapActive()) return;
    process_after_remap_ = false;
    worker_->scenePublishing = true;
    // Only the processing remap may take every processor: playback and remaps of the view that
    // follow on this worker leave one to the window.
    worker_->setMappingLoad(MappingLoad::Interactive);
    if (completed) {
        writeDeliverables();
        return;
    }
    const QString remap = remapStatus();
    if (remap.startsWith(QStringLiteral("Remap cancelled"))) {
        finishProcessing(QStringLiteral("Processing cancelled."), false);
    } else {
        finishProcessing(QStringLiteral("Processing failed: ") + remap, false);
    }
}

void ReplaySessionBridge::writeDeliverables() {
    DeliverableJob job;
    try {
        const std::filesystem::path session(file_path_.toStdString());
        job.session_path = session;
        job.crs_definition = process_crs_.toStdString();
        // The remap ended once the worker took its last packet; what that batch mapped is
        // published when it ends, which the georeference update waits for.
        worker_->updateGeoreference();
        pollMappingStatus();
        // The copy the files are written from comes on top of the map the mapping holds: a map
        // grown past the memory left is refused with its sentence, not copied until the system
        // ends the program.
        if (const std::string refusal = replay::map_writing_memory_refusal(
                status_.points_used, frames_.kept_frames != 0, availableMemory());
            !refusal.empty()) {
            finishProcessing(QStringLiteral("Processing failed: ") + text_of(refusal), false);
            return;
        }
        // Chosen and marked here, on the GUI thread every processing runs on, so that two runs of
        // sessions with one name never take the same folder.
        const DeliverablesFolderClaim claim =
            claim_deliverables_folder(exports_path(process_exports_folder_), session);
        if (!claim.error.empty()) {
            finishProcessing(QStringLiteral("Processing failed: ") + text_of(claim.error), false);
            return;
        }
        job.folder = claim.folder;
        process_folder_note_ = text_of(claim.note);
        job.map = copy_map(*worker_);
        // The processing remap drew nothing while it ran: the view shows the map it wrote. A
        // streamed session's bridge has no view, and the copy would only add to its peak.
        if (!streamed_) worker_->drawMap(job.map.map);
        job.corrected_trajectory = worker_->correctedTrajectory();
        job.scan_clock = sequoia_scan_clock(worker_->cameraClockInfo());
        // The calibration the remap mapped with. An unreadable rig file gave its defaults, under
        // which no still is projected.
        job.rig = run_rig_;
        job.qa = copy_session_qa_inputs(*worker_, status_);
        job.qa.not_read = notProcessedNote();
        job.qa.clock_modes = clock_modes_;
        job.startup_tilt_deg = startup_tilt_deg_.load();
        job.stop_requested = [stop = deliverables_stop_] { return stop->load(); };
        // A streamed session's map is not shown: the job's copy is all that is needed of it, and
        // the mapping's own goes before the files are written rather than beside them.
        if (streamed_) {
            worker_->reset(0);
            platform::return_freed_memory();
        }
    } catch (const std::exception& failure) {
        finishProcessing(QStringLiteral("Processing failed: ") + QString::fromStdString(failure.what()),
                         false);
        return;
    }
    setProcessStatus(QStringLiteral("Processing: writing deliverables…"));
    deliverables_watcher_ = new QFutureWatcher<JobOutcome<DeliverableWriteResult>>(this);
    connect(deliverables_watcher_, &QFutureWatcherBase::finished, this,
            &ReplaySessionBridge::onDeliverablesFinished);
    // The job's copy of the map goes with the call, before the end is reported: the task that
    // held it may outlive the report by a moment, when the memory is given back.
    deliverables_watcher_->setFuture(
        start_bridge_job("", [job = std::move(job), writer = deliverables_writer_]() mutable {
            const DeliverableJob written = std::move(job);
            return writer(written);
        }));
}

void ReplaySessionBridge::onDeliverablesFinished() {
    if (!deliverables_watcher_) return;
    QFutureWatcher<JobOutcome<DeliverableWriteResult>>* watcher =
        std::exchange(deliverables_watcher_, nullptr);
    JobOutcome<DeliverableWriteResult> job = watcher->result();
    watcher->deleteLater();
    // Whatever stopped the writer, the operator is told the deliverables were not written.
    const DeliverableWriteResult result =
        job.value ? std::move(*job.value)
                  : DeliverableWriteResult{"Processing failed: the deliverables could not be written", {}};
    process_folder_ = QString::fromStdString(result.folder.string());
    const QString message = QString::fromStdString(result.message);
    // Written from part of the session only, however well the files went, it is no success.
    const bool whole = notProcessedNote().empty() && clock_modes_.undatable_point_packets == 0;
    finishProcessing(with_folder_note(message, process_folder_note_), result.complete && whole,
                     result.complete && !whole);
}

std::string ReplaySessionBridge::notProcessedNote() const {
    std::string note = read_problem_;
    const std::string left_out =
        replay::packets_left_out_text(stream_left_out_, replay::SessionStream::reorder_window);
    if (!left_out.empty()) note += (note.empty() ? "" : "; ") + left_out;
    return note;
}

void ReplaySessionBridge::releaseSession() {
    if (!streamed_ || loading() || remapActive()) return;
    endStream();
    packets_ = {};
    host_times_ = {};
    outline_ = {};
    clearSessionDisplay();
    playback_.reset(0);
    session_start_ns_ = 0;
    markers_.clear();
    // An empty map for the next session, which a load resets the worker for again anyway.
    worker_->reset(0);
    // Taken without a signal: the caller's sentence comes next and tells the change.
    status_ = worker_->status();
    platform::return_freed_memory();
}

}  // namespace zavrin::desktop
