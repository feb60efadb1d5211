// The LAS/LAZ export read back by LASzip, a reader independent of our own, and compared value for
// value with the source: real files on a geographic 1e-7 degree grid, on odd survey grids, with GPS
// times and with 8- and 16-bit colour, a synthetic tenth-millimetre plot and a PLY, each written
// with no edit, through a crop, after a delete and after a classification.
#include "cloud_edit/viewer_export.hpp"
#include "cloud_test_files.hpp"
#include "pointfiles/point_file_opening.hpp"

#include <gtest/gtest.h>
#include <laszip/laszip_api.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace zavrin::desktop {
namespace {

namespace fs = std::filesystem;
using test::LasLayout;
using test::LasPoint;

const fs::path testdata = ZAVRIN_TESTDATA_DIR;

// One point as a file stores it.
struct StoredPoint {
    std::array<std::int32_t, 3> integers{};
    Vec3d position{};
    std::uint16_t intensity = 0;
    std::uint8_t return_number = 0, number_of_returns = 0, classification = 0;
    std::uint64_t gps_bits = 0;  // the time's bits, so that even a NaN compares
    std::array<std::uint16_t, 3> rgb{};
};

struct StoredCloud {
    std::string error;  // empty when the whole file was read
    bool on_grid = true;
    unsigned format = 0;
    std::uint16_t global_encoding = 0;
    Vec3d scale{}, offset{};
    std::vector<StoredPoint> points;
};

StoredCloud read_with_laszip(const fs::path& path) {
    StoredCloud cloud;
    laszip_POINTER reader = nullptr;
    if (laszip_create(&reader) != 0) {
        cloud.error = "LASzip made no reader";
        return cloud;
    }
    laszip_BOOL compressed = 0;
    laszip_header* header = nullptr;
    laszip_point* point = nullptr;
    if (laszip_open_reader(reader, path.c_str(), &compressed) != 0 ||
        laszip_get_header_pointer(reader, &header) != 0 || laszip_get_point_pointer(reader, &point) != 0) {
        cloud.error = "LASzip cannot open " + path.string();
        laszip_destroy(reader);
        return cloud;
    }
    cloud.format = header->point_data_format;
    cloud.global_encoding = header->global_encoding;
    cloud.scale = {header->x_scale_factor, header->y_scale_factor, header->z_scale_factor};
    cloud.offset = {header->x_offset, header->y_offset, header->z_offset};
    const laszip_U64 count =
        std::max<laszip_U64>(header->number_of_point_records, header->extended_number_of_point_records);
    const bool extended = cloud.format >= 6;
    for (laszip_U64 i = 0; i < count; ++i) {
        if (laszip_read_point(reader) != 0) {
            cloud.error = "LASzip stopped at point " + std::to_string(i);
            break;
        }
        StoredPoint p;
        p.integers = {point->X, point->Y, point->Z};
        double xyz[3] = {};
        laszip_get_coordinates(reader, xyz);
        p.position = {xyz[0], xyz[1], xyz[2]};
        p.intensity = point->intensity;
        p.return_number = extended ? point->extended_return_number : point->return_number;
        p.number_of_returns = extended ? point->extended_number_of_returns : point->number_of_returns;
        p.classification = extended ? point->extended_classification : point->classification;
        p.gps_bits = std::bit_cast<std::uint64_t>(point->gps_time);
        p.rgb = {point->rgb[0], point->rgb[1], point->rgb[2]};
        cloud.points.push_back(p);
    }
    laszip_close_reader(reader);
    laszip_destroy(reader);
    return cloud;
}

// A file without a grid, as our own reader gives it, in the terms of a LAS record: its 8-bit
// colour spread over 16 bits, return 1 of 1, class 0.
StoredCloud read_with_our_reader(const fs::path& path) {
    StoredCloud cloud;
    cloud.on_grid = false;
    PointStreamOpenResult opened = open_point_stream(path, PointStreamLimits{});
    PointChunk all;
    if (!opened.stream || !test::read_all(*opened.stream, all)) {
        cloud.error = opened.stream ? opened.stream->error() : opened.error;
        return cloud;
    }
    for (std::size_t i = 0; i < all.positions.size(); ++i) {
        StoredPoint p;
        p.position = all.positions[i];
        if (i < all.intensities.size()) p.intensity = static_cast<std::uint16_t>(all.intensities[i]);
        p.return_number = p.number_of_returns = 1;
        if (i < all.colours.size()) {
            for (std::size_t c = 0; c < 3; ++c)
                p.rgb[c] = static_cast<std::uint16_t>(std::lround(all.colours[i][c] * 255.0f) * 257);
        }
        cloud.points.push_back(p);
    }
    cloud.format = all.colours.empty() ? 6 : 7;
    return cloud;
}

// A survey plot stored on a tenth-millimetre grid far from the origin, in LAS 1.4 format 6 with
// adjusted standard GPS times: every coordinate has digits below the millimetre.
fs::path tenth_millimetre_plot(const fs::path& folder) {
    LasLayout file;
    file.minor = 4;
    file.format = 6;
    file.global_encoding = 1;
    file.scale[0] = file.scale[1] = file.scale[2] = 0.0001;
    file.offset[0] = 431'250.0;
    file.offset[1] = 5'921'300.0;
    file.offset[2] = 40.0;
    std::uint32_t state = 12'345;
    const auto next = [&state] {
        state = state * 1'664'525u + 1'013'904'223u;
        return state >> 8;
    };
    for (int i = 0; i < 2'000; ++i) {
        LasPoint p;
        p.x = static_cast<std::int32_t>(next() % 60'001) - 30'000;
        p.y = static_cast<std::int32_t>(next() % 60'001) - 30'000;
        p.z = static_cast<std::int32_t>(next() % 250'001);
        p.intensity = static_cast<std::uint16_t>(next() % 65'536);
        const std::uint8_t returns = static_cast<std::uint8_t>(1 + next() % 3);
        p.byte14 = static_cast<std::uint8_t>((returns << 4) | (1 + next() % returns));
        p.byte16 = p.z > 20'000 ? 5 : 2;
        p.gps_time = 351'234'567.0 + i * 0.000'013'7;
        file.points.push_back(p);
    }
    const fs::path path = folder / "plot-0.1mm.las";
    std::ofstream(path, std::ios::binary) << test::las_bytes(file);
    return path;
}

struct Fixture {
    const char* name;
    fs::path (*make)(const fs::path& folder);
};

const Fixture fixtures[] = {
    // LAS 1.2 format 0, longitude and latitude on a 1e-7 degree grid.
    {"LonLat", [](const fs::path&) { return testdata / "las-laz/pdal/epsg_4326.las"; }},
    {"TenthMillimetre", tenth_millimetre_plot},
    // LAS 1.4 format 6 with adjusted standard GPS times and a WKT record, on a micrometre-sized
    // grid of odd steps; then its LAZ twin.
    {"Format6Times", [](const fs::path&) { return testdata / "las-laz/laspy/test1_4.las"; }},
    {"Format6TimesLaz", [](const fs::path&) { return testdata / "las-laz/laspy/1_4_w_evlr.laz"; }},
    // LAS 1.4 format 7: 16-bit colour, GPS times.
    {"Colour16", [](const fs::path&) { return testdata / "las-laz/pdal/autzen-bmx-2010.las"; }},
    // LAS 1.2 format 3: 8-bit colour in the 16-bit fields, GPS week times.
    {"Colour8", [](const fs::path&) { return testdata / "las-laz/laspy/simple.las"; }},
    {"Ply", [](const fs::path&) { return testdata / "ply/trimesh/fuze.ply"; }},
};

enum class Edit { None, Crop, Delete, Classify };
constexpr std::uint8_t edit_class = 70;

// The source's bounds from its points.
std::array<Vec3d, 2> bounds_of(const StoredCloud& cloud) {
    std::array<Vec3d, 2> box{};
    box[0].fill(INFINITY);
    box[1].fill(-INFINITY);
    for (const StoredPoint& p : cloud.points) {
        for (std::size_t a = 0; a < 3; ++a) {
            box[0][a] = std::min(box[0][a], p.position[a]);
            box[1][a] = std::max(box[1][a], p.position[a]);
        }
    }
    return box;
}

// The western half of the cloud, through a view that maps its extent onto the screen.
CloudSelection western_half(const std::array<Vec3d, 2>& box) {
    CloudSelection selection;
    const double mid_x = (box[0][0] + box[1][0]) / 2, half_x = std::max((box[1][0] - box[0][0]) / 2, 1e-9);
    const double mid_y = (box[0][1] + box[1][1]) / 2, half_y = std::max((box[1][1] - box[0][1]) / 2, 1e-9);
    selection.view_projection[0] = 1 / half_x;
    selection.view_projection[12] = -mid_x / half_x;
    selection.view_projection[5] = 1 / half_y;
    selection.view_projection[13] = -mid_y / half_y;
    selection.polygon = {{-2, -2}, {0, -2}, {0, 2}, {-2, 2}};
    return selection;
}

// The request's crop or edit for the source.
void apply(Edit edit, const StoredCloud& source, ExportRequest& request) {
    const auto box = bounds_of(source);
    if (edit == Edit::Crop) {
        request.crop.enabled = true;
        for (std::size_t a = 0; a < 3; ++a) {
            const double quarter = (box[1][a] - box[0][a]) / 4;
            request.crop.min[a] = a == 2 ? box[0][a] : box[0][a] + quarter;
            request.crop.max[a] = a == 2 ? box[1][a] : box[1][a] - quarter;
        }
    } else if (edit == Edit::Delete || edit == Edit::Classify) {
        CloudEdit e;
        e.kind = edit == Edit::Delete ? CloudEditKind::Delete : CloudEditKind::ClassifyAs;
        e.classification = edit_class;
        e.selection = western_half(box);
        request.edits.push_back(e);
    }
}

// The source's points as the export must write them: those the crop and edits keep, in order,
// with the class the edits leave.
std::vector<StoredPoint> expected_points(const StoredCloud& source, const ExportRequest& request) {
    std::vector<StoredPoint> kept;
    for (StoredPoint p : source.points) {
        if (!request.crop.contains(p.position)) continue;
        bool keep = true;
        for (const CloudEdit& e : request.edits) {
            if (!e.selection.selects(p.position)) continue;
            if (e.kind == CloudEditKind::Delete) keep = false;
            if (e.kind == CloudEditKind::ClassifyAs) p.classification = e.classification;
        }
        if (keep) kept.push_back(p);
    }
    return kept;
}

struct FidelityCase {
    Fixture fixture;
    Edit edit;
    MapExportFormat format;
};

void PrintTo(const FidelityCase& c, std::ostream* out) {
    *out << c.fixture.name;
}

class LasExportFidelity : public ::testing::TestWithParam<FidelityCase> {
protected:
    test::TempFolder folder;
};

TEST_P(LasExportFidelity, EveryKeptPointReadsBackAsTheSourceStoredIt) {
    const FidelityCase& c = GetParam();
    const fs::path source_path = c.fixture.make(folder.path());
    ASSERT_TRUE(fs::exists(source_path)) << "test data missing: " << source_path;
    const bool las_source = source_path.extension() == ".las" || source_path.extension() == ".laz";
    const StoredCloud source = las_source ? read_with_laszip(source_path) : read_with_our_reader(source_path);
    ASSERT_EQ(source.error, "");
    ASSERT_FALSE(source.points.empty());

    ExportRequest request;
    request.source = source_path;
    request.destination = folder.path() / (c.format == MapExportFormat::Laz ? "out.laz" : "out.las");
    request.format = c.format;
    apply(c.edit, source, request);
    const std::vector<StoredPoint> expected = expected_points(source, request);
    if (c.edit == Edit::Crop || c.edit == Edit::Delete) {
        ASSERT_LT(expected.size(), source.points.size());
        ASSERT_GT(expected.size(), 0u);
    }
    const ExportResult result = export_cloud(request, {});
    ASSERT_TRUE(result.ok) << result.message;
    EXPECT_EQ(result.points_written, expected.size());

    const StoredCloud out = read_with_laszip(request.destination);
    ASSERT_EQ(out.error, "");
    const bool has_rgb = source.format == 2 || source.format == 3 || source.format == 5 ||
                         source.format == 7 || source.format == 8 || source.format == 10;
    EXPECT_EQ(out.format, has_rgb ? 7u : 6u);
    const bool times = std::any_of(source.points.begin(), source.points.end(),
                                   [](const StoredPoint& p) { return p.gps_bits != 0; });
    EXPECT_EQ(out.global_encoding & 1, times ? source.global_encoding & 1 : 0);
    if (source.on_grid) {
        EXPECT_EQ(out.scale, source.scale);
        EXPECT_EQ(out.offset, source.offset);
    } else {
        EXPECT_EQ(out.scale, (Vec3d{0.001, 0.001, 0.001}));
    }
    ASSERT_EQ(out.points.size(), expected.size());
    std::size_t differing = 0;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const StoredPoint& want = expected[i];
        const StoredPoint& got = out.points[i];
        bool same = got.intensity == want.intensity && got.return_number == want.return_number &&
                    got.number_of_returns == want.number_of_returns &&
                    got.classification == want.classification && got.gps_bits == want.gps_bits &&
                    (!has_rgb || got.rgb == want.rgb);
        if (source.on_grid) {
            same = same && got.integers == want.integers && got.position == want.position;
        } else {
            for (std::size_t a = 0; a < 3; ++a)
                same = same && std::abs(got.position[a] - want.position[a]) <= 0.0005001;
        }
        if (!same && differing++ < 3) {
            ADD_FAILURE() << "point " << i << " of " << expected.size() << ": written (" << got.integers[0]
                          << ", " << got.integers[1] << ", " << got.integers[2] << ") intensity "
                          << got.intensity << " returns " << int(got.return_number) << "/"
                          << int(got.number_of_returns) << " class " << int(got.classification) << " time "
                          << std::bit_cast<double>(got.gps_bits) << " rgb " << got.rgb[0] << "; source ("
                          << want.integers[0] << ", " << want.integers[1] << ", " << want.integers[2]
                          << ") intensity " << want.intensity << " returns " << int(want.return_number) << "/"
                          << int(want.number_of_returns) << " class " << int(want.classification) << " time "
                          << std::bit_cast<double>(want.gps_bits) << " rgb " << want.rgb[0];
        }
    }
    EXPECT_EQ(differing, 0u) << "of " << expected.size() << " points";
}

std::vector<FidelityCase> every_case() {
    std::vector<FidelityCase> cases;
    for (const Fixture& fixture : fixtures) {
        for (Edit edit : {Edit::None, Edit::Crop, Edit::Delete, Edit::Classify}) {
            for (MapExportFormat format : {MapExportFormat::Las, MapExportFormat::Laz})
                cases.push_back({fixture, edit, format});
        }
    }
    return cases;
}

std::string case_name(const ::testing::TestParamInfo<FidelityCase>& info) {
    static const char* edits[] = {"NoEdit", "Crop", "Delete", "Classify"};
    return std::string(info.param.fixture.name) + "_" + edits[static_cast<int>(info.param.edit)] + "_" +
           (info.param.format == MapExportFormat::Laz ? "Laz" : "Las");
}

INSTANTIATE_TEST_SUITE_P(Fixtures, LasExportFidelity, ::testing::ValuesIn(every_case()), case_name);

}  // namespace
}  // namespace zavrin::desktop
