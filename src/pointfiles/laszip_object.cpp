#include "pointfiles/laszip_object.hpp"

#include "platform/byte_order.hpp"
#include "platform/warnings.hpp"
#include "pointfiles/las_format.hpp"
#include "pointfiles/las_header_fingerprint.hpp"
#include "pointfiles/laz_layered_decoder.hpp"
#include "pointfiles/laz_layout.hpp"
#include "pointfiles/record_digest.hpp"

#include <laszip/laszip_api.h>

#include <algorithm>
#include <cstring>
#include <optional>

namespace zavrin::desktop {

namespace {

constexpr std::size_t read_buffer_bytes = 262'144;  // as LASzip buffers the files it opens itself

// A header LASzip failed to read part-way: the records after the one it stopped at hold pointers
// it never set, and it would free them with the object. It is told that it read none, so that it
// frees only the list itself; the data of the records it did read is left behind.
void forget_records_read(void* pointer) {
    laszip_header_struct* header = nullptr;
    if (laszip_get_header_pointer(pointer, &header) == 0 && header != nullptr)
        header->number_of_variable_length_records = 0;
}

constexpr std::uint64_t vlr_count_at = 100;
constexpr std::uint64_t evlr_count_at = 243;

// A file read through a buffer of its own, which shows each stretch it reads from the file to
// `fetched` before handing it on.
class FileView : public std::streambuf {
public:
    explicit FileView(std::streambuf& file) : file_(file) {}

protected:
    // The count bytes just read from the file at offset at; the view may change them.
    virtual void fetched(char* bytes, std::uint64_t at, std::size_t count) = 0;

    int_type underflow() override {
        if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
        if (file_.pubseekpos(next_, std::ios::in) != pos_type(next_)) return traits_type::eof();
        const std::streamsize got = file_.sgetn(buffer_, sizeof buffer_);
        if (got <= 0) return traits_type::eof();
        fetched(buffer_, next_, static_cast<std::size_t>(got));
        setg(buffer_, buffer_, buffer_ + got);
        next_ += static_cast<std::uint64_t>(got);
        return traits_type::to_int_type(*gptr());
    }
    pos_type seekoff(off_type off, std::ios::seekdir dir, std::ios::openmode which) override {
        const auto here = static_cast<off_type>(next_) - (egptr() - gptr());
        if (dir == std::ios::cur && off == 0) return pos_type(here);
        off_type base = here;
        if (dir == std::ios::beg) base = 0;
        if (dir == std::ios::end) base = file_.pubseekoff(0, std::ios::end, std::ios::in);
        if (base < 0) return pos_type(off_type(-1));
        return seekpos(pos_type(base + off), which);
    }
    pos_type seekpos(pos_type position, std::ios::openmode) override {
        const auto to = static_cast<off_type>(position);
        if (to < 0) return pos_type(off_type(-1));
        const auto start = static_cast<off_type>(next_) - (egptr() - eback());
        // Within what is buffered the buffer stays; elsewhere the next read fills it there.
        if (eback() != nullptr && to >= start && to <= static_cast<off_type>(next_)) {
            setg(eback(), eback() + (to - start), egptr());
        } else {
            next_ = static_cast<std::uint64_t>(to);
            setg(buffer_, buffer_, buffer_);
        }
        return position;
    }

private:
    std::streambuf& file_;
    std::uint64_t next_ = 0;  // the file offset just past the buffer
    char buffer_[262'144];
};

// A file read as it is but for two counts its header gives: of the variable-length records and of
// the extended ones.
class RecordCountView final : public FileView {
public:
    RecordCountView(std::streambuf& file, std::uint32_t records, std::uint32_t extended_records)
        : FileView(file) {
        std::memcpy(counts_[0], &records, sizeof counts_[0]);
        std::memcpy(counts_[1], &extended_records, sizeof counts_[1]);
    }

protected:
    void fetched(char* bytes, std::uint64_t at, std::size_t count) override {
        patch(vlr_count_at, counts_[0], bytes, at, count);
        patch(evlr_count_at, counts_[1], bytes, at, count);
    }

private:
    // Puts the four bytes of a count at file offset `where` into the bytes read from at on.
    static void patch(std::uint64_t where, const char (&value)[4], char* bytes, std::uint64_t at,
                      std::size_t count) {
        for (std::uint64_t k = std::max(at, where); k < std::min(at + count, where + 4); ++k)
            bytes[k - at] = value[k - where];
    }

    char counts_[2][4];
};

// A layered LAZ file read as it is, that takes the digest of each compressed chunk LASzip reads as
// the LAZ reader takes it (LayeredDecoder::chunk_term): a chunk counts once its bytes were read
// whole, in order, each as the file last gave it, so that the digest covers what LASzip decoded.
class ChunkDigestView final : public FileView {
public:
    ChunkDigestView(std::streambuf& file, std::vector<laz_detail::LazBodyChunk> chunks)
        : FileView(file), chunks_(std::move(chunks)) {}
    std::uint64_t digest() const { return digest_; }

protected:
    void fetched(char* bytes, std::uint64_t at, std::size_t count) override {
        const std::uint64_t end = at + count;
        while (next_chunk_ < chunks_.size()) {
            const laz_detail::LazBodyChunk& chunk = chunks_[next_chunk_];
            const std::uint64_t from = std::max(at, chunk.start);
            // A read that goes on from what was taken of the chunk, or takes part of it again.
            if (from >= end || from > chunk.start + taken_.size()) return;
            taken_.resize(static_cast<std::size_t>(from - chunk.start));
            const std::uint64_t to = std::min(end, chunk.start + chunk.bytes);
            taken_.insert(taken_.end(), bytes + (from - at), bytes + (to - at));
            if (taken_.size() < chunk.bytes) return;
            digest_ += record_term(chunk.first, taken_.data(), taken_.size());
            taken_.clear();
            ++next_chunk_;
        }
    }

private:
    std::vector<laz_detail::LazBodyChunk> chunks_;
    std::size_t next_chunk_ = 0;
    std::vector<unsigned char> taken_;  // of the next chunk, from its start
    std::uint64_t digest_ = 0;
};

// How many of an uncompressed LAS file's variable-length records are read: up to the first whose
// data would run past the end of the file, and none whose header would not fit before the points,
// as LASzip walks them. A record whose data runs on into the points is read as LASzip reads it, up
// to the points. None when the file is compressed or its header cannot be read, which open_reader
// then judges.
std::optional<std::uint32_t> las_records_read(std::istream& stream, std::uint64_t file_size) {
    unsigned char header[104] = {};
    stream.seekg(0);
    if (!stream.read(reinterpret_cast<char*>(header), sizeof header) || std::memcmp(header, "LASF", 4) != 0)
        return std::nullopt;
    const auto header_size = platform::load_le<std::uint16_t>(header + 94);
    const auto point_data = platform::load_le<std::uint32_t>(header + 96);
    const auto declared = platform::load_le<std::uint32_t>(header + 100);
    std::uint64_t at = header_size;
    std::uint32_t records = 0;
    for (; records < declared && at + las_vlr_header_bytes <= point_data; ++records) {
        unsigned char record[las_vlr_header_bytes];
        stream.seekg(static_cast<std::streamoff>(at));
        if (!stream.read(reinterpret_cast<char*>(record), sizeof record)) return std::nullopt;
        at += las_vlr_header_bytes + platform::load_le<std::uint16_t>(record + 20);
        if (at > file_size) break;
    }
    return records;
}

}  // namespace

LaszipObject::LaszipObject() {
    if (laszip_create(&pointer_) != 0) pointer_ = nullptr;
}

std::optional<std::uint64_t> LaszipObject::chunks_digest(std::uint64_t records_read) const {
    if (chunk_view_ == nullptr) return std::nullopt;
    return static_cast<const ChunkDigestView&>(*chunk_view_).digest() + records_read_term(0, records_read);
}

LaszipObject::~LaszipObject() {
    if (pointer_ == nullptr) return;
    if (reading_) laszip_close_reader(pointer_);
    laszip_destroy(pointer_);
}

std::string LaszipObject::open_reader(const std::filesystem::path& path, std::uint32_t selective) {
    if (std::string problem = open_stream(path); !problem.empty()) return problem;
    return open_checked(path, selective);
}

std::string LaszipObject::open_las_reader(const std::filesystem::path& path) {
    if (std::string problem = open_stream(path); !problem.empty()) return problem;
    unsigned char head[evlr_count_at + 4] = {};
    const std::streamsize got = file_->read(reinterpret_cast<char*>(head), sizeof head).gcount();
    file_->clear();
    const std::streamoff size = file_->seekg(0, std::ios::end).tellg();
    if (size >= 0) header_fingerprint_ = las_header_fingerprint(*file_, static_cast<std::uint64_t>(size));
    file_->clear();
    // The top two bits of the format mark a compressed body.
    if (got > 104 && (head[104] & 0xC0) == 0 && size >= 0) {
        const auto declared = platform::load_le<std::uint32_t>(head + vlr_count_at);
        const std::uint32_t records =
            las_records_read(*file_, static_cast<std::uint64_t>(size)).value_or(declared);
        // Neither LASzip nor the LAS reader needs the extended records to read the points, so one
        // that lies elsewhere than the header says keeps no point from being read: LASzip is shown
        // none.
        const bool extended = got == sizeof head && head[24] == 1 && head[25] >= 4 &&
                              platform::load_le<std::uint16_t>(head + 94) >= 375 &&
                              platform::load_le<std::uint32_t>(head + evlr_count_at) != 0;
        format_ = "LAS";
        if (records != declared || extended) {
            const std::uint32_t extended_records =
                extended ? 0 : platform::load_le<std::uint32_t>(head + evlr_count_at);
            view_ = std::make_unique<RecordCountView>(*file_->rdbuf(), records, extended_records);
            stream_ = std::make_unique<std::istream>(view_.get());
        }
    }
    file_->clear();
    return open_checked(path, 0xFFFFFFFFu);
}

std::string LaszipObject::open_stream(const std::filesystem::path& path) {
    if (pointer_ == nullptr) return "could not create the LASzip decoder";
    if (reading_ || file_ != nullptr) return "the LASzip decoder is already reading a file";
    stream_buffer_ = std::make_unique<char[]>(read_buffer_bytes);
    file_ = std::make_unique<std::ifstream>();
    file_->rdbuf()->pubsetbuf(stream_buffer_.get(), read_buffer_bytes);
    file_->open(path, std::ios::binary);
    if (!*file_) return "cannot open LAZ file";
    stream_ = std::make_unique<std::istream>(file_->rdbuf());
    return {};
}

std::string LaszipObject::open_checked(const std::filesystem::path& path, std::uint32_t selective) {
    const std::string damaged =
        std::string(format_) + " file could not be opened: its header or records are damaged";
    // The size of the file this stream reads, not of whatever the name leads to by now.
    stream_->seekg(0, std::ios::end);
    const std::streamoff size = stream_->tellg();
    if (size < 0) return std::string("cannot determine ") + format_ + " file size";
    LazLayout layout = check_laz_layout(*stream_, static_cast<std::uint64_t>(size));
    // The check names the file LAZ; an uncompressed LAS file opened as one is named for what it is.
    if (layout.problem.starts_with("LAZ ")) layout.problem.replace(0, 3, format_);
    if (!layout.problem.empty()) return layout.problem;
    if (digest_chunks_) {
        if (const auto body = laz_detail::layered_body(layout)) {
            chunk_view_ = std::make_unique<ChunkDigestView>(*stream_->rdbuf(), body->chunks);
            stream_ = std::make_unique<std::istream>(chunk_view_.get());
        }
    }
    stream_->clear();
    stream_->seekg(0);
    if (laszip_decompress_selective(pointer_, selective) != 0) return "could not create the LASzip decoder";
    laszip_BOOL is_compressed = 0;
    if (laszip_open_reader_stream(pointer_, *stream_, &is_compressed) != 0) {
        laszip_CHAR* text = nullptr;
        if (laszip_get_error(pointer_, &text) == 0 && text != nullptr && text[0] != '\0')
            platform::report_warning("[laz] " + path.string() + ": " + damaged + " (LASzip: " + text + ")");
        forget_records_read(pointer_);
        return damaged;
    }
    reading_ = true;
    compressed_ = is_compressed != 0;
    return {};
}

}  // namespace zavrin::desktop
