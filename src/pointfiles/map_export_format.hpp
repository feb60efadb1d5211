#pragma once

#include <filesystem>
#include <optional>

namespace zavrin::desktop {

// Output format of a map export, chosen by the file name's extension.
enum class MapExportFormat { Ply = 0, Pcd = 1, Las = 2, Laz = 3, E57 = 4 };

// ".ply", ".pcd", ".las", ".laz" or ".e57" in any letter case; anything else has no format.
std::optional<MapExportFormat> map_export_format_from_path(const std::filesystem::path& path);

}  // namespace zavrin::desktop
