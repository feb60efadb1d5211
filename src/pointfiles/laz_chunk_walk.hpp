#pragma once

// What the LAZ reader's own decoders share in taking a body and walking its chunks: a chunk is
// decoded from its first point on, so a seek or a read after a failure starts again at the start
// of the chunk that holds the point. Internal to the LAZ reader.
//
// The walk is shared and the chunk's own work is the decoder's: a decoder derives from
// ChunkWalk<itself, its record> and gives
//   bool load_chunk(const LazBodyChunk&)     reads the chunk (its coder is reset)
//   bool chunk_ended(const LazBodyChunk&)    checks a chunk whose points were all decoded
//   void first_point(const LazBodyChunk&, Record&)  the chunk's raw first point; sets up the coder
//   ChunkFault next_point(Record&)           every later point
//   static constexpr const char* ran_out     the sentence for a code that ends before its points.
// The members are defined out of the class and instantiated once, in the decoder's own file,
// so that the per-point hooks inline into next().

#include "pointfiles/laz_layout.hpp"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace zavrin::desktop::laz_detail {

struct LazBodyChunk {
    std::uint64_t start = 0;
    std::uint64_t bytes = 0;
    std::uint64_t first = 0;  // the index of its first point
    std::uint64_t points = 0;
};

// The items of a compression record, taken in the order a decoder expects them.
class LazItemCursor {
public:
    explicit LazItemCursor(const std::vector<LazItem>& items) : items_(items) {}

    // True, and past it, when the next item is of type and (unless size is 0) of size.
    bool take(std::uint16_t type, std::uint16_t size) {
        if (next_ == items_.size() || items_[next_].type != type) return false;
        if (size != 0 && items_[next_].size != size) return false;
        ++next_;
        return true;
    }
    std::uint16_t last_size() const { return items_[next_ - 1].size; }
    bool at_end() const { return next_ == items_.size(); }

    // The bytes of a record of these items; 0 when one of them is not of version.
    std::uint32_t record_bytes(std::uint16_t version) const {
        std::uint32_t bytes = 0;
        for (const LazItem& item : items_) {
            if (item.version != version) return 0;
            bytes += item.size;
        }
        return bytes;
    }

private:
    const std::vector<LazItem>& items_;
    std::size_t next_ = 0;
};

// The chunks of the layout's table that hold points, in file order, each cut to the points the
// header counts; false when the table holds fewer points than the header.
inline bool chunks_holding_points(const LazLayout& layout, std::vector<LazBodyChunk>& chunks) {
    std::uint64_t first = 0;
    for (const LazChunkEntry& entry : layout.chunks) {
        if (first >= layout.point_count) break;
        const std::uint64_t points = std::min<std::uint64_t>(entry.points, layout.point_count - first);
        // A chunk that holds no points is never decoded.
        if (points != 0) chunks.push_back(LazBodyChunk{entry.start, entry.bytes, first, points});
        first += points;
    }
    return first >= layout.point_count;
}

// How a chunk's code failed on a point, when it did.
enum class ChunkFault { none, sequence_changed_twice, ran_out, value_out_of_range };

template <typename Decoder, typename Record>
class ChunkWalk {
public:
    ChunkWalk(const ChunkWalk&) = delete;
    ChunkWalk& operator=(const ChunkWalk&) = delete;

    bool open(const std::filesystem::path& path);
    // Makes index the next point next() gives.
    bool seek(std::uint64_t index);
    // The next point; false with error() set when it cannot be decoded.
    bool next(Record& point);
    std::uint64_t position() const { return position_; }
    const std::string& error() const { return error_; }
    // The extra bytes of the last point next() gave.
    const std::vector<std::uint8_t>& extra_bytes() const { return extra_; }

protected:
    ChunkWalk(const std::vector<LazBodyChunk>& chunks, std::uint64_t point_count)
        : chunks_(chunks), point_count_(point_count) {}
    ~ChunkWalk() = default;

    bool fail(std::string sentence);
    bool chunk_fault(const char* fault);
    // The next point is decoded again from the start of its chunk, its code set up anew.
    void start_chunk_again() { chunk_loaded_ = false; }
    // Reads into the whole of bytes from the file at start.
    bool read_at(std::uint64_t start, std::vector<std::uint8_t>& bytes);

    std::ifstream file_;
    std::vector<std::uint8_t> extra_;

private:
    Decoder& decoder() { return static_cast<Decoder&>(*this); }
    std::size_t chunk_holding(std::uint64_t index) const;
    bool start_chunk(std::size_t chunk);
    bool report(ChunkFault fault);

    const std::vector<LazBodyChunk>& chunks_;
    std::uint64_t point_count_;
    std::size_t chunk_ = 0;
    bool chunk_loaded_ = false;
    std::uint64_t position_ = 0;
    std::string error_;
};

template <typename Decoder, typename Record>
bool ChunkWalk<Decoder, Record>::open(const std::filesystem::path& path) {
    file_.open(path, std::ios::binary);
    if (!file_) return fail("cannot open LAZ file");
    return true;
}

// After a failure the chunk is decoded afresh: its coder's state is not to be trusted.
template <typename Decoder, typename Record>
bool ChunkWalk<Decoder, Record>::fail(std::string sentence) {
    error_ = std::move(sentence);
    chunk_loaded_ = false;
    return false;
}

template <typename Decoder, typename Record>
bool ChunkWalk<Decoder, Record>::chunk_fault(const char* fault) {
    return fail("LAZ point data is damaged: chunk " + std::to_string(chunk_ + 1) + " " + fault);
}

template <typename Decoder, typename Record>
bool ChunkWalk<Decoder, Record>::read_at(std::uint64_t start, std::vector<std::uint8_t>& bytes) {
    file_.clear();
    file_.seekg(static_cast<std::streamoff>(start));
    if (!file_.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size())))
        return fail("LAZ point data cannot be read");
    return true;
}

template <typename Decoder, typename Record>
bool ChunkWalk<Decoder, Record>::report(ChunkFault fault) {
    switch (fault) {
    case ChunkFault::none:
        return true;
    case ChunkFault::sequence_changed_twice:
        return chunk_fault("changes the sequence of its GPS times twice in a row");
    case ChunkFault::ran_out:
        return chunk_fault(Decoder::ran_out);
    case ChunkFault::value_out_of_range:
        return chunk_fault("holds a value outside its range");
    }
    return true;
}

template <typename Decoder, typename Record>
std::size_t ChunkWalk<Decoder, Record>::chunk_holding(std::uint64_t index) const {
    const auto after = std::upper_bound(chunks_.begin(), chunks_.end(), index,
                                        [](std::uint64_t i, const LazBodyChunk& c) { return i < c.first; });
    return static_cast<std::size_t>(after - chunks_.begin()) - 1;
}

template <typename Decoder, typename Record>
bool ChunkWalk<Decoder, Record>::start_chunk(std::size_t chunk) {
    chunk_ = chunk;
    chunk_loaded_ = false;
    position_ = chunks_[chunk].first;
    if (!decoder().load_chunk(chunks_[chunk])) return false;
    chunk_loaded_ = true;
    return true;
}

template <typename Decoder, typename Record>
bool ChunkWalk<Decoder, Record>::seek(std::uint64_t index) {
    error_.clear();
    if (index >= point_count_) {
        if (index > point_count_) return fail("LAZ point data holds fewer points than asked for");
        chunk_loaded_ = false;
        position_ = index;
        return true;
    }
    const std::size_t chunk = chunk_holding(index);
    const bool ahead_in_chunk = chunk_loaded_ && chunk == chunk_ && position_ <= index;
    if (!ahead_in_chunk && !start_chunk(chunk)) return false;
    Record skipped;
    while (position_ < index) {
        if (!next(skipped)) return false;
    }
    return true;
}

template <typename Decoder, typename Record>
bool ChunkWalk<Decoder, Record>::next(Record& p) {
    if (position_ >= point_count_) return fail("LAZ point data holds fewer points than asked for");
    if (!chunk_loaded_) {
        // Decoding starts at the chunk's first point, whatever point comes next.
        const std::uint64_t wanted = position_;
        if (!start_chunk(chunk_holding(wanted))) return false;
        while (position_ < wanted) {
            if (!next(p)) return false;
        }
    } else if (position_ == chunks_[chunk_].first + chunks_[chunk_].points) {
        if (!decoder().chunk_ended(chunks_[chunk_])) return false;
        if (!start_chunk(chunk_ + 1)) return false;
    }
    const LazBodyChunk& c = chunks_[chunk_];
    if (position_ == c.first) {
        decoder().first_point(c, p);
    } else if (!report(decoder().next_point(p))) {
        return false;
    }
    ++position_;
    return true;
}

}  // namespace zavrin::desktop::laz_detail
