/*
 * Turns one session job into a folder of deliverables and a message for the operator. write_all
 * runs the steps in order: notes on what is lacking, the Sequoia stills, the map, the trajectories
 * and the quality report. The stills come before the map because their band values are stored in
 * it as extra attributes. Outcome gathers the names of files written and not written, and both the
 * message and the success flag are made from it. write_deliverable_files wraps the whole run and
 * turns exceptions into a message.
 */
#include "deliverables/session_deliverables.hpp"

#include "deliverables/georeferenced_exports.hpp"
#include "deliverables/not_read_whole_note.hpp"
#include "georef/georeferencer.hpp"
#include "platform/staged_file.hpp"
#include "platform/text_numbers.hpp"
#include "recording/recording_gaps.hpp"
#include "recording/recording_loss.hpp"

#include <cstdlib>
#include <fstream>
#include <locale>
#include <new>
#include <sstream>
#include <system_error>

namespace zavrin::desktop {

namespace {

// Each noted file lands in exactly one of the two lists, in the order of writing. An empty
// not_written means success.
struct Outcome {
    std::vector<std::string> written;
    std::vector<std::string> not_written;

    void note(const std::string& name, bool ok) { (ok ? written : not_written).push_back(name); }
};

// "map.laz" and "trajectory.tum" give "map.laz, trajectory.tum"; no names give an empty text.
std::string joined(const std::vector<std::string>& names) {
    std::string text;
    for (const auto& name : names) {
        if (!text.empty()) text += ", ";
        text += name;
    }
    return text;
}

// Side notes (the georeference for the site cloud, the unused stills): their failure is not
// reported.
void write_side_note(const std::filesystem::path& path, const std::string& text) {
    platform::StagedFile file;
    // commit is reached only after both the open and the append succeeded, so a partly written
    // text is not committed.
    if (file.open(path) && file.append(text.data(), text.size())) file.commit();
}

// Called only once the map it names has been written, so the note does not point to a map that
// failed.
void write_georeference_file(const std::filesystem::path& folder, const std::string& map_file,
                             bool approximate, const gnss::Georeference& georeference) {
    write_side_note(folder / "georeference.txt", georeference_file_text(map_file, approximate, georeference));
}

// What the session's Sequoia stills gave: index rasters, per-point band values for the map file
// and the sentence that ends the message.
struct SequoiaOutputs {
    // Handed to the projection by reference, as is the sentence, so both keep what it set even
    // when it returns no result.
    std::uint64_t rasters = 0;
    std::vector<ExtraAttribute> bands;
    std::string sentence;  // the projection's summary, or why nothing was projected
};

std::vector<camera::TrajectorySample> trajectory_samples(const std::vector<TimedPose>& poses) {
    std::vector<camera::TrajectorySample> samples;
    samples.reserve(poses.size());
    for (const TimedPose& pose : poses) {
        camera::TrajectorySample sample;
        // Times are carried over unchanged; the scan clock goes to the projection separately.
        sample.time_s = pose.time;
        sample.pose.matrix() = pose.pose;
        samples.push_back(sample);
    }
    return samples;
}

// The stills are optional: nothing here enters Outcome, so a failed projection shows in the
// message but does not make the processing fail.
SequoiaOutputs project_stills(const DeliverableJob& job) {
    SequoiaOutputs out;
    // A list left by an earlier processing of this session would name stills this run used.
    std::error_code ignored;
    std::filesystem::remove(job.folder / "sequoia-stills-not-used.txt", ignored);
    const auto trajectory = trajectory_samples(job.corrected_trajectory);
    const auto result =
        project_sequoia_stills(job.session_path, job.folder / "sequoia-indices", out.rasters,
                               job.map.map.points, trajectory, job.scan_clock, job.rig, out.sentence);
    // Without a result the sentence keeps what the projection put there and the bands stay empty,
    // so the map is still written, only without them.
    if (!result) return out;
    out.sentence = result->summary;
    for (const PointLayer& layer : result->layers) {
        out.bands.push_back({layer.name, layer.description, {layer.values.begin(), layer.values.end()}});
    }
    if (!result->stills_not_used.empty()) {
        std::string names;
        for (const std::string& name : result->stills_not_used) names += name + "\n";
        write_side_note(job.folder / "sequoia-stills-not-used.txt", names);
    }
    return out;
}

// Writes `name` in the job's coordinate system from `georeference`; false when the system
// cannot be made, the map is empty or the writer fails.
bool write_earth_map(const DeliverableJob& job, const gnss::Georeference& georeference,
                     const std::string& name, std::span<const ExtraAttribute> bands) {
    if (job.map.map.points.empty()) return false;
    // Neither text leaves this function; the caller records only whether the file was written.
    std::string error;
    std::string crs_name;
    return write_georeferenced_map_copy(job.map, georeference, job.folder / name, job.crs_definition, error,
                                        crs_name, bands);
}

// Writes one of three maps, by the alignment. Aligned gives map.laz and the CSV trajectory. A
// usable approximate alignment gives map-approximate.laz without the CSV, which needs a complete
// alignment. Anything else gives map-local.laz in the map frame, without a georeference.txt.
void write_map(const DeliverableJob& job, std::span<const ExtraAttribute> bands, Outcome& outcome) {
    const gnss::Georeference& georeference = job.qa.alignment;
    const gnss::GeoreferenceResult& result = georeference.result;
    if (result.status == gnss::AlignmentStatus::Aligned) {
        const bool ok = write_earth_map(job, georeference, "map.laz", bands);
        outcome.note("map.laz", ok);
        if (ok) write_georeference_file(job.folder, "map.laz", false, georeference);
        outcome.note("trajectory.csv", write_georeferenced_trajectory_csv(job.folder / "trajectory.csv",
                                                                          job.qa.trajectory, georeference));
    } else if (result.approximate_usable()) {
        gnss::Georeference approximate = georeference;
        // The status is raised on a copy that serves only the map writer. georeference.txt gets
        // the untouched original, so its state line still tells the real status.
        approximate.result.status = gnss::AlignmentStatus::Aligned;
        const bool ok = write_earth_map(job, approximate, "map-approximate.laz", bands);
        outcome.note("map-approximate.laz", ok);
        if (ok) write_georeference_file(job.folder, "map-approximate.laz", true, georeference);
    } else {
        const bool ok =
            !job.map.map.points.empty() && write_map_copy(job.map, job.folder / "map-local.laz", bands);
        outcome.note("map-local.laz", ok);
    }
}

// What of the session the deliverables lack: what could not be read, then what of the rest could
// not be mapped; empty when they hold all of it.
std::string not_processed_text(const DeliverableJob& job) {
    const std::string unmapped = unmapped_points_text(job.qa.clock_modes);
    // With at least one of the two empty, joining them gives the other or nothing; the "; " is
    // needed only between two texts.
    if (job.qa.not_read.empty() || unmapped.empty()) return job.qa.not_read + unmapped;
    return job.qa.not_read + "; " + unmapped;
}

// How the message begins: what was written, and for a session not processed whole first that.
// One none of whose points could be mapped was not processed in part: the sentence says why
// nothing of it was.
std::string outcome_text(const DeliverableJob& job, const Outcome& outcome) {
    if (const std::string lacking = not_processed_text(job); !lacking.empty()) {
        const domain::ClockModeTally& points = job.qa.clock_modes;
        // The first condition matters when part of the session was not read and it has no point
        // packets: 0 == 0 would otherwise count as nothing mapped.
        const bool nothing_mapped =
            points.point_packets > 0 && points.undatable_point_packets == points.point_packets;
        // When a file failed, only the failed names are listed, not those that were written.
        return (nothing_mapped ? "Processed with problems -- " : "Processed in part -- ") + lacking + ". " +
               (outcome.not_written.empty() ? "Written: " + joined(outcome.written)
                                            : "Not written: " + joined(outcome.not_written));
    }
    return outcome.not_written.empty()
               ? "Processed: " + joined(outcome.written)
               : "Processed with problems -- not written: " + joined(outcome.not_written);
}

// Beside the files, for whoever opens the folder later: they were made from part of the session,
// because part of it could not be read, or because part of what was read could not be mapped.
// A note left by an earlier processing of this session, before it was repaired, goes.
void note_what_was_not_processed(const DeliverableJob& job) {
    note_not_read_whole(job.folder / kNotReadWholeNote,
                        job.qa.not_read.empty()
                            ? std::string()
                            : made_from_part_text("These deliverables were made", job.qa.not_read));
    // This note is a file of its own, so either note can be removed while the other stays.
    const std::string unmapped = unmapped_points_text(job.qa.clock_modes);
    note_not_read_whole(job.folder / kNotMappedWholeNote,
                        unmapped.empty() ? std::string()
                                         : "These deliverables were made from the part of the session that "
                                           "could be mapped: " +
                                               unmapped + ".");
}

std::string processing_message(const DeliverableJob& job, const Outcome& outcome,
                               const SequoiaOutputs& sequoia) {
    std::string message = outcome_text(job, outcome);
    // The figures come from the status, while write_map chooses the file from job.qa.alignment.
    // The two must describe the same alignment for the message to agree with the folder.
    const gnss::GeoreferenceStatus& g = job.qa.status.georeference;
    message += ". " + gnss::georeference_summary_text(g) + " (" + std::to_string(g.fixes_received) +
               " fixes seen, " + std::to_string(g.fixes_accepted) + " accepted, " +
               std::to_string(g.fixes_dropped) + " unmatched, " + std::to_string(g.result.inliers) + " used)";
    if (g.result.approximate_usable()) message += " -- map-approximate.laz";
    // A tilt of zero or below adds no sentence.
    if (job.startup_tilt_deg > 0.0) {
        message +=
            ". Levelled: start-up tilt " + platform::format_fixed(job.startup_tilt_deg, 2) + " deg removed";
    }
    if (sequoia.rasters > 0) {
        message += ". " + std::to_string(sequoia.rasters) + " registered NDVI/NDRE images in sequoia-indices";
    }
    if (!sequoia.sentence.empty()) message += ". " + sequoia.sentence;
    return message;
}

constexpr const char* kCancelled = "Processing cancelled.";

// A stop is noticed only between steps: the running step finishes, and files already written stay
// in the folder. The result names the folder once it has been created, so after a later stop the
// caller can still find them.
DeliverableWriteResult write_all(const DeliverableJob& job) {
    // The callback may be unset, which counts as no stop.
    const auto stopped = [&job] { return job.stop_requested && job.stop_requested(); };
    if (stopped()) return {kCancelled, {}};
    std::error_code error;
    std::filesystem::create_directories(job.folder, error);
    // create_directories also returns false for a folder that already exists, so the error code
    // and is_directory decide here, not its return value.
    if (error || !std::filesystem::is_directory(job.folder)) {
        return {"Processing failed: could not create " + job.folder.string(), {}};
    }
    // The notes come before the deliverables, so a run stopped later still leaves them in the
    // folder.
    note_what_was_not_processed(job);
    const SequoiaOutputs sequoia = project_stills(job);
    if (stopped()) return {kCancelled, job.folder};
    Outcome outcome;
    write_map(job, sequoia.bands, outcome);
    if (stopped()) return {kCancelled, job.folder};
    // Written in every alignment state, since it stays in the map frame.
    outcome.note("trajectory.tum", write_tum_trajectory(job.folder / "trajectory.tum", job.qa.trajectory));
    if (stopped()) return {kCancelled, job.folder};
    // The job is const, so a copy takes the additions. Loss and gaps already in the job win; the
    // session file is read only for those that are absent.
    SessionQaInputs qa = job.qa;
    if (!qa.recording_loss) qa.recording_loss = recording::read_recording_loss(job.session_path);
    if (!qa.recording_gaps) qa.recording_gaps = recording::read_recording_gaps(job.session_path);
    outcome.note("qa-report.html", write_session_qa(qa, job.folder / "qa-report.html"));
    // The last field is true only when every file noted in Outcome was written; side notes and
    // stills do not count.
    return {processing_message(job, outcome, sequoia), job.folder, outcome.not_written.empty()};
}

}  // namespace

// Passes on the same origin and offset that adjusted_gps_times adds to a scan time to reach the
// host's clock. No clock stays no clock.
std::optional<ScanClock> sequoia_scan_clock(const std::optional<CameraClockInfo>& clock) {
    if (!clock) return std::nullopt;
    return ScanClock{static_cast<std::int64_t>(clock->time_origin), clock->host_minus_device};
}

std::filesystem::path deliverables_folder(const std::filesystem::path& exports_folder,
                                          const std::filesystem::path& session_path) {
    // Only the last extension goes: "run.7.bin" gives the folder name "run.7", under the exports
    // folder or, when that is empty, beside the session.
    const std::filesystem::path stem = session_path.filename().stem();
    if (!exports_folder.empty()) return exports_folder / stem;
    std::error_code ignored;
    // A bare "run7.bin" has an empty parent path, so the path is made absolute before its parent
    // is taken.
    const std::filesystem::path session = std::filesystem::absolute(session_path, ignored).lexically_normal();
    return session.parent_path() / stem;
}

// No exception from the run reaches the caller. bad_alloc derives from std::exception and so has
// to be caught first to get its own sentence. The folder in these results is empty, even if some
// files had been written.
DeliverableWriteResult write_deliverable_files(const DeliverableJob& job) {
    try {
        return write_all(job);
    } catch (const std::bad_alloc&) {
        return {"Processing failed: out of memory while writing the deliverables", {}};
    } catch (const std::exception& failure) {
        return {std::string("Processing failed: ") + failure.what(), {}};
    } catch (...) {
        return {"Processing failed: the deliverables could not be written", {}};
    }
}

std::string georeference_file_text(const std::string& map_file, bool approximate,
                                   const gnss::Georeference& georeference) {
    std::ostringstream out;
    // The classic locale keeps the decimal point and leaves out digit grouping whatever the
    // program's locale is; read_georeference_rms parses with the same one. The default precision
    // gives six significant digits, so 0.0123456789 is stored as 0.0123457.
    out.imbue(std::locale::classic());
    out << "map_file=" << map_file << '\n'
        << "approximate=" << (approximate ? "true" : "false") << '\n'
        << "state=" << gnss::alignment_status_text(georeference.result.status) << '\n'
        << "rms_residual_m=" << georeference.result.rms_m << '\n'
        << "correspondences=" << georeference.result.inliers << '\n';
    return out.str();
}

double read_georeference_rms(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    // Negative means no value: the file could not be opened, the key is absent or its text is no
    // number. With several valid lines the last one counts.
    double rms = -1.0;
    for (std::string line; std::getline(in, line);) {
        const auto equals = line.find('=');
        // The key has to match up to the equals sign: "rms_residual_m=0.042" has it at index 14
        // and passes, while a longer key with the same beginning does not.
        if (equals == std::string::npos || line.compare(0, equals, "rms_residual_m") != 0) continue;
        std::istringstream value(line.substr(equals + 1));
        value.imbue(std::locale::classic());
        double parsed = 0.0;
        if (value >> parsed) rms = parsed;
    }
    return rms;
}

}  // namespace zavrin::desktop
