#pragma once

#include "mcap/io.hpp"
#include "mcap/record_reader.hpp"
#include "mcap/records.hpp"
#include "mcap/status.hpp"

#include <filesystem>
#include <functional>
#include <limits>
#include <memory>

namespace zavrin::mcap {

// Log times from `start` (inclusive) to `end` (exclusive); the default end takes everything.
struct TimeRange {
    std::uint64_t start = 0;
    std::uint64_t end = std::numeric_limits<std::uint64_t>::max();
    bool contains(std::uint64_t t) const {
        return t >= start && (t < end || end == std::numeric_limits<std::uint64_t>::max());
    }
};

struct MessageView {
    const Message& message;
    const Channel& channel;
    const Schema* schema;  // null for a channel without schema
};

using MessageCallback = std::function<void(const MessageView&)>;
using MetadataCallback = std::function<void(const Metadata&)>;

struct Summary {
    std::map<std::uint16_t, Schema> schemas;
    std::map<std::uint16_t, Channel> channels;
    std::optional<Statistics> statistics;
    std::vector<ChunkIndex> chunk_indexes;
    std::vector<AttachmentIndex> attachment_indexes;
    std::vector<MetadataIndex> metadata_indexes;
    // True when it came from the file's summary section, false when a scan of the data
    // section rebuilt it (no summary, or a damaged one).
    bool from_summary_section = false;
};

class Reader {
public:
    Status open(const std::filesystem::path& path);
    Status open(std::unique_ptr<Input> input);
    void close();

    const Header& header() const { return header_; }

    // Reads the summary section; when the file has none, or it is damaged, rebuilds the same
    // information by scanning the data section. Problems found on the way go to the callback;
    // the result fails only when nothing could be read.
    Status read_summary(const ProblemCallback& on_problem = {});
    const Summary& summary() const { return summary_; }
    // True once read_summary succeeded: its channels and chunk offsets guide read_messages.
    bool summary_ready() const { return summary_read_; }

    // Every message whose log time is in `range`, in file order. Damage is reported through
    // `on_problem` and reading goes on past it wherever the file's framing allows.
    Status read_messages(const MessageCallback& on_message, const ProblemCallback& on_problem,
                         TimeRange range = {});

    // Every Metadata record, in file order.
    Status read_metadata(const MetadataCallback& on_metadata, const ProblemCallback& on_problem);

    Input* input() { return input_.get(); }

private:
    Status read_summary_section(const ProblemCallback& on_problem);
    Status scan_for_summary(const ProblemCallback& on_problem);

    std::unique_ptr<Input> input_;
    Header header_;
    Summary summary_;
    bool summary_read_ = false;
};

}  // namespace zavrin::mcap
