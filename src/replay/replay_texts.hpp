#pragma once

#include "camera/camera_frame.hpp"
#include "domain/packet_format.hpp"
#include "replay/camera_frame_index.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace zavrin::replay {

// Operator sentences of the replay screen, without locale: plain integers, fixed decimals.

inline constexpr const char* file_not_found_text = "File not found.";
inline constexpr const char* reading_session_text = "Reading session...";
inline constexpr const char* no_raw_packets_text =
    "File opened but contains no raw packets (not an MCAP session this app wrote, or empty).";

// "Could not read this session: <reason>"; an empty reason reads "unknown error.".
std::string could_not_read_text(const std::string& reason);
std::string load_progress_text(std::uint64_t packets, std::uint64_t bytes);

// The load error once a load job has finished. `exception_text` is set when the job threw.
struct LoadOutcome {
    std::uint64_t packets = 0;
    std::string reader_problem;
    bool threw = false;
    std::string exception_text;  // empty with `threw`: a throw of an unknown kind
};
std::string load_error_text(const LoadOutcome& outcome);

// What the reading of a session that could not be read whole gave.
struct PartialRead {
    std::string problem;  // the reader's first problem, with " (+N more)"
    std::uint64_t packets_read = 0;
    std::optional<std::uint64_t> packets_listed;  // by the file's summary, when it has one
    double seconds_read = 0.0;                    // the span of the packets read, in recording time
};
// "the session could not be read whole (<problem>): 10217 of its 10667 packets were read, 9.6 s
// of recording"; without a summary that lists more, "5021 packets were read".
std::string partial_read_text(const PartialRead& read);
// The file strip's word for a session read in part: "READ IN PART — 4910 OF 5360 PACKETS", or
// "READ IN PART — DAMAGED DATA SKIPPED" when no summary lists more packets than were read.
std::string read_in_part_pill_text(std::uint64_t packets_read, std::optional<std::uint64_t> packets_listed);
// "3 packets lay further out of time order than the 2048 the stream sorts and were left out";
// empty for none.
std::string packets_left_out_text(std::uint64_t left_out, std::uint64_t window);
// What a load tells of point packets the mapping cannot date: "2152 of its 4592 point packets are
// stamped in the device's clock mode PPS+GPS (packed UTC), which is not supported: they cannot be
// mapped", or "all of its ..." when none can be; empty when every one can.
std::string undatable_points_text(const domain::ClockModeTally& tally);

// "12.9 / 65.0 s"; position and duration in seconds.
std::string elapsed_text(double position_s, double duration_s);

// Whether a raw (grey or BGR) frame's bytes hold its declared size; encoded frames and empty
// ones are left to the image loader.
bool raw_frame_complete(const camera::CameraFrame& frame);

std::string frame_shown_text(std::uint64_t index, std::uint64_t retained, int width, int height);
std::string frame_not_decoded_text(std::uint64_t index);
inline constexpr const char* before_first_frame_text = "before the first frame";

std::string camera_status_text(const CameraFrameIndex& frames, std::uint64_t browse_failures,
                               const std::string& frame_line);

}  // namespace zavrin::replay
