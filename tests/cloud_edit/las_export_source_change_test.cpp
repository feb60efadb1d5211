// The LAS/LAZ export reads its source twice. A source cut short or changed between the two passes,
// or while the second reads it, is refused with "the source changed while it was exported", and
// no file is left under the destination's name: neither the export nor a staged part of it. A
// source whose contents stayed the same exports, whatever else was done to the file meanwhile and
// however odd its header.
#include "cloud_edit/viewer_export.hpp"
#include "cloud_test_files.hpp"
#include "pointfiles/point_file_opening.hpp"
#include "support/changing_point_source.hpp"
#include "support/rewritten_fields.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <bit>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace zavrin::desktop {
namespace {

namespace fs = std::filesystem;

const fs::path testdata = ZAVRIN_TESTDATA_DIR;
constexpr const char* changed = "the source changed while it was exported";

std::string file_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_bytes(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// What happens to a copy of the source between the passes.
enum class Change { CutShort, ByteFlipped, None };

struct ChangeCase {
    const char* name;
    const char* file;  // of tests/data; none when `make` writes the source
    Change change;
    std::size_t at;  // the length cut to, or the byte flipped (of the record of flip_point, if any)
    int flip_point = -1;
    bool first_pass_sees_a_point_moved = false;
    fs::path (*make)(const fs::path& folder) = nullptr;
};

void PrintTo(const ChangeCase& c, std::ostream* out) {
    *out << c.name;
}

// The offset of byte k of point i's record in the bytes of a LAS file.
std::size_t record_byte(const std::string& bytes, std::size_t point, std::size_t k) {
    std::uint32_t data = 0;
    std::uint16_t length = 0;
    std::memcpy(&data, bytes.data() + 96, 4);
    std::memcpy(&length, bytes.data() + 105, 2);
    return data + point * length + k;
}

// A LAS 1.2 file of 200,000 points in format 1, enough for the first pass to read it in ranges
// side by side wherever more than one thread is free.
fs::path many_points(const fs::path& folder) {
    test::LasLayout file;
    file.format = 1;
    file.offset[0] = 500'000.0;
    file.offset[1] = 4'000'000.0;
    for (std::int64_t i = 0; i < 200'000; ++i) {
        test::LasPoint p;
        p.x = static_cast<std::int32_t>((i * 7'919) % 100'000);
        p.y = static_cast<std::int32_t>((i * 104'729) % 80'000);
        p.z = static_cast<std::int32_t>(i % 3'000);
        p.intensity = static_cast<std::uint16_t>(i);
        const std::int64_t returns = 1 + i % 3;
        p.byte14 = static_cast<std::uint8_t>((1 + i % returns) | (returns << 3));
        p.byte15 = static_cast<std::uint8_t>(i % 9);
        p.gps_time = 1'000.0 + static_cast<double>(i) * 1e-4;
        file.points.push_back(p);
    }
    const fs::path path = folder / "many-points.las";
    write_bytes(path, test::las_bytes(file));
    return path;
}

const ChangeCase change_cases[] = {
    // LASzip fails part-way through the records and used to free pointers it never set.
    {"AutzenCutTo420Bytes", "las-laz/pdal/autzen-bmx-2010.las", Change::CutShort, 420},
    // LASzip read past the body of what was left.
    {"PointTimeColourLazCutTo300Bytes", "las-laz/lazrs/point-time-color.laz", Change::CutShort, 300},
    {"AutzenCutInsideThePoints", "las-laz/pdal/autzen-bmx-2010.las", Change::CutShort, 20'000},
    // The top byte of point 400's x: about 10,700 km away, with the count unchanged.
    {"AutzenCoordinateFlipped", "las-laz/pdal/autzen-bmx-2010.las", Change::ByteFlipped, 3, 400},
    {"PointTimeColourLazBodyByteFlipped", "las-laz/lazrs/point-time-color.laz", Change::ByteFlipped, 9'000},
    {"PlyCutShort", "ply/trimesh/fuze.ply", Change::CutShort, 40'000},
    // The file stays as it was; the first pass saw one point a grid step higher than the second.
    {"FirstPassSawAPointElsewhere", "las-laz/pdal/autzen-bmx-2010.las", Change::None, 0, -1, true},
    {"FirstPassSawAPointElsewhereLaz", "las-laz/lazrs/point-time-color.laz", Change::None, 0, -1, true},
    // Read in ranges: the point seen elsewhere lies in the first, the flipped one in the middle.
    {"ManyPointsFirstPassSawAPointElsewhere", nullptr, Change::None, 0, -1, true, many_points},
    {"ManyPointsCoordinateFlipped", nullptr, Change::ByteFlipped, 3, 100'000, false, many_points},
};

class LasExportSourceChange : public ::testing::TestWithParam<ChangeCase> {
protected:
    test::TempFolder folder;
};

TEST_P(LasExportSourceChange, IsRefusedAndLeavesNoFile) {
    const ChangeCase& c = GetParam();
    fs::path source;
    if (c.make != nullptr) {
        source = c.make(folder.path());
    } else {
        const fs::path original = testdata / c.file;
        ASSERT_TRUE(fs::exists(original)) << "test data missing: " << original;
        source = folder.path() / original.filename();
        fs::copy_file(original, source);
    }
    const std::string bytes = file_bytes(source);
    const std::size_t at =
        c.flip_point >= 0 ? record_byte(bytes, static_cast<std::size_t>(c.flip_point), c.at) : c.at;
    ASSERT_LT(at, bytes.size());
    for (MapExportFormat format : {MapExportFormat::Las, MapExportFormat::Laz}) {
        write_bytes(source, bytes);
        PointStreamOpenResult opened = open_point_stream(source, PointStreamLimits{});
        ASSERT_NE(opened.stream, nullptr) << opened.error;
        const auto between_passes = [&] {
            if (c.change == Change::CutShort) {
                fs::resize_file(source, at);
            } else if (c.change == Change::ByteFlipped) {
                std::string flipped = bytes;
                flipped[at] = static_cast<char>(flipped[at] ^ 0x40);
                ASSERT_TRUE(test_support::rewrite_keeping_modification_time(source, flipped));
            }
        };
        test_support::ChangingPointSource changing(std::move(opened.stream), between_passes,
                                                   c.first_pass_sees_a_point_moved);
        ExportRequest request;
        request.source = source;
        request.destination = folder.path() / (format == MapExportFormat::Laz ? "out.laz" : "out.las");
        request.format = format;
        const LasExportOutcome outcome = write_las_export(request, changing, {});
        EXPECT_FALSE(outcome.ok);
        EXPECT_EQ(outcome.message, changed);
        // Nothing but the source is left in the folder.
        std::size_t files = 0;
        for (const auto& entry : fs::directory_iterator(folder.path())) {
            ++files;
            EXPECT_EQ(entry.path(), source) << "left behind: " << entry.path();
        }
        EXPECT_EQ(files, 1u);
    }
}

std::string case_name(const ::testing::TestParamInfo<ChangeCase>& info) {
    return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Changes, LasExportSourceChange, ::testing::ValuesIn(change_cases), case_name);

// The whole export job, with the source cut short while the second pass reads it (at its first
// report of progress) or just after it read the last point: no file, no provenance record.
TEST(LasExportSourceChange, CutWhileTheSecondPassReadsIsRefusedByTheJob) {
    struct Case {
        const char* file;
        MapExportFormat format;
    };
    // 110,000 points: the first report comes while points remain; 829: after the last one.
    const Case cases[] = {{"las-laz/pdal/autzen_trim.las", MapExportFormat::Laz},
                          {"las-laz/laspy/autzen_trim.laz", MapExportFormat::Las},
                          {"las-laz/pdal/autzen-bmx-2010.las", MapExportFormat::Las}};
    for (const Case& c : cases) {
        const test::TempFolder folder;
        const fs::path source = folder.path() / fs::path(c.file).filename();
        fs::copy_file(testdata / c.file, source);
        const std::uint64_t size = fs::file_size(source);
        ExportRequest request;
        request.source = source;
        request.destination = folder.path() / (c.format == MapExportFormat::Laz ? "out.laz" : "out.las");
        request.format = c.format;
        bool cut = false;
        const ExportResult result = export_cloud(request, [&](const ExportProgress&) {
            if (!cut) fs::resize_file(source, size / 2);
            cut = true;
            return true;
        });
        EXPECT_TRUE(cut) << c.file;
        EXPECT_FALSE(result.ok) << c.file;
        EXPECT_EQ(result.message, changed) << c.file;
        EXPECT_FALSE(fs::exists(request.destination)) << c.file;
        EXPECT_FALSE(fs::exists(request.destination.string() + ".provenance.json")) << c.file;
        EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()), 1)
            << c.file;
    }
}

// ---- one field of two points rewritten, the modification time kept -----------------------------

enum class Rewritten { BetweenThePasses, DuringTheSecondPass };

struct RewriteCase {
    test_support::SourceKind kind;
    test_support::RewrittenField field;
    Rewritten when;
};

std::string rewrite_case_name(const ::testing::TestParamInfo<RewriteCase>& info) {
    const RewriteCase& c = info.param;
    return std::string(test_support::name_of(c.kind)) + test_support::name_of(c.field) +
           (c.when == Rewritten::BetweenThePasses ? "BetweenThePasses" : "DuringTheSecondPass");
}

std::vector<RewriteCase> rewrite_cases() {
    using test_support::RewrittenField;
    using test_support::SourceKind;
    std::vector<RewriteCase> cases;
    for (SourceKind kind : {SourceKind::Las, SourceKind::Laz, SourceKind::Ply}) {
        for (RewrittenField field :
             {RewrittenField::Intensity, RewrittenField::Classification, RewrittenField::GpsTime,
              RewrittenField::Colour, RewrittenField::UserData, RewrittenField::PointSourceId,
              RewrittenField::ExtraBytes}) {
            if (!test_support::holds(kind, field)) continue;
            for (Rewritten when : {Rewritten::BetweenThePasses, Rewritten::DuringTheSecondPass})
                cases.push_back({kind, field, when});
        }
    }
    return cases;
}

constexpr std::uint64_t rewrite_points = 400'000;
// Read only after the second pass's first report of progress: its reader runs at most two blocks
// of 65,536 records ahead of the writer, and LASzip buffers a quarter of a megabyte beyond that.
// Both lie in the LAZ's last chunk of 50,000 points, the only one the rewrite changes.
const std::vector<std::uint64_t> rewritten_points = {360'000, 390'000};

class FieldRewrittenWithTheModificationTimeKept : public ::testing::TestWithParam<RewriteCase> {
protected:
    // Made once for each source kind and field: a LAZ pair takes two exports to make.
    static const test_support::FieldSource& source_for(const RewriteCase& c, const fs::path& folder) {
        static std::map<std::pair<int, int>, test_support::FieldSource> made;
        const std::pair<int, int> key{static_cast<int>(c.kind), static_cast<int>(c.field)};
        auto found = made.find(key);
        if (found == made.end())
            found = made.emplace(key, test_support::field_source(c.kind, c.field, rewrite_points,
                                                                 rewritten_points, folder))
                        .first;
        return found->second;
    }
    test::TempFolder folder;
};

// The written file would carry the new values, or a mix of old and new ones, under a header made
// from the old: the export is refused and leaves nothing behind.
TEST_P(FieldRewrittenWithTheModificationTimeKept, IsRefusedAndLeavesNoFile) {
    const RewriteCase& c = GetParam();
    const test_support::FieldSource& bytes = source_for(c, folder.path());
    ASSERT_FALSE(bytes.written.empty());
    ASSERT_EQ(bytes.written.size(), bytes.rewritten.size());
    ASSERT_NE(bytes.written, bytes.rewritten);
    const fs::path source = folder.path() / (std::string("source") + test_support::extension_of(c.kind));
    write_bytes(source, bytes.written);
    ExportRequest request;
    request.source = source;
    // LAS and PLY sources are written as LAZ, a LAZ source as LAS: every reader and writer is run.
    request.format = c.kind == test_support::SourceKind::Laz ? MapExportFormat::Las : MapExportFormat::Laz;
    request.destination = folder.path() / (request.format == MapExportFormat::Laz ? "out.laz" : "out.las");
    bool rewritten = false;
    const auto rewrite = [&] {
        if (!rewritten)
            rewritten = test_support::rewrite_in_place_keeping_modification_time(source, bytes.rewritten);
    };
    std::string message;
    bool ok = false;
    if (c.when == Rewritten::BetweenThePasses) {
        PointStreamOpenResult opened = open_point_stream(source, PointStreamLimits{});
        ASSERT_NE(opened.stream, nullptr) << opened.error;
        test_support::ChangingPointSource changing(std::move(opened.stream), rewrite);
        const LasExportOutcome outcome = write_las_export(request, changing, {});
        ok = outcome.ok;
        message = outcome.message;
    } else {
        const ExportResult result = export_cloud(request, [&](const ExportProgress&) {
            rewrite();
            return true;
        });
        ok = result.ok;
        message = result.message;
    }
    ASSERT_TRUE(rewritten);
    EXPECT_FALSE(ok);
    EXPECT_EQ(message, changed);
    EXPECT_FALSE(fs::exists(request.destination));
    EXPECT_FALSE(fs::exists(request.destination.string() + ".provenance.json"));
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()), 1);
}

INSTANTIATE_TEST_SUITE_P(Fields, FieldRewrittenWithTheModificationTimeKept,
                         ::testing::ValuesIn(rewrite_cases()), rewrite_case_name);

// A PLY point moved 5,000 km between the passes no longer fits the grid the first pass chose:
// the source changed, whatever the second pass finds wrong with the point.
TEST(LasExportSourceChange, APlyPointMovedBeyondTheGridBetweenThePassesIsAChange) {
    const test::TempFolder folder;
    const test_support::FieldSource bytes = test_support::field_source(
        test_support::SourceKind::Ply, test_support::RewrittenField::Intensity, 1'000, {}, folder.path());
    const fs::path source = folder.path() / "source.ply";
    write_bytes(source, bytes.written);
    std::string moved = bytes.written;
    const std::size_t vertex = moved.find("end_header\n") + 11 + 500 * 19;
    const float far = 5'000'000.0f;
    std::memcpy(moved.data() + vertex, &far, sizeof far);
    PointStreamOpenResult opened = open_point_stream(source, PointStreamLimits{});
    ASSERT_NE(opened.stream, nullptr) << opened.error;
    test_support::ChangingPointSource changing(std::move(opened.stream), [&] {
        ASSERT_TRUE(test_support::rewrite_in_place_keeping_modification_time(source, moved));
    });
    ExportRequest request;
    request.source = source;
    request.format = MapExportFormat::Las;
    request.destination = folder.path() / "out.las";
    const LasExportOutcome outcome = write_las_export(request, changing, {});
    EXPECT_FALSE(outcome.ok);
    EXPECT_EQ(outcome.message, changed);
    EXPECT_FALSE(fs::exists(request.destination));
}

// The same sources unchanged export every point, whichever way they are written.
TEST(FieldRewrittenWithTheModificationTimeKept, TheSourcesAsWrittenExport) {
    const test::TempFolder folder;
    for (test_support::SourceKind kind :
         {test_support::SourceKind::Las, test_support::SourceKind::Laz, test_support::SourceKind::Ply}) {
        const test_support::FieldSource bytes = test_support::field_source(
            kind, test_support::RewrittenField::Intensity, rewrite_points, rewritten_points, folder.path());
        const fs::path source = folder.path() / (std::string("source") + test_support::extension_of(kind));
        write_bytes(source, bytes.written);
        for (MapExportFormat format : {MapExportFormat::Las, MapExportFormat::Laz}) {
            ExportRequest request;
            request.source = source;
            request.format = format;
            request.destination = folder.path() / (format == MapExportFormat::Laz ? "out.laz" : "out.las");
            const ExportResult result = export_cloud(request, {});
            EXPECT_TRUE(result.ok) << test_support::name_of(kind) << ": " << result.message;
            EXPECT_EQ(result.points_written, rewrite_points) << test_support::name_of(kind);
        }
    }
}

// ---- the header rewritten between or during the passes, the modification time kept ---------------

// A header field that lays out, numbers or places the records, rewritten in place; the records'
// bytes stay as they were.
struct HeaderChange {
    const char* name;
    void (*rewrite)(std::string& bytes);
};

template <typename T>
T header_value(const std::string& bytes, std::size_t at) {
    T value{};
    std::memcpy(&value, bytes.data() + at, sizeof value);
    return value;
}

template <typename T>
void set_header_value(std::string& bytes, std::size_t at, T value) {
    std::memcpy(bytes.data() + at, &value, sizeof value);
}

const HeaderChange header_changes[] = {
    // Format 1 read as format 0 keeps each record's every byte, its time among the extra bytes; a
    // LAZ keeps its compression bits.
    {"PointFormat", [](std::string& b) { b[104] = static_cast<char>(b[104] - 1); }},
    {"RecordLength",
     [](std::string& b) {
         set_header_value<std::uint16_t>(b, 105, header_value<std::uint16_t>(b, 105) - 2);
     }},
    // Both counts where the header keeps both, the legacy one where it keeps that alone.
    {"PointCount",
     [](std::string& b) {
         if (const auto legacy = header_value<std::uint32_t>(b, 107); legacy != 0)
             set_header_value<std::uint32_t>(b, 107, legacy - 1);
         if (b[25] == 4) set_header_value<std::uint64_t>(b, 247, header_value<std::uint64_t>(b, 247) - 1);
     }},
    {"XOffsetOneMetreEast",
     [](std::string& b) { set_header_value(b, 155, header_value<double>(b, 155) + 1.0); }},
    {"XScaleDoubled", [](std::string& b) { set_header_value(b, 131, header_value<double>(b, 131) * 2.0); }},
    // The same bytes written again: the source is what it was.
    {"Unchanged", [](std::string&) {}},
};

struct RealSource {
    const char* name;
    const char* file;  // of tests/data
};

// A real LAS 1.2 of format 1, its point-wise LAZ, and a real layered LAZ 1.4 of format 6.
constexpr RealSource header_change_sources[] = {{"PointTimeLas", "las-laz/lazrs/point-time.las"},
                                                {"PointTimeLaz", "las-laz/lazrs/point-time.laz"},
                                                {"Las14LayeredLaz", "las-laz/laspy/1_4_w_evlr.laz"}};

struct HeaderChangeCase {
    RealSource source;
    HeaderChange change;
    Rewritten when;
};

std::string header_change_name(const ::testing::TestParamInfo<HeaderChangeCase>& info) {
    const HeaderChangeCase& c = info.param;
    return std::string(c.source.name) + c.change.name +
           (c.when == Rewritten::BetweenThePasses ? "BetweenThePasses" : "DuringTheSecondPass");
}

std::vector<HeaderChangeCase> header_change_cases() {
    std::vector<HeaderChangeCase> cases;
    for (const RealSource& source : header_change_sources) {
        for (const HeaderChange& change : header_changes) {
            for (Rewritten when : {Rewritten::BetweenThePasses, Rewritten::DuringTheSecondPass})
                cases.push_back({source, change, when});
        }
    }
    return cases;
}

class HeaderRewrittenWhileExported : public ::testing::TestWithParam<HeaderChangeCase> {
protected:
    test::TempFolder folder;
};

// The second pass reads the records the first read, under the header it read them by: another
// header, at its open or while it reads, is refused as a change of the source, and nothing is left
// behind. The same header written again exports every point.
TEST_P(HeaderRewrittenWhileExported, IsRefusedAndLeavesNoFile) {
    const HeaderChangeCase& c = GetParam();
    const fs::path source = folder.path() / fs::path(c.source.file).filename();
    fs::copy_file(testdata / c.source.file, source);
    std::string rewritten = file_bytes(source);
    c.change.rewrite(rewritten);
    const bool changes = rewritten != file_bytes(source);
    ExportRequest request;
    request.source = source;
    request.format = source.extension() == ".laz" ? MapExportFormat::Las : MapExportFormat::Laz;
    request.destination = folder.path() / (request.format == MapExportFormat::Laz ? "out.laz" : "out.las");
    bool done = false;
    const auto rewrite = [&] {
        if (!done) done = test_support::rewrite_in_place_keeping_modification_time(source, rewritten);
    };
    bool ok = false;
    std::string message;
    std::uint64_t written = 0, points = 0;
    if (c.when == Rewritten::BetweenThePasses) {
        PointStreamOpenResult opened = open_point_stream(source, PointStreamLimits{});
        ASSERT_NE(opened.stream, nullptr) << opened.error;
        points = opened.stream->point_count();
        test_support::ChangingPointSource changing(std::move(opened.stream), rewrite);
        const LasExportOutcome outcome = write_las_export(request, changing, {});
        ok = outcome.ok;
        message = outcome.message;
        written = outcome.points_written;
    } else {
        const ExportResult result = export_cloud(request, [&](const ExportProgress& progress) {
            points = progress.points_total;
            rewrite();
            return true;
        });
        ok = result.ok;
        message = result.message;
        written = result.points_written;
    }
    ASSERT_TRUE(done);
    if (!changes) {
        EXPECT_TRUE(ok) << message;
        EXPECT_EQ(written, points);
        return;
    }
    EXPECT_FALSE(ok);
    EXPECT_EQ(message, changed);
    EXPECT_FALSE(fs::exists(request.destination));
    EXPECT_EQ(std::distance(fs::directory_iterator(folder.path()), fs::directory_iterator()), 1);
}

INSTANTIATE_TEST_SUITE_P(Fields, HeaderRewrittenWhileExported, ::testing::ValuesIn(header_change_cases()),
                         header_change_name);

// ---- sources that did not change ---------------------------------------------------------------

// What is done to the file between the passes; its bytes stay as they were.
enum class Touch { Nothing, SameMode, AccessTimeSetBack, TimesRewritten };

void touch(const fs::path& path, Touch how) {
    struct stat status {};
    ASSERT_EQ(::stat(path.c_str(), &status), 0);
    switch (how) {
    case Touch::Nothing:
        break;
    case Touch::SameMode:
        ASSERT_EQ(::chmod(path.c_str(), status.st_mode & 07777), 0);
        break;
    case Touch::AccessTimeSetBack: {
        // As a backup or indexing tool that read the file puts its access time back.
        const timespec times[2] = {{status.st_atim.tv_sec - 3600, 0}, {0, UTIME_OMIT}};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
        break;
    }
    case Touch::TimesRewritten: {
        const timespec times[2] = {status.st_atim, status.st_mtim};
        ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
        break;
    }
    }
}

// LAS 1.4 format 6 points on a grid far finer than its offsets leave room for: x on 1e-12 steps
// about -135,852, where a double tells only steps of 2.9e-11 apart, and y on steps of -7.4e-62,
// which vanish beside the offset altogether. The reader's coordinates are the export's to keep.
fs::path degenerate_scale(const fs::path& folder) {
    test::LasLayout file;
    file.minor = 4;
    file.format = 6;
    file.scale[0] = 1e-12;
    file.offset[0] = -135'852.0;
    file.scale[1] = -7.4e-62;
    file.offset[1] = 4'200.5;
    file.scale[2] = 0.001;
    for (std::int64_t i = 0; i < 300; ++i) {
        test::LasPoint p;
        p.x = static_cast<std::int32_t>((i * 7'919'731) % 2'000'000'000 - 1'000'000'000);
        p.y = static_cast<std::int32_t>((i * 104'729) % 1'000'000 - 500'000);
        p.z = static_cast<std::int32_t>((i * 13) % 4'000);
        p.byte14 = 0x11;
        p.byte16 = 2;
        file.points.push_back(p);
    }
    const fs::path path = folder / "degenerate-scale.las";
    write_bytes(path, test::las_bytes(file));
    return path;
}

// A LAS 1.4 file whose one variable-length record claims 16,519 bytes of data where its points
// begin, right after the record's own header (a point offset of 429): the reader opens it with the
// record left unread.
fs::path record_longer_than_its_room(const fs::path& folder) {
    test::LasLayout file;
    file.minor = 4;
    file.format = 6;
    file.scale[0] = file.scale[1] = file.scale[2] = 0.01;
    file.vlrs = test::las_vlr("OtherSoftware", 7, "");
    test::put(file.vlrs, 20, std::uint16_t{16'519});
    for (int i = 0; i < 200; ++i) {
        test::LasPoint p;
        p.x = 50'000 + i * 31;
        p.y = 70'000 - i * 17;
        p.z = i % 90;
        p.byte14 = 0x11;
        p.byte16 = 5;
        file.points.push_back(p);
    }
    const fs::path path = folder / "record-longer-than-its-room.las";
    std::string bytes = test::las_bytes(file);
    test::put(bytes, 100, std::uint32_t{1});
    EXPECT_EQ(bytes[96], static_cast<char>(429 & 0xFF));
    write_bytes(path, bytes);
    return path;
}

struct UnchangedCase {
    const char* name;
    fs::path (*make)(const fs::path& folder);
    Touch touch = Touch::Nothing;
};

void PrintTo(const UnchangedCase& c, std::ostream* out) {
    *out << c.name;
}

fs::path copy_of(const fs::path& folder, const char* file) {
    const fs::path copy = folder / fs::path(file).filename();
    fs::copy_file(testdata / file, copy);
    return copy;
}

const UnchangedCase unchanged_cases[] = {
    {"LasModeSetToItsOwn", [](const fs::path& f) { return copy_of(f, "las-laz/pdal/autzen-bmx-2010.las"); },
     Touch::SameMode},
    {"LasAccessTimeSetBack", [](const fs::path& f) { return copy_of(f, "las-laz/pdal/autzen-bmx-2010.las"); },
     Touch::AccessTimeSetBack},
    {"LasTimesRewrittenAsTheyWere",
     [](const fs::path& f) { return copy_of(f, "las-laz/pdal/autzen-bmx-2010.las"); }, Touch::TimesRewritten},
    {"LazModeSetToItsOwn", [](const fs::path& f) { return copy_of(f, "las-laz/lazrs/point-time-color.laz"); },
     Touch::SameMode},
    {"LazAccessTimeSetBack",
     [](const fs::path& f) { return copy_of(f, "las-laz/lazrs/point-time-color.laz"); },
     Touch::AccessTimeSetBack},
    {"PlyAccessTimeSetBack", [](const fs::path& f) { return copy_of(f, "ply/trimesh/fuze.ply"); },
     Touch::AccessTimeSetBack},
    {"DegenerateScale", degenerate_scale},
    {"DegenerateScaleModeSetToItsOwn", degenerate_scale, Touch::SameMode},
    {"RecordLongerThanItsRoom", record_longer_than_its_room},
    {"ManyPointsAccessTimeSetBack", many_points, Touch::AccessTimeSetBack},
};

class LasExportUnchangedSource : public ::testing::TestWithParam<UnchangedCase> {
protected:
    test::TempFolder folder;
};

// The export succeeds, and the written file reads back with the source's very coordinates (those
// of a source without a grid to the millimetre it is written on).
TEST_P(LasExportUnchangedSource, ExportsItsPoints) {
    const UnchangedCase& c = GetParam();
    const fs::path source = c.make(folder.path());
    ASSERT_TRUE(fs::exists(source)) << "test data missing: " << source;
    PointChunk expected;
    {
        PointStreamOpenResult opened = open_point_stream(source, PointStreamLimits{});
        ASSERT_NE(opened.stream, nullptr) << opened.error;
        ASSERT_TRUE(test::read_all(*opened.stream, expected)) << opened.stream->error();
    }
    for (MapExportFormat format : {MapExportFormat::Las, MapExportFormat::Laz}) {
        PointStreamOpenResult opened = open_point_stream(source, PointStreamLimits{});
        ASSERT_NE(opened.stream, nullptr) << opened.error;
        const bool on_grid = opened.stream->coordinate_grid().has_value();
        test_support::ChangingPointSource touched(std::move(opened.stream), [&] { touch(source, c.touch); });
        ExportRequest request;
        request.source = source;
        request.destination = folder.path() / (format == MapExportFormat::Laz ? "out.laz" : "out.las");
        request.format = format;
        const LasExportOutcome outcome = write_las_export(request, touched, {});
        ASSERT_TRUE(touched.rewound());
        ASSERT_TRUE(outcome.ok) << outcome.message;
        EXPECT_EQ(outcome.points_written, expected.positions.size());

        PointStreamOpenResult written = open_point_stream(request.destination, PointStreamLimits{});
        ASSERT_NE(written.stream, nullptr) << written.error;
        PointChunk got;
        ASSERT_TRUE(test::read_all(*written.stream, got)) << written.stream->error();
        ASSERT_EQ(got.positions.size(), expected.positions.size());
        std::size_t differing = 0;
        for (std::size_t i = 0; i < got.positions.size(); ++i) {
            for (std::size_t a = 0; a < 3; ++a) {
                const double want = expected.positions[i][a];
                const bool same = on_grid ? std::bit_cast<std::uint64_t>(got.positions[i][a]) ==
                                                std::bit_cast<std::uint64_t>(want)
                                          : std::abs(got.positions[i][a] - want) <= 0.0005 + 1e-9;
                if (!same) ++differing;
            }
        }
        EXPECT_EQ(differing, 0u);
        fs::remove(request.destination);
    }
}

INSTANTIATE_TEST_SUITE_P(Unchanged, LasExportUnchangedSource, ::testing::ValuesIn(unchanged_cases),
                         [](const ::testing::TestParamInfo<UnchangedCase>& info) { return info.param.name; });

// A LAS 1.4 file that keeps the one description of its four extra bytes both as a variable-length
// record and as an extended one is written with it once, as a reader of the record expects.
TEST(LasExportExtraBytes, ADescriptionKeptTwiceIsWrittenOnce) {
    const test::TempFolder folder;
    std::string description(192, '\0');
    description[2] = 5;  // unsigned long
    std::memcpy(description.data() + 4, "pulse width", 11);
    test::LasLayout file;
    file.minor = 4;
    file.format = 6;
    file.record_length = 30 + 4;
    file.vlrs = test::las_vlr("LASF_Spec", 4, description);
    for (int i = 0; i < 50; ++i) {
        test::LasPoint p;
        p.x = i * 100;
        p.y = i * 50;
        p.byte14 = 0x11;
        file.points.push_back(p);
    }
    std::string bytes = test::las_bytes(file);
    test::put(bytes, 100, std::uint32_t{1});
    test::append_las_evlrs(bytes, test::las_evlr("LASF_Spec", 4, description), 1);
    const fs::path source = folder.path() / "described-twice.las";
    write_bytes(source, bytes);
    for (MapExportFormat format : {MapExportFormat::Las, MapExportFormat::Laz}) {
        ExportRequest request;
        request.source = source;
        request.destination = folder.path() / (format == MapExportFormat::Laz ? "out.laz" : "out.las");
        request.format = format;
        const ExportResult result = export_cloud(request, {});
        ASSERT_TRUE(result.ok) << result.message;
        // The written file's one "LASF_Spec" record 4 follows its header.
        const std::string out = file_bytes(request.destination);
        std::size_t records = 0;
        std::uint16_t length = 0;
        for (std::size_t at = out.find("LASF_Spec"); at != std::string::npos;
             at = out.find("LASF_Spec", at + 1)) {
            std::uint16_t id = 0;
            std::memcpy(&id, out.data() + at + 16, 2);
            if (id != 4) continue;
            ++records;
            std::memcpy(&length, out.data() + at + 18, 2);
        }
        EXPECT_EQ(records, 1u);
        EXPECT_EQ(length, 192u);
    }
}

// A file already under the destination's name stays as it was when the export is refused.
TEST(LasExportSourceChange, AnEarlierFileUnderTheNameIsKept) {
    const test::TempFolder folder;
    const fs::path source = folder.path() / "autzen.las";
    fs::copy_file(testdata / "las-laz/pdal/autzen-bmx-2010.las", source);
    const fs::path destination = folder.path() / "out.las";
    write_bytes(destination, "an earlier export");
    PointStreamOpenResult opened = open_point_stream(source, PointStreamLimits{});
    ASSERT_NE(opened.stream, nullptr) << opened.error;
    test_support::ChangingPointSource changing(std::move(opened.stream),
                                               [&] { fs::resize_file(source, 420); });
    ExportRequest request;
    request.source = source;
    request.destination = destination;
    request.format = MapExportFormat::Las;
    const LasExportOutcome outcome = write_las_export(request, changing, {});
    EXPECT_EQ(outcome.message, changed);
    EXPECT_EQ(file_bytes(destination), "an earlier export");
}

}  // namespace
}  // namespace zavrin::desktop
