/*
 * Supplies defaults for the optional parts of a sink: refusal for camera frames and metadata, and
 * zero or empty for the state queries, so a simple sink overrides only what it supports.
 */
#include "recording/recording_sink.hpp"

namespace zavrin::recording {

bool RecordingSink::write_camera_frame(const camera::CameraFrame&) {
    return false;
}
bool RecordingSink::write_metadata(const std::string&, const MetadataEntries&) {
    return false;
}
// A sink that writes as it accepts has given up nothing yet that the count would miss.
CloseOutcome RecordingSink::close_with_records(const ClosingRecords& records) {
    bool written = true;
    for (const ClosingRecord& record : records) {
        // The write stands left of && so that a failed record does not keep later ones from being
        // tried. dropped() is asked anew for each record.
        written = write_metadata(record.name, record.entries(dropped())) && written;
    }
    return {close(), written};
}
std::uint64_t RecordingSink::accepted_packets_lost() const {
    return 0;
}
PendingPackets RecordingSink::pending_packets() const {
    return {};
}
double RecordingSink::oldest_pending_seconds() const {
    return 0.0;
}
bool RecordingSink::out_of_space() const {
    return false;
}
std::string RecordingSink::error_text() const {
    return {};
}
std::filesystem::path RecordingSink::file_path() const {
    return {};
}

}  // namespace zavrin::recording
