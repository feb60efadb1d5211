// What places and means a LAS or LAZ file's points is part of what the editor opened: a header
// field or record that does so, rewritten in place after the open with the file's size and
// modification time kept, leaves the point records as they were but makes them other points than
// the view shows. The export refuses such a source as changed since it was opened, to either
// output, and leaves no file; the same file left as it was exports.
#include "cloud_edit/export_source_check.hpp"
#include "cloud_edit/resident_cloud_loading.hpp"
#include "cloud_edit/viewer_export.hpp"
#include "cloud_test_files.hpp"
#include "pointfiles/point_file_opening.hpp"
#include "support/rewritten_fields.hpp"

#include <laszip/laszip_api.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

namespace zavrin::desktop {
namespace {

namespace fs = std::filesystem;

constexpr const char* wkt =
    "PROJCS[\"WGS 84 / UTM zone 19N\",GEOGCS[\"WGS 84\",DATUM[\"WGS_1984\",SPHEROID[\"WGS 84\",6378137,"
    "298.257223563]],PRIMEM[\"Greenwich\",0],UNIT[\"degree\",0.0174532925199433]],PROJECTION["
    "\"Transverse_Mercator\"],PARAMETER[\"central_meridian\",-69],UNIT[\"metre\",1]]";

// A GeoTIFF key directory of one key: the projected coordinate system EPSG 32619.
std::string geotiff_keys() {
    std::string keys;
    for (std::uint16_t word : {1, 1, 0, 1, 3072, 0, 1, 32619}) test::append_value(keys, word);
    return keys;
}

// One extra-bytes field of four bytes, an unsigned 32-bit integer named "reflectance".
std::string extra_bytes_description() {
    std::string description(192, '\0');
    description[2] = 5;
    std::memcpy(description.data() + 4, "reflectance", 11);
    return description;
}

enum class Source { Las, Laz, Las12 };

// LAS 1.4 in point format 7 with four extra bytes, a WKT, GeoTIFF keys and the extra bytes'
// description, on a millimetre grid far from the origin; for LAS 1.2, point format 3 with six
// extra bytes and GeoTIFF keys alone.
std::string las_source(Source kind) {
    const bool legacy = kind == Source::Las12;
    test::LasLayout file;
    file.minor = legacy ? 2 : 4;
    file.format = legacy ? 3 : 7;
    file.record_length = 40;
    file.global_encoding = legacy ? 0 : 16;
    for (int a = 0; a < 3; ++a) file.scale[a] = 0.001;
    file.offset[0] = 639'000.0;
    file.offset[1] = 4'800'000.0;
    file.vlrs = test::las_vlr("LASF_Projection", 34735, geotiff_keys());
    if (!legacy) {
        file.vlrs += test::las_vlr("LASF_Projection", 2112, std::string(wkt) + '\0') +
                     test::las_vlr("LASF_Spec", 4, extra_bytes_description());
    }
    for (std::int32_t i = 0; i < 2'000; ++i) {
        test::LasPoint p;
        p.x = 913'260 + i * 7;
        p.y = 51'000 + (i * 31) % 9'000;
        p.z = 406'590 + i % 500;
        p.intensity = static_cast<std::uint16_t>(i * 13);
        p.byte16 = static_cast<std::uint8_t>(2 + i % 5);
        p.gps_time = 1'000.0 + i * 0.001;
        for (int c = 0; c < 3; ++c) p.rgb[c] = static_cast<std::uint16_t>(i * (c + 3) * 257);
        file.points.push_back(p);
    }
    std::string bytes = test::las_bytes(file);
    test::put(bytes, 100, std::uint32_t{legacy ? 1u : 3u});  // the records' count, which LASzip reads them by
    return bytes;
}

// The LAS file compressed by LASzip with every header field and record it has.
std::string laz_of(const fs::path& las, const fs::path& laz) {
    laszip_POINTER reader = nullptr, writer = nullptr;
    laszip_BOOL compressed = 0;
    laszip_header_struct* header = nullptr;
    laszip_point_struct* point = nullptr;
    bool written = laszip_create(&reader) == 0 && laszip_create(&writer) == 0 &&
                   laszip_open_reader(reader, las.c_str(), &compressed) == 0 &&
                   laszip_get_header_pointer(reader, &header) == 0 &&
                   laszip_get_point_pointer(reader, &point) == 0 && laszip_set_header(writer, header) == 0 &&
                   laszip_request_native_extension(writer, 1) == 0 &&
                   laszip_open_writer(writer, laz.c_str(), 1) == 0;
    for (laszip_U64 i = 0; written && i < header->extended_number_of_point_records; ++i)
        written = laszip_read_point(reader) == 0 && laszip_set_point(writer, point) == 0 &&
                  laszip_write_point(writer) == 0;
    written = laszip_close_writer(writer) == 0 && written;
    laszip_close_reader(reader);
    laszip_destroy(reader);
    laszip_destroy(writer);
    return written ? test_support::rewritten_fields_detail::file_bytes(laz) : std::string();
}

void replace_once(std::string& bytes, const std::string& from, const std::string& to) {
    const std::size_t at = bytes.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    ASSERT_EQ(from.size(), to.size());
    bytes.replace(at, from.size(), to);
}

void set_double(std::string& bytes, std::size_t at, double value) {
    std::memcpy(bytes.data() + at, &value, sizeof value);
}

struct HeaderCase {
    const char* name;
    void (*rewrite)(std::string& bytes);
    bool in_las12 = true;  // the LAS 1.2 source holds what it rewrites
};

const HeaderCase header_cases[] = {
    {"XScaleDoubled", [](std::string& b) { set_double(b, 131, 0.002); }},
    {"XOffsetOneMetreEast", [](std::string& b) { set_double(b, 155, 639'001.0); }},
    {"ZOffsetDenormal", [](std::string& b) { b[171] = 1; }},
    // Format 6 with ten extra bytes in the same 40 bytes a record (format 2 with 14 for LAS 1.2);
    // a LAZ keeps its compression bits.
    {"PointFormat", [](std::string& b) { b[104] = static_cast<char>(b[104] - 1); }},
    {"GlobalEncodingGpsTimeBit", [](std::string& b) { b[6] = static_cast<char>(b[6] ^ 1); }},
    {"WktZone", [](std::string& b) { replace_once(b, "zone 19N", "zone 18N"); }, false},
    {"GeoTiffKey",
     [](std::string& b) {
         std::string from, to;
         for (std::uint16_t word : {3072, 0, 1}) test::append_value(from, word);
         to = from;
         test::append_value(from, std::uint16_t{32619});
         test::append_value(to, std::uint16_t{32618});
         replace_once(b, from, to);
     }},
    {"ExtraBytesType",
     [](std::string& b) {
         replace_once(b, std::string("\x05\0reflectance", 13), std::string("\x06\0reflectance", 13));
     },
     false},
};

const char* name_of(Source kind) {
    return kind == Source::Las ? "Las" : kind == Source::Laz ? "Laz" : "Las12";
}

struct SourceAndCase {
    Source kind;
    HeaderCase change;
};

void PrintTo(const SourceAndCase& c, std::ostream* out) {
    *out << name_of(c.kind) << " " << c.change.name;
}

class HeaderRewrittenAfterTheOpen : public ::testing::TestWithParam<SourceAndCase> {
protected:
    // Writes the source and opens it as the editor does, holding it whole.
    void open_source(Source kind) {
        source_ = folder_.write("source.las", las_source(kind));
        if (kind == Source::Laz) {
            const fs::path made = folder_.path() / "source.laz";
            const std::string compressed = laz_of(source_, made);
            fs::remove(source_);
            ASSERT_FALSE(compressed.empty());
            source_ = made;
        }
        PointStreamOpenResult opened = open_point_stream(source_, PointStreamLimits{});
        ASSERT_NE(opened.stream, nullptr) << opened.error;
        const CloudLoadResult loaded = load_resident_cloud(*opened.stream, std::uint64_t{1} << 30);
        ASSERT_TRUE(loaded.ok) << loaded.error;
        request_.source = source_;
        request_.opened_record_digest = loaded.document.record_digest;
        request_.opened_header_fingerprint = loaded.document.header_fingerprint;
    }
    ExportResult export_to(const char* name, MapExportFormat format) {
        request_.destination = folder_.path() / name;
        request_.format = format;
        return export_cloud(request_, {});
    }
    test::TempFolder folder_;
    fs::path source_;
    ExportRequest request_;
};

TEST_P(HeaderRewrittenAfterTheOpen, IsRefusedAsChangedSinceTheOpenAndLeavesNoFile) {
    const SourceAndCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(open_source(c.kind));
    std::string bytes = test_support::rewritten_fields_detail::file_bytes(source_);
    ASSERT_NO_FATAL_FAILURE(c.change.rewrite(bytes));
    ASSERT_TRUE(test_support::rewrite_in_place_keeping_modification_time(source_, bytes));
    for (const auto& [name, format] :
         {std::pair{"out.las", MapExportFormat::Las}, {"out.laz", MapExportFormat::Laz}}) {
        const ExportResult result = export_to(name, format);
        EXPECT_FALSE(result.ok) << name;
        EXPECT_EQ(result.message, source_changed_since_opened_sentence) << name;
        EXPECT_TRUE(result.source_changed_since_opened) << name;
        EXPECT_EQ(std::distance(fs::directory_iterator(folder_.path()), fs::directory_iterator()), 1) << name;
    }
}

std::vector<SourceAndCase> source_and_cases() {
    std::vector<SourceAndCase> cases;
    for (Source kind : {Source::Las, Source::Laz, Source::Las12}) {
        for (const HeaderCase& change : header_cases)
            if (kind != Source::Las12 || change.in_las12) cases.push_back({kind, change});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Fields, HeaderRewrittenAfterTheOpen, ::testing::ValuesIn(source_and_cases()),
                         [](const ::testing::TestParamInfo<SourceAndCase>& info) {
                             return std::string(name_of(info.param.kind)) + info.param.change.name;
                         });

// The same bytes written over the file, its modification time kept, leave it the cloud it was.
TEST_F(HeaderRewrittenAfterTheOpen, TheSourceLeftAsItWasExports) {
    for (Source kind : {Source::Las, Source::Laz, Source::Las12}) {
        ASSERT_NO_FATAL_FAILURE(open_source(kind));
        ASSERT_TRUE(test_support::rewrite_in_place_keeping_modification_time(
            source_, test_support::rewritten_fields_detail::file_bytes(source_)));
        for (const auto& [name, format] :
             {std::pair{"out.las", MapExportFormat::Las}, {"out.laz", MapExportFormat::Laz}}) {
            const ExportResult result = export_to(name, format);
            EXPECT_TRUE(result.ok) << name << ": " << result.message;
            EXPECT_EQ(result.points_written, 2'000u) << name;
            fs::remove(request_.destination);
            fs::remove(request_.destination.string() + ".provenance.json");
        }
        fs::remove(source_);
    }
}

}  // namespace
}  // namespace zavrin::desktop
