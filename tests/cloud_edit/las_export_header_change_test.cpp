// What places, numbers and means a LAS or LAZ file's points is part of what the editor opened: a
// header field or record that does so, rewritten in place after the open with the file's size and
// modification time kept, leaves the point records as they were but makes them other points than
// the view shows, or fewer of them. The export refuses such a source as changed since it was
// opened, to either output, and leaves no file; the same file left as it was exports whole. The
// sources are synthetic ones that hold every record the header's meaning depends on, and real
// files of point formats 3, 6 and 8 as LAS 1.4, point-wise and layered LAZ.
#include "cloud_edit/export_source_check.hpp"
#include "cloud_edit/resident_cloud_loading.hpp"
#include "cloud_edit/viewer_export.hpp"
#include "cloud_test_files.hpp"
#include "pointfiles/point_file_opening.hpp"
#include "support/rewritten_fields.hpp"

#include <laszip/laszip_api.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>

namespace zavrin::desktop {
namespace {

namespace fs = std::filesystem;

const fs::path testdata = ZAVRIN_TESTDATA_DIR;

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

enum class Source {
    Las,
    Laz,
    Las12,
    RealLas14Format6,
    RealLayeredLazFormat6,
    RealLas14Format8,
    RealLayeredLazFormat8,
    RealPointwiseLaz14,
    RealPointwiseLaz12,
};

// What of the header each source holds: its 32-bit point count (zero in a file of format 6 or
// later whose writer kept to the letter of LAS 1.4), the 64-bit one of LAS 1.4, and the records of
// the synthetic LAS 1.4 and LAZ sources (a WKT text, the extra bytes' description) or of every
// synthetic source (GeoTIFF keys).
struct SourceFacts {
    Source kind;
    const char* name;
    bool legacy_count;
    bool wide_count;
    bool synthetic;
    bool wkt_and_extra_bytes;
};

constexpr SourceFacts source_facts[] = {
    {Source::Las, "Las", true, true, true, true},
    {Source::Laz, "Laz", false, true, true, true},
    {Source::Las12, "Las12", true, false, true, false},
    {Source::RealLas14Format6, "RealLas14Format6", true, true, false, false},
    {Source::RealLayeredLazFormat6, "RealLayeredLazFormat6", true, true, false, false},
    {Source::RealLas14Format8, "RealLas14Format8", false, true, false, false},
    {Source::RealLayeredLazFormat8, "RealLayeredLazFormat8", false, true, false, false},
    {Source::RealPointwiseLaz14, "RealPointwiseLaz14", true, true, false, false},
    {Source::RealPointwiseLaz12, "RealPointwiseLaz12", true, false, false, false},
};

const SourceFacts& facts_of(Source kind) {
    return source_facts[static_cast<std::size_t>(kind)];
}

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

// The first `points` points of a real LAS or LAZ file written again through LASzip, compressed in
// chunks of chunk_points or not, with the file's header and variable-length records and its counts
// made those of the points written: its 32-bit counts kept only where the file kept them, even
// where LASzip's compressor leaves them 0. Empty when it cannot be written.
std::string remade(const fs::path& real, const fs::path& out, bool compress, std::uint64_t points,
                   std::uint32_t chunk_points) {
    struct Counts {
        std::uint64_t points = 0;
        std::uint64_t by_return[15] = {};
    } counts;
    laszip_POINTER tally = nullptr, reader = nullptr, writer = nullptr;
    laszip_BOOL compressed = 0;
    laszip_header_struct* header = nullptr;
    laszip_point_struct* point = nullptr;
    bool ok = laszip_create(&tally) == 0 && laszip_open_reader(tally, real.c_str(), &compressed) == 0 &&
              laszip_get_header_pointer(tally, &header) == 0 && laszip_get_point_pointer(tally, &point) == 0;
    const std::uint64_t in_file = ok ? std::max<std::uint64_t>(header->extended_number_of_point_records,
                                                               header->number_of_point_records)
                                     : 0;
    for (; ok && counts.points < std::min(points, in_file); ++counts.points) {
        ok = laszip_read_point(tally) == 0;
        const unsigned r =
            header->point_data_format >= 6 ? point->extended_return_number : point->return_number;
        if (ok && r >= 1 && r <= 15) ++counts.by_return[r - 1];
    }
    laszip_close_reader(tally);
    laszip_destroy(tally);
    ok = ok && laszip_create(&reader) == 0 && laszip_create(&writer) == 0 &&
         laszip_open_reader(reader, real.c_str(), &compressed) == 0 &&
         laszip_get_header_pointer(reader, &header) == 0 && laszip_get_point_pointer(reader, &point) == 0 &&
         laszip_set_header(writer, header) == 0;
    laszip_header_struct* written = nullptr;
    ok = ok && laszip_get_header_pointer(writer, &written) == 0;
    const bool legacy = ok && header->number_of_point_records != 0;
    if (ok) {
        written->number_of_point_records = legacy ? static_cast<laszip_U32>(counts.points) : 0;
        written->extended_number_of_point_records = header->version_minor >= 4 ? counts.points : 0;
        for (int r = 0; r < 15; ++r) {
            if (r < 5)
                written->number_of_points_by_return[r] =
                    legacy ? static_cast<laszip_U32>(counts.by_return[r]) : 0;
            written->extended_number_of_points_by_return[r] =
                header->version_minor >= 4 ? counts.by_return[r] : 0;
        }
    }
    ok = ok && laszip_request_native_extension(writer, 1) == 0 &&
         (!compress || laszip_set_chunk_size(writer, chunk_points) == 0) &&
         laszip_open_writer(writer, out.c_str(), compress ? 1 : 0) == 0;
    for (std::uint64_t i = 0; ok && i < counts.points; ++i)
        ok = laszip_read_point(reader) == 0 && laszip_set_point(writer, point) == 0 &&
             laszip_write_point(writer) == 0;
    ok = laszip_close_writer(writer) == 0 && ok;
    laszip_close_reader(reader);
    laszip_destroy(reader);
    laszip_destroy(writer);
    if (!ok) return {};
    std::string bytes = test_support::rewritten_fields_detail::file_bytes(out);
    if (bytes.size() < 131 || !legacy) return bytes;
    test::put(bytes, 107, static_cast<std::uint32_t>(counts.points));
    for (std::size_t r = 0; r < 5; ++r)
        test::put(bytes, 111 + 4 * r, static_cast<std::uint32_t>(counts.by_return[r]));
    return test_support::rewrite_in_place_keeping_modification_time(out, bytes) ? bytes : std::string();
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

// The unsigned count of type T at `at` made less by `by`; it must hold at least that many.
template <typename T>
void lower_count(std::string& bytes, std::size_t at, T by) {
    T count{};
    std::memcpy(&count, bytes.data() + at, sizeof count);
    ASSERT_GE(count, by) << "the count at byte " << at;
    count = static_cast<T>(count - by);
    std::memcpy(bytes.data() + at, &count, sizeof count);
}

template <typename T>
void raise_count(std::string& bytes, std::size_t at) {
    T count{};
    std::memcpy(&count, bytes.data() + at, sizeof count);
    ++count;
    std::memcpy(bytes.data() + at, &count, sizeof count);
}

// Where the header keeps its 32-bit point count and points by return 1, and a LAS 1.4 header its
// 64-bit ones.
constexpr std::size_t legacy_count_at = 107;
constexpr std::size_t legacy_first_return_at = 111;
constexpr std::size_t wide_count_at = 247;
constexpr std::size_t wide_first_return_at = 255;

// What a rewrite needs the source to hold.
enum class Needs { Nothing, Synthetic, WktAndExtraBytes, LegacyCount, WideCount, BothCounts };

struct HeaderCase {
    const char* name;
    void (*rewrite)(std::string& bytes);
    Needs needs = Needs::Nothing;
};

bool holds(const SourceFacts& source, Needs needs) {
    switch (needs) {
    case Needs::Nothing:
        return true;
    case Needs::Synthetic:
        return source.synthetic;
    case Needs::WktAndExtraBytes:
        return source.wkt_and_extra_bytes;
    case Needs::LegacyCount:
        return source.legacy_count;
    case Needs::WideCount:
        return source.wide_count;
    case Needs::BothCounts:
        return source.legacy_count && source.wide_count;
    }
    return false;
}

const HeaderCase header_cases[] = {
    {"XScaleDoubled", [](std::string& b) { set_double(b, 131, 0.002); }},
    {"XOffsetOneMetreEast", [](std::string& b) { set_double(b, 155, 639'001.0); }},
    {"ZOffsetDenormal", [](std::string& b) { b[171] = 1; }},
    // Format 6 with ten extra bytes in the same 40 bytes a record (format 2 with 14 for LAS 1.2);
    // a LAZ keeps its compression bits.
    {"PointFormat", [](std::string& b) { b[104] = static_cast<char>(b[104] - 1); }},
    {"GlobalEncodingGpsTimeBit", [](std::string& b) { b[6] = static_cast<char>(b[6] ^ 1); }},
    {"WktZone", [](std::string& b) { replace_once(b, "zone 19N", "zone 18N"); }, Needs::WktAndExtraBytes},
    {"GeoTiffKey",
     [](std::string& b) {
         std::string from, to;
         for (std::uint16_t word : {3072, 0, 1}) test::append_value(from, word);
         to = from;
         test::append_value(from, std::uint16_t{32619});
         test::append_value(to, std::uint16_t{32618});
         replace_once(b, from, to);
     },
     Needs::Synthetic},
    {"ExtraBytesType",
     [](std::string& b) {
         replace_once(b, std::string("\x05\0reflectance", 13), std::string("\x06\0reflectance", 13));
     },
     Needs::WktAndExtraBytes},
    // The last points cut off by the counts alone: within a layered chunk, whose every record's
    // bytes the reader takes in at its first point.
    {"LegacyPointCountLoweredBy1", [](std::string& b) { lower_count<std::uint32_t>(b, legacy_count_at, 1); },
     Needs::LegacyCount},
    {"LegacyPointCountLoweredBy10",
     [](std::string& b) { lower_count<std::uint32_t>(b, legacy_count_at, 10); }, Needs::LegacyCount},
    {"WidePointCountLoweredBy1", [](std::string& b) { lower_count<std::uint64_t>(b, wide_count_at, 1); },
     Needs::WideCount},
    {"WidePointCountLoweredBy10", [](std::string& b) { lower_count<std::uint64_t>(b, wide_count_at, 10); },
     Needs::WideCount},
    {"BothPointCountsLoweredBy10",
     [](std::string& b) {
         lower_count<std::uint32_t>(b, legacy_count_at, 10);
         lower_count<std::uint64_t>(b, wide_count_at, 10);
     },
     Needs::BothCounts},
    {"LegacyCountOfFirstReturnsRaised",
     [](std::string& b) { raise_count<std::uint32_t>(b, legacy_first_return_at); }},
    {"WideCountOfFirstReturnsRaised",
     [](std::string& b) { raise_count<std::uint64_t>(b, wide_first_return_at); }, Needs::WideCount},
};

const char* name_of(Source kind) {
    return facts_of(kind).name;
}

struct SourceAndCase {
    Source kind;
    HeaderCase change;
};

void PrintTo(const SourceAndCase& c, std::ostream* out) {
    *out << name_of(c.kind) << " " << c.change.name;
}

// The real sources: a file of tests/data as it is (points 0), or its first points written again
// through LASzip, compressed in chunks of chunk_points or not.
struct RealSource {
    Source kind;
    const char* file;
    bool compressed;
    std::uint64_t points;
    std::uint32_t chunk_points;
};

constexpr const char* real_format8 = "las-laz/pdal/las_with_several_extra_byte_bloc.laz";

constexpr RealSource real_sources[] = {
    {Source::RealLas14Format6, "las-laz/laspy/test1_4.las", false, 0, 0},
    // Four chunks, the last of 100 points.
    {Source::RealLayeredLazFormat6, "las-laz/laspy/test1_4.las", true, 1'000, 300},
    {Source::RealLas14Format8, real_format8, false, 20'000, 0},
    {Source::RealLayeredLazFormat8, real_format8, true, 20'000, 6'000},
    {Source::RealPointwiseLaz14, "las-laz/laspy/extrabytes.las", true, 1'065, 400},
    {Source::RealPointwiseLaz12, "las-laz/lazrs/point-time.laz", true, 0, 0},
};

const RealSource& real_source(Source kind) {
    return *std::find_if(std::begin(real_sources), std::end(real_sources),
                         [kind](const RealSource& real) { return real.kind == kind; });
}

class HeaderRewrittenAfterTheOpen : public ::testing::TestWithParam<SourceAndCase> {
protected:
    // Writes the source and opens it as the editor does, holding it whole.
    void open_source(Source kind) {
        ASSERT_NO_FATAL_FAILURE(write_source(kind));
        PointStreamOpenResult opened = open_point_stream(source_, PointStreamLimits{});
        ASSERT_NE(opened.stream, nullptr) << opened.error;
        const CloudLoadResult loaded = load_resident_cloud(*opened.stream, std::uint64_t{1} << 30);
        ASSERT_TRUE(loaded.ok) << loaded.error;
        opened_points_ = opened.stream->point_count();
        request_.source = source_;
        request_.opened_record_digest = loaded.document.record_digest;
        request_.opened_header_fingerprint = loaded.document.header_fingerprint;
    }
    void write_source(Source kind) {
        const fs::path las = folder_.path() / "source.las";
        const fs::path laz = folder_.path() / "source.laz";
        std::string made;
        if (kind == Source::Las || kind == Source::Las12) {
            source_ = folder_.write("source.las", las_source(kind));
            return;
        }
        if (kind == Source::Laz) {
            made = laz_of(folder_.write("unpacked.las", las_source(kind)), laz);
            fs::remove(folder_.path() / "unpacked.las");
            source_ = laz;
        } else {
            const RealSource& real = real_source(kind);
            source_ = real.compressed ? laz : las;
            if (real.points == 0) {
                fs::copy_file(testdata / real.file, source_);
                made = test_support::rewritten_fields_detail::file_bytes(source_);
            } else {
                made = remade(testdata / real.file, source_, real.compressed, real.points, real.chunk_points);
            }
        }
        ASSERT_FALSE(made.empty()) << name_of(kind);
        // What the table says the source holds.
        const SourceFacts& facts = facts_of(kind);
        std::uint32_t legacy = 0;
        std::memcpy(&legacy, made.data() + legacy_count_at, sizeof legacy);
        EXPECT_EQ(legacy != 0, facts.legacy_count) << name_of(kind);
        EXPECT_EQ(made[25] == 4, facts.wide_count) << name_of(kind);
    }
    ExportResult export_to(const char* name, MapExportFormat format) {
        request_.destination = folder_.path() / name;
        request_.format = format;
        return export_cloud(request_, {});
    }
    test::TempFolder folder_;
    fs::path source_;
    std::uint64_t opened_points_ = 0;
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
    for (const SourceFacts& source : source_facts) {
        for (const HeaderCase& change : header_cases)
            if (holds(source, change.needs)) cases.push_back({source.kind, change});
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Fields, HeaderRewrittenAfterTheOpen, ::testing::ValuesIn(source_and_cases()),
                         [](const ::testing::TestParamInfo<SourceAndCase>& info) {
                             return std::string(name_of(info.param.kind)) + info.param.change.name;
                         });

// The same bytes written over the file, its modification time kept, leave it the cloud it was.
TEST_F(HeaderRewrittenAfterTheOpen, TheSourceLeftAsItWasExportsWhole) {
    for (const SourceFacts& facts : source_facts) {
        const Source kind = facts.kind;
        ASSERT_NO_FATAL_FAILURE(open_source(kind));
        ASSERT_TRUE(test_support::rewrite_in_place_keeping_modification_time(
            source_, test_support::rewritten_fields_detail::file_bytes(source_)));
        for (const auto& [name, format] :
             {std::pair{"out.las", MapExportFormat::Las}, {"out.laz", MapExportFormat::Laz}}) {
            const ExportResult result = export_to(name, format);
            EXPECT_TRUE(result.ok) << facts.name << " to " << name << ": " << result.message;
            EXPECT_EQ(result.points_written, opened_points_) << facts.name << " to " << name;
            fs::remove(request_.destination);
            fs::remove(request_.destination.string() + ".provenance.json");
        }
        fs::remove(source_);
    }
}

}  // namespace
}  // namespace zavrin::desktop
