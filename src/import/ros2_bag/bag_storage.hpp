#pragma once

// Which MCAP storage files make up a ROS 2 bag, and in which order.

#include <filesystem>
#include <string>
#include <vector>

namespace zavrin::ros2_bag {

using StorageFileList = std::vector<std::filesystem::path>;

// The storage files of a bag folder (from its "metadata.yaml", else its ".mcap" files in
// natural order), or the path alone when it is not a folder. Items of "metadata.yaml" that
// would lead out of the bag folder are left out and, when `outside_items` is given, listed there.
StorageFileList find_bag_storage_files(const std::filesystem::path& bag_path,
                                       std::vector<std::string>* outside_items = nullptr);

// The list under "relative_file_paths:" in the folder's "metadata.yaml"; empty when there is none.
StorageFileList read_bag_metadata_files(const std::filesystem::path& bag_folder,
                                        std::vector<std::string>* outside_items = nullptr);

// The folder's regular ".mcap" files (not its sub-folders), without import outputs, in
// natural name order.
StorageFileList list_mcap_files(const std::filesystem::path& folder);

// Natural order: runs of digits compare by value, so run_2 sorts before run_10.
bool natural_less(const std::string& a, const std::string& b);

// True for session files that an import wrote (names ending ".zavrin.mcap").
bool is_import_output(const std::filesystem::path& path);
StorageFileList drop_import_outputs(StorageFileList list);

std::string trim_spaces(const std::string& text);

}  // namespace zavrin::ros2_bag
