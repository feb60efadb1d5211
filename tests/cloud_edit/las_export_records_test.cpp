// The LAS/LAZ export of a source that the editor's reader reads whole, but whose records lie
// otherwise than its header says: extended records past or across the end of the file or inside
// the points, a variable-length record longer than its room, and a LAZ whose point-source layer
// LASzip cannot decode where the reader does without it. Each exports, LASzip reads the written
// file whole with the source's points, and the status remark and the provenance record say what
// was left out.
#include "cloud_edit/viewer_export.hpp"
#include "cloud_test_files.hpp"
#include "pointfiles/laszip_object.hpp"
#include "pointfiles/point_file_opening.hpp"

#include <gtest/gtest.h>
#include <laszip/laszip_api.h>

#include <bit>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace zavrin::desktop {
namespace {

namespace fs = std::filesystem;

std::string file_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

fs::path written(const fs::path& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    return path;
}

// A description of one unsigned 16-bit extra-bytes field.
std::string description(int field) {
    std::string d(192, '\0');
    d[2] = 3;  // unsigned short
    const std::string name = "field " + std::to_string(field);
    const std::string text = "width of echo " + std::to_string(field);
    std::memcpy(d.data() + 4, name.data(), name.size());
    std::memcpy(d.data() + 160, text.data(), text.size());
    return d;
}

// A LAS 1.4 format 6 file of 1,000 points with `fields` 2-byte extra-bytes fields per point,
// their records still to add.
test::LasLayout survey(int fields = 0) {
    test::LasLayout file;
    file.minor = 4;
    file.format = 6;
    file.record_length = static_cast<std::uint16_t>(30 + 2 * fields);
    file.offset[0] = 512'000.0;
    file.offset[1] = 6'140'000.0;
    for (int i = 0; i < 1'000; ++i) {
        test::LasPoint p;
        p.x = (i * 37) % 20'000;
        p.y = (i * 53) % 15'000;
        p.z = 300 + (i * 7) % 900;
        p.intensity = static_cast<std::uint16_t>(i * 61);
        p.byte14 = 0x11;
        p.byte16 = static_cast<std::uint8_t>(2 + i % 4);
        p.gps_time = 351'234'567.0 + i * 0.001;
        file.points.push_back(p);
    }
    return file;
}

// The bytes of a survey whose extra bytes vary from point to point.
std::string survey_bytes(const test::LasLayout& file, int fields) {
    std::string bytes = test::las_bytes(file);
    std::uint32_t data = 0;
    std::memcpy(&data, bytes.data() + 96, 4);
    for (std::size_t i = 0; i < file.points.size(); ++i) {
        for (int f = 0; f < fields; ++f) {
            const auto value = static_cast<std::uint16_t>(i * 131 + f * 17);
            std::memcpy(bytes.data() + data + i * file.record_length + 30 + 2 * f, &value, 2);
        }
    }
    return bytes;
}

// Extended records said to begin where the points end, at the end of the file: none is there.
fs::path extended_record_at_the_end(const fs::path& folder) {
    std::string bytes = test::las_bytes(survey());
    test::append_las_evlrs(bytes, "", 1);
    return written(folder / "record-at-the-end.las", bytes);
}

fs::path extended_record_past_the_end(const fs::path& folder) {
    std::string bytes = test::las_bytes(survey());
    test::append_las_evlrs(bytes, "", 1, bytes.size() + 4'096);
    return written(folder / "record-past-the-end.las", bytes);
}

// The record's header is cut by the end of the file.
fs::path extended_record_across_the_end(const fs::path& folder) {
    std::string bytes = test::las_bytes(survey());
    test::append_las_evlrs(bytes, test::las_evlr("OtherSoftware", 9, "").substr(0, 24), 1);
    return written(folder / "record-across-the-end.las", bytes);
}

// The record's header is whole; the data it claims is not there.
fs::path extended_record_data_past_the_end(const fs::path& folder) {
    std::string bytes = test::las_bytes(survey());
    test::append_las_evlrs(bytes, test::las_evlr("OtherSoftware", 9, "short", 5'000), 1);
    return written(folder / "record-data-past-the-end.las", bytes);
}

// The records begin 300 bytes before the end of the points.
fs::path extended_records_inside_the_points(const fs::path& folder) {
    std::string bytes = test::las_bytes(survey());
    test::append_las_evlrs(bytes, "", 2, bytes.size() - 300);
    return written(folder / "records-inside-the-points.las", bytes);
}

// The description of the extra bytes is the first extended record and is whole; the second runs
// past the end of the file.
fs::path second_extended_record_cut(const fs::path& folder) {
    const test::LasLayout file = survey(1);
    std::string bytes = survey_bytes(file, 1);
    test::append_las_evlrs(
        bytes,
        test::las_evlr("LASF_Spec", 4, description(0)) + test::las_evlr("OtherSoftware", 9, "cut", 70'000),
        2);
    return written(folder / "second-record-cut.las", bytes);
}

// A 960-byte description of five extra-bytes fields whose length field says 990: it runs 30 bytes
// past the start of the points.
fs::path description_longer_than_its_room(const fs::path& folder) {
    test::LasLayout file = survey(5);
    std::string all;
    for (int f = 0; f < 5; ++f) all += description(f);
    file.vlrs = test::las_vlr("LASF_Spec", 4, all);
    test::put(file.vlrs, 20, std::uint16_t{990});
    std::string bytes = survey_bytes(file, 5);
    test::put(bytes, 100, std::uint32_t{1});
    return written(folder / "description-longer-than-its-room.las", bytes);
}

// A variable-length record that claims more bytes than the whole file holds after it.
fs::path record_past_the_end_of_the_file(const fs::path& folder) {
    test::LasLayout file = survey();
    file.vlrs = test::las_vlr("OtherSoftware", 7, "");
    test::put(file.vlrs, 20, std::uint16_t{65'000});
    file.points.resize(300);
    std::string bytes = test::las_bytes(file);
    test::put(bytes, 100, std::uint32_t{1});
    return written(folder / "record-past-the-end-of-the-file.las", bytes);
}

// A layered LAZ of 700 points in two chunks, of 400 and 300 points, whose point sources and user
// data vary from point to point.
fs::path laz_of_two_chunks(const fs::path& path) {
    laszip_POINTER writer = nullptr;
    laszip_create(&writer);
    laszip_header* header = nullptr;
    laszip_get_header_pointer(writer, &header);
    header->version_major = 1;
    header->version_minor = 4;
    header->header_size = header->offset_to_point_data = 375;
    header->point_data_format = 6;
    header->point_data_record_length = 30;
    header->x_scale_factor = header->y_scale_factor = header->z_scale_factor = 0.01;
    header->extended_number_of_point_records = 700;
    header->extended_number_of_points_by_return[0] = 700;
    EXPECT_EQ(laszip_set_chunk_size(writer, 400), 0);
    EXPECT_EQ(laszip_open_writer(writer, path.c_str(), 1), 0);
    laszip_point* point = nullptr;
    laszip_get_point_pointer(writer, &point);
    std::uint32_t state = 7;
    for (int i = 0; i < 700; ++i) {
        state = state * 1'664'525u + 1'013'904'223u;
        point->X = i * 13;
        point->Y = (i * 7) % 900;
        point->Z = i % 50;
        point->intensity = static_cast<laszip_U16>(i);
        point->extended_point_type = 1;
        point->extended_return_number = point->return_number = 1;
        point->extended_number_of_returns = point->number_of_returns = 1;
        point->extended_classification = point->classification = static_cast<laszip_U8>(2 + i % 3);
        point->point_source_ID = static_cast<laszip_U16>(state >> 20);
        point->user_data = static_cast<laszip_U8>(state >> 9);
        EXPECT_EQ(laszip_write_point(writer), 0);
    }
    EXPECT_EQ(laszip_close_writer(writer), 0);
    laszip_destroy(writer);
    return path;
}

// Where the bytes of a layered chunk of format 6 lie in its file: the first point raw, then the
// count, nine layer sizes and the layers.
struct LayeredChunkBytes {
    std::size_t start = 0;
    std::uint32_t layers[9] = {};
    std::size_t sizes() const { return start + 30 + 4; }
    std::size_t layer_start(std::size_t layer) const {
        std::size_t at = sizes() + 4 * 9;
        for (std::size_t l = 0; l < layer; ++l) at += layers[l];
        return at;
    }
    std::size_t end() const { return layer_start(9); }
};

LayeredChunkBytes layered_chunk_at(const std::string& bytes, std::size_t start) {
    LayeredChunkBytes chunk;
    chunk.start = start;
    std::memcpy(chunk.layers, bytes.data() + chunk.sizes(), sizeof chunk.layers);
    return chunk;
}

// The first chunk follows the offset of the chunk table; the second follows the first.
LayeredChunkBytes second_chunk(const std::string& bytes) {
    std::uint32_t data = 0;
    std::memcpy(&data, bytes.data() + 96, 4);
    return layered_chunk_at(bytes, layered_chunk_at(bytes, data + 8).end());
}

constexpr std::size_t user_data_layer = 6, point_source_layer = 7;

// The LAZ of two chunks whose second chunk's point-source layer starts 2/3 of its bytes late (the
// user-data layer before it taking them): LASzip runs out of it part way through the chunk,
// while the reader, which needs no point sources, reads every point.
fs::path laz_point_source_layer_damaged(const fs::path& folder) {
    const fs::path path = laz_of_two_chunks(folder / "point-source-layer-damaged.laz");
    std::string bytes = file_bytes(path);
    const LayeredChunkBytes chunk = second_chunk(bytes);
    std::uint32_t user_data = chunk.layers[user_data_layer], point_source = chunk.layers[point_source_layer];
    EXPECT_GT(point_source, 150u);
    const std::uint32_t moved = point_source * 2 / 3;
    user_data += moved;
    point_source -= moved;
    std::memcpy(bytes.data() + chunk.sizes() + 4 * user_data_layer, &user_data, 4);
    std::memcpy(bytes.data() + chunk.sizes() + 4 * point_source_layer, &point_source, 4);
    return written(path, bytes);
}

// What LASzip reads of a file: how far it got, the points' coordinates and classes, and the
// descriptions of the extra bytes among its variable-length records.
struct LaszipRead {
    std::uint64_t declared = 0;
    std::uint64_t read = 0;
    std::vector<Vec3d> positions;
    std::vector<std::uint8_t> classes;
    std::vector<std::uint8_t> extra_bytes;  // of every point, in order
    std::string description;
};

LaszipRead read_with_laszip(const fs::path& path) {
    LaszipRead out;
    laszip_POINTER reader = nullptr;
    laszip_create(&reader);
    laszip_BOOL compressed = 0;
    laszip_header* header = nullptr;
    laszip_point* point = nullptr;
    if (laszip_open_reader(reader, path.c_str(), &compressed) != 0 ||
        laszip_get_header_pointer(reader, &header) != 0 || laszip_get_point_pointer(reader, &point) != 0) {
        laszip_destroy(reader);
        return out;
    }
    out.declared =
        std::max<laszip_U64>(header->number_of_point_records, header->extended_number_of_point_records);
    for (laszip_U32 v = 0; v < header->number_of_variable_length_records; ++v) {
        const laszip_vlr& vlr = header->vlrs[v];
        if (std::string(vlr.user_id) == "LASF_Spec" && vlr.record_id == 4 && vlr.data != nullptr)
            out.description.append(reinterpret_cast<const char*>(vlr.data), vlr.record_length_after_header);
    }
    for (; out.read < out.declared && laszip_read_point(reader) == 0; ++out.read) {
        double xyz[3] = {};
        laszip_get_coordinates(reader, xyz);
        out.positions.push_back({xyz[0], xyz[1], xyz[2]});
        out.classes.push_back(point->extended_classification);
        out.extra_bytes.insert(out.extra_bytes.end(), point->extra_bytes,
                               point->extra_bytes + point->num_extra_bytes);
    }
    laszip_close_reader(reader);
    laszip_destroy(reader);
    return out;
}

struct RecordCase {
    const char* name;
    fs::path (*make)(const fs::path& folder);
    // The sentence the remark and the provenance record give of what was left out; empty: none.
    std::string left_out;
    // The descriptions of the extra bytes the written file holds; the extra bytes are the source's.
    std::string description = {};
};

void PrintTo(const RecordCase& c, std::ostream* out) {
    *out << c.name;
}

std::string all_descriptions(int fields) {
    std::string all;
    for (int f = 0; f < fields; ++f) all += description(f);
    return all;
}

const RecordCase record_cases[] = {
    {"ExtendedRecordAtTheEnd", extended_record_at_the_end,
     "The source's extended variable-length record 1 is left out: it lies past the end of the file"},
    {"ExtendedRecordPastTheEnd", extended_record_past_the_end,
     "The source's extended variable-length record 1 is left out: it lies past the end of the file"},
    {"ExtendedRecordAcrossTheEnd", extended_record_across_the_end,
     "The source's extended variable-length record 1 is left out: it runs past the end of the file"},
    {"ExtendedRecordDataPastTheEnd", extended_record_data_past_the_end,
     "The source's extended variable-length record 1 is left out: it runs past the end of the file"},
    {"ExtendedRecordsInsideThePoints", extended_records_inside_the_points,
     "The source's extended variable-length records 1 to 2 are left out: record 1 begins before the end of "
     "the points"},
    {"SecondExtendedRecordCut", second_extended_record_cut,
     "The source's extended variable-length record 2 is left out: it runs past the end of the file",
     all_descriptions(1)},
    {"DescriptionLongerThanItsRoom", description_longer_than_its_room, "", all_descriptions(5)},
    {"RecordPastTheEndOfTheFile", record_past_the_end_of_the_file,
     "The source's variable-length record 1 is left out: it runs past the end of the file"},
};

class LasExportRecords : public ::testing::TestWithParam<RecordCase> {
protected:
    test::TempFolder folder;
};

TEST_P(LasExportRecords, ExportsWhatTheReaderReadsAndSaysWhatWasLeftOut) {
    const RecordCase& c = GetParam();
    const fs::path source = c.make(folder.path());
    PointChunk expected;
    {
        PointStreamOpenResult opened = open_point_stream(source, PointStreamLimits{});
        ASSERT_NE(opened.stream, nullptr) << opened.error;
        ASSERT_TRUE(test::read_all(*opened.stream, expected)) << opened.stream->error();
        ASSERT_EQ(expected.positions.size(), opened.stream->point_count());
    }
    const LaszipRead original = read_with_laszip(source);
    for (MapExportFormat format : {MapExportFormat::Las, MapExportFormat::Laz}) {
        ExportRequest request;
        request.source = source;
        request.destination = folder.path() / (format == MapExportFormat::Laz ? "out.laz" : "out.las");
        request.format = format;
        const ExportResult result = export_cloud(request, {});
        ASSERT_TRUE(result.ok) << result.message;
        EXPECT_EQ(result.points_written, expected.positions.size());
        if (c.left_out.empty()) {
            EXPECT_EQ(result.remark, "");
        } else {
            EXPECT_TRUE(result.remark.starts_with(c.left_out)) << result.remark;
        }
        const std::string provenance = file_bytes(result.provenance_path);
        EXPECT_EQ(provenance.find("  \"left_out_of_source\": [\n    \"" + c.left_out) != std::string::npos,
                  !c.left_out.empty())
            << provenance;

        const LaszipRead out = read_with_laszip(request.destination);
        ASSERT_EQ(out.declared, expected.positions.size());
        ASSERT_EQ(out.read, out.declared);
        std::size_t differing = 0;
        for (std::size_t i = 0; i < out.positions.size(); ++i) {
            for (std::size_t a = 0; a < 3; ++a) {
                if (std::bit_cast<std::uint64_t>(out.positions[i][a]) !=
                    std::bit_cast<std::uint64_t>(expected.positions[i][a]))
                    ++differing;
            }
            if (out.classes[i] != expected.classes[i]) ++differing;
        }
        EXPECT_EQ(differing, 0u);
        EXPECT_EQ(out.description, c.description);
        // The extra bytes are carried whenever the source's records are copied.
        EXPECT_EQ(out.extra_bytes, original.extra_bytes);
    }
}

INSTANTIATE_TEST_SUITE_P(Records, LasExportRecords, ::testing::ValuesIn(record_cases),
                         [](const ::testing::TestParamInfo<RecordCase>& info) { return info.param.name; });

std::uint64_t digest_of_records(const fs::path& path, std::uint64_t& points) {
    PointStreamOpenResult opened = open_point_stream(path, PointStreamLimits{});
    EXPECT_NE(opened.stream, nullptr) << opened.error;
    points = 0;
    if (opened.stream == nullptr) return 0;
    std::uint64_t digest = 0;
    PointChunk chunk;
    // Reads of 256 points end inside both chunks, and one begins after the damaged point.
    while (opened.stream->read_chunk(chunk, 256) && !chunk.positions.empty()) {
        digest += chunk.record_digest;
        points += chunk.positions.size();
    }
    EXPECT_EQ(opened.stream->error(), "") << path;
    return digest;
}

// A layer that LASzip cannot read, of a field the editor does not show, does not keep the reader
// from reading every point whole; the export writes the points as the reader reads them and says
// so, and the digest of the source's records still tells any byte of them changed, in the damaged
// layer, in the layers the reader could do without, or in a chunk it read whole.
TEST(LasExportRecords, ALayerThatLaszipCannotReadIsReadWithoutItsFieldAndStillDigested) {
    const test::TempFolder folder;
    const fs::path source = laz_point_source_layer_damaged(folder.path());
    const LaszipRead laszip = read_with_laszip(source);
    ASSERT_GT(laszip.read, 400u);
    ASSERT_LT(laszip.read, laszip.declared);
    const LaszipRead whole = read_with_laszip(laz_of_two_chunks(folder.path() / "whole.laz"));
    ASSERT_EQ(whole.read, 700u);

    PointChunk read;
    {
        PointStreamOpenResult opened = open_point_stream(source, PointStreamLimits{});
        ASSERT_NE(opened.stream, nullptr) << opened.error;
        ASSERT_TRUE(test::read_all(*opened.stream, read)) << opened.stream->error();
    }
    ASSERT_EQ(read.positions.size(), 700u);
    std::size_t differing = 0;
    for (std::size_t i = 0; i < 700; ++i) {
        for (std::size_t a = 0; a < 3; ++a) {
            if (std::bit_cast<std::uint64_t>(read.positions[i][a]) !=
                std::bit_cast<std::uint64_t>(whole.positions[i][a]))
                ++differing;
        }
        if (read.classes[i] != whole.classes[i] || read.intensities[i] != static_cast<float>(i)) ++differing;
    }
    EXPECT_EQ(differing, 0u);

    std::uint64_t points = 0;
    const std::uint64_t digest = digest_of_records(source, points);
    ASSERT_EQ(points, 700u);
    for (MapExportFormat format : {MapExportFormat::Las, MapExportFormat::Laz}) {
        ExportRequest request;
        request.source = source;
        request.destination = folder.path() / (format == MapExportFormat::Laz ? "out.laz" : "out.las");
        request.format = format;
        request.opened_record_digest = digest;
        const ExportResult result = export_cloud(request, {});
        ASSERT_TRUE(result.ok) << result.message;
        EXPECT_EQ(result.points_written, 700u);
        EXPECT_TRUE(
            result.remark.starts_with("LASzip could not read every field of the source's point records"))
            << result.remark;
        const LaszipRead out = read_with_laszip(request.destination);
        ASSERT_EQ(out.declared, 700u);
        ASSERT_EQ(out.read, out.declared);
        differing = 0;
        for (std::size_t i = 0; i < 700; ++i) {
            for (std::size_t a = 0; a < 3; ++a) {
                if (std::bit_cast<std::uint64_t>(out.positions[i][a]) !=
                    std::bit_cast<std::uint64_t>(read.positions[i][a]))
                    ++differing;
            }
            if (out.classes[i] != read.classes[i]) ++differing;
        }
        EXPECT_EQ(differing, 0u);
    }

    const std::string bytes = file_bytes(source);
    const LayeredChunkBytes damaged = second_chunk(bytes);
    std::uint32_t data = 0;
    std::memcpy(&data, bytes.data() + 96, 4);
    const struct {
        const char* name;
        std::size_t at;
    } rewrites[] = {
        {"damaged layer", damaged.layer_start(point_source_layer) + damaged.layers[point_source_layer] / 2},
        {"user-data layer of the damaged chunk",
         damaged.layer_start(user_data_layer) + damaged.layers[user_data_layer] / 4},
        {"user data of the intact chunk's first point", data + 8 + 17},
    };
    for (const auto& rewrite : rewrites) {
        std::string changed = bytes;
        changed[rewrite.at] = static_cast<char>(changed[rewrite.at] ^ 0x5A);
        const fs::path path = written(folder.path() / "rewritten.laz", changed);
        EXPECT_NE(digest_of_records(path, points), digest) << rewrite.name;
        EXPECT_EQ(points, 700u) << rewrite.name;
    }
}

// A LAS file that LASzip is not to read is refused in the terms of a LAS file, not a LAZ one.
TEST(LasExportRecords, AnUncompressedFileIsRefusedAsLas) {
    const test::TempFolder folder;
    std::string bytes = test::las_bytes(survey());
    bytes.resize(bytes.size() - 100);
    LaszipObject laszip;
    EXPECT_EQ(laszip.open_las_reader(written(folder.path() / "cut.las", bytes)),
              "LAS point data is shorter than its own header declares");
}

}  // namespace
}  // namespace zavrin::desktop
