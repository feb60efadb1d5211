#include "cloud_edit/viewer_export.hpp"
#include "pointfiles/point_file_opening.hpp"
#include "scratch_file.hpp"
#include "support/changing_point_source.hpp"

#include <cstring>
#include <filesystem>
#include <string>

// The editor's LAS/LAZ export of a whole source file that may change between the export's two
// passes. The input is six bytes of what happens, then the source file:
//   byte 0     between the passes: 0 nothing, 1 the file is cut short, 2 one byte is flipped,
//              3 one byte is flipped and the modification time set back;
//   bytes 1-4  where (little-endian, taken modulo the file's size);
//   byte 5     bits 0-1 the source's kind (LAS, LAZ, PLY), bit 2 LAZ output, bit 3 a crop that keeps
//              the western half of the declared bounds, bits 4-7 the flip's mask.
// A changed source must be refused with its sentence; a refusal leaves no file and a staged part
// of none; a written file reads back with the points the export wrote, inside its header's bounds.
namespace {

using namespace zavrin;
using namespace zavrin::desktop;
namespace fs = std::filesystem;

constexpr std::size_t prefix_bytes = 6;

void check_written_file(const fs::path& path, const LasExportOutcome& outcome) {
    if (outcome.points_written == 0) return;  // our reader refuses a file of no points
    PointStreamOpenResult back = open_point_stream(path, PointStreamLimits{});
    if (!back.stream || back.stream->point_count() != outcome.points_written) __builtin_trap();
    const std::optional<DeclaredBounds> bounds = back.stream->declared_bounds();
    PointChunk chunk;
    std::uint64_t read = 0;
    while (back.stream->read_chunk(chunk, 65'536) && !chunk.positions.empty()) {
        for (const Vec3d& p : chunk.positions) {
            for (std::size_t a = 0; bounds && a < 3; ++a) {
                if (p[a] < bounds->min[a] || p[a] > bounds->max[a]) __builtin_trap();
            }
        }
        read += chunk.positions.size();
    }
    if (read != outcome.points_written) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size <= prefix_bytes) return 0;
    static const fuzz::ScratchFolder folder;
    // What an earlier input left: a source of another kind that its reader refused.
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(folder.path(), ignored))
        fs::remove(entry.path(), ignored);
    const int change = data[0] % 4;
    std::uint32_t at = 0;
    std::memcpy(&at, data + 1, sizeof at);
    const std::uint8_t options = data[5];
    static const char* const kinds[] = {".las", ".laz", ".ply", ".las"};
    const fs::path source =
        folder.write(std::string("source") + kinds[options & 3], data + prefix_bytes, size - prefix_bytes);
    const std::string bytes(reinterpret_cast<const char*>(data + prefix_bytes), size - prefix_bytes);
    at %= static_cast<std::uint32_t>(bytes.size());

    PointStreamLimits limits;
    limits.max_points = 1'000'000;
    limits.max_decoded_bytes = 8u << 20;
    PointStreamOpenResult opened = open_point_stream(source, limits);
    if (!opened.stream) {
        if (opened.error.empty()) __builtin_trap();  // a refusal always has its sentence
        return 0;
    }
    ExportRequest request;
    request.source = source;
    request.format = (options & 4) != 0 ? MapExportFormat::Laz : MapExportFormat::Las;
    request.destination = folder.path() / (request.format == MapExportFormat::Laz ? "out.laz" : "out.las");
    const std::optional<DeclaredBounds> declared = opened.stream->declared_bounds();
    if ((options & 8) != 0 && declared) {
        request.crop.enabled = true;
        request.crop.min = declared->min;
        request.crop.max = declared->max;
        request.crop.max[0] = (declared->min[0] + declared->max[0]) / 2;
    }
    const auto between_passes = [&] {
        if (change == 1) {
            fs::resize_file(source, at, ignored);
        } else if (change >= 2) {
            std::string flipped = bytes;
            flipped[at] = static_cast<char>(flipped[at] ^ ((options >> 4) | 1));
            if (change == 3) {
                test_support::rewrite_keeping_modification_time(source, flipped);
            } else {
                folder.write(source.filename().string(),
                             reinterpret_cast<const std::uint8_t*>(flipped.data()), flipped.size());
            }
        }
    };
    test_support::ChangingPointSource changing(std::move(opened.stream), between_passes);
    const LasExportOutcome outcome = write_las_export(request, changing, {});

    const bool changed = change != 0 && changing.rewound();
    if (changed && (outcome.ok || outcome.message != "the source changed while it was exported"))
        __builtin_trap();
    if (!outcome.ok && outcome.message.empty()) __builtin_trap();
    if (fs::exists(request.destination, ignored) != outcome.ok) __builtin_trap();
    // Nothing but the source and a written file: no staged part is left behind.
    std::size_t files = 0;
    for (const auto& entry : fs::directory_iterator(folder.path(), ignored)) {
        (void)entry;
        ++files;
    }
    if (files != (outcome.ok ? 2u : 1u)) __builtin_trap();
    if (outcome.ok) check_written_file(request.destination, outcome);
    return 0;
}
