#pragma once

// Owns one LASzip object (writer or reader) for the length of a scope. The pointer is LASzip's
// own handle type; null when the library could not create one.
//
// LASzip is not safe on a damaged file: it follows the offsets a file declares without checking
// them, and when it fails part-way through a header's records it leaves pointers it never set,
// which it then frees when the object is destroyed. A reader is therefore opened only through
// open_reader, which checks the file's layout first and, should LASzip still fail (the file
// changed in between), keeps it from freeing what it never set.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <streambuf>
#include <string>

namespace zavrin::desktop {

class LaszipObject {
public:
    LaszipObject();
    ~LaszipObject();
    LaszipObject(const LaszipObject&) = delete;
    LaszipObject& operator=(const LaszipObject&) = delete;
    void* get() const { return pointer_; }

    // Opens path for reading, decompressing only the fields of `selective` (LASzip's
    // laszip_DECOMPRESS_SELECTIVE_ bits; all by default). The file's header, records, chunk table
    // and point data are checked against its size before LASzip reads it, through the same open
    // file. Empty on success; otherwise the sentence of what is wrong (LASzip's own text goes to
    // the log). A reader is opened at most once.
    std::string open_reader(const std::filesystem::path& path, std::uint32_t selective = 0xFFFFFFFFu);
    // Opens an uncompressed LAS file for reading every field, with its variable-length records up
    // to the first whose data would run past the end of the file (LASzip would read past it) and
    // no extended records: the points, and the records before that one, are read as LASzip reads
    // them, a record whose data runs on into the points kept up to them. Its sentences name the
    // file LAS. A compressed file is opened as open_reader opens it.
    std::string open_las_reader(const std::filesystem::path& path);
    // The fingerprint of the header of the file open_las_reader opened (las_header_fingerprint.hpp),
    // taken from the open file just before LASzip read it; 0 before.
    std::uint64_t header_fingerprint() const { return header_fingerprint_; }
    // From the next open on, a layered LAZ body's compressed chunks are digested as LASzip reads
    // them, as the LAZ reader digests them (PointStreamSource::digests_records_by_chunks).
    void digest_chunks() { digest_chunks_ = true; }
    // Whether the file's chunks are digested: a layered LAZ body opened after digest_chunks.
    bool chunks_digested() const { return chunk_view_ != nullptr; }
    // The digest of every chunk LASzip has read whole so far, of a reader that read records_read
    // records from the first on (record_read_term), as the LAZ reader's digest of the records it
    // read; none when the file's chunks are not digested.
    std::optional<std::uint64_t> chunks_digest(std::uint64_t records_read) const;
    bool reading() const { return reading_; }
    bool compressed() const { return compressed_; }

private:
    // Opens the file and the stream LASzip is to read it through.
    std::string open_stream(const std::filesystem::path& path);
    // Checks the layout the stream shows and opens LASzip's reader on it.
    std::string open_checked(const std::filesystem::path& path, std::uint32_t selective);

    void* pointer_ = nullptr;
    std::unique_ptr<std::ifstream> file_;
    std::unique_ptr<char[]> stream_buffer_;
    std::unique_ptr<std::streambuf> view_;        // the file as LASzip is to see it, when not as it is
    std::unique_ptr<std::streambuf> chunk_view_;  // over the stream, when its chunks are digested
    std::unique_ptr<std::istream> stream_;        // what an open reader reads
    std::uint64_t header_fingerprint_ = 0;
    bool digest_chunks_ = false;
    bool reading_ = false;
    bool compressed_ = false;
    const char* format_ = "LAZ";  // how the sentences name the file
};

}  // namespace zavrin::desktop
