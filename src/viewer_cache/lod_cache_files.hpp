#pragma once

// What the level-of-detail cache writer and reader share: the per-file folder name and the
// byte layout of "index.bin" and "pages.bin".

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace zavrin::desktop {

inline constexpr char lod_magic[8] = {'Z', 'V', 'R', 'L', 'O', 'D', 'T', '1'};
inline constexpr std::uint32_t lod_version = 2;
inline constexpr std::size_t lod_record_bytes = 14;
inline constexpr std::uint32_t lod_grid_cells = 128;
inline constexpr std::uint32_t lod_node_point_limit = 32'768;
inline constexpr std::uint32_t lod_page_point_limit = 8'192;
inline constexpr std::uint32_t lod_max_depth_limit = 20;
inline constexpr std::uint32_t lod_no_child = 0xFFFFFFFFu;
inline constexpr const char* lod_index_name = "index.bin";
inline constexpr const char* lod_pages_name = "pages.bin";
// The digest of the source's records the pages were made from (pointfiles/record_digest.hpp), then
// the fingerprint of the header that placed them (PointStreamSource::header_fingerprint), eight
// bytes each; written before the index, so that a cache with an index has them. Named anew whenever
// the digest is taken another way, so that a cache that keeps one taken the old way lacks it and is
// built again: since 2, a layered LAZ's is taken over its compressed chunks, since 3 with how many
// of their records were read.
inline constexpr const char* lod_source_records_name = "source-records-3.bin";

// One quantised point of pages.bin.
struct LodPointRecord {
    std::uint16_t x = 0;
    std::uint16_t y = 0;
    std::uint16_t z = 0;
    std::uint16_t intensity = 0;
    std::uint8_t red = 255;
    std::uint8_t green = 255;
    std::uint8_t blue = 255;
    std::uint8_t classification = 0;
    std::uint8_t return_byte = 0;
    std::uint8_t reserved = 0;
};

void encode_lod_record(const LodPointRecord& record, std::uint8_t* out);
LodPointRecord decode_lod_record(const std::uint8_t* in);

// Inline: the cache build quantises every coordinate of every point it places.
inline std::uint16_t quantize_u16(double value, double origin, double extent) {
    if (!(extent > 0.0)) return 0;
    const double v = (value - origin) / extent * 65535.0;
    if (!(v > 0.0)) return 0;  // NaN lands here too
    if (v >= 65535.0) return 65535;
    return static_cast<std::uint16_t>(v + 0.5);
}

inline std::uint8_t colour_byte(float channel) {
    float c = channel;
    if (!(c >= 0.0f)) c = 0.0f;  // NaN becomes 0
    if (c > 1.0f) c = 1.0f;
    return static_cast<std::uint8_t>(c * 255.0f + 0.5f);
}

// FNV-1a style hash of the path bytes with this cache's own start value.
std::uint64_t cache_path_hash(std::string_view bytes);
std::string hex_u64(std::uint64_t value);

// The folder of one source file's cache under the cache root.
std::filesystem::path viewer_cache_dir_for(const std::filesystem::path& cache_root,
                                           const std::filesystem::path& source_path);

// Size and last-write time of a file as recorded in the index; 0 for what cannot be read.
std::uint64_t source_file_size(const std::filesystem::path& path);
std::int64_t source_file_mtime(const std::filesystem::path& path);

// Little-endian appender for the index bytes.
template <class Allocator = std::allocator<std::uint8_t>>
class LodBytesWriter {
public:
    template <typename T>
    void put(T value) {
        const std::size_t at = bytes.size();
        bytes.resize(at + sizeof(T));
        std::memcpy(bytes.data() + at, &value, sizeof(T));
    }
    void put_bytes(const void* data, std::size_t size) {
        const auto* p = static_cast<const std::uint8_t*>(data);
        bytes.insert(bytes.end(), p, p + size);
    }
    std::vector<std::uint8_t, Allocator> bytes;
};

// Bounds-checked little-endian reader: every get fails instead of reading past the end.
class LodBytesReader {
public:
    LodBytesReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    template <typename T>
    bool get(T& value) {
        if (size_ - pos_ < sizeof(T)) return false;
        std::memcpy(&value, data_ + pos_, sizeof(T));
        pos_ += sizeof(T);
        return true;
    }
    bool get_text(std::string& text, std::size_t length) {
        if (size_ - pos_ < length) return false;
        text.assign(reinterpret_cast<const char*>(data_ + pos_), length);
        pos_ += length;
        return true;
    }
    void seek(std::size_t pos) { pos_ = pos < size_ ? pos : size_; }
    std::size_t remaining() const { return size_ - pos_; }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

}  // namespace zavrin::desktop
