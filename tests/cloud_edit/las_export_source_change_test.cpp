// The LAS/LAZ export reads its source twice. A source cut short or changed between the two passes,
// or while the second reads it, is refused with "the source changed while it was exported", and
// no file is left under the destination's name: neither the export nor a staged part of it.
#include "cloud_edit/viewer_export.hpp"
#include "cloud_test_files.hpp"
#include "pointfiles/point_file_opening.hpp"
#include "support/changing_point_source.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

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
    const char* file;
    Change change;
    std::size_t at;  // the length cut to, or the byte flipped (of the record of flip_point, if any)
    int flip_point = -1;
    bool first_pass_sees_a_point_moved = false;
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
};

class LasExportSourceChange : public ::testing::TestWithParam<ChangeCase> {
protected:
    test::TempFolder folder;
};

TEST_P(LasExportSourceChange, IsRefusedAndLeavesNoFile) {
    const ChangeCase& c = GetParam();
    const fs::path original = testdata / c.file;
    ASSERT_TRUE(fs::exists(original)) << "test data missing: " << original;
    const fs::path source = folder.path() / original.filename();
    fs::copy_file(original, source);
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
