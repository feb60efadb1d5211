#include "recording/mcap_recording_sink.hpp"

#include "mcap/writer.hpp"
#include "recording/camera_message_codec.hpp"
#include "recording/session_format.hpp"

#include <algorithm>
#include <charconv>

namespace zavrin::recording {

namespace {

constexpr int kMaxNameAttempts = 100;
// Room the summary, footer and one message need beyond the chunk itself.
constexpr std::uint64_t kRecordOverhead = 64 * 1024;

// The n-th alternative to a taken file name. Session names end in their capture time, so the
// time moves on by n nanoseconds and the name keeps its form; other names get "-n".
std::filesystem::path alternative_path(const std::filesystem::path& path, int n) {
    const std::string stem = path.stem().string();
    const std::size_t dash = stem.rfind('-');
    if (dash != std::string::npos && dash + 1 < stem.size()) {
        std::uint64_t time = 0;
        const char* first = stem.data() + dash + 1;
        const char* last = stem.data() + stem.size();
        const auto [end, error] = std::from_chars(first, last, time);
        if (error == std::errc() && end == last && time < UINT64_MAX - std::uint64_t(n)) {
            return path.parent_path() / (stem.substr(0, dash + 1) + std::to_string(time + std::uint64_t(n)) +
                                         path.extension().string());
        }
    }
    return path.parent_path() / (stem + "-" + std::to_string(n) + path.extension().string());
}

std::unique_ptr<mcap::Output> create_locked_file(const std::filesystem::path& path, mcap::Status& status) {
    return mcap::FileOutput::create(path, mcap::CreateMode::Exclusive, true, status);
}

}  // namespace

struct McapRecordingSink::State {
    mcap::Writer writer;
    std::uint16_t raw_packet_channel = 0;
    std::uint16_t image_channel = 0;
    std::uint16_t metadata_channel = 0;
    bool camera_channels_registered = false;
    std::uint32_t packet_sequence = 0;
    std::uint32_t camera_sequence = 0;
    // Every packet and frame the sink was given, and the packets it took. What the file lacks of
    // them is counted against what the writer holds: a chunk the disk refused takes messages
    // with it whose writes had succeeded.
    std::uint64_t packet_writes = 0;
    std::uint64_t frame_writes = 0;
    std::uint64_t packets_accepted = 0;
    bool opened = false;
    bool closed = false;
    std::filesystem::path path;
    std::uint64_t reserve = kDefaultFreeSpaceReserve;
    bool failed = false;
    std::string error_text;
    // A packet or frame reached the write step (the sequence counters wrap, so they cannot tell).
    bool payload_written = false;
    McapSinkHooks hooks;

    std::uint64_t packets_held() const { return writer.messages_held(raw_packet_channel); }
    // A frame is in the file with its description, the second of its two messages.
    std::uint64_t frames_held() const {
        return camera_channels_registered ? writer.messages_held(metadata_channel) : 0;
    }
};

McapRecordingSink::McapRecordingSink(std::filesystem::path path, std::uint64_t reserve_bytes,
                                     McapSinkHooks hooks)
    : state_(std::make_unique<State>()) {
    state_->path = std::move(path);
    state_->reserve = reserve_bytes;
    state_->hooks = std::move(hooks);
    if (!state_->hooks.free_space) state_->hooks.free_space = free_space_at;
    if (!state_->hooks.create_output) state_->hooks.create_output = create_locked_file;
}

McapRecordingSink::~McapRecordingSink() {
    if (state_->opened && !state_->closed) close();
}

bool McapRecordingSink::ok() const {
    return !state_->closed && !state_->failed;
}
std::uint64_t McapRecordingSink::dropped() const {
    const State& st = *state_;
    return st.packet_writes - std::min(st.packet_writes, st.packets_held()) + st.frame_writes -
           std::min(st.frame_writes, st.frames_held());
}
std::uint64_t McapRecordingSink::accepted_packets_lost() const {
    const State& st = *state_;
    return st.packets_accepted - std::min(st.packets_accepted, st.packets_held());
}
bool McapRecordingSink::out_of_space() const {
    return state_->failed;
}
std::string McapRecordingSink::error_text() const {
    return state_->error_text;
}
std::filesystem::path McapRecordingSink::file_path() const {
    return state_->path;
}

bool McapRecordingSink::ensure_open() {
    State& st = *state_;
    if (st.opened) return !st.closed && !st.failed;
    if (st.closed || st.failed) return false;
    const std::filesystem::path requested = st.path;
    std::unique_ptr<mcap::Output> output;
    mcap::Status status;
    for (int attempt = 0; attempt < kMaxNameAttempts; ++attempt) {
        const std::filesystem::path candidate =
            attempt == 0 ? requested : alternative_path(requested, attempt);
        try {
            output = st.hooks.create_output(candidate, status);
        } catch (const std::exception& e) {
            status = mcap::Status::failure(mcap::StatusCode::OpenFailed, e.what());
        }
        if (output) {
            st.path = candidate;
            break;
        }
        if (status.code != mcap::StatusCode::FileExists) break;
    }
    const bool created = output != nullptr;
    if (created) {
        mcap::WriterOptions options;
        options.profile = kSessionProfile;
        options.compression = mcap::Compression::Lz4;
        options.chunk_size = kSessionChunkSize;
        options.chunk_duration_ns = kSessionChunkDurationNs;
        // Session files leave the data-section CRC at 0: every message sits in a chunk whose
        // own CRC covers it, and a second pass over every byte would halve the write speed.
        options.data_section_crc = false;
        status = st.writer.open(std::move(output), options);
        if (status.ok()) {
            mcap::Channel channel{0, 0, kRawPacketTopic, kRawPacketEncoding, {}};
            status = st.writer.add_channel(channel);
            st.raw_packet_channel = channel.id;
        }
    }
    if (created && !status.ok()) {
        // The file was made exclusively here and holds nothing of the session (a full volume
        // takes the inode but refuses the header): a failed open leaves no file behind.
        st.writer.close();
        std::error_code ignored;
        std::filesystem::remove(st.path, ignored);
    }
    if (!created || !status.ok()) {
        st.failed = true;
        st.error_text = "could not create " + requested.string() + ": " + status.message;
        return false;
    }
    st.opened = true;
    return true;
}

bool McapRecordingSink::room_for(std::uint64_t payload_bytes, std::uint64_t log_time_ns) {
    State& st = *state_;
    // Bytes reach the disk when this write completes a chunk, by its size or by its time span;
    // check before that happens.
    const std::uint64_t pending = st.writer.buffered_bytes() + payload_bytes + kRecordOverhead;
    if (pending < kSessionChunkSize && !st.writer.chunk_ends_before(log_time_ns)) return true;
    const auto free = st.hooks.free_space(st.path);
    if (!free || *free > st.reserve + pending) return true;
    write_failed("", true);
    return false;
}

void McapRecordingSink::write_failed(const std::string& detail, bool out_of_room) {
    State& st = *state_;
    if (st.failed) return;
    st.failed = true;
    const auto free = st.hooks.free_space(st.path);
    if (out_of_room || (free && *free <= st.reserve + kSessionChunkSize + kRecordOverhead)) {
        const std::string root = st.path.root_name().string();
        st.error_text = (root.empty() ? std::string("this volume") : "drive " + root) +
                        " is out of room, writing " + st.path.string();
    } else {
        // A write failed although there is room (a drive that went away, an I/O error):
        // stop rather than go on losing data silently.
        st.error_text = "writing " + st.path.string() + " failed: " + detail;
    }
}

bool McapRecordingSink::write_packet(const domain::RawPacket& packet) {
    State& st = *state_;
    ++st.packet_writes;
    if (!ensure_open() || !room_for(packet.bytes.size(), packet.host_time_ns)) {
        return false;
    }
    const std::uint32_t sequence = st.packet_sequence++;
    st.payload_written = true;
    mcap::Status status;
    try {
        status = st.writer.write_message({st.raw_packet_channel, sequence, packet.host_time_ns,
                                          packet.host_time_ns, mcap::ByteSpan(packet.bytes)});
    } catch (const std::exception& e) {
        status = mcap::Status::failure(mcap::StatusCode::WriteFailed, e.what());
    }
    if (!status.ok()) {
        write_failed(status.message);
        return false;
    }
    ++st.packets_accepted;
    return true;
}

bool McapRecordingSink::ensure_camera_channels() {
    State& st = *state_;
    if (st.camera_channels_registered) return true;
    const std::string& image_text = compressed_image_schema_text();
    const std::string& metadata_text = camera_frame_metadata_schema_text();
    mcap::Schema image_schema{
        0, kCameraImageSchemaName, kRos2MsgSchemaEncoding, {image_text.begin(), image_text.end()}};
    mcap::Status s = st.writer.add_schema(image_schema);
    mcap::Channel image_channel{0, image_schema.id, kCameraImageTopic, kCdrEncoding, {}};
    if (s.ok()) s = st.writer.add_channel(image_channel);
    mcap::Schema metadata_schema{
        0, kCameraMetadataSchemaName, kRos2MsgSchemaEncoding, {metadata_text.begin(), metadata_text.end()}};
    if (s.ok()) s = st.writer.add_schema(metadata_schema);
    mcap::Channel metadata_channel{0, metadata_schema.id, kCameraMetadataTopic, kCdrEncoding, {}};
    if (s.ok()) s = st.writer.add_channel(metadata_channel);
    if (!s.ok()) {
        write_failed(s.message);
        return false;
    }
    st.image_channel = image_channel.id;
    st.metadata_channel = metadata_channel.id;
    st.camera_channels_registered = true;
    return true;
}

bool McapRecordingSink::write_camera_frame(const camera::CameraFrame& frame) {
    State& st = *state_;
    ++st.frame_writes;
    if (!ensure_open()) {
        return false;
    }
    const std::string frame_id =
        frame.camera_stream == camera::CameraStream::Infrared ? "infrared" : "camera";
    const std::vector<std::uint8_t> image = encode_compressed_image(frame, frame_id);
    if (image.empty()) {  // not JPEG or PNG: nothing to record
        return false;
    }
    const std::uint64_t log_time = camera::frame_time_ns(frame);
    if (!room_for(image.size() + kCameraFrameMetadataSize, log_time)) {
        return false;
    }
    try {
        if (!ensure_camera_channels()) {
            return false;
        }
        const std::uint32_t sequence = st.camera_sequence++;
        st.payload_written = true;
        mcap::Status s = st.writer.write_message(
            {st.image_channel, sequence, log_time, frame.source_time_ns, mcap::ByteSpan(image)});
        if (s.ok()) {
            const std::vector<std::uint8_t> metadata = encode_camera_frame_metadata(frame, sequence);
            s = st.writer.write_message(
                {st.metadata_channel, sequence, log_time, frame.source_time_ns, mcap::ByteSpan(metadata)});
        }
        if (!s.ok()) {
            write_failed(s.message);
            return false;
        }
    } catch (const std::exception& e) {
        write_failed(e.what());
        return false;
    }
    return true;
}

bool McapRecordingSink::write_metadata(const std::string& name, const MetadataEntries& entries) {
    State& st = *state_;
    if (!ensure_open()) return false;
    mcap::Metadata record;
    record.name = name;
    for (const auto& [key, value] : entries) record.metadata.insert_or_assign(key, value);
    try {
        const mcap::Status s = st.writer.write_metadata(record);
        if (!s.ok()) {
            write_failed(s.message);
            return false;
        }
    } catch (const std::exception& e) {
        write_failed(e.what());
        return false;
    }
    return true;
}

bool McapRecordingSink::close() {
    State& st = *state_;
    if (st.closed) return false;
    if (!st.opened) {
        st.closed = true;
        return !st.failed;
    }
    return finish_file(nullptr).closed;
}

CloseOutcome McapRecordingSink::close_with_records(const ClosingRecords& records) {
    State& st = *state_;
    if (st.closed) return {};
    if (!st.opened) return {close(), false};
    return finish_file(&records);
}

// The reserve is kept for this: the last chunk, the closing records, the summary and the footer
// are written also after the sink stopped for room. A chunk the disk refuses even so is given up
// and counted as dropped; a file whose summary and footer are written is whole all the same.
CloseOutcome McapRecordingSink::finish_file(const ClosingRecords* records) {
    State& st = *state_;
    try {
        const mcap::Status flushed = st.writer.flush();
        if (!flushed.ok()) write_failed(flushed.message);
        bool records_written = false;
        if (records != nullptr && st.payload_written) {
            records_written = true;
            for (const ClosingRecord& record : *records) {
                mcap::Metadata metadata;
                metadata.name = record.name;
                for (const auto& [key, value] : record.entries(dropped()))
                    metadata.metadata.insert_or_assign(key, value);
                const mcap::Status written = st.writer.write_metadata(metadata);
                if (!written.ok()) write_failed(written.message);
                records_written = records_written && written.ok();
            }
        }
        const mcap::Status s = st.writer.close();
        st.closed = true;
        if (!s.ok() && st.error_text.empty())
            st.error_text = "finishing " + st.path.string() + " failed: " + s.message;
        if (!st.payload_written) {
            // A session without packets or frames leaves no file behind.
            std::error_code ec;
            const bool removed = std::filesystem::remove(st.path, ec);
            if (ec) return {};
            if (removed) return {true, false};
            const bool exists = std::filesystem::exists(st.path, ec);
            return {!ec && !exists, false};
        }
        return {s.ok(), records_written};
    } catch (const std::exception& e) {
        st.closed = true;
        if (st.error_text.empty()) st.error_text = "finishing " + st.path.string() + " failed: " + e.what();
        return {};
    }
}

}  // namespace zavrin::recording
