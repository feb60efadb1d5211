#pragma once

// Sources of the editor's export whose points carry every field their format has, each in two
// versions of the same size: as written, and with one field of two points rewritten, as a copy
// that keeps the file's times would leave it. LAS 1.4 point format 7 with four extra bytes, the
// LAZ the export itself compresses from it, and binary PLY with intensity and colour.

#include "cloud_edit/viewer_export.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace zavrin::test_support {

enum class SourceKind { Las, Laz, Ply };
enum class RewrittenField { Intensity, Classification, GpsTime, Colour, UserData, PointSourceId, ExtraBytes };

inline const char* name_of(SourceKind kind) {
    return kind == SourceKind::Las ? "Las" : kind == SourceKind::Laz ? "Laz" : "Ply";
}

inline const char* name_of(RewrittenField field) {
    static const char* const names[] = {"Intensity", "Classification", "GpsTime",   "Colour",
                                        "UserData",  "PointSourceId",  "ExtraBytes"};
    return names[static_cast<int>(field)];
}

inline const char* extension_of(SourceKind kind) {
    return kind == SourceKind::Las ? ".las" : kind == SourceKind::Laz ? ".laz" : ".ply";
}

// Whether the format stores the field at all.
inline bool holds(SourceKind kind, RewrittenField field) {
    return kind != SourceKind::Ply || field == RewrittenField::Intensity || field == RewrittenField::Colour;
}

struct FieldSource {
    std::string written;    // the file as written
    std::string rewritten;  // the same size, one field of two points changed
};

namespace rewritten_fields_detail {

template <typename T>
void put(std::string& bytes, std::size_t at, T value) {
    std::memcpy(bytes.data() + at, &value, sizeof value);
}

constexpr std::size_t las_header_bytes = 375;
constexpr std::size_t las_record_bytes = 36 + 4;  // format 7 and four extra bytes

inline std::string las_header(std::uint64_t points) {
    std::string h(las_header_bytes, '\0');
    std::memcpy(h.data(), "LASF", 4);
    h[24] = 1;
    h[25] = 4;
    put(h, 94, std::uint16_t{las_header_bytes});
    put(h, 96, std::uint32_t{las_header_bytes});
    h[104] = 7;
    put(h, 105, std::uint16_t{las_record_bytes});
    for (int a = 0; a < 3; ++a) {
        put(h, 131 + 8 * a, 0.001);
        put(h, 155 + 8 * a, a == 0 ? 500'000.0 : a == 1 ? 4'000'000.0 : 0.0);
    }
    put(h, 247, points);
    return h;
}

// Point i as a format 7 record with four extra bytes; every field varies from point to point.
inline std::string las_record(std::uint64_t i) {
    std::string r(las_record_bytes, '\0');
    put(r, 0, static_cast<std::int32_t>((i * 7'919) % 200'000));
    put(r, 4, static_cast<std::int32_t>((i * 104'729) % 150'000));
    put(r, 8, static_cast<std::int32_t>((i * 31) % 20'000));
    put(r, 12, static_cast<std::uint16_t>(i * 13));
    const unsigned returns = 1 + i % 3;
    r[14] = static_cast<char>((1 + i % returns) | (returns << 4));
    r[15] = static_cast<char>(i % 2);
    r[16] = static_cast<char>(2 + i % 5);
    r[17] = static_cast<char>(i % 251);
    put(r, 18, static_cast<std::int16_t>(i % 300));
    put(r, 20, static_cast<std::uint16_t>(7 + i % 3));
    put(r, 22, 1'000.0 + static_cast<double>(i) * 1e-4);
    for (int c = 0; c < 3; ++c) put(r, 30 + 2 * c, static_cast<std::uint16_t>((i * (c + 3) * 257) % 65'536));
    put(r, 36, static_cast<std::uint32_t>(i * 2'654'435'761u));
    return r;
}

// The field of a record changed to a value it does not otherwise hold.
inline void change_las_field(std::string& r, RewrittenField field) {
    switch (field) {
    case RewrittenField::Intensity:
        r[13] = static_cast<char>(r[13] ^ 0x40);
        break;
    case RewrittenField::Classification:
        r[16] = 17;
        break;
    case RewrittenField::GpsTime:
        put(r, 22, 123'456.5);
        break;
    case RewrittenField::Colour:
        r[31] = static_cast<char>(r[31] ^ 0x10);
        break;
    case RewrittenField::UserData:
        r[17] = static_cast<char>(r[17] ^ 0x55);
        break;
    case RewrittenField::PointSourceId:
        put(r, 20, std::uint16_t{4'321});
        break;
    case RewrittenField::ExtraBytes:
        r[38] = static_cast<char>(r[38] ^ 0x01);
        break;
    }
}

inline std::string las_file(std::uint64_t points, const std::vector<std::uint64_t>& changed,
                            const RewrittenField* field) {
    std::string bytes = las_header(points);
    bytes.reserve(las_header_bytes + points * las_record_bytes);
    for (std::uint64_t i = 0; i < points; ++i) {
        std::string r = las_record(i);
        if (field != nullptr && std::find(changed.begin(), changed.end(), i) != changed.end())
            change_las_field(r, *field);
        bytes += r;
    }
    return bytes;
}

inline std::string ply_file(std::uint64_t points, const std::vector<std::uint64_t>& changed,
                            const RewrittenField* field) {
    std::string bytes = "ply\nformat binary_little_endian 1.0\nelement vertex " + std::to_string(points) +
                        "\nproperty float x\nproperty float y\nproperty float z\nproperty float intensity\n"
                        "property uchar red\nproperty uchar green\nproperty uchar blue\nend_header\n";
    for (std::uint64_t i = 0; i < points; ++i) {
        std::string v(19, '\0');
        put(v, 0, static_cast<float>((i * 7'919) % 200'000) * 0.001f);
        put(v, 4, static_cast<float>((i * 104'729) % 150'000) * 0.001f);
        put(v, 8, static_cast<float>((i * 31) % 20'000) * 0.001f);
        put(v, 12, static_cast<float>(i % 4'000));
        for (int c = 0; c < 3; ++c) v[16 + c] = static_cast<char>((i * (c + 3)) % 256);
        if (field != nullptr && std::find(changed.begin(), changed.end(), i) != changed.end()) {
            if (*field == RewrittenField::Intensity) put(v, 12, 9'999.0f);
            if (*field == RewrittenField::Colour) v[17] = static_cast<char>(v[17] ^ 0x10);
        }
        bytes += v;
    }
    return bytes;
}

inline std::string file_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_file(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// The LAS bytes compressed by the export itself, every field kept; empty when it fails.
inline std::string laz_of(const std::string& las, const std::filesystem::path& folder, const char* name) {
    const std::filesystem::path source = folder / (std::string(name) + ".las");
    const std::filesystem::path laz = folder / (std::string(name) + ".laz");
    write_file(source, las);
    desktop::ExportRequest request;
    request.source = source;
    request.destination = laz;
    request.format = desktop::MapExportFormat::Laz;
    request.write_provenance = false;
    const desktop::ExportResult result = desktop::export_cloud(request, {});
    std::string bytes = result.ok ? file_bytes(laz) : std::string();
    std::error_code ignored;
    std::filesystem::remove(source, ignored);
    std::filesystem::remove(laz, ignored);
    return bytes;
}

}  // namespace rewritten_fields_detail

// Writes bytes of the file's own size over it in place, as a copy onto it would, without cutting
// it short first: a reader of the file meanwhile finds old bytes or new ones, never its end. Then
// sets its modification time back to what it was. False when the file cannot be written.
inline bool rewrite_in_place_keeping_modification_time(const std::filesystem::path& path,
                                                       const std::string& bytes) {
    struct stat before {};
    if (::stat(path.c_str(), &before) != 0 || static_cast<std::uint64_t>(before.st_size) != bytes.size())
        return false;
    {
        std::fstream out(path, std::ios::binary | std::ios::in | std::ios::out);
        if (!out.write(bytes.data(), static_cast<std::streamsize>(bytes.size())) || !out.flush())
            return false;
    }
    const timespec times[2] = {before.st_atim, before.st_mtim};
    return ::utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

// The two versions of a source of `points` points whose points at `changed` get the field
// rewritten; the folder holds the files made on the way, which are removed again. A LAZ pair
// is padded after its data to one size, as its chunks compress to sizes of their own.
inline FieldSource field_source(SourceKind kind, RewrittenField field, std::uint64_t points,
                                const std::vector<std::uint64_t>& changed,
                                const std::filesystem::path& folder) {
    using namespace rewritten_fields_detail;
    if (kind == SourceKind::Ply)
        return {ply_file(points, changed, nullptr), ply_file(points, changed, &field)};
    FieldSource source{las_file(points, changed, nullptr), las_file(points, changed, &field)};
    if (kind == SourceKind::Las) return source;
    source.written = laz_of(source.written, folder, "written");
    source.rewritten = laz_of(source.rewritten, folder, "rewritten");
    const std::size_t size = std::max(source.written.size(), source.rewritten.size()) + 64;
    if (!source.written.empty()) source.written.resize(size, '\0');
    if (!source.rewritten.empty()) source.rewritten.resize(size, '\0');
    return source;
}

}  // namespace zavrin::test_support
