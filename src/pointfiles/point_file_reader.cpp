/*
 * Gates every chunk request before a format's read_points runs, and keeps the failure sentence
 * that makes later requests fail too.
 */
#include "pointfiles/point_file_reader.hpp"

#include <new>
#include <stdexcept>
#include <utility>

namespace zavrin::desktop {

namespace {

std::string zero_chunk_request_error(const char* format) {
    return std::string(format) + " chunk request must allow at least one point";
}

}  // namespace

bool PointFileReader::read_chunk(PointChunk& chunk, std::uint64_t max_points) {
    // Emptied ahead of the checks, so that a refused call cannot leave the previous call's points
    // in the chunk.
    chunk.clear();
    if (!error_.empty()) return false;
    // A request of zero is recorded like a read failure, so the next call is refused as well,
    // whatever it asks for.
    if (max_points == 0) return fail(zero_chunk_request_error(format_));
    return read_points(chunk, max_points);
}

bool PointFileReader::fail(std::string sentence) {
    error_ = std::move(sentence);
    return false;
}

bool PointFileReader::fail_allocation() {
    return fail(std::string(format_) + " chunk allocation failed");
}

bool PointFileReader::reserve_chunk(PointChunk& chunk, std::uint64_t rows) {
    try {
        chunk.positions.reserve(rows);
        if (has_intensity()) chunk.intensities.reserve(rows);
        if (has_rgb()) chunk.colours.reserve(rows);
        if (has_classification()) chunk.classes.reserve(rows);
        if (has_returns()) chunk.returns.reserve(rows);
        if (has_gps_time()) chunk.gps_times.reserve(rows);
    } catch (const std::bad_alloc&) {
        // length_error, caught below, covers a row count beyond what a vector can ever hold.
        return fail_allocation();
    } catch (const std::length_error&) {
        return fail_allocation();
    }
    return true;
}

}  // namespace zavrin::desktop
