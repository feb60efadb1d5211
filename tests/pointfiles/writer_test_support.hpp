#pragma once

#include "support/shell_command.hpp"

#include "pointfiles/point_stream.hpp"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zavrin::desktop::test {

// A fresh folder per test, removed afterwards.
class ScratchFolder {
public:
    ScratchFolder();
    ~ScratchFolder();
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }
    const std::filesystem::path& path() const { return path_; }
    // Every entry of the folder (temporary files included).
    std::vector<std::string> entries() const;

private:
    std::filesystem::path path_;
};

// A small map with every attribute filled, values chosen to show rounding and scaling.
struct SampleMap {
    std::vector<Vec3d> points;
    std::vector<std::uint8_t> intensities;
    std::vector<Vec3f> colours;
    std::vector<std::uint8_t> flags;
    std::vector<std::uint8_t> classes;
    std::vector<double> gps_times;
};
SampleMap make_sample_map(std::size_t count);

std::vector<std::uint8_t> read_bytes(const std::filesystem::path& path);

using test_support::run_command;
using test_support::shell_quote;

std::filesystem::path peers_dir();
bool peer_installed(const char* package);
std::filesystem::path script_path(const char* name);

// Runs a peer script and parses its JSON output; nothing when it failed.
std::optional<nlohmann::json> run_json(const std::string& command);

}  // namespace zavrin::desktop::test
