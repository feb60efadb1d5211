#pragma once

// The one rule by which the capture and replay screens refuse an export name before any file is
// touched: a name whose last extension no export of the chosen family writes.

#include <QString>
#include <QStringList>

namespace zavrin::desktop {

// The exports of one family of the export dialog, by the extensions their writers take.
struct ExportFamily {
    QString name;            // how the refusal names the family: "plain" or "georeferenced"
    QStringList extensions;  // lower case, without the dot, in the order the refusal lists them
};

// The capture's local-frame exports, and the replay's, which also write the recorded GNSS
// observables where the export dialog offers them (`gnss_offered`); the georeferenced exports of
// both. A refusal names only what the dialog offers, so it never sends the operator to a format
// the dialog does not list.
ExportFamily capture_plain_exports();
ExportFamily replay_plain_exports(bool gnss_offered);
ExportFamily georeferenced_exports();

// Why no export of the family writes a file of this name, in one sentence; empty when one does.
// The extension is the name's last one, in any case; a name that only starts with a dot has none.
QString export_name_refusal(const QString& path, const ExportFamily& family);

}  // namespace zavrin::desktop
