/*
 * Packs point records into their 14-byte form and back, and derives what ties a cache to its
 * source file: the folder name, the size and the last-write time. The folder name joins a readable
 * stem to a hash of the whole path, written by hex_u64 as sixteen digits. The functions share no
 * state, and a failed file query gives a fallback value instead of an error.
 */
#include "viewer_cache/lod_cache_files.hpp"

#include <chrono>
#include <system_error>

namespace zavrin::desktop {

// Fields go one by one to fixed offsets, so struct padding can't reach the file. decode_lod_record
// reads the same offsets, so the two must change together.
void encode_lod_record(const LodPointRecord& r, std::uint8_t* out) {
    std::memcpy(out + 0, &r.x, 2);
    std::memcpy(out + 2, &r.y, 2);
    std::memcpy(out + 4, &r.z, 2);
    std::memcpy(out + 6, &r.intensity, 2);
    out[8] = r.red;
    out[9] = r.green;
    out[10] = r.blue;
    out[11] = r.classification;
    out[12] = r.return_byte;
    // The last byte is written as 0 whatever r.reserved holds.
    out[13] = 0;
}

LodPointRecord decode_lod_record(const std::uint8_t* in) {
    LodPointRecord r;
    std::memcpy(&r.x, in + 0, 2);
    std::memcpy(&r.y, in + 2, 2);
    std::memcpy(&r.z, in + 4, 2);
    std::memcpy(&r.intensity, in + 6, 2);
    r.red = in[8];
    r.green = in[9];
    r.blue = in[10];
    r.classification = in[11];
    r.return_byte = in[12];
    r.reserved = in[13];
    return r;
}

std::uint64_t cache_path_hash(std::string_view bytes) {
    std::uint64_t h = 0x14650FB0739D0383ULL;
    for (unsigned char b : bytes) {
        h ^= b;
        h *= 0x100000001B3ULL;
    }
    return h;
}

std::string hex_u64(std::uint64_t value) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text(16, '0');
    for (int i = 15; i >= 0; --i) {
        text[static_cast<std::size_t>(i)] = digits[value & 0xF];
        value >>= 4;
    }
    return text;
}

// For "/data/My scan.las" the name is "My_scan-" and sixteen hex digits. The hash covers the full
// normalised path, so equal or shortened stems from different folders still get different names,
// while "/data/x/../My scan.las" leads to the same folder.
std::filesystem::path viewer_cache_dir_for(const std::filesystem::path& cache_root,
                                           const std::filesystem::path& source_path) {
    std::error_code error;
    std::filesystem::path absolute = std::filesystem::absolute(source_path, error);
    if (error) absolute = source_path;
    absolute = absolute.lexically_normal();
    // A trailing separator left by normalisation would give an empty file name.
    if (!absolute.has_filename() && absolute.has_parent_path() && absolute != absolute.root_path()) {
        absolute = absolute.parent_path();
    }
    std::string stem = absolute.filename().stem().string();
    if (stem.size() > 32) stem.resize(32);
    for (char& c : stem) {
        const unsigned char b = static_cast<unsigned char>(c);
        const bool keep = (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') ||
                          b == '-' || b == '_';
        if (!keep) c = '_';
    }
    return cache_root / (stem + "-" + hex_u64(cache_path_hash(absolute.native())));
}

std::uint64_t source_file_size(const std::filesystem::path& path) {
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    return error ? 0 : static_cast<std::uint64_t>(size);
}

std::int64_t source_file_mtime(const std::filesystem::path& path) {
    std::error_code error;
    const auto time = std::filesystem::last_write_time(path, error);
    if (error) return 0;
    return static_cast<std::int64_t>(time.time_since_epoch().count());
}

}  // namespace zavrin::desktop
