#include "replay/session_reader.hpp"

#include "mcap/parallel_reader.hpp"
#include "mcap/reader.hpp"
#include "platform/warnings.hpp"
#include "recording/camera_message_codec.hpp"
#include "recording/cdr_reader.hpp"
#include "recording/session_format.hpp"
#include "replay/session_memory.hpp"
#include "replay/session_stream.hpp"

#include <algorithm>
#include <cstdio>
#include <unordered_map>

namespace zavrin::replay {

namespace {

constexpr std::uint64_t kProgressInterval = 20000;
// The smallest message record: prefix, channel id, sequence, two times.
constexpr std::uint64_t kSmallestMessageRecord = 9 + 2 + 4 + 8 + 8;

enum class TopicKind { Packet, Image, FrameMetadata };

TopicKind topic_kind(const std::string& topic) {
    if (topic == recording::kCameraImageTopic) return TopicKind::Image;
    if (topic == recording::kCameraMetadataTopic) return TopicKind::FrameMetadata;
    return TopicKind::Packet;
}

domain::RawPacket packet_of(const mcap::Message& message) {
    return domain::RawPacket{std::vector<std::uint8_t>(message.data.begin(), message.data.end()),
                             message.log_time};
}

// Completes each frame from the metadata message that names its image's sequence number, when
// both agree on the pixel format; the image bytes stay the image message's.
void pair_frames_with_metadata(
    std::vector<camera::CameraFrame>& frames, const std::vector<std::uint32_t>& sequences,
    const std::unordered_map<std::uint32_t, recording::DecodedFrameMetadata>& metadata) {
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const auto found = metadata.find(sequences[i]);
        if (found == metadata.end()) continue;
        const camera::CameraFrame& described = found->second.frame;
        camera::CameraFrame& frame = frames[i];
        if (described.pixel_format != frame.pixel_format) continue;
        frame.width = described.width;
        frame.height = described.height;
        frame.camera_stream = described.camera_stream;
        frame.timestamp_source = described.timestamp_source;
        frame.exposure_time_s = described.exposure_time_s;
        frame.gain_db = described.gain_db;
        frame.frame_sequence = described.frame_sequence;
        frame.source_time_ns = described.source_time_ns;
        frame.host_receive_time_ns = described.host_receive_time_ns;
        frame.clock_domain = described.clock_domain;
    }
}

// What an outline keeps of a packet it lets go.
struct PacketNote {
    std::uint64_t host_time_ns = 0;
    std::uint64_t sensor_time_ns = 0;
    std::uint64_t payload_bytes = 0;
};

// What one unit of the file (a chunk, mostly) yields, decoded on a worker thread and taken into
// the session in file order. An outline's units note their packets instead of copying them.
struct UnitOutput {
    bool keep_packets = true;
    std::vector<domain::RawPacket> packets;
    std::vector<PacketNote> notes;
    // The unit's payload bytes up to and including each packet, for the progress calls.
    std::vector<std::uint64_t> payload_bytes_through;
    std::vector<std::pair<camera::CameraFrame, std::uint32_t>> frames;  // with the image's sequence
    std::vector<recording::DecodedFrameMetadata> metadata;
    std::uint64_t undecodable_camera_messages = 0;
    std::uint64_t payload_bytes = 0;
    std::uint64_t newest_log_time = 0;  // of any message, camera messages too
    domain::ClockModeTally clock_modes;

    void clear() {
        packets.clear();
        notes.clear();
        payload_bytes_through.clear();
        frames.clear();
        metadata.clear();
        undecodable_camera_messages = 0;
        payload_bytes = 0;
        newest_log_time = 0;
        clock_modes = {};
    }

    void add(const mcap::MessageView& view) {
        const mcap::Message& message = view.message;
        payload_bytes += message.data.size();
        newest_log_time = std::max(newest_log_time, message.log_time);
        switch (topic_kind(view.channel.topic)) {
        case TopicKind::Image:
            if (auto frame =
                    recording::read_compressed_image_message(message.data.data(), message.data.size())) {
                frames.emplace_back(std::move(*frame), message.sequence);
            } else {
                ++undecodable_camera_messages;
            }
            break;
        case TopicKind::FrameMetadata:
            if (auto described =
                    recording::decode_camera_frame_metadata(message.data.data(), message.data.size())) {
                metadata.push_back(std::move(*described));
            }
            break;
        case TopicKind::Packet:
            clock_modes.add(message.data);
            if (keep_packets) {
                packets.push_back(packet_of(message));
            } else {
                notes.push_back({message.log_time, packet_sensor_time(message.data, message.log_time),
                                 message.data.size()});
            }
            payload_bytes_through.push_back(payload_bytes);
            break;
        }
    }
};

// The camera frames and their metadata of every unit, gathered in the order the units finish and
// paired once the whole file is read.
struct CameraGather {
    std::vector<std::uint32_t> image_sequences;
    std::unordered_map<std::uint32_t, recording::DecodedFrameMetadata> metadata_index;

    void take(UnitOutput& output, SessionContents& contents) {
        for (auto& [frame, sequence] : output.frames) {
            contents.camera_frames.push_back(std::move(frame));
            image_sequences.push_back(sequence);
        }
        for (auto& described : output.metadata) {
            const std::uint32_t sequence = described.image_message_sequence;
            metadata_index.insert_or_assign(sequence, std::move(described));
        }
        contents.undecodable_camera_messages += output.undecodable_camera_messages;
    }

    void pair(SessionContents& contents) {
        pair_frames_with_metadata(contents.camera_frames, image_sequences, metadata_index);
    }
};

// The packet messages the closing summary read into `reader` counts: those of every channel that
// is not a camera channel.
std::optional<std::uint64_t> listed_packet_count(const mcap::Reader& reader) {
    const mcap::Summary& summary = reader.summary();
    if (!reader.summary_ready() || !summary.from_summary_section || !summary.statistics) return std::nullopt;
    std::uint64_t count = 0;
    for (const auto& [channel_id, messages] : summary.statistics->channel_message_counts) {
        const auto channel = summary.channels.find(channel_id);
        if (channel == summary.channels.end() || topic_kind(channel->second.topic) == TopicKind::Packet)
            count += messages;
    }
    return count;
}

void sort_camera_frames(std::vector<camera::CameraFrame>& frames) {
    std::stable_sort(frames.begin(), frames.end(),
                     [](const camera::CameraFrame& a, const camera::CameraFrame& b) {
                         return camera::frame_time_ns(a) < camera::frame_time_ns(b);
                     });
}

// The gaps of a whole read, from the packets read in file order and the number read before each
// problem was met. A problem met after the last packet is a gap only where the summary says that
// messages came later than any read: otherwise it is a check of the whole file (the data
// section's CRC) or a tail cut short, which holds nothing the file still tells of.
std::vector<ReadGap> read_gaps(const std::vector<domain::RawPacket>& packets,
                               const std::vector<std::size_t>& problems_at, bool later_messages_listed) {
    std::vector<ReadGap> gaps;
    std::optional<std::size_t> last_at;
    for (const std::size_t at : problems_at) {
        if (at == last_at || packets.empty()) continue;
        last_at = at;
        ReadGap gap;
        if (at > 0) gap.after_ns = packets[at - 1].host_time_ns;
        if (at < packets.size()) {
            gap.before_ns = packets[at].host_time_ns;
        } else if (!later_messages_listed) {
            continue;
        }
        gaps.push_back(gap);
    }
    return gaps;
}

void sort_session(SessionContents& contents) {
    const auto by_host_time = [](const domain::RawPacket& a, const domain::RawPacket& b) {
        return a.host_time_ns < b.host_time_ns;
    };
    // Recordings come in time order almost always; the check spares the sort's buffer.
    if (!std::is_sorted(contents.packets.begin(), contents.packets.end(), by_host_time)) {
        std::stable_sort(contents.packets.begin(), contents.packets.end(), by_host_time);
    }
    sort_camera_frames(contents.camera_frames);
}

}  // namespace

SessionContents read_session(const std::filesystem::path& path, const SessionProgress& progress) {
    return read_session(path, progress, system_available_memory);
}

SessionContents read_session(const std::filesystem::path& path, const SessionProgress& progress,
                             const AvailableMemoryQuery& available_memory) {
    SessionContents contents;
    mcap::Reader reader;
    if (const mcap::Status opened = reader.open(path); !opened.ok()) {
        contents.error = opened.message;
        return contents;
    }
    const SessionFootprint footprint = estimate_session_footprint(reader);
    if (available_memory) {
        if (auto refusal = memory_refusal(footprint.bytes, available_memory()); !refusal.empty()) {
            contents.error = std::move(refusal);
            return contents;
        }
    }
    if (footprint.from_summary) {
        contents.packets.reserve(std::min(footprint.message_count, footprint.bytes / kSmallestMessageRecord));
    }
    contents.listed_packets = listed_packet_count(reader);

    CameraGather camera_data;
    std::uint64_t problems = 0;
    std::uint64_t payload_bytes = 0;
    std::uint64_t newest_log_time = 0;
    // The packets taken before each problem: each unit's problems are met before its packets.
    std::vector<std::size_t> problems_at;
    bool memory_exhausted = false;
    const auto on_problem = [&](const mcap::Status& problem) {
        if (problems++ == 0) contents.error = problem.message;
        problems_at.push_back(contents.packets.size());
    };
    // Chunks are decoded and their packets copied on several threads into per-slot outputs;
    // each output is then taken in file order on this thread, where the progress calls and the
    // memory checks happen at exactly the packets where a one-by-one read makes them.
    std::vector<UnitOutput> outputs(mcap::parallel_read_slots());
    mcap::ParallelReadHandlers handlers;
    handlers.on_unit_start = [&](std::size_t slot) { outputs[slot].clear(); };
    handlers.on_message = [&](std::size_t slot, const mcap::MessageView& view) { outputs[slot].add(view); };
    handlers.on_unit_done = [&](std::size_t slot) {
        UnitOutput& output = outputs[slot];
        for (std::size_t i = 0; i < output.packets.size(); ++i) {
            contents.packets.push_back(std::move(output.packets[i]));
            if (contents.packets.size() % kProgressInterval != 0) continue;
            const std::uint64_t bytes_so_far = payload_bytes + output.payload_bytes_through[i];
            if (progress) progress(contents.packets.size(), bytes_so_far);
            if (available_memory) {
                const auto left = available_memory();
                if (left && *left < kSessionLoadMemoryFloor) {
                    memory_exhausted = true;
                    payload_bytes = bytes_so_far;
                    return false;
                }
            }
        }
        payload_bytes += output.payload_bytes;
        newest_log_time = std::max(newest_log_time, output.newest_log_time);
        contents.clock_modes.add(output.clock_modes);
        camera_data.take(output, contents);
        return true;
    };
    mcap::read_messages_parallel(reader, handlers, on_problem);
    if (progress) progress(contents.packets.size(), payload_bytes);
    const auto& statistics = reader.summary().statistics;
    const bool later_messages_listed = reader.summary_ready() && reader.summary().from_summary_section &&
                                       statistics && statistics->message_end_time > newest_log_time;
    reader.close();

    if (memory_exhausted) {
        SessionContents refused;
        refused.error = memory_exhausted_text(contents.packets.size());
        return refused;
    }
    if (problems >= 2) contents.error += " (+" + std::to_string(problems - 1) + " more)";
    contents.gaps = read_gaps(contents.packets, problems_at, later_messages_listed);
    camera_data.pair(contents);
    sort_session(contents);
    return contents;
}

StreamedSession read_session_outline(const std::filesystem::path& path, const SessionProgress& progress) {
    StreamedSession session;
    SessionContents& contents = session.contents;
    SessionOutline& outline = session.outline;
    mcap::Reader reader;
    if (const mcap::Status opened = reader.open(path); !opened.ok()) {
        contents.error = opened.message;
        return session;
    }
    // Read as a whole read reads it: on past damage to the next indexed chunk.
    read_closing_summary(reader);
    contents.listed_packets = listed_packet_count(reader);
    CameraGather camera_data;
    std::uint64_t problems = 0;
    std::uint64_t payload_bytes = 0;
    // The first and last sensor times of the packets in time order: of the earliest and of the
    // latest packet that carries one, equal times keeping file order as the stable sort does.
    PacketNote first_sensor{UINT64_MAX, 0, 0};
    PacketNote last_sensor{0, 0, 0};
    const auto on_problem = [&](const mcap::Status& problem) {
        if (problems++ == 0) contents.error = problem.message;
    };
    std::vector<UnitOutput> outputs(mcap::parallel_read_slots());
    for (auto& output : outputs) output.keep_packets = false;
    mcap::ParallelReadHandlers handlers;
    handlers.on_unit_start = [&](std::size_t slot) { outputs[slot].clear(); };
    handlers.on_message = [&](std::size_t slot, const mcap::MessageView& view) { outputs[slot].add(view); };
    handlers.on_unit_done = [&](std::size_t slot) {
        UnitOutput& output = outputs[slot];
        for (std::size_t i = 0; i < output.notes.size(); ++i) {
            const PacketNote& note = output.notes[i];
            if (outline.packet_count == 0 || note.host_time_ns < outline.start_host_time_ns)
                outline.start_host_time_ns = note.host_time_ns;
            outline.end_host_time_ns = std::max(outline.end_host_time_ns, note.host_time_ns);
            ++outline.packet_count;
            outline.packet_bytes += note.payload_bytes;
            if (note.sensor_time_ns != 0) {
                if (note.host_time_ns < first_sensor.host_time_ns) first_sensor = note;
                if (note.host_time_ns >= last_sensor.host_time_ns) last_sensor = note;
            }
            if (progress && outline.packet_count % kProgressInterval == 0)
                progress(outline.packet_count, payload_bytes + output.payload_bytes_through[i]);
        }
        payload_bytes += output.payload_bytes;
        contents.clock_modes.add(output.clock_modes);
        camera_data.take(output, contents);
        return true;
    };
    mcap::read_messages_parallel(reader, handlers, on_problem);
    if (progress) progress(outline.packet_count, payload_bytes);
    reader.close();

    if (first_sensor.sensor_time_ns != 0)
        outline.sensor_span = {first_sensor.sensor_time_ns, last_sensor.sensor_time_ns};
    if (problems >= 2) contents.error += " (+" + std::to_string(problems - 1) + " more)";
    camera_data.pair(contents);
    sort_camera_frames(contents.camera_frames);
    return session;
}

void stream_all(const std::filesystem::path& path, const PacketCallback& on_packet,
                const SessionProgress& progress) {
    mcap::Reader reader;
    if (const mcap::Status opened = reader.open(path); !opened.ok()) {
        platform::report_warning("[replay] could not open " + path.string() + ": " + opened.message);
        return;
    }
    // Read as a whole read reads it: on past damage to the next indexed chunk.
    read_closing_summary(reader);
    bool reported = false;
    const auto on_problem = [&](const mcap::Status& problem) {
        if (reported) return;
        reported = true;
        platform::report_warning("[replay] " + path.string() + ": " + problem.message);
    };
    std::uint64_t packets = 0;
    std::uint64_t payload_bytes = 0;
    const auto on_message = [&](const mcap::MessageView& view) {
        payload_bytes += view.message.data.size();
        if (topic_kind(view.channel.topic) != TopicKind::Packet) return;
        ++packets;
        on_packet(packet_of(view.message));
        if (progress && packets % kProgressInterval == 0) progress(packets, payload_bytes);
    };
    reader.read_messages(on_message, on_problem);
    if (progress) progress(packets, payload_bytes);
    reader.close();
}

}  // namespace zavrin::replay
