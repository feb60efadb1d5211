#pragma once

// What the tests of the own LAZ decoders share: the files they compare with LASzip, the body a
// decoder is given, LASzip's points and the own decoder's.

#include "pointfiles/laz_layout.hpp"

#include <laszip/laszip_api.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace zavrin::desktop::test {

inline std::vector<std::filesystem::path> laz_files_under(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        if (entry.path().extension() == ".laz") files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    return files;
}

// The LAZ files of the test data and the fuzz seeds of the body decoder.
inline std::vector<std::filesystem::path> laz_test_data_and_seeds(const std::filesystem::path& testdata,
                                                                  const std::filesystem::path& source_dir) {
    std::vector<std::filesystem::path> files = laz_files_under(testdata / "las-laz");
    const auto seeds = laz_files_under(source_dir / "fuzz/pointfiles/corpus/zavrin_fuzz_laz_body");
    files.insert(files.end(), seeds.begin(), seeds.end());
    return files;
}

// The body of the file for the decoder body_from makes it for; null when the layout is unsound or
// that decoder does not decode it.
template <typename BodyFrom>
auto laz_body_of(const std::filesystem::path& path, BodyFrom body_from) -> decltype(body_from(LazLayout{})) {
    std::ifstream stream(path, std::ios::binary);
    const LazLayout layout = check_laz_layout(stream, std::filesystem::file_size(path));
    if (!layout.problem.empty()) return nullptr;
    return body_from(layout);
}

// Every point as LASzip decodes it, each made by point_of(header, point); fewer when LASzip fails
// part way, and then complete is false.
template <typename Point, typename PointOf>
std::vector<Point> laszip_points(const std::filesystem::path& path, bool& complete, PointOf point_of) {
    std::vector<Point> points;
    complete = false;
    laszip_POINTER reader = nullptr;
    laszip_create(&reader);
    laszip_BOOL compressed = 0;
    if (laszip_open_reader(reader, path.string().c_str(), &compressed) == 0) {
        laszip_header_struct* header = nullptr;
        laszip_get_header_pointer(reader, &header);
        laszip_point_struct* point = nullptr;
        laszip_get_point_pointer(reader, &point);
        const std::uint64_t count = header->extended_number_of_point_records != 0
                                        ? header->extended_number_of_point_records
                                        : header->number_of_point_records;
        for (std::uint64_t i = 0; i < count; ++i) {
            if (laszip_read_point(reader) != 0) break;
            points.push_back(point_of(*header, *point));
        }
        complete = points.size() == count;
        laszip_close_reader(reader);
    }
    laszip_destroy(reader);
    return points;
}

// Every point the own decoder gives, up to the first failure; its sentence in error.
template <typename Decoder, typename Point, typename Body>
std::vector<Point> own_laz_points(const std::filesystem::path& path, const Body& body, std::string& error) {
    std::vector<Point> points;
    Decoder decoder(body);
    if (!decoder.open(path)) {
        error = decoder.error();
        return points;
    }
    Point p;
    for (std::uint64_t i = 0; i < body->point_count; ++i) {
        if (!decoder.next(p.record)) {
            error = decoder.error();
            break;
        }
        p.extra = decoder.extra_bytes();
        points.push_back(p);
    }
    return points;
}

}  // namespace zavrin::desktop::test
