/*
 * Rebuilds a session file by streaming the readable records of a damaged one into a fresh writer.
 * repair_recording first refuses an occupied target or a locked source, then feeds each record to
 * a RecordCopier, which remembers definitions and registers them with the writer only when a
 * message needs them. Unreadable content is skipped, whereas a refusal by the writer ends the
 * repair. Once the new file has been opened, every failure goes through discard, which removes it.
 */
#include "recording/recording_repair.hpp"

#include "mcap/reader.hpp"
#include "mcap/record_reader.hpp"
#include "mcap/writer.hpp"
#include "recording/session_format.hpp"
#include "recording/session_lock.hpp"

#include <map>
#include <optional>
#include <unordered_map>

namespace zavrin::recording {

namespace {

namespace fs = std::filesystem;

bool anything_at(const fs::path& path) {
    std::error_code error;
    // The link itself is examined, not its target, so a dangling symbolic link also counts as
    // something in the way.
    return fs::exists(fs::symlink_status(path, error));
}

mcap::WriterOptions session_writer_options() {
    mcap::WriterOptions options;
    options.profile = kSessionProfile;
    options.compression = mcap::Compression::Lz4;
    options.chunk_size = kSessionChunkSize;
    options.chunk_duration_ns = kSessionChunkDurationNs;
    options.data_section_crc = false;  // as the recorder writes sessions
    return options;
}

// Walks the damaged file once, in file order, and hands its messages and metadata records to
// the writer under new schema and channel ids.
class RecordCopier {
public:
    explicit RecordCopier(mcap::Writer& writer) : writer_(writer) {}

    // False when the writer refused; `status` then holds its text.
    bool copy(const mcap::RecordView& record, mcap::Status& status) {
        switch (static_cast<mcap::Opcode>(record.opcode)) {
        case mcap::Opcode::Schema:
            // Schema id 0 means "no schema" in MCAP, so a definition under that id is not stored.
            if (auto schema = mcap::parse_schema(record.body); schema && schema->id != 0) {
                schemas_[schema->id] = std::move(*schema);
            }
            return true;
        case mcap::Opcode::Channel:
            if (auto channel = mcap::parse_channel(record.body)) channels_[channel->id] = std::move(*channel);
            return true;
        case mcap::Opcode::Message:
            return copy_message(record.body, status);
        case mcap::Opcode::Metadata:
            if (auto metadata = mcap::parse_metadata(record.body)) {
                status = writer_.write_metadata(*metadata);
                return status.ok();
            }
            // A record that cannot be parsed is passed over and reported as success, so that the
            // walk goes on; false is kept for the writer's refusals.
            return true;
        // Other record types are not carried over.
        default:
            return true;
        }
    }

    std::uint64_t messages_copied() const { return messages_copied_; }

private:
    bool copy_message(mcap::ByteSpan body, mcap::Status& status) {
        auto message = mcap::parse_message(body);
        if (!message) return true;
        const auto new_channel = channel_for(message->channel_id, status);
        // channel_for returns nothing both when the writer refuses and when the channel is
        // unknown. Only the status tells them apart, so it has to be checked before the id.
        if (!status.ok()) return false;
        if (!new_channel) return true;  // a channel the file never defines: nothing to copy it under
        message->channel_id = *new_channel;
        status = writer_.write_message(*message);
        if (!status.ok()) return false;
        ++messages_copied_;
        return true;
    }

    // Maps an old channel id to its new one, registering the channel on first use. For old channel
    // 7 with schema 3, the first message adds schema 3, then the channel pointing at the new
    // schema id, and later messages find 7 in channel_map_ at once. Once mapped, an id keeps its
    // first registration even if the file defines it again. Channels without messages are never
    // registered.
    std::optional<std::uint16_t> channel_for(std::uint16_t old_id, mcap::Status& status) {
        status = mcap::Status::success();
        if (auto known = channel_map_.find(old_id); known != channel_map_.end()) return known->second;
        auto old_channel = channels_.find(old_id);
        if (old_channel == channels_.end()) return std::nullopt;
        // Stays 0 when the channel names a schema whose definition was not found: its messages are
        // then copied without a schema instead of being lost.
        std::uint16_t new_schema = 0;
        if (old_channel->second.schema_id != 0) {
            if (auto known = schema_map_.find(old_channel->second.schema_id); known != schema_map_.end()) {
                new_schema = known->second;
            } else if (auto old_schema = schemas_.find(old_channel->second.schema_id);
                       old_schema != schemas_.end()) {
                mcap::Schema schema = old_schema->second;
                // The writer gets a copy with id 0 and the new id is read back from that copy, so
                // the stored definition keeps its old id for the map below.
                schema.id = 0;
                status = writer_.add_schema(schema);
                if (!status.ok()) return std::nullopt;
                schema_map_[old_schema->first] = schema.id;
                new_schema = schema.id;
            }
        }
        mcap::Channel channel = old_channel->second;
        channel.id = 0;
        channel.schema_id = new_schema;
        status = writer_.add_channel(channel);
        if (!status.ok()) return std::nullopt;
        channel_map_[old_id] = channel.id;
        return channel.id;
    }

    mcap::Writer& writer_;
    std::map<std::uint16_t, mcap::Schema> schemas_;
    std::map<std::uint16_t, mcap::Channel> channels_;
    std::unordered_map<std::uint16_t, std::uint16_t> schema_map_;
    std::unordered_map<std::uint16_t, std::uint16_t> channel_map_;
    std::uint64_t messages_copied_ = 0;
};

// Closes the writer before removing its file, and ignores a failed removal so that the error
// already set in the result is the one reported. The count of copied messages is kept too, so a
// failed result can show more than zero.
RepairResult discard(mcap::Writer& writer, const fs::path& repaired, RepairResult result) {
    writer.close();
    std::error_code ignored;
    fs::remove(repaired, ignored);
    result.ok = false;
    return result;
}

}  // namespace

RepairResult repair_recording(const fs::path& damaged, const fs::path& repaired) {
    RepairResult result;
    // Returns directly and not through discard, which would delete the file that was found here.
    if (anything_at(repaired)) {
        result.error = "the repaired file already exists";
        return result;
    }
    // Linux would let us read and later rename a file that is still growing; a recording in
    // progress is not damaged, so it is left alone.
    if (is_session_file_locked(damaged)) {
        result.error = "the recording is still being written";
        return result;
    }
    mcap::Reader reader;
    if (const mcap::Status s = reader.open(damaged); !s.ok()) {
        result.error = "could not read the recording: " + s.message;
        return result;
    }
    mcap::Writer writer;
    if (const mcap::Status s = writer.open(repaired, session_writer_options()); !s.ok()) {
        result.error = "could not create the repaired file: " + s.message;
        return result;
    }

    RecordCopier copier(writer);
    try {
        mcap::RecordReaderOptions options;
        options.stop_at_data_end = true;
        // Whatever cannot be read is left behind; reading goes on wherever the framing allows.
        mcap::RecordReader records(*reader.input(), options, {});
        while (const auto record = records.next()) {
            mcap::Status status;
            if (!copier.copy(*record, status)) {
                result.messages_copied = copier.messages_copied();
                result.error = "could not write the repaired file: " + status.message;
                return discard(writer, repaired, std::move(result));
            }
        }
    } catch (const std::exception& e) {
        result.messages_copied = copier.messages_copied();
        result.error = std::string("could not write the repaired file: ") + e.what();
        return discard(writer, repaired, std::move(result));
    }
    result.messages_copied = copier.messages_copied();
    // Closing can fail too, so success is judged only after it.
    const mcap::Status closed = writer.close();
    reader.close();
    if (!closed.ok()) {
        result.error = "could not write the repaired file: " + closed.message;
        return discard(writer, repaired, std::move(result));
    }
    // Metadata alone is not enough: a file with no copied messages is removed even if it closed
    // well.
    if (result.messages_copied == 0) {
        result.error = "nothing in the recording survived";
        return discard(writer, repaired, std::move(result));
    }
    result.ok = true;
    return result;
}

}  // namespace zavrin::recording
