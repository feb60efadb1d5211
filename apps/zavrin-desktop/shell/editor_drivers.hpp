#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class QObject;

namespace zavrin::desktop {

class StaticCloudBridge;

// What the editor's automation reads from the environment.
struct EditorDriverSettings {
    std::optional<QString> viewer_path;  // ZAVRIN_AUTO_VIEWER_PATH
    std::optional<QStringList> crop;  // ZAVRIN_AUTO_CROP (set and non-empty), split at ",", empty parts kept
    std::optional<double> forest_height_m;    // ZAVRIN_AUTO_FOREST (set and non-empty), C real parse
    bool edit = false;                        // ZAVRIN_AUTO_EDIT set
    std::optional<QString> edit_export;       // ZAVRIN_AUTO_EDIT_EXPORT
    bool edit_undo = false;                   // ZAVRIN_AUTO_EDIT_UNDO is set: undo the delete
    std::optional<QStringList> stitch_paths;  // ZAVRIN_AUTO_STITCH, split at ";", empty parts skipped
    bool stitch_refine = true;                // false while ZAVRIN_AUTO_STITCH_NO_REFINE is set
    std::optional<QString> tool;              // ZAVRIN_AUTO_EDITOR_TOOL (set and non-empty): a tool key
    std::optional<QString> bottom_tab;        // ZAVRIN_AUTO_EDITOR_TAB (set and non-empty): a tab key
};

EditorDriverSettings read_editor_driver_settings();

// A real read the C library's way: the leading number of the text, 0 when there is none.
double leading_real_or_zero(const QString& text);

// Where the drivers print their result lines (without the newline) and which window they set the
// screen and the editor's properties on (null: none is set).
struct EditorDriverOutput {
    std::function<void(const QByteArray& line)> print;
    QObject* window = nullptr;
};

// Opens the viewer path in the editor and arms, as the settings ask, the crop driver (and the
// forest run it starts), the forest report, the viewer report and, after it, the region edit with
// its export, and once the cloud shows, the editor's tool and bottom tab. Each acts at most once
// per run; none ends the run.
void arm_editor_drivers(StaticCloudBridge& bridge, const EditorDriverSettings& settings,
                        const EditorDriverOutput& output);

// Stitches the settings' scans and reports the outcome once, then shows the stitched cloud by
// height.
void arm_stitch_drivers(StaticCloudBridge& bridge, const EditorDriverSettings& settings,
                        const EditorDriverOutput& output);

// The first object of that name below the root, through both object and visual children.
QObject* find_named_object(QObject* root, const QString& name);

}  // namespace zavrin::desktop
