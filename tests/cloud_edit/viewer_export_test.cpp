/*
 * Exports small point clouds with export_cloud and judges the result from outside, by reading the
 * written file back through open_point_stream and by searching the provenance text. Sources are
 * ASCII PLY text or LAS bytes made on the spot, plus sample files from the test data folder, and
 * outputs land in a temporary folder owned by the fixture. A test fills an ExportRequest, runs the
 * export, then compares counts, coordinates, grids, classes or coordinate systems with the source.
 * Refused, cancelled and failed exports are judged by their message and by what is left on disk.
 * Three suites are parameterized, so one test body runs over a table of named cases.
 */
#include "cloud_edit/viewer_export.hpp"
#include "cloud_test_files.hpp"
#include "pointfiles/point_file_opening.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>

namespace zavrin::desktop {
namespace {

using test::LasLayout;
using test::LasPoint;

// Reads in binary mode so that offsets into the string are offsets into the file, which the checks
// on raw header and point bytes need. A file that cannot be opened gives an empty string and no
// failure, so a search that expects text to be absent proves something only beside one that finds
// text.
std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Builds a complete PLY file whose vertex count comes from the list. The optional columns must be
// added in the same order in the header and in the rows below, intensity before colour, or a
// reader would assign the values to the wrong properties.
std::string ascii_ply(const std::vector<std::array<double, 3>>& points, bool intensity, bool colour) {
    std::string text = "ply\nformat ascii 1.0\nelement vertex " + std::to_string(points.size()) +
                       "\nproperty double x\nproperty double y\nproperty double z\n";
    if (intensity) text += "property float intensity\n";
    if (colour) text += "property uchar red\nproperty uchar green\nproperty uchar blue\n";
    text += "end_header\n";
    for (const auto& p : points) {
        std::ostringstream line;
        // Seventeen significant digits bring a double back to the same bits, so a difference found
        // after an export does not come from the source text.
        line.precision(17);
        line << p[0] << ' ' << p[1] << ' ' << p[2];
        // The fixed values are what tests look for later: intensity 7 reads back as 7.0f, and pure
        // red packs to 255 * 65,536 = 16,711,680.
        if (intensity) line << " 7";
        if (colour) line << " 255 0 0";
        text += line.str() + "\n";
    }
    return text;
}

// Opens a file and drains it into one chunk. A failed open is recorded as a test failure but does
// not stop the caller, which then gets an empty chunk and, through keep, a null reader; tests that
// go on to use the reader can assert on it first.
PointChunk read_all_points(const std::filesystem::path& path,
                           std::unique_ptr<PointStreamSource>* keep = nullptr) {
    PointStreamOpenResult opened = open_point_stream(path, PointStreamLimits{});
    EXPECT_TRUE(opened.stream) << opened.error;
    PointChunk all;
    if (opened.stream) test::read_all(*opened.stream, all);
    // The stream is handed over only after the points are read, so the caller can still ask it for
    // the grid, offset or coordinate system. A reader already held in keep is destroyed by the
    // assignment, which lets a test reuse one variable for several files.
    if (keep) *keep = std::move(opened.stream);
    return all;
}

class ViewerExport : public ::testing::Test {
protected:
    // Fills in only the source, destination and format; crop, edits, markers and declared
    // coordinate system keep their defaults until a test sets them. The name's extension is not
    // derived from the format, so callers must pass a matching pair.
    ExportRequest request_for(const std::filesystem::path& source, const std::string& name,
                              MapExportFormat format) {
        ExportRequest r;
        r.source = source;
        r.destination = folder.path() / name;
        r.format = format;
        return r;
    }
    // GoogleTest builds a new fixture for every test, so each starts with its own folder object.
    // The tests that count directory entries depend on nothing else writing here.
    test::TempFolder folder;
};

TEST_F(ViewerExport, CropIsInclusiveAndProvenanceIsWritten) {
    const auto source = folder.write("in.ply", ascii_ply({{1, 2, 3}, {5, 5, 5}, {9, 9, 9}}, true, false));
    ExportRequest r = request_for(source, "out.ply", MapExportFormat::Ply);
    // The box corners are exactly the first two points, so both lie on its boundary: an inclusive
    // crop keeps 2 of 3, an exclusive one would keep none.
    r.crop = {true, {1, 2, 3}, {5, 5, 5}};
    // The note holds a newline and a tab because the provenance treats them differently: the
    // newline is written as a backslash and n, the tab becomes a plain space.
    r.markers.push_back({"tree", "line\nand\ttab", 1, 2, 3});
    const ExportResult result = export_cloud(r, {});
    ASSERT_TRUE(result.ok) << result.message;
    EXPECT_EQ(result.points_read, 3u);
    EXPECT_EQ(result.points_written, 2u);
    const PointChunk back = read_all_points(r.destination);
    ASSERT_EQ(back.positions.size(), 2u);
    EXPECT_EQ(back.intensities[0], 7.0f);
    const std::string provenance = read_text(result.provenance_path);
    EXPECT_NE(provenance.find("  \"crop_min\": [1, 2, 3],\n"), std::string::npos);
    EXPECT_NE(provenance.find("\"note\": \"line\\nand tab\""), std::string::npos);
    EXPECT_NE(provenance.find("\"output_format\": \"PLY binary_little_endian 1.0\""), std::string::npos);
    EXPECT_EQ(provenance.find("exported_crs_wkt"), std::string::npos);
    EXPECT_EQ(provenance.back(), '\n');
}

TEST_F(ViewerExport, PcdColumnsFollowTheSource) {
    const auto plain = folder.write("plain.ply", ascii_ply({{1, 2, 3}}, true, false));
    ExportRequest r = request_for(plain, "plain.pcd", MapExportFormat::Pcd);
    ASSERT_TRUE(export_cloud(r, {}).ok);
    EXPECT_NE(read_text(r.destination).find("FIELDS x y z intensity\n"), std::string::npos);
    const auto red = folder.write("red.ply", ascii_ply({{1, 2, 3}}, false, true));
    r = request_for(red, "red.pcd", MapExportFormat::Pcd);
    ASSERT_TRUE(export_cloud(r, {}).ok);
    const std::string text = read_text(r.destination);
    EXPECT_NE(text.find("FIELDS x y z rgb\nSIZE 4 4 4 4\nTYPE F F F U\n"), std::string::npos);
    // The single point is the last thing in the file and rgb is its last column, so the final four
    // bytes are the packed colour. They are copied with memcpy because their place in the string
    // need not be aligned for a 32-bit integer.
    std::uint32_t rgb = 0;
    std::memcpy(&rgb, text.data() + text.size() - 4, 4);
    EXPECT_EQ(rgb, 16'711'680u);
}

TEST_F(ViewerExport, RefusesTheSourceAndAnEmptyDestination) {
    const auto source = folder.write("in.ply", ascii_ply({{1, 2, 3}}, false, false));
    ExportRequest r = request_for(source, "in.ply", MapExportFormat::Ply);
    EXPECT_EQ(export_cloud(r, {}).message, "the destination is the source file");
    // The link has another name but leads to the same file, so comparing path text alone would let
    // this export through and overwrite its own source.
    std::filesystem::create_symlink(source, folder.path() / "link.ply");
    r.destination = folder.path() / "link.ply";
    EXPECT_EQ(export_cloud(r, {}).message, "the destination is the source file");
    // The source still has its one point after two refusals, so neither attempt truncated it.
    EXPECT_EQ(read_all_points(source).positions.size(), 1u);
    r.destination.clear();
    EXPECT_EQ(export_cloud(r, {}).message, "no destination was chosen");
}

TEST_F(ViewerExport, CancelLeavesNoOutputAndNoProvenance) {
    std::vector<std::array<double, 3>> many(70'000, {1, 1, 1});
    const auto source = folder.write("in.ply", ascii_ply(many, false, false));
    for (MapExportFormat format : {MapExportFormat::Ply, MapExportFormat::Las}) {
        ExportRequest r = request_for(source, format == MapExportFormat::Ply ? "out.ply" : "out.las", format);
        // A callback that returns false asks the export to stop, so the very first progress report
        // cancels it.
        const ExportResult result = export_cloud(r, [](const ExportProgress&) { return false; });
        EXPECT_TRUE(result.cancelled);
        EXPECT_EQ(result.message, "export cancelled");
        EXPECT_FALSE(std::filesystem::exists(r.destination));
        EXPECT_FALSE(std::filesystem::exists(r.destination.string() + ".provenance.json"));
    }
    // Counting the entries also catches leftovers under names the test does not know, such as a
    // partial file. After both formats only the source may remain.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), {}), 1);  // no stray files
}

std::filesystem::path write_las(const test::TempFolder& folder, const std::string& name, LasLayout file) {
    return folder.write(name, test::las_bytes(file));
}

// A crop or edits that keep no point write nothing, to any format and from a source read through
// its point stream (PLY) or copied record by record (LAS): a file of no points is one this
// application's own readers refuse. A file already under the chosen name stays as it was, and
// no provenance is written beside it.
TEST_F(ViewerExport, NothingKeptWritesNothingAndKeepsTheFileUnderTheName) {
    CloudEdit delete_all;
    delete_all.kind = CloudEditKind::Delete;
    delete_all.selection.inverted = true;  // an empty selection inverted selects everything
    LasLayout las;
    las.points = {LasPoint{100, 200, 300}, LasPoint{500, 500, 500}};
    const std::filesystem::path sources[] = {
        folder.write("in.ply", ascii_ply({{1, 2, 3}, {5, 5, 5}}, false, false)),
        write_las(folder, "in.las", las)};
    const std::pair<const char*, MapExportFormat> outputs[] = {{"out.ply", MapExportFormat::Ply},
                                                               {"out.pcd", MapExportFormat::Pcd},
                                                               {"out.las", MapExportFormat::Las},
                                                               {"out.laz", MapExportFormat::Laz}};
    for (const std::filesystem::path& source : sources) {
        for (const auto& [name, format] : outputs) {
            for (const bool by_crop : {false, true}) {
                const std::string what =
                    source.filename().string() + " to " + name + (by_crop ? " cropped" : " all deleted");
                ExportRequest r = request_for(source, name, format);
                if (by_crop) {
                    // A box one unit wide, a million units from the origin on each axis, holds
                    // none of the points in either source.
                    r.crop = {true, {-1e6, -1e6, -1e6}, {-1e6 + 1, -1e6 + 1, -1e6 + 1}};
                } else {
                    r.edits.push_back(delete_all);
                }
                // The old content is deliberately not a point file: comparing the text afterwards
                // shows that the export neither truncated nor replaced it.
                const std::string old = "the export before";
                { std::ofstream(r.destination, std::ios::binary) << old; }
                const ExportResult result = export_cloud(r, {});
                EXPECT_FALSE(result.ok) << what;
                EXPECT_EQ(result.message, "the crop and edits leave no point to export; nothing was written")
                    << what;
                EXPECT_EQ(read_text(r.destination), old) << what;
                EXPECT_FALSE(std::filesystem::exists(r.destination.string() + ".provenance.json")) << what;
                EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()),
                                        std::filesystem::directory_iterator()),
                          3)
                    << what;  // the two sources and the old file
                // Removed before the next combination, which may use another output name;
                // otherwise the count of three entries would no longer hold.
                std::filesystem::remove(r.destination);
            }
        }
    }
}

TEST_F(ViewerExport, LasKeepsTheSourceGridAndItsReturnBytes) {
    LasLayout file;
    file.minor = 4;
    file.format = 6;
    file.scale[0] = file.scale[1] = file.scale[2] = 0.01;
    file.offset[0] = 500'000;
    file.points = {LasPoint{100, 200, 300}, LasPoint{-100, 0, 0}};
    // In point format 6 this byte keeps the return number in its low four bits and the number of
    // returns in the high four, so 0x32 is return 2 of 3. Zero names no real return, yet it too
    // must come back as it was and not be turned into 1 of 1.
    file.points[0].byte14 = 0x00;
    file.points[1].byte14 = 0x32;
    const auto source = write_las(folder, "offset.las", file);
    ExportRequest r = request_for(source, "out.las", MapExportFormat::Las);
    ExportResult result = export_cloud(r, {});
    ASSERT_TRUE(result.ok) << result.message;
    std::unique_ptr<PointStreamSource> reader;
    PointChunk back = read_all_points(r.destination, &reader);
    ASSERT_TRUE(reader->coordinate_grid());
    EXPECT_EQ(reader->coordinate_grid()->offset[0], 500'000.0);
    EXPECT_EQ(reader->coordinate_grid()->scale[2], 0.01);
    EXPECT_EQ(back.returns, (std::vector<std::uint8_t>{0x00, 0x32}));
    // The stored integer 100 times the scale 0.01, plus the offset 500,000, gives 500,001.
    EXPECT_NEAR(back.positions[0][0], 500'001.0, 1e-9);

    // A UTM-sized cloud stored on whole metres with offset 0 stays on that grid.
    LasLayout utm = file;
    // With scale 1 and offset 0 the stored integers are the coordinates themselves. Keeping offset
    // 0 at this distance from the origin shows that the exporter takes over the source's grid even
    // where an offset of its own would give smaller integers.
    utm.offset[0] = 0;
    utm.scale[0] = utm.scale[1] = utm.scale[2] = 1.0;
    utm.points = {LasPoint{500'000, 5'400'000, 100}, LasPoint{500'010, 5'400'020, 101}};
    const auto utm_source = write_las(folder, "utm.las", utm);
    r = request_for(utm_source, "utm-out.laz", MapExportFormat::Laz);
    result = export_cloud(r, {});
    ASSERT_TRUE(result.ok) << result.message;
    back = read_all_points(r.destination, &reader);
    EXPECT_EQ(reader->coordinate_grid()->offset[1], 0.0);
    EXPECT_EQ(reader->coordinate_grid()->scale[1], 1.0);
    EXPECT_EQ(back.positions[1][1], 5'400'020.0);
}

TEST_F(ViewerExport, PlySourceGetsAKilometreOffsetAndFarPointsFail) {
    // PLY has no grid to take over, so the exporter must choose an offset. Here the smallest x,
    // 1234.5, leads to the whole thousand 1000.
    const auto source = folder.write("in.ply", ascii_ply({{1234.5, 10, 0}, {1300, 20, 1}}, false, false));
    ExportRequest r = request_for(source, "out.las", MapExportFormat::Las);
    ASSERT_TRUE(export_cloud(r, {}).ok);
    std::unique_ptr<PointStreamSource> reader;
    read_all_points(r.destination, &reader);
    EXPECT_EQ((*reader->coordinate_offset())[0], 1000.0);
    // LAS stores a coordinate as a signed 32-bit count of steps from the offset. At a millimetre
    // step that reaches about 2,147,483 units, so a cloud from 0 to 2,200,000 cannot be held from
    // an offset of 0. The export has to fail and leave no file behind, not wrap the number round.
    const auto far = folder.write("far.ply", ascii_ply({{0, 0, 0}, {2'200'000, 0, 0}}, false, false));
    r = request_for(far, "far.las", MapExportFormat::Las);
    const ExportResult result = export_cloud(r, {});
    EXPECT_EQ(result.message, "a coordinate does not fit the LAS/LAZ scaled integer field");
    EXPECT_FALSE(std::filesystem::exists(r.destination));
}

TEST_F(ViewerExport, DeclaredCoordinateSystemDropsTheSourceRecord) {
    const std::string wkt = "PROJCS[\"WGS 84 / UTM zone 32N\",GEOGCS[\"WGS 84\"],UNIT[\"metre\",1]]";
    LasLayout file;
    file.minor = 4;
    file.format = 6;
    // Bit 4 of the global encoding (value 16) tells a LAS 1.4 reader that the coordinate system is
    // given as WKT; record 2112 of LASF_Projection holds that text. The record ends in a null
    // byte, which must not show up in the string the reader returns.
    file.global_encoding = 16;
    file.vlrs = test::las_vlr("LASF_Projection", 2112, wkt + std::string(1, '\0'));
    file.points = {LasPoint{1, 2, 3}};
    const auto source = write_las(folder, "geo.las", file);
    ExportRequest r = request_for(source, "carried.las", MapExportFormat::Las);
    ExportResult result = export_cloud(r, {});
    ASSERT_TRUE(result.ok) << result.message;
    EXPECT_NE(read_text(result.provenance_path).find("carried from the source file's own georeferencing"),
              std::string::npos);
    std::unique_ptr<PointStreamSource> reader;
    read_all_points(r.destination, &reader);
    EXPECT_EQ(reader->crs_wkt(), wkt);

    r = request_for(source, "declared.las", MapExportFormat::Las);
    // The declaration contradicts the WKT in the source, so carrying that record along would label
    // the points wrongly. The declared code is not turned into a record either: the output has
    // none, and the provenance tells why.
    r.declared_coordinate_system = "EPSG:25832";
    result = export_cloud(r, {});
    ASSERT_TRUE(result.ok) << result.message;
    read_all_points(r.destination, &reader);
    EXPECT_TRUE(reader->crs_wkt().empty());
    const std::string text = read_text(r.destination);
    std::uint16_t encoding = 0;
    // The global encoding is the two bytes at offset 6 of a LAS header, after the four-byte
    // signature and the two-byte source ID. It must drop to 0 together with the record, or the
    // header would announce a WKT that is not there.
    std::memcpy(&encoding, text.data() + 6, 2);
    EXPECT_EQ(encoding, 0);
    const std::string provenance = read_text(result.provenance_path);
    EXPECT_NE(provenance.find("operator declared a different coordinate system in the viewer; no "
                              "machine-readable CRS was written"),
              std::string::npos);
    EXPECT_NE(
        provenance.find(
            "\"declaration_source\": \"asserted by the operator in the viewer, not read from the file\""),
        std::string::npos);
}

// Real georeferenced files whose WKT record declares a length that runs on into the points: the
// text ends well within its room, so the record is read up to the points, and the coordinate
// system reaches the editor and both outputs.
struct RunOnCase {
    const char* name;
    const char* file;  // of tests/data
    unsigned record;   // the WKT record, from 0
    // How many bytes of point data the declared length takes in.
    std::uint16_t past;
};

// GoogleTest finds this overload by the argument's type, so it must stay in the same namespace as
// the struct. It makes a failure show the case's name instead of the struct's raw bytes.
void PrintTo(const RunOnCase& c, std::ostream* out) {
    *out << c.name;
}

// The fixture already derives from testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class WktRunningIntoThePoints : public ViewerExport, public ::testing::WithParamInterface<RunOnCase> {};

TEST_P(WktRunningIntoThePoints, IsReadUpToThemAndCarried) {
    const RunOnCase& c = GetParam();
    const std::filesystem::path real = std::filesystem::path(ZAVRIN_TESTDATA_DIR) / c.file;
    std::unique_ptr<PointStreamSource> whole;
    read_all_points(real, &whole);
    ASSERT_TRUE(whole);
    // The expected text comes from the untouched file, read by the same reader. The check that it
    // is not empty keeps the later comparisons from passing on two empty strings.
    const std::string wkt = whole->crs_wkt();
    ASSERT_FALSE(wkt.empty());
    const auto source =
        folder.write("run-on.las", test::las_record_run_into_points(read_text(real), c.record, c.past));
    std::unique_ptr<PointStreamSource> opened;
    read_all_points(source, &opened);
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->crs_wkt(), wkt);
    EXPECT_EQ(opened->crs_problem(), "");
    for (const MapExportFormat format : {MapExportFormat::Las, MapExportFormat::Laz}) {
        const ExportRequest r =
            request_for(source, format == MapExportFormat::Las ? "out.las" : "out.laz", format);
        const ExportResult result = export_cloud(r, {});
        ASSERT_TRUE(result.ok) << result.message;
        std::unique_ptr<PointStreamSource> back;
        read_all_points(r.destination, &back);
        ASSERT_TRUE(back);
        EXPECT_EQ(back->crs_wkt(), wkt);
        EXPECT_NE(read_text(result.provenance_path).find("carried from the source file's own georeferencing"),
                  std::string::npos);
    }
}

INSTANTIATE_TEST_SUITE_P(Files, WktRunningIntoThePoints,
                         ::testing::Values(
                             // LAS 1.4 format 7 whose only record, the WKT, declares 500 bytes more.
                             RunOnCase{"LastRecord", "las-laz/pdal/autzen-bmx-2010.las", 0, 500},
                             // LAS 1.4 format 6 whose first record, the WKT, runs over the second one
                             // and 50 bytes into the points.
                             RunOnCase{"FirstOfTwo", "las-laz/laspy/test1_4.las", 0, 50}),
                         [](const auto& info) { return std::string(info.param.name); });

// Coordinate-system records the reader cannot read, kept after the points: the source is not said
// to have no coordinate system; the editor and the provenance say why it has none.
struct UnreadableCrsCase {
    const char* name;
    // 4,194,305 spaces are one byte more than 4 MiB, so the record is over the limit whatever the
    // length of the text before them.
    std::uint64_t padding;       // spaces after the WKT text
    std::uint64_t length_field;  // the record's declared length; ~0 for its true length
    const char* why;
};

void PrintTo(const UnreadableCrsCase& c, std::ostream* out) {
    *out << c.name;
}

class UnreadableCoordinateSystem : public ViewerExport,
                                   public ::testing::WithParamInterface<UnreadableCrsCase> {};

// Appends one WKT record after the points and expects the reader to give an empty WKT together
// with a reason. The export must still succeed, and the same reason has to appear in its remark
// and in the provenance. The remark is only compared at its start, because rfind with position 0
// matches nowhere else, so further text may follow.
TEST_P(UnreadableCoordinateSystem, IsToldAsSuch) {
    const UnreadableCrsCase& c = GetParam();
    LasLayout file;
    file.minor = 4;
    file.format = 6;
    file.points = {LasPoint{1, 2, 3}, LasPoint{4, 5, 6}};
    std::string bytes = test::las_bytes(file);
    const std::string text = "PROJCS[\"WGS 84 / UTM zone 32N\"]" + std::string(c.padding, ' ');
    test::append_las_evlrs(bytes, test::las_evlr("LASF_Projection", 2112, text, c.length_field), 1);
    const auto source = folder.write("unreadable-evlr.las", bytes);
    const std::string why = c.why;
    std::unique_ptr<PointStreamSource> opened;
    read_all_points(source, &opened);
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->crs_wkt(), "");
    EXPECT_EQ(opened->crs_problem(), why);
    const ExportRequest r = request_for(source, "out.laz", MapExportFormat::Laz);
    const ExportResult result = export_cloud(r, {});
    ASSERT_TRUE(result.ok) << result.message;
    // A record left out says so after it.
    EXPECT_EQ(result.remark.rfind("The source's coordinate system could not be read (" + why +
                                      "): the file written carries none",
                                  0),
              0u)
        << result.remark;
    const std::string provenance = read_text(result.provenance_path);
    EXPECT_NE(provenance.find(
                  "\"crs_source\": \"none; the source's coordinate system could not be read: " + why + "\""),
              std::string::npos)
        << provenance;
    EXPECT_EQ(provenance.find("carries no coordinate system"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Records, UnreadableCoordinateSystem,
    ::testing::Values(
        UnreadableCrsCase{"LongerThanTheReaderReads", 4'194'305, ~std::uint64_t{0},
                          "its WKT record after the points is longer than the 4 MiB this version reads"},
        UnreadableCrsCase{"RunningPastTheEndOfTheFile", 0, 1'000,
                          "its WKT record after the points runs past the end of the file"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ViewerExport, EditClassesReachTheLasFile) {
    const auto source = folder.write("in.ply", ascii_ply({{0, 0, 0}, {0.9, 0, 0}}, false, false));
    ExportRequest r = request_for(source, "classes.las", MapExportFormat::Las);
    CloudEdit classify;
    classify.kind = CloudEditKind::ClassifyAs;
    // 70 does not fit the five bits that point formats 0 to 5 have for a class, whose highest
    // value is 31, so the test also shows that the output uses a format with a full class byte.
    // The square reaches 0.5 from the origin: the first point becomes 70, the one at x = 0.9 stays
    // 0.
    classify.classification = 70;
    classify.selection.polygon = {{-0.5, -0.5}, {0.5, -0.5}, {0.5, 0.5}, {-0.5, 0.5}};
    r.edits.push_back(classify);
    ASSERT_TRUE(export_cloud(r, {}).ok);
    const PointChunk back = read_all_points(r.destination);
    EXPECT_EQ(back.classes, (std::vector<std::uint8_t>{70, 0}));
}

// Sources whose coordinates a PLY or PCD export must keep: the written coordinates are doubles
// exactly where a float would move a point by more than half a step of the source's grid (half a
// millimetre without one), and every point reads back as the source gave it, to the bit when
// written as doubles.
struct CoordinateCase {
    const char* name;
    // A plain function pointer, which the lambdas below convert to because they capture nothing.
    // The source is thus made when the test runs, in that test's own folder, not when the table is
    // initialized.
    std::filesystem::path (*make)(const test::TempFolder& folder);
    // Whether the export is expected to write doubles; it also decides how strictly the points are
    // compared.
    bool doubles;
};

void PrintTo(const CoordinateCase& c, std::ostream* out) {
    *out << c.name;
}

// Writes 50 points that differ from each other on all three axes. Coordinates are divided by the
// scale and rounded, since the quotient may fall just beside a whole number. The result must fit
// 32 bits: 7,121,533.07 at 0.01 gives 712,153,307, which does, while at 0.001 it would not.
std::filesystem::path las_with_offset_zero(const test::TempFolder& folder, double east, double north,
                                           double scale) {
    LasLayout file;
    file.scale[0] = file.scale[1] = file.scale[2] = scale;
    for (int i = 0; i < 50; ++i) {
        file.points.push_back(LasPoint{static_cast<std::int32_t>(std::lround(east / scale)) + 7 * i,
                                       static_cast<std::int32_t>(std::lround(north / scale)) - 3 * i,
                                       static_cast<std::int32_t>(std::lround(98.76 / scale)) + i});
    }
    // The stream is a temporary that closes at the end of this statement, so the file is complete
    // before its path is returned.
    std::ofstream(folder.path() / "source.las", std::ios::binary) << test::las_bytes(file);
    return folder.path() / "source.las";
}

const CoordinateCase coordinate_cases[] = {
    // Survey-feet state plane coordinates on a centimetre grid with a header offset of 0: a float
    // holds 2,483,574.60 only to the nearest 25 cm.
    {"LargeCoordinatesOffsetZero",
     [](const test::TempFolder& f) { return las_with_offset_zero(f, 2'483'574.60, 7'121'533.07, 0.01); },
     true},
    // A georeferenced LAS 1.4 file with its WKT record.
    {"Georeferenced",
     [](const test::TempFolder&) {
         return std::filesystem::path(ZAVRIN_TESTDATA_DIR) / "las-laz/laspy/test1_4.las";
     },
     true},
    // A local plot tens of metres across on a millimetre grid: floats hold it.
    {"SmallLocalCloud",
     [](const test::TempFolder& f) { return las_with_offset_zero(f, 12.345, 67.891, 0.001); }, false},
    // No grid: coordinates 20 km out need doubles to keep the millimetre, ones near the origin not.
    {"FarPlyWithoutGrid",
     [](const test::TempFolder& f) {
         // Between 16,384 and 32,768 floats are about 0.002 apart. The second point decides the
         // case: 20,001.0006 would become 20,001.0, a move of 0.6 mm and more than the half
         // millimetre allowed, while 20,000.1234 would move only about 0.35 mm.
         return f.write("far.ply", ascii_ply({{20'000.1234, 5.5, 1}, {20'001.0006, 6.25, 2}}, false, false));
     },
     true},
    {"NearPlyWithoutGrid",
     [](const test::TempFolder& f) {
         // Around 200 floats are about 0.000015 apart, so rounding stays far below half a
         // millimetre.
         return f.write("near.ply", ascii_ply({{200.1234, 5.5, 1}, {201.0006, 6.25, 2}}, false, false));
     },
     false},
};

class PointFileCoordinates : public ::testing::TestWithParam<std::tuple<CoordinateCase, MapExportFormat>> {
protected:
    test::TempFolder folder;
};

TEST_P(PointFileCoordinates, ReadBackAsTheSourceGaveThem) {
    const auto& [c, format] = GetParam();
    const std::filesystem::path source = c.make(folder);
    ASSERT_TRUE(std::filesystem::exists(source)) << source;
    std::unique_ptr<PointStreamSource> source_reader;
    const PointChunk original = read_all_points(source, &source_reader);
    ASSERT_FALSE(original.positions.empty());
    // The limit for sources without a grid. With one, each axis gets half of its own step, for
    // example 0.005 for a scale of 0.01.
    Vec3d half_step{0.0005, 0.0005, 0.0005};
    if (const auto grid = source_reader->coordinate_grid()) {
        for (std::size_t a = 0; a < 3; ++a) half_step[a] = grid->scale[a] / 2;
    }

    ExportRequest r;
    r.source = source;
    r.destination = folder.path() / (format == MapExportFormat::Ply ? "out.ply" : "out.pcd");
    r.format = format;
    const ExportResult result = export_cloud(r, {});
    ASSERT_TRUE(result.ok) << result.message;
    // Only the start is kept, so that a failure message prints the header and not the whole binary
    // file. The lines searched for must lie within these 400 bytes.
    const std::string header = read_text(r.destination).substr(0, 400);
    if (format == MapExportFormat::Ply) {
        EXPECT_EQ(header.find("property double x\n") != std::string::npos, c.doubles) << header;
    } else {
        EXPECT_EQ(header.find("SIZE 8 8 8") != std::string::npos, c.doubles) << header;
    }
    EXPECT_NE(read_text(result.provenance_path)
                  .find(std::string("\"coordinate_type\": \"") + (c.doubles ? "float64" : "float32")),
              std::string::npos);

    const PointChunk back = read_all_points(r.destination);
    ASSERT_EQ(back.positions.size(), original.positions.size());
    std::size_t moved = 0;
    for (std::size_t i = 0; i < original.positions.size(); ++i) {
        for (std::size_t a = 0; a < 3; ++a) {
            const double error = std::abs(back.positions[i][a] - original.positions[i][a]);
            // Doubles must match exactly. Floats may be off by less than half a step, which means
            // that rounding to the source's grid still finds the original value. Points are paired
            // by index, so the export must also keep their order.
            if (c.doubles ? error != 0.0 : error >= half_step[a]) {
                // Every deviation is counted, but only the first three are printed, so a wrong
                // coordinate type does not flood the log.
                if (moved++ < 3) {
                    ADD_FAILURE() << "point " << i << " axis " << a << " read back "
                                  << format_number_g9(back.positions[i][a]) << ", source "
                                  << format_number_g9(original.positions[i][a]);
                }
            }
        }
    }
    EXPECT_EQ(moved, 0u);
}

INSTANTIATE_TEST_SUITE_P(Sources, PointFileCoordinates,
                         ::testing::Combine(::testing::ValuesIn(coordinate_cases),
                                            ::testing::Values(MapExportFormat::Ply, MapExportFormat::Pcd)),
                         [](const auto& info) {
                             // Each case runs once per format, so the suffix is needed to keep the
                             // test names unique.
                             return std::string(std::get<0>(info.param).name) +
                                    (std::get<1>(info.param) == MapExportFormat::Ply ? "_Ply" : "_Pcd");
                         });

// Nine significant digits are for people to read, not for storing coordinates: 1234567891 loses
// its last digit. The value 9 cast to the enum shows that a format without a name gives a fixed
// text, not a null pointer.
TEST(ExportText, HelpersFormat) {
    EXPECT_EQ(json_escape("a\"b\\c\nd\te"), "a\\\"b\\\\c\\nd e");
    EXPECT_EQ(format_number_g9(0.1), "0.1");
    EXPECT_EQ(format_number_g9(1234567891.0), "1.23456789e+09");
    EXPECT_STREQ(export_format_name(MapExportFormat::Laz), "LAZ (LASzip) point format 6/7/8");
    EXPECT_STREQ(export_format_name(static_cast<MapExportFormat>(9)), "unknown");
}

}  // namespace
}  // namespace zavrin::desktop
