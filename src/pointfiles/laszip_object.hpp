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
    bool reading() const { return reading_; }
    bool compressed() const { return compressed_; }

private:
    void* pointer_ = nullptr;
    std::unique_ptr<std::ifstream> stream_;  // what an open reader reads
    std::unique_ptr<char[]> stream_buffer_;
    bool reading_ = false;
    bool compressed_ = false;
};

}  // namespace zavrin::desktop
