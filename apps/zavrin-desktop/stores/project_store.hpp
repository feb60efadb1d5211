#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zavrin::desktop {

// An open project: its folder exactly as the caller named it and the project file's texts.
struct Project {
    std::filesystem::path root;
    std::string name;
    std::string created_utc;
    std::string crs;  // empty: automatic (the UTM zone the scan lies in)
};

// Exactly one of the two is set.
struct ProjectOpenResult {
    std::optional<Project> project;
    std::string error;
};

inline constexpr int kProjectFormatVersion = 1;

ProjectOpenResult create_project(const std::filesystem::path& parent, const std::string& name,
                                 const std::string& created_utc);
// Opens, adopts (a folder without project file) or migrates (version 0) a project folder.
ProjectOpenResult open_project(const std::filesystem::path& folder, const std::string& now_utc);
// Writes project.json through a temporary file and a rename.
bool write_project_file(const Project& project, std::string& error);
bool create_project_folders(const std::filesystem::path& root, std::string& error);
// The current project first, then the stored folders that still exist, each folder once.
std::vector<std::filesystem::path> merge_recent_projects(const std::vector<std::filesystem::path>& stored,
                                                         const std::filesystem::path& current,
                                                         std::size_t maximum);

// The project file's text: sorted members, two-space indent, one closing line feed.
std::string project_file_text(const Project& project);
// The folder's last path component, also for a path that ends in a separator.
std::string folder_display_name(const std::filesystem::path& folder);

}  // namespace zavrin::desktop
