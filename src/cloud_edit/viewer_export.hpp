#pragma once

#include "cloud_edit/cloud_annotation.hpp"
#include "cloud_edit/cloud_edit_ops.hpp"
#include "cloud_edit/crop_box.hpp"
#include "pointfiles/map_export_format.hpp"
#include "pointfiles/point_stream.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace zavrin::desktop {

class SourceWatch;

// An export whose crop and edits keep no point writes nothing, and a file already under the chosen
// name stays as it was: a point file of no points is one this application's readers refuse.
inline constexpr const char* nothing_to_export_sentence =
    "the crop and edits leave no point to export; nothing was written";

struct ExportRequest {
    std::filesystem::path source;
    std::filesystem::path destination;
    MapExportFormat format = MapExportFormat::Las;
    CropBox crop;
    std::vector<CloudEdit> edits;
    std::string declared_units;
    std::string declared_coordinate_system;
    std::vector<CloudMarker> markers;
    bool write_provenance = true;
    // The digest of the source's records (pointfiles/record_digest.hpp) as the editor opened it;
    // none when it kept none. A source whose records no longer give it is not the cloud the view
    // shows, and is refused.
    std::optional<std::uint64_t> opened_record_digest;
    // The fingerprint of the header that placed and meant those records
    // (PointStreamSource::header_fingerprint) as the editor opened it: the same records under
    // another header are other points, and are refused alike.
    std::optional<std::uint64_t> opened_header_fingerprint;
};

struct ExportProgress {
    std::uint64_t points_read = 0;
    std::uint64_t points_written = 0;
    std::uint64_t points_total = 0;
};

using ExportCallback = std::function<bool(const ExportProgress&)>;

struct ExportResult {
    bool ok = false;
    bool cancelled = false;
    std::string message;
    std::uint64_t points_read = 0;
    std::uint64_t points_written = 0;
    std::filesystem::path output_path;
    std::filesystem::path provenance_path;
    // What the written format could not hold (a PLY or PCD file has no coordinate system or
    // classes); empty when nothing was lost.
    std::string remark;
    // The source was refused as no longer what the editor opened, and it changed before the
    // export began: what the view shows was read from an earlier version of the file.
    bool source_changed_since_opened = false;
};

// The LAS/LAZ branch's outcome, with the coordinate-system text it wrote, for a source whose
// points carry wave packets its point format (the written formats hold no waveforms), and what of
// the source was left out.
struct LasExportOutcome {
    bool ok = false;
    bool cancelled = false;
    std::string message;
    std::uint64_t points_read = 0;
    std::uint64_t points_written = 0;
    std::string written_wkt;
    std::optional<unsigned> waveforms_not_carried_from_format;
    // The source's records that are not where its header puts them, as operator sentences.
    std::vector<std::string> records_left_out;
    // LASzip's text when it stopped reading the source's records, which the point reader reads
    // whole: the points were then written as the reader reads them. Empty otherwise.
    std::string records_unread_by_laszip;
    bool source_changed_since_opened = false;  // as ExportResult's
};

// Streams the source through crop and edits into a new file (written under a temporary name and
// moved into place only when complete), with a provenance record beside it. Never throws.
ExportResult export_cloud(const ExportRequest& request, const ExportCallback& progress);

// The LAS/LAZ branch: reads the opened source once for the header and again for the points, and
// refuses with "the source changed while it was exported" a source that is no longer, by then or
// while it is read, the file the first pass read, and one whose records are not those the editor
// opened as changed since it was opened when it was not touched meanwhile; the destination then
// keeps what it held.
LasExportOutcome write_las_export(const ExportRequest& request, PointStreamSource& source,
                                  const ExportCallback& progress);
// As above, with the stamp of the source taken before it was opened for the export.
LasExportOutcome write_las_export(const ExportRequest& request, PointStreamSource& source,
                                  const ExportCallback& progress, const SourceWatch& watch);

const char* export_format_name(MapExportFormat format);
std::string json_escape(const std::string& text);
std::string format_number_g9(double value);

}  // namespace zavrin::desktop
