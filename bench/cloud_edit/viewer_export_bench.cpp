// The editor's export of a whole LAS cloud, as the editor runs it (export_cloud with its provenance
// record, both passes and the source check against the digest of the records the editor opened,
// the shared task pool held to the usable CPUs as the application holds it), to LAZ and to LAS,
// beside LASzip's own point-by-point conversion of the same file to the same format, written to
// disk as the export writes it (synced, then named): the cost of the export over the library's.
// The source is the Autzen survey of tests/data laid side by side into
// ZAVRIN_BENCH_EXPORT_MILLIONS million points (30 unless set), made in the scratch folder or in the
// folder named in ZAVRIN_BENCH_CLOUD_DIR (the editor open benchmark's clouds, which share its name),
// kept from one run to the next; or the LAS or LAZ file named in ZAVRIN_BENCH_EXPORT_FILE. Each
// benchmark writes to a file of its own in the scratch folder and removes it after.
#include "cloud_edit/viewer_export.hpp"
#include "platform/staged_file.hpp"
#include "platform/usable_cpus.hpp"
#include "pointfiles/point_file_opening.hpp"

#include "bench_scratch_folder.hpp"
#include "bench_tiled_survey.hpp"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

namespace zavrin::desktop {
namespace {

namespace fs = std::filesystem;

// As the application's main holds it for its whole run.
const platform::SharedPoolLimit shared_pool_limit;

std::uint64_t millions() {
    const char* asked = std::getenv("ZAVRIN_BENCH_EXPORT_MILLIONS");
    const long value = asked != nullptr ? std::strtol(asked, nullptr, 10) : 0;
    return value > 0 ? static_cast<std::uint64_t>(value) : 30;
}

// Made once per program run, on first use.
const fs::path& source_file() {
    static const fs::path path = [] {
        if (const char* file = std::getenv("ZAVRIN_BENCH_EXPORT_FILE"); file != nullptr && *file != '\0')
            return fs::path(file);
        const char* kept = std::getenv("ZAVRIN_BENCH_CLOUD_DIR");
        const fs::path folder = kept != nullptr ? fs::path(kept) : bench::scratch_folder();
        const fs::path las = folder / ("tiled-" + std::to_string(millions()) + "M-scan.las");
        if (fs::exists(las)) return las;
        std::vector<char> header(375);
        std::ifstream(bench::survey_file(), std::ios::binary).read(header.data(), 375);
        const auto layout = bench::las_layout(header);
        if (!layout || layout->count == 0)
            throw std::runtime_error("cannot read " + bench::survey_file().string());
        const std::uint64_t tiles =
            std::max<std::uint64_t>(1, (millions() * 1'000'000 + layout->count / 2) / layout->count);
        const fs::path partial = fs::path(las).concat(".partial");
        if (!bench::write_tiled_las(bench::survey_file(), partial, tiles))
            throw std::runtime_error("cannot write " + las.string());
        fs::rename(partial, las);
        return las;
    }();
    return path;
}

// The digest of the source's records as the editor keeps it once it has opened the file, taken
// once per program run, before any benchmark's time.
std::uint64_t opened_record_digest() {
    static const std::uint64_t digest = [] {
        PointStreamOpenResult opened = open_point_stream(source_file(), PointStreamLimits{});
        if (!opened.stream) throw std::runtime_error("cannot open " + source_file().string());
        std::uint64_t sum = 0;
        PointChunk chunk;
        while (opened.stream->read_chunk(chunk, 65'536) && !chunk.positions.empty())
            sum += chunk.record_digest;
        if (!opened.stream->error().empty()) throw std::runtime_error(opened.stream->error());
        return sum;
    }();
    return digest;
}

fs::path destination(const char* name) {
    return bench::scratch_folder() / name;
}

void remove_outputs(const fs::path& written) {
    std::error_code ignored;
    fs::remove(written, ignored);
    fs::remove(fs::path(written).concat(".provenance.json"), ignored);
}

void BM_Export(benchmark::State& state, MapExportFormat format, const char* name) {
    const fs::path& source = source_file();
    const std::uint64_t opened = opened_record_digest();
    for (auto _ : state) {
        ExportRequest request;
        request.source = source;
        request.destination = destination(name);
        request.format = format;
        request.write_provenance = true;
        request.opened_record_digest = opened;
        const ExportResult result = export_cloud(request, [](const ExportProgress&) { return true; });
        if (!result.ok) state.SkipWithError(result.message.c_str());
        state.counters["points"] = static_cast<double>(result.points_written);
        state.PauseTiming();
        remove_outputs(request.destination);
        state.ResumeTiming();
    }
}

void BM_LaszipConversion(benchmark::State& state, bool compress, const char* name) {
    const fs::path& source = source_file();
    for (auto _ : state) {
        // Into a staged file, committed as the export commits its own: synced, named, its folder
        // synced.
        platform::StagedFile file;
        if (!file.open(destination(name)) ||
            !bench::laszip_convert(source, file.temporary_path(), compress) || !file.commit())
            state.SkipWithError("LASzip could not convert the source");
        state.PauseTiming();
        remove_outputs(destination(name));
        state.ResumeTiming();
    }
}

// Each pair one after the other, the library's conversion first, so both see the page cache alike.
BENCHMARK_CAPTURE(BM_LaszipConversion, laz, true, "converted.laz")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_Export, laz, MapExportFormat::Laz, "exported.laz")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_LaszipConversion, las, false, "converted.las")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();
BENCHMARK_CAPTURE(BM_Export, las, MapExportFormat::Las, "exported.las")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

}  // namespace
}  // namespace zavrin::desktop
