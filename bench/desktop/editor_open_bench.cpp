// The static-cloud editor at the sizes users bring: a resident cloud opened through the bridge and
// shown by the real point-cloud view (run it under xvfb-run; Mesa's software GL draws). Per open:
// seconds to the first frame that shows points and to the first whole frame once every point is
// in (every point handed to the renderer and drawn with the full detail, not a lean frame drawn
// while points came in), the GUI thread's longest stall meanwhile; then a delete of about 1 M points
// and its undo, and the frames drawn per second at rest. Clouds: a real aerial survey (the Autzen
// LAS of tests/data) laid side by side as tiles into 10 M and 30 M points, of the uneven density a
// real cloud has (flight-line overlaps, roofs, trees, open fields), in scan order (tile after tile,
// each in its file's own order) and shuffled, as LAS and LAZ, and the 30 M as binary PLY beside a
// plain sequential read of the same file; all made in the scratch folder (or the folder named in
// ZAVRIN_BENCH_CLOUD_DIR, kept from one run to the next). ZAVRIN_BENCH_EDITOR_FILE names a LAS, LAZ or
// PLY of the user's to open as BM_EditorOpen/file as well. Each editor runs in a process of its own,
// so each open reports its own peak resident memory over what the process held before the open, per
// point of the cloud (peak_bytes_per_point), and what it still holds once the view is at rest
// (held_bytes_per_point); BM_EditorOpen/10M/las/scan/after-30M opens the 10 M cloud right after the
// 30 M one in one editor, for what a larger cloud leaves behind.
#include "bridges/static_cloud_bridge.hpp"
#include "gpu_view/point_cloud_gpu_view.hpp"

#include "bench_scratch_folder.hpp"
#include "bench_tiled_survey.hpp"
#include "fresh_process.hpp"
#include "platform/memory_info.hpp"
#include "support/process_status.hpp"
#include "synthetic_las.hpp"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QQuickWindow>
#include <QSettings>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zavrin::desktop {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using bench::convert_to_laz;
using bench::las_layout;
using bench::survey_file;
using bench::write_tiled_las;

// ---- the clouds ---------------------------------------------------------------------------------

// The LAS file's points as binary PLY: x y z as floats about the cloud's low corner, and intensity.
bool convert_to_ply(const fs::path& las, const fs::path& ply) {
    std::ifstream in(las, std::ios::binary);
    std::vector<char> header(375);
    in.read(header.data(), 375);
    header.resize(static_cast<std::size_t>(in.gcount()));
    const auto layout = las_layout(header);
    if (!layout) return false;
    in.clear();
    in.seekg(layout->point_offset);
    std::ofstream out(ply, std::ios::binary);
    out << "ply\nformat binary_little_endian 1.0\nelement vertex " << layout->count
        << "\nproperty float x\nproperty float y\nproperty float z\nproperty ushort intensity\nend_header\n";
    const std::size_t length = layout->record_bytes;
    std::vector<char> records(length * 65'536);
    std::vector<char> vertices;
    for (std::uint64_t done = 0; done < layout->count;) {
        const std::uint64_t n = std::min<std::uint64_t>(65'536, layout->count - done);
        if (!in.read(records.data(), static_cast<std::streamsize>(n * length))) return false;
        vertices.resize(n * 14);
        for (std::uint64_t i = 0; i < n; ++i) {
            std::int32_t q[3];
            std::memcpy(q, records.data() + i * length, 12);
            float xyz[3];
            for (int axis = 0; axis < 3; ++axis) {
                xyz[axis] = static_cast<float>(q[axis] * layout->scale[axis] + layout->offset[axis] -
                                               layout->min[axis]);
            }
            std::memcpy(vertices.data() + i * 14, xyz, 12);
            std::memcpy(vertices.data() + i * 14 + 12, records.data() + i * length + 12, 2);
        }
        out.write(vertices.data(), static_cast<std::streamsize>(vertices.size()));
        done += n;
    }
    return static_cast<bool>(out.flush());
}

// Writes a file through `write` under a name of its own and gives it its name once whole: a run
// stopped while writing leaves nothing that a later run would take for made.
void make_file(const fs::path& path, const std::function<bool(const fs::path&)>& write) {
    if (fs::exists(path)) return;
    const fs::path partial = fs::path(path).concat(".partial");
    if (!write(partial)) {
        std::error_code ignored;
        fs::remove(partial, ignored);
        throw std::runtime_error("cannot write " + path.string());
    }
    fs::rename(partial, path);
}

// Made once per program run, on first use: as many tiles of the survey as come nearest to the
// millions of points asked for.
fs::path cloud_file(std::uint64_t millions, const std::string& extension, bool shuffled) {
    static std::map<std::string, fs::path> made;
    const std::string name =
        std::to_string(millions) + "M-" + (shuffled ? "shuffled" : "scan") + "." + extension;
    if (const auto found = made.find(name); found != made.end()) return found->second;
    // A folder named in ZAVRIN_BENCH_CLOUD_DIR keeps the clouds from one run to the next.
    const char* kept = std::getenv("ZAVRIN_BENCH_CLOUD_DIR");
    const fs::path folder = kept != nullptr ? fs::path(kept) : bench::scratch_folder();
    const fs::path scan_las = folder / ("tiled-" + std::to_string(millions) + "M-scan.las");
    make_file(scan_las, [&](const fs::path& out) {
        std::vector<char> header(375);
        std::ifstream(survey_file(), std::ios::binary).read(header.data(), 375);
        const auto layout = las_layout(header);
        if (!layout || layout->count == 0) throw std::runtime_error("cannot read " + survey_file().string());
        const std::uint64_t tiles =
            std::max<std::uint64_t>(1, (millions * 1'000'000 + layout->count / 2) / layout->count);
        return write_tiled_las(survey_file(), out, tiles);
    });
    const fs::path las =
        shuffled ? folder / ("tiled-" + std::to_string(millions) + "M-shuffled.las") : scan_las;
    if (shuffled)
        make_file(las, [&](const fs::path& out) { return testing::write_shuffled_las(scan_las, out); });
    fs::path path = las;
    if (extension == "laz") {
        path = fs::path(las).replace_extension(".laz");
        make_file(path, [&](const fs::path& out) { return convert_to_laz(las, out); });
    } else if (extension == "ply") {
        path = fs::path(las).replace_extension(".ply");
        make_file(path, [&](const fs::path& out) { return convert_to_ply(las, out); });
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
    // As the application does first.
    platform::keep_little_freed_memory();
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

// Runs the event loop until the condition holds; tracks the longest gap between two 5 ms ticks,
// and looks with `on_tick` (when set) at every tick of every wait.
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
            if (on_tick) on_tick();
        }
        return true;
    }
    double longest_gap_s = 0.0;
    std::function<void()> on_tick;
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
        // On the thread that swaps, right after the view's frame: when the first frame of the
        // latest run of whole frames with the scene settled was shown. A frame that took points or
        // found more waiting, and a lean frame (the camera moving), end the run; the camera's
        // last step may begin it.
        QObject::connect(window.get(), &QQuickWindow::frameSwapped, [this, readout = view->readout()] {
            const RenderReadout::DrawnLook look = readout->drawnLook();
            Clock::rep none = 0;
            if (!look.settled || !look.whole) {
                whole_settled_ns.store(0);
            } else {
                whole_settled_ns.compare_exchange_strong(none, Clock::now().time_since_epoch().count());
            }
            frames.fetch_add(1);
        });
        QObject::connect(bridge.get(), &StaticCloudBridge::cloudFramed, [this] {
            view->frameBounds(bridge->renderBoundsMin(), bridge->renderBoundsMax());
            view->viewTop();
        });
        window->show();
        // The window's first frame builds the GL context and the shaders: a start-up cost, not
        // the open's.
        EventPump first_frame;
        first_frame.until([this] { return frames.load() > 0; }, 60.0);
    }
    ~Editor() {
        window.reset();
        bridge.reset();
    }
    bool complete() const {
        return bridge->loaded() && !bridge->loading() && !bridge->sceneLoading() &&
               bridge->scene_points().pendingPoints() == 0;
    }
    // Every point handed over, and then the first whole frame with the scene settled, the
    // picture the user waits for: a frame drawn while points still came or the camera moved may
    // be lean (thinned, without the eye-dome pass). The time that frame was shown, or none past
    // the deadline. The view draws at least one frame after the one that took the last points;
    // once it draws no more, the spell it ended in is the one after every hand-over.
    std::optional<Clock::time_point> waitWholeFrame(EventPump& pump, double deadline_s) {
        // An open that failed has nothing to wait for.
        const bool handed =
            pump.until([&] { return complete() || (!bridge->loading() && !bridge->loaded()); }, deadline_s);
        if (!handed || !complete()) return std::nullopt;
        for (int i = 0; i < 20 && !(waitRest(pump) && whole_settled_ns.load() != 0); ++i) {
        }
        if (whole_settled_ns.load() == 0) return std::nullopt;
        return Clock::time_point(Clock::duration(whole_settled_ns.load()));
    }
    // Opens the file and waits for its whole frame.
    bool open(const fs::path& file, EventPump& pump) {
        bridge->load(QString::fromStdString(file.string()));
        return waitWholeFrame(pump, 1200.0).has_value();
    }
    bool waitRest(EventPump& pump) {
        for (int i = 0; i < 120; ++i) {
            const int seen = frames.load();
            pump.until([] { return false; }, 0.5);
            if (frames.load() == seen) return true;
        }
        return false;
    }

    std::unique_ptr<StaticCloudBridge> bridge;
    std::unique_ptr<QQuickWindow> window;
    PointCloudGpuView* view = nullptr;
    std::atomic<int> frames{0};
    std::atomic<Clock::rep> whole_settled_ns{0};
};

QVariantList ndc_square(double half) {
    const auto corner = [](double x, double y) { return QVariantMap{{"x", x}, {"y", y}}; };
    return {corner(-half, -half), corner(half, -half), corner(half, half), corner(-half, half)};
}

// ---- one editor a process -------------------------------------------------------------------------

// The memory an editor frees stays with the process that freed it, so an open after another in one
// process would see a peak of what the first left behind; and the child's Qt, GL context and
// threads end with it. The parent never makes a Qt application.
using bench::in_fresh_process;
using bench::Measured;
using bench::report;

// Resident bytes a point that a process holds over what it held at `before`.
double bytes_per_point(std::uint64_t after, std::uint64_t before, double points) {
    return after > before && points > 0 ? static_cast<double>(after - before) / points : -1.0;
}

// ---- opening --------------------------------------------------------------------------------------

// Opens the file in a fresh editor: seconds to the first frame that shows points and to the
// first whole frame with every point handed over, the GUI thread's longest stall meanwhile, the
// peak resident memory over what the process held before, and what it holds once at rest.
Measured open_in_editor(Editor& editor, const fs::path& file, std::uint64_t held_before) {
    EventPump pump;
    // The high-water mark starts again from what the process holds now: the open's peak is what
    // it adds.
    const bool peak_known = zavrin::testing::reset_peak_resident_memory();
    const std::uint64_t rss_at_start = zavrin::testing::process_status_bytes("VmRSS:");
    const auto start = Clock::now();
    // The first frame with points is looked for at every tick, also after every point was handed
    // over: a view may show nothing until then.
    double first_frame_s = -1.0;
    pump.on_tick = [&] {
        if (first_frame_s < 0 && editor.bridge->onScreenPoints() > 0) first_frame_s = seconds_since(start);
    };
    editor.bridge->load(QString::fromStdString(file.string()));
    const auto whole = editor.waitWholeFrame(pump, 1200.0);
    pump.on_tick = nullptr;
    if (!whole) return {{}, "the open did not complete"};
    if (first_frame_s < 0) return {{}, "no frame showed points"};
    const double whole_frame_s = std::chrono::duration<double>(*whole - start).count();
    const double points = static_cast<double>(editor.bridge->sourcePoints());
    const std::uint64_t peak = zavrin::testing::process_status_bytes("VmHWM:");
    const double stall_ms = pump.longest_gap_s * 1000.0;
    const double on_screen = static_cast<double>(editor.bridge->onScreenPoints());
    // What the process holds a few seconds on, as a user would look: the editor hands freed
    // pages back a moment after the scene is whole.
    constexpr double kHeldAfterS = 3.0;
    pump.until([] { return false; }, kHeldAfterS);
    editor.waitRest(pump);
    const std::uint64_t held_after = zavrin::testing::process_status_bytes("VmRSS:");
    Measured measured;
    measured.counters = {
        {"time_s", whole_frame_s},
        {"first_frame_s", first_frame_s},
        {"whole_frame_s", whole_frame_s},
        {"gui_max_stall_ms", stall_ms},
        {"points", points},
        {"on_screen", on_screen},
        {"resident", editor.bridge->residency() == QStringLiteral("resident") ? 1.0 : 0.0},
        {"peak_bytes_per_point", peak_known ? bytes_per_point(peak, rss_at_start, points) : -1.0},
        // What stays once the view is at rest: the peak less what the open only passed through.
        {"held_bytes_per_point", bytes_per_point(held_after, held_before, points)},
    };
    return measured;
}

void open_and_measure(benchmark::State& state, const fs::path& file) {
    report(state, [&] {
        Editor editor;
        return open_in_editor(editor, file, zavrin::testing::process_status_bytes("VmRSS:"));
    });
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

// Selects a square about the view's middle; the points it holds.
qlonglong select_square(Editor& editor, EventPump& pump, double half) {
    bool counted = false;
    const auto connection =
        QObject::connect(editor.bridge.get(), &StaticCloudBridge::selectionChanged, [&] { counted = true; });
    editor.bridge->selectRegion(ndc_square(half));
    pump.until([&] { return counted; }, 120.0);
    QObject::disconnect(connection);
    return editor.bridge->selectedPoints();
}

struct EditTiming {
    double seconds = 0.0;   // from the call to the first whole frame once every point is in
    double stall_ms = 0.0;  // the GUI thread's longest stall meanwhile
};

// An edit applied inside the call: the time starts before it.
std::optional<EditTiming> timed_edit(Editor& editor, EventPump& pump, const std::function<void()>& edit) {
    pump.longest_gap_s = 0.0;
    // A whole frame from before the edit is not the edit's.
    editor.whole_settled_ns.store(0);
    const auto start = Clock::now();
    edit();
    const auto shown = editor.waitWholeFrame(pump, 600.0);
    if (!shown) return std::nullopt;
    return EditTiming{std::chrono::duration<double>(*shown - start).count(), pump.longest_gap_s * 1000.0};
}

// Delete a selection of about 1 M points, wait for its whole frame, then undo: seconds from the
// delete and from the undo to the first whole frame once every point is in that shows the result, in
// scan order and shuffled, the points selected, and the GUI thread's longest stall during each.
Measured undo_of_a_delete(const fs::path& file) {
    constexpr double kSelectedPoints = 1'000'000;
    Editor editor;
    EventPump pump;
    if (!editor.open(file, pump)) return {{}, "the open did not complete"};
    editor.waitRest(pump);
    // A square about the view's middle that holds about the points wanted, found by counting: on
    // a real cloud the density varies, so the square is narrowed down by halving the range of its
    // size, each try counted by the editor itself.
    double low = 0.0, high = 1.0;
    qlonglong selected = 0;
    for (int attempt = 0; attempt < 24; ++attempt) {
        const double half = (low + high) / 2.0;
        selected = select_square(editor, pump, half);
        if (std::abs(static_cast<double>(selected) - kSelectedPoints) <= 0.05 * kSelectedPoints) break;
        (static_cast<double>(selected) < kSelectedPoints ? low : high) = half;
    }
    if (std::abs(static_cast<double>(selected) - kSelectedPoints) > 0.15 * kSelectedPoints)
        return {{}, "the selection holds " + std::to_string(selected) + " points, not about 1 M"};
    const auto deleted = timed_edit(editor, pump, [&] { editor.bridge->deleteSelection(); });
    if (!deleted) return {{}, "the delete did not complete"};
    const double after_delete = static_cast<double>(editor.bridge->onScreenPoints());
    editor.waitRest(pump);
    const auto undone = timed_edit(editor, pump, [&] { editor.bridge->undoEdit(); });
    if (!undone) return {{}, "the undo did not complete"};
    Measured measured;
    measured.counters = {
        {"time_s", undone->seconds},
        {"selected", static_cast<double>(selected)},
        {"delete_s", deleted->seconds},
        {"undo_s", undone->seconds},
        {"delete_stall_ms", deleted->stall_ms},
        {"undo_stall_ms", undone->stall_ms},
        {"on_screen_after_delete", after_delete},
        {"on_screen_after_undo", static_cast<double>(editor.bridge->onScreenPoints())},
    };
    return measured;
}

void BM_UndoOfADelete(benchmark::State& state, bool shuffled) {
    const fs::path file = cloud_file(30, "las", shuffled);
    report(state, [&] { return undo_of_a_delete(file); });
}

// A cloud opened right after a larger one, in the same editor, as a user opens one file after
// another: the resident bytes a point the second holds at rest, over what the process held before
// the first, beside the same cloud opened in a fresh process and measured the same way (what the
// first cloud left behind shows in the ratio).
void BM_EditorOpenAfterALargerCloud(benchmark::State& state) {
    const fs::path larger = cloud_file(30, "las", false);
    const fs::path second = cloud_file(10, "las", false);
    report(state, [&] {
        const Measured fresh = in_fresh_process([&] {
            Editor editor;
            return open_in_editor(editor, second, zavrin::testing::process_status_bytes("VmRSS:"));
        });
        if (!fresh.error.empty()) return fresh;
        Measured measured = in_fresh_process([&] {
            Editor editor;
            EventPump pump;
            const std::uint64_t held_before = zavrin::testing::process_status_bytes("VmRSS:");
            if (!editor.open(larger, pump)) return Measured{{}, "the first open did not complete"};
            pump.until([] { return false; }, 3.0);
            editor.waitRest(pump);
            const double larger_held =
                bytes_per_point(zavrin::testing::process_status_bytes("VmRSS:"), held_before,
                                static_cast<double>(editor.bridge->sourcePoints()));
            Measured after = open_in_editor(editor, second, held_before);
            after.counters["larger_held_bytes_per_point"] = larger_held;
            // The process held the larger cloud when the open began: its peak says nothing.
            after.counters.erase("peak_bytes_per_point");
            return after;
        });
        if (!measured.error.empty()) return measured;
        const double fresh_held = fresh.counters.at("held_bytes_per_point");
        measured.counters["fresh_held_bytes_per_point"] = fresh_held;
        measured.counters["held_ratio_to_fresh"] =
            fresh_held > 0 ? measured.counters.at("held_bytes_per_point") / fresh_held : -1.0;
        return measured;
    });
}

// Frames drawn per second with the complete cloud on screen and nothing changing.
void BM_IdleFramesAtRest(benchmark::State& state) {
    const fs::path file = cloud_file(10, "las", false);
    report(state, [&] {
        Editor editor;
        EventPump pump;
        if (!editor.open(file, pump)) return Measured{{}, "the open did not complete"};
        editor.waitRest(pump);
        const int before = editor.frames.load();
        const auto start = Clock::now();
        pump.until([] { return false; }, 3.0);
        const double s = seconds_since(start);
        return Measured{{{"time_s", s}, {"frames_per_s", (editor.frames.load() - before) / s}}, ""};
    });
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
        benchmark::RegisterBenchmark("BM_UndoOfADelete/file",
                                     [path = fs::path(file)](benchmark::State& state) {
                                         report(state, [&] { return undo_of_a_delete(path); });
                                     })
            ->UseManualTime()
            ->Iterations(1)
            ->Unit(benchmark::kSecond);
    }
    benchmark::RegisterBenchmark("BM_EditorOpen/10M/las/scan/after-30M", BM_EditorOpenAfterALargerCloud)
        ->UseManualTime()
        ->Iterations(1)
        ->Unit(benchmark::kSecond);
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
