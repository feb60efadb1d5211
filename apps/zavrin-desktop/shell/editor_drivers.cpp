/*
 * Runs the cloud editor from environment variables: they become an EditorDriverSettings, and
 * handlers on the bridge's signals act on it and print tagged result lines. Both arm functions
 * connect their handlers first and start the load or the stitch last, so a signal sent during that
 * call is not missed. The handlers run after the arming call has returned, so they copy what they
 * need, and a shared flag limits each to one run. The viewer report leads to the edit after a
 * delay, and the edit waits for the bridge's tally after selecting and again after deleting.
 */
#include "shell/editor_drivers.hpp"

#include "bridges/static_cloud_bridge.hpp"

#include <QElapsedTimer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>
#include <QVariantMap>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <utility>

namespace zavrin::desktop {

namespace {

constexpr int kEditDelayMs = 800;
// How long the edit waits for a selection tally before it reports what it has.
constexpr int kTallyDeadlineMs = 60'000;

// Keeps "not set" apart from "set to an empty text": only the first gives nullopt. Callers that
// want a non-empty value test for that themselves.
std::optional<QString> environment_text(const char* name) {
    if (!qEnvironmentVariableIsSet(name)) return std::nullopt;
    return QString::fromLocal8Bit(qgetenv(name));
}

// The central square of half the view's width and height, in normalised device coordinates.
QVariantList central_square() {
    const auto corner = [](double x, double y) { return QVariantMap{{"x", x}, {"y", y}}; };
    return {corner(-0.25, -0.25), corner(0.25, -0.25), corner(0.25, 0.25), corner(-0.25, 0.25)};
}

QByteArray utf8(const QString& text) {
    return text.toUtf8();
}

// Does nothing when the object is not found. A null window is covered too, because the search
// returns null for a null root.
void set_named(QObject* window, const char* object_name, const char* property, const QVariant& value) {
    if (QObject* target = find_named_object(window, QString::fromLatin1(object_name))) {
        target->setProperty(property, value);
    }
}

// A tool is chosen as the rail chooses it, so the view's measuring and inspecting follow.
void choose_tool(QObject* window, const QString& key) {
    if (QObject* screen = find_named_object(window, QStringLiteral("editorScreenRoot"))) {
        QMetaObject::invokeMethod(screen, "setTool", Q_ARG(QString, key));
    }
}

// The bridge's change signal also arrives at stages where the cloud is not yet visible, so all
// four conditions must hold together. A loaded cloud with no drawn points yet does not count as
// shown.
bool shown(const StaticCloudBridge& bridge) {
    return bridge.loaded() && !bridge.loading() && !bridge.sceneLoading() && bridge.drawnPoints() != 0;
}

// Runs `then` once, after the bridge's next selection tally, or after the deadline if none comes.
void after_next_tally(StaticCloudBridge& bridge, std::function<void()> then) {
    // The signal connection and the timer each hold their own copy of `fire`. Sharing the function
    // and the connection handle lets whichever copy runs first disarm the other.
    auto pending = std::make_shared<std::function<void()>>(std::move(then));
    auto connection = std::make_shared<QMetaObject::Connection>();
    const auto fire = [pending, connection] {
        QObject::disconnect(*connection);
        // The function is emptied before it is called, so a second trigger, such as the deadline
        // after a tally has come, finds nothing to run. This also holds if `then` itself causes
        // another signal.
        if (*pending) std::exchange(*pending, nullptr)();
    };
    *connection = QObject::connect(&bridge, &StaticCloudBridge::selectionChanged, &bridge, fire);
    // The bridge is the timer's context object, so Qt drops the call if the bridge is destroyed
    // before the deadline.
    QTimer::singleShot(kTallyDeadlineMs, &bridge, fire);
}

// The counts of the edit line come from the bridge's tallies, which it makes in the background:
// read at once they would still be those from before the selection and before the delete.
void run_edit(StaticCloudBridge& bridge, const EditorDriverSettings& settings,
              const EditorDriverOutput& output) {
    const bool selected = bridge.selectRegion(central_square());
    // The settings and output are captured by value because this may run long after run_edit has
    // returned. The bridge is captured by reference and must outlive the wait, which holds because
    // it is the context of both triggers.
    const auto delete_and_report = [&bridge, settings, output, selected] {
        const qlonglong kept_before = bridge.keptPoints();
        const qlonglong in_selection = bridge.selectedPoints();
        // Read before the delete, since it decides whether a new tally is worth waiting for. With
        // no selection there is nothing to delete, and waiting could last until the deadline.
        const bool deletes = bridge.hasSelection();
        QElapsedTimer clock;
        clock.start();
        bridge.deleteSelection();
        // Times the delete call alone. The tally that follows in the background is not part of the
        // figure.
        const qlonglong delete_ms = clock.elapsed();
        const auto report = [&bridge, settings, output, selected, kept_before, in_selection, delete_ms] {
            output.print(QByteArray("[AUTO_EDIT] selected=") + QByteArray::number(selected ? 1 : 0) +
                         " in_selection=" + QByteArray::number(in_selection) +
                         " kept_before=" + QByteArray::number(kept_before) +
                         " kept_after=" + QByteArray::number(bridge.keptPoints()) +
                         " edits=" + QByteArray::number(bridge.editCount()) +
                         " delete_ms=" + QByteArray::number(delete_ms));
            // The export is requested before the undo, while the delete still stands.
            if (settings.edit_export) {
                bridge.exportCloud(*settings.edit_export);
            }
            if (settings.edit_undo) {
                QElapsedTimer undo_clock;
                undo_clock.start();
                bridge.undoEdit();
                output.print(QByteArray("[AUTO_UNDO] edits=") + QByteArray::number(bridge.editCount()) +
                             " undo_ms=" + QByteArray::number(undo_clock.elapsed()));
            }
        };
        // The report prints keptPoints() after the delete, so it has to wait for the tally that
        // the delete brings about.
        if (deletes) {
            after_next_tally(bridge, report);
        } else {
            report();
        }
    };
    // When selectRegion returns false no tally is awaited. The line is still printed, with
    // selected=0, so a run always gives a result.
    if (selected) {
        after_next_tally(bridge, delete_and_report);
    } else {
        delete_and_report();
    }
}

void viewer_report(StaticCloudBridge& bridge, const EditorDriverSettings& settings,
                   const EditorDriverOutput& output) {
    output.print("[AUTO_VIEWER] format=" + utf8(bridge.sourceFormat()) + " residency=" +
                 utf8(bridge.residency()) + " source=" + QByteArray::number(bridge.sourcePoints()) +
                 " stored=" + QByteArray::number(bridge.storedPoints()) +
                 " drawn=" + QByteArray::number(bridge.drawnPoints()) +
                 " dropped=" + QByteArray::number(bridge.droppedPoints()) +
                 " rgb=" + QByteArray::number(bridge.hasRgb() ? 1 : 0) +
                 " intensity=" + QByteArray::number(bridge.hasIntensity() ? 1 : 0) +
                 " class=" + QByteArray::number(bridge.hasClassification() ? 1 : 0) +
                 " returns=" + QByteArray::number(bridge.hasReturns() ? 1 : 0) +
                 " bounds=" + utf8(bridge.boundsText()) + " budget=" + utf8(bridge.budgetBasis()));
    if (settings.edit) {
        // The settings and output are copied into the timer's callback, because this function
        // returns before the callback runs.
        QTimer::singleShot(kEditDelayMs, &bridge,
                           [&bridge, settings, output] { run_edit(bridge, settings, output); });
    }
}

void forest_report(StaticCloudBridge& bridge, const EditorDriverOutput& output) {
    const QVariantMap result = bridge.toolResult();
    const QVariantMap summary = bridge.forestSummary();
    char numbers[256];
    // A key missing from the summary converts to 0, so a failed run still prints a complete line.
    // snprintf cuts the text to the buffer, leaving at most 255 characters.
    std::snprintf(numbers, sizeof numbers,
                  " trees=%d counted=%d area_ha=%.4f stems_per_ha=%.0f basal_m2_ha=%.1f mean_dbh_cm=%.1f",
                  summary.value("trees").toInt(), summary.value("counted").toInt(),
                  summary.value("areaHa").toDouble(), summary.value("stemsPerHa").toDouble(),
                  summary.value("basalAreaM2PerHa").toDouble(), summary.value("meanDbhCm").toDouble());
    output.print("[AUTO_FOREST] ok=" + QByteArray::number(result.value("ok").toBool() ? 1 : 0) + numbers +
                 " message=" + utf8(result.value("message").toString()));
    output.print("[AUTO_FOREST] export=" + utf8(bridge.exportForest()));
    set_named(output.window, "editorScreenRoot", "shadeTouched", true);
    set_named(output.window, "editorScreenRoot", "bottomTab", QStringLiteral("trees"));
    set_named(output.window, "editorCloudView", "colorMode", 6);
}

void stitch_report(const StaticCloudBridge& bridge, const EditorDriverOutput& output) {
    output.print("[AUTO_STITCH] status=" + utf8(bridge.stitchStatus()));
    // Prints one line per scan. A failed scan has its line too, with ok=0 and its failure reason,
    // and its missing figures read as 0.
    for (const QVariant& entry : bridge.stitchSummary()) {
        const QVariantMap scan = entry.toMap();
        char numbers[192];
        std::snprintf(numbers, sizeof numbers,
                      " translation_m=%f rotation_deg=%f residual_m=%f correspondences=%lld",
                      scan.value("translationM").toDouble(), scan.value("rotationDeg").toDouble(),
                      scan.value("residualM").toDouble(), scan.value("correspondences").toLongLong());
        output.print("[AUTO_STITCH] scan=" + utf8(scan.value("path").toString()) +
                     " ok=" + QByteArray::number(scan.value("ok").toBool() ? 1 : 0) + numbers +
                     " reason=" + utf8(scan.value("failureReason").toString()));
    }
}

}  // namespace

double leading_real_or_zero(const QString& text) {
    // The conversion is strtod's: "0.25m" gives 0.25 and "m" gives 0. It also takes exponents, and
    // its decimal point follows the C locale.
    const QByteArray bytes = text.toLocal8Bit();
    return std::strtod(bytes.constData(), nullptr);
}

EditorDriverSettings read_editor_driver_settings() {
    EditorDriverSettings settings;
    settings.viewer_path = environment_text("ZAVRIN_AUTO_VIEWER_PATH");
    if (const auto crop = environment_text("ZAVRIN_AUTO_CROP"); crop && !crop->isEmpty()) {
        // Empty parts are kept so that each number stays in its position: "0,,0,1,1,1" is still
        // six parts, and the empty one reads as 0.
        settings.crop = crop->split(QLatin1Char(','), Qt::KeepEmptyParts);
    }
    if (const auto forest = environment_text("ZAVRIN_AUTO_FOREST"); forest && !forest->isEmpty()) {
        // Being set is what requests the forest run, not the number: a text without a leading
        // number still requests it, with a height of 0.
        settings.forest_height_m = leading_real_or_zero(*forest);
    }
    // Only the variable's presence counts, so setting it to "0" or to an empty text turns the edit
    // on as well.
    settings.edit = qEnvironmentVariableIsSet("ZAVRIN_AUTO_EDIT");
    settings.edit_export = environment_text("ZAVRIN_AUTO_EDIT_EXPORT");
    settings.edit_undo = qEnvironmentVariableIsSet("ZAVRIN_AUTO_EDIT_UNDO");
    if (const auto stitch = environment_text("ZAVRIN_AUTO_STITCH")) {
        // A variable that is set but empty yields an empty list rather than nullopt, so the stitch
        // driver is still armed.
        settings.stitch_paths = stitch->split(QLatin1Char(';'), Qt::SkipEmptyParts);
    }
    settings.stitch_refine = !qEnvironmentVariableIsSet("ZAVRIN_AUTO_STITCH_NO_REFINE");
    if (const auto tool = environment_text("ZAVRIN_AUTO_EDITOR_TOOL"); tool && !tool->isEmpty()) {
        settings.tool = tool;
    }
    if (const auto tab = environment_text("ZAVRIN_AUTO_EDITOR_TAB"); tab && !tab->isEmpty()) {
        settings.bottom_tab = tab;
    }
    return settings;
}

// Searches depth first and returns the first match, starting with the root itself. QObject
// children and visual children are separate trees in Qt Quick: an item made by a Repeater, for
// instance, may be reachable only through childItems(). A window's visual tree hangs from its
// contentItem, hence the step through it.
QObject* find_named_object(QObject* root, const QString& name) {
    if (root == nullptr) return nullptr;
    if (root->objectName() == name) return root;
    for (QObject* child : root->children()) {
        if (QObject* found = find_named_object(child, name)) return found;
    }
    if (auto* window = qobject_cast<QQuickWindow*>(root)) {
        return find_named_object(window->contentItem(), name);
    }
    if (auto* item = qobject_cast<QQuickItem*>(root)) {
        for (QQuickItem* child : item->childItems()) {
            if (QObject* found = find_named_object(child, name)) return found;
        }
    }
    return nullptr;
}

void arm_editor_drivers(StaticCloudBridge& bridge, const EditorDriverSettings& settings,
                        const EditorDriverOutput& output) {
    if (!settings.viewer_path) return;
    StaticCloudBridge* const cloud = &bridge;
    if (settings.crop) {
        // The flag lives on the heap because the handler is a const callable that Qt stores as a
        // copy, so a plain captured bool could not be changed.
        auto done = std::make_shared<bool>(false);
        QObject::connect(cloud, &StaticCloudBridge::changed, cloud, [cloud, settings, done] {
            // A crop without exactly six parts is ignored. The forest run starts in this handler,
            // so it needs a valid crop as well.
            if (*done || settings.crop->size() != 6 || !cloud->loaded()) return;
            *done = true;
            double f[6];
            for (int i = 0; i < 6; ++i) f[i] = leading_real_or_zero(settings.crop->at(i));
            // The flag is already set here, because changing the crop may emit `changed` again and
            // re-enter this handler.
            cloud->setCropFractions(f[0], f[1], f[2], f[3], f[4], f[5]);
            emit cloud->cloudFramed();
            if (settings.forest_height_m) cloud->analyzeForest(*settings.forest_height_m);
        });
    }
    if (settings.forest_height_m) {
        auto done = std::make_shared<bool>(false);
        QObject::connect(cloud, &StaticCloudBridge::toolChanged, cloud, [cloud, output, done] {
            // toolChanged serves every tool, so the report waits for an idle bridge whose current
            // tool is the forest one.
            if (*done || cloud->toolBusy() || cloud->toolName() != QLatin1String("forest")) return;
            *done = true;
            forest_report(*cloud, output);
        });
    }
    if (output.window != nullptr && qobject_cast<QQuickWindow*>(output.window) != nullptr) {
        output.window->setProperty("currentScreen", QStringLiteral("editor"));
    }
    auto reported = std::make_shared<bool>(false);
    // Connected after the crop driver. Qt calls slots in connection order, so when one signal
    // serves both, the crop has been set before the counts are printed.
    QObject::connect(cloud, &StaticCloudBridge::changed, cloud, [cloud, settings, output, reported] {
        if (*reported || !shown(*cloud)) return;
        *reported = true;
        viewer_report(*cloud, settings, output);
        // After the open: starting an open returns the screen to Navigate.
        if (settings.tool) choose_tool(output.window, *settings.tool);
        if (settings.bottom_tab)
            set_named(output.window, "editorScreenRoot", "bottomTab", *settings.bottom_tab);
    });
    // Last, so that the handlers above are in place for any signal sent from within the load.
    bridge.load(*settings.viewer_path);
}

void arm_stitch_drivers(StaticCloudBridge& bridge, const EditorDriverSettings& settings,
                        const EditorDriverOutput& output) {
    if (!settings.stitch_paths) return;
    StaticCloudBridge* const cloud = &bridge;
    auto reported = std::make_shared<bool>(false);
    QObject::connect(cloud, &StaticCloudBridge::changed, cloud, [cloud, output, reported] {
        if (*reported || cloud->stitching()) return;
        // `changed` can arrive before the stitch has produced anything. A summary and a status
        // that are both empty mean that there is no outcome to report yet.
        if (cloud->stitchSummary().isEmpty() && cloud->stitchStatus().isEmpty()) return;
        *reported = true;
        stitch_report(*cloud, output);
    });
    auto shaded = std::make_shared<bool>(false);
    // Has its own flag because the stitch outcome and the drawn cloud can come with different
    // signals. If no cloud is ever shown, the report above is still printed.
    QObject::connect(cloud, &StaticCloudBridge::changed, cloud, [cloud, output, shaded] {
        if (*shaded || !shown(*cloud)) return;
        *shaded = true;
        set_named(output.window, "editorScreenRoot", "shadeTouched", true);
        set_named(output.window, "editorCloudView", "colorMode", 1);
    });
    bridge.stitchScans(*settings.stitch_paths, settings.stitch_refine);
}

}  // namespace zavrin::desktop
