// The static-cloud editor at the sizes users bring: a resident cloud opened through the bridge and
// shown by the real point-cloud view (run it under xvfb-run; Mesa's software GL draws). Per open:
// seconds to the first frame that shows points and to the complete view (every point handed to
// the renderer and drawn), the GUI thread's longest stall meanwhile; then the undo of a 1 M-point
// delete and the frames drawn per second at rest. Clouds: a synthetic 2 km x 2 km terrain with
// vegetation, 10 M and 30 M points, in scan order and shuffled, as LAS and LAZ, and the 30 M as
// binary PLY beside a plain sequential read of the same file; all made in the scratch folder.
// ZAVRIN_BENCH_EDITOR_FILE names a LAS, LAZ or PLY of the user's to open as BM_EditorOpen/file as
// well. Each open also reports the process's peak resident memory over what it held before the
// open, per point of the cloud (peak_bytes_per_point), and what it still holds once the open is
// complete (held_bytes_per_point).
#include "bridges/static_cloud_bridge.hpp"
#include "gpu_view/point_cloud_gpu_view.hpp"

#include "bench_scratch_folder.hpp"
#include "support/process_status.hpp"
#include "synthetic_las.hpp"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QQuickWindow>
#include <QSettings>
#include <QTimer>

#include <benchmark/benchmark.h>
#include <laszip/laszip_api.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace zavrin::desktop {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// ---- the clouds ---------------------------------------------------------------------------------

bool convert_to_laz(const fs::path& las, const fs::path& laz) {
    laszip_POINTER reader = nullptr, writer = nullptr;
    if (laszip_create(&reader) != 0 || laszip_create(&writer) != 0) return false;
    laszip_BOOL compressed = 0;
    bool ok = laszip_open_reader(reader, las.c_str(), &compressed) == 0;
    laszip_header* header = nullptr;
    laszip_point* point = nullptr;
    ok = ok && laszip_get_header_pointer(reader, &header) == 0 &&
         laszip_get_point_pointer(reader, &point) == 0;
    ok = ok && laszip_set_header(writer, header) == 0 && laszip_open_writer(writer, laz.c_str(), 1) == 0;
    const laszip_U64 count = ok ? header->extended_number_of_point_records : 0;
    for (laszip_U64 i = 0; ok && i < count; ++i) {
        ok = laszip_read_point(reader) == 0 && laszip_set_point(writer, point) == 0 &&
             laszip_write_point(writer) == 0;
    }
    ok = laszip_close_writer(writer) == 0 && ok;
    laszip_close_reader(reader);
    laszip_destroy(writer);
    laszip_destroy(reader);
    return ok;
}

// The LAS file's points as binary PLY: x y z as floats about the terrain's corner, and intensity.
bool convert_to_ply(const fs::path& las, const fs::path& ply) {
    std::ifstream in(las, std::ios::binary);
    std::vector<char> header(375);
    if (!in.read(header.data(), 375)) return false;
    std::uint64_t count = 0;
    std::memcpy(&count, header.data() + 247, 8);
    std::ofstream out(ply, std::ios::binary);
    out << "ply\nformat binary_little_endian 1.0\nelement vertex " << count
        << "\nproperty float x\nproperty float y\nproperty float z\nproperty ushort intensity\nend_header\n";
    std::vector<char> records(30 * 65'536);
    std::vector<char> vertices;
    for (std::uint64_t done = 0; done < count;) {
        const std::uint64_t n = std::min<std::uint64_t>(65'536, count - done);
        if (!in.read(records.data(), static_cast<std::streamsize>(n * 30))) return false;
        vertices.resize(n * 14);
        for (std::uint64_t i = 0; i < n; ++i) {
            std::int32_t q[3];
            std::memcpy(q, records.data() + i * 30, 12);
            const float xyz[3] = {static_cast<float>(q[0] * 0.001), static_cast<float>(q[1] * 0.001),
                                  static_cast<float>(q[2] * 0.001)};
            std::memcpy(vertices.data() + i * 14, xyz, 12);
            std::memcpy(vertices.data() + i * 14 + 12, records.data() + i * 30 + 12, 2);
        }
        out.write(vertices.data(), static_cast<std::streamsize>(vertices.size()));
        done += n;
    }
    return static_cast<bool>(out.flush());
}

// Made once per program run, on first use.
fs::path cloud_file(std::uint64_t millions, const std::string& extension, bool shuffled) {
    static std::map<std::string, fs::path> made;
    const std::string name =
        std::to_string(millions) + "M-" + (shuffled ? "shuffled" : "scan") + "." + extension;
    if (const auto found = made.find(name); found != made.end()) return found->second;
    // A folder named in ZAVRIN_BENCH_CLOUD_DIR keeps the clouds from one run to the next.
    const char* kept = std::getenv("ZAVRIN_BENCH_CLOUD_DIR");
    const fs::path folder = kept != nullptr ? fs::path(kept) : bench::scratch_folder();
    const fs::path scan_las = folder / (std::to_string(millions) + "M-scan.las");
    if (!fs::exists(scan_las) && !testing::write_synthetic_las(scan_las, millions * 1'000'000, 1, true))
        throw std::runtime_error("cannot write " + scan_las.string());
    const fs::path las = shuffled ? folder / (std::to_string(millions) + "M-shuffled.las") : scan_las;
    if (shuffled && !fs::exists(las) && !testing::write_shuffled_las(scan_las, las))
        throw std::runtime_error("cannot write " + las.string());
    fs::path path = las;
    if (extension == "laz") {
        path = fs::path(las).replace_extension(".laz");
        if (!fs::exists(path) && !convert_to_laz(las, path)) throw std::runtime_error("cannot write LAZ");
    } else if (extension == "ply") {
        path = fs::path(las).replace_extension(".ply");
        if (!fs::exists(path) && !convert_to_ply(las, path)) throw std::runtime_error("cannot write PLY");
    }
    made[name] = path;
    return path;
}

// ---- the editor ---------------------------------------------------------------------------------

void ensure_application() {
    // Made once and left to the end of the process: destroyed with the other statics, after the
    // scratch folder and Qt's own, it crashed the exit.
    static QGuiApplication* application = nullptr;
    if (application != nullptr) return;
    ::setenv("QT_QPA_PLATFORM", "xcb", 0);
    ::setenv("ZAVRIN_VIEWER_CACHE_DIR", (bench::scratch_folder() / "cache").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (bench::scratch_folder() / "config").c_str(), 1);
    QCoreApplication::setOrganizationName("Zavrin editor bench");
    QCoreApplication::setApplicationName("Zavrin editor bench");
    QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
    static int argc = 1;
    static char name[] = "zavrin_editor_open_bench";
    static char* argv[] = {name, nullptr};
    application = new QGuiApplication(argc, argv);
}

// Runs the event loop until the condition holds; tracks the longest gap between two 5 ms ticks.
class EventPump {
public:
    bool until(const std::function<bool()>& condition, double deadline_s) {
        const auto deadline = Clock::now() + std::chrono::duration<double>(deadline_s);
        auto last = Clock::now();
        while (!condition()) {
            if (Clock::now() > deadline) return false;
            QEventLoop loop;
            QTimer::singleShot(5, &loop, &QEventLoop::quit);
            loop.exec();
            const auto now = Clock::now();
            longest_gap_s = std::max(longest_gap_s, std::chrono::duration<double>(now - last).count());
            last = now;
        }
        return true;
    }
    double longest_gap_s = 0.0;
};

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

struct Editor {
    explicit Editor(QSize size = {1280, 720}) {
        ensure_application();
        QSettings().clear();
        bridge = std::make_unique<StaticCloudBridge>();
        window = std::make_unique<QQuickWindow>();
        window->resize(size);
        // Made first and placed in the window after, as QML places the items it makes.
        view = new PointCloudGpuView();
        view->setParent(window->contentItem());
        view->setParentItem(window->contentItem());
        view->setSize(QSizeF(size));
        view->setSessionBridge(bridge.get());
        QObject::connect(window.get(), &QQuickWindow::frameSwapped, [this] { ++frames; });
        QObject::connect(bridge.get(), &StaticCloudBridge::cloudFramed, [this] {
            view->frameBounds(bridge->renderBoundsMin(), bridge->renderBoundsMax());
            view->viewTop();
        });
        window->show();
        // The window's first frame builds the GL context and the shaders: a start-up cost, not
        // the open's.
        EventPump first_frame;
        first_frame.until([this] { return frames > 0; }, 60.0);
    }
    ~Editor() {
        window.reset();
        bridge.reset();
    }
    bool complete() const {
        return bridge->loaded() && !bridge->loading() && !bridge->sceneLoading() &&
               bridge->scene_points().pendingPoints() == 0;
    }
    // Every point handed over and a frame drawn after that.
    bool waitComplete(EventPump& pump, double deadline_s) {
        if (!pump.until([&] { return complete(); }, deadline_s)) return false;
        const int seen = frames;
        return pump.until([&] { return frames > seen && bridge->onScreenPoints() > 0; }, deadline_s);
    }
    // Opens the file and waits for the complete view; a failure skips the benchmark.
    bool open(const fs::path& file, EventPump& pump, benchmark::State& state) {
        bridge->load(QString::fromStdString(file.string()));
        if (waitComplete(pump, 1200.0)) return true;
        state.SkipWithError("the open did not complete");
        return false;
    }
    bool waitRest(EventPump& pump) {
        for (int i = 0; i < 120; ++i) {
            const int seen = frames;
            pump.until([] { return false; }, 0.5);
            if (frames == seen) return true;
        }
        return false;
    }

    std::unique_ptr<StaticCloudBridge> bridge;
    std::unique_ptr<QQuickWindow> window;
    PointCloudGpuView* view = nullptr;
    int frames = 0;
};

QVariantList ndc_square(double half) {
    const auto corner = [](double x, double y) { return QVariantMap{{"x", x}, {"y", y}}; };
    return {corner(-half, -half), corner(half, -half), corner(half, half), corner(-half, half)};
}

void open_and_measure(benchmark::State& state, const fs::path& file) {
    for (auto _ : state) {
        Editor editor;
        EventPump pump;
        // The high-water mark starts again from what the process holds now: the open's peak is
        // what it adds.
        const bool peak_known = zavrin::testing::reset_peak_resident_memory();
        const std::uint64_t held_before = zavrin::testing::process_status_bytes("VmRSS:");
        const auto start = Clock::now();
        double first_frame_s = -1.0;
        editor.bridge->load(QString::fromStdString(file.string()));
        const bool shown = pump.until(
            [&] {
                if (first_frame_s < 0 && editor.bridge->onScreenPoints() > 0)
                    first_frame_s = seconds_since(start);
                return editor.complete();
            },
            1200.0);
        if (!shown || !editor.waitComplete(pump, 600.0)) {
            state.SkipWithError("the open did not complete");
            break;
        }
        const double complete_s = seconds_since(start);
        if (first_frame_s < 0) first_frame_s = complete_s;
        const double points = static_cast<double>(editor.bridge->sourcePoints());
        const std::uint64_t peak = zavrin::testing::process_status_bytes("VmHWM:");
        const std::uint64_t held_after = zavrin::testing::process_status_bytes("VmRSS:");
        state.SetIterationTime(complete_s);
        state.counters["first_frame_s"] = first_frame_s;
        state.counters["complete_s"] = complete_s;
        state.counters["gui_max_stall_ms"] = pump.longest_gap_s * 1000.0;
        state.counters["points"] = points;
        state.counters["on_screen"] = static_cast<double>(editor.bridge->onScreenPoints());
        state.counters["resident"] = editor.bridge->residency() == QStringLiteral("resident") ? 1 : 0;
        state.counters["peak_bytes_per_point"] = peak_known && peak > held_before && points > 0
                                                     ? static_cast<double>(peak - held_before) / points
                                                     : -1.0;
        // What stays once the open is complete: the peak less what the open only passed through.
        state.counters["held_bytes_per_point"] = held_after > held_before && points > 0
                                                     ? static_cast<double>(held_after - held_before) / points
                                                     : -1.0;
    }
}

void BM_EditorOpen(benchmark::State& state, std::uint64_t millions, std::string extension, bool shuffled) {
    open_and_measure(state, cloud_file(millions, extension, shuffled));
}

// A plain sequential read of the same PLY, the floor any reader of it stands on.
void BM_SequentialReadOfThePly(benchmark::State& state) {
    const fs::path file = cloud_file(30, "ply", false);
    std::vector<char> buffer(8 << 20);
    for (auto _ : state) {
        const auto start = Clock::now();
        std::FILE* in = std::fopen(file.c_str(), "rb");
        std::uint64_t bytes = 0;
        while (in != nullptr) {
            const std::size_t n = std::fread(buffer.data(), 1, buffer.size(), in);
            if (n == 0) break;
            bytes += n;
        }
        if (in != nullptr) std::fclose(in);
        const double s = seconds_since(start);
        state.SetIterationTime(s);
        state.counters["MB_per_s"] = static_cast<double>(bytes) / 1e6 / s;
    }
}

// Delete a selection of about 1 M points, wait for the view, then undo: seconds from the undo
// to the frame that shows the restored cloud, in scan order and shuffled, and the GUI thread's
// longest stall during the delete and during the undo.
void undo_of_a_delete(benchmark::State& state, const fs::path& file) {
    Editor editor;
    EventPump pump;
    if (!editor.open(file, pump, state)) return;
    for (auto _ : state) {
        bool counted = false;
        const auto connection = QObject::connect(editor.bridge.get(), &StaticCloudBridge::selectionChanged,
                                                 [&] { counted = true; });
        // About a million points of the framed terrain.
        editor.bridge->selectRegion(ndc_square(0.068));
        pump.until([&] { return counted; }, 120.0);
        QObject::disconnect(connection);
        const qlonglong selected = editor.bridge->selectedPoints();
        // The edit is applied inside the call, so the time starts before it; it ends, as the
        // undo's does, with the first frame that shows the whole edited cloud.
        const int frames_at_delete = editor.frames;
        pump.longest_gap_s = 0.0;
        const auto delete_start = Clock::now();
        editor.bridge->deleteSelection();
        pump.until([&] { return editor.complete() && editor.frames > frames_at_delete; }, 600.0);
        const double delete_s = seconds_since(delete_start);
        const double delete_stall_s = pump.longest_gap_s;
        editor.waitRest(pump);
        const int frames_before = editor.frames;
        pump.longest_gap_s = 0.0;
        const auto start = Clock::now();
        editor.bridge->undoEdit();
        const bool done =
            pump.until([&] { return editor.complete() && editor.frames > frames_before; }, 600.0);
        if (!done) {
            state.SkipWithError("the undo did not complete");
            break;
        }
        const double s = seconds_since(start);
        state.SetIterationTime(s);
        state.counters["selected"] = static_cast<double>(selected);
        state.counters["delete_s"] = delete_s;
        state.counters["undo_s"] = s;
        state.counters["delete_stall_ms"] = delete_stall_s * 1000.0;
        state.counters["undo_stall_ms"] = pump.longest_gap_s * 1000.0;
        editor.waitRest(pump);
    }
}

void BM_UndoOfADelete(benchmark::State& state, bool shuffled) {
    undo_of_a_delete(state, cloud_file(30, "las", shuffled));
}

// Frames drawn per second with the complete cloud on screen and nothing changing.
void BM_IdleFramesAtRest(benchmark::State& state) {
    Editor editor;
    EventPump pump;
    if (!editor.open(cloud_file(10, "las", false), pump, state)) return;
    editor.waitRest(pump);
    for (auto _ : state) {
        const int before = editor.frames;
        const auto start = Clock::now();
        pump.until([] { return false; }, 3.0);
        const double s = seconds_since(start);
        state.SetIterationTime(s);
        state.counters["frames_per_s"] = (editor.frames - before) / s;
    }
}

void register_benchmarks() {
    for (const std::uint64_t millions : {10, 30}) {
        for (const char* extension : {"las", "laz"}) {
            for (const bool shuffled : {false, true}) {
                const std::string name = std::string("BM_EditorOpen/") + std::to_string(millions) + "M/" +
                                         extension + (shuffled ? "/shuffled" : "/scan");
                benchmark::RegisterBenchmark(name.c_str(), BM_EditorOpen, millions, std::string(extension),
                                             shuffled)
                    ->UseManualTime()
                    ->Iterations(1)
                    ->Unit(benchmark::kSecond);
            }
        }
    }
    benchmark::RegisterBenchmark("BM_EditorOpen/30M/ply/scan", BM_EditorOpen, 30, std::string("ply"), false)
        ->UseManualTime()
        ->Iterations(1)
        ->Unit(benchmark::kSecond);
    if (const char* file = std::getenv("ZAVRIN_BENCH_EDITOR_FILE"); file != nullptr && *file != '\0') {
        benchmark::RegisterBenchmark("BM_EditorOpen/file", open_and_measure, fs::path(file))
            ->UseManualTime()
            ->Iterations(1)
            ->Unit(benchmark::kSecond);
        benchmark::RegisterBenchmark("BM_UndoOfADelete/file", undo_of_a_delete, fs::path(file))
            ->UseManualTime()
            ->Iterations(1)
            ->Unit(benchmark::kSecond);
    }
    benchmark::RegisterBenchmark("BM_SequentialReadOfThePly/30M", BM_SequentialReadOfThePly)
        ->UseManualTime()
        ->Iterations(1)
        ->Unit(benchmark::kSecond);
    for (const bool shuffled : {false, true}) {
        const std::string name = std::string("BM_UndoOfADelete/30M/") + (shuffled ? "shuffled" : "scan");
        benchmark::RegisterBenchmark(name.c_str(), BM_UndoOfADelete, shuffled)
            ->UseManualTime()
            ->Iterations(1)
            ->Unit(benchmark::kSecond);
    }
    benchmark::RegisterBenchmark("BM_IdleFramesAtRest/10M", BM_IdleFramesAtRest)
        ->UseManualTime()
        ->Iterations(1)
        ->Unit(benchmark::kSecond);
}

const bool registered = (register_benchmarks(), true);

}  // namespace
}  // namespace zavrin::desktop
