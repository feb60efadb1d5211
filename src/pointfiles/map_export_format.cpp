/*
 * Maps the last extension of a path, compared without regard to letter case, to one of five export
 * formats, or to nullopt when none matches.
 */
#include "pointfiles/map_export_format.hpp"

#include <string>

namespace zavrin::desktop {

std::optional<MapExportFormat> map_export_format_from_path(const std::filesystem::path& path) {
    // path::extension treats ".hidden", "." and ".." as having no extension.
    std::string extension = path.filename().extension().string();
    // Only ASCII letters are changed, so the locale plays no part: ".LAZ" becomes ".laz".
    for (char& c : extension) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    if (extension == ".ply") return MapExportFormat::Ply;
    if (extension == ".pcd") return MapExportFormat::Pcd;
    if (extension == ".las") return MapExportFormat::Las;
    if (extension == ".laz") return MapExportFormat::Laz;
    if (extension == ".e57") return MapExportFormat::E57;
    return std::nullopt;
}

}  // namespace zavrin::desktop
