/*
 * Gives the writer tests a scratch folder, a sample map of fixed values, and ways to examine what
 * was written. A file comes back as raw bytes, or a peer script runs through a shell command and
 * its output comes back as JSON. The peer and source paths are fixed at compile time by macros.
 */
#include "writer_test_support.hpp"

#include <sys/wait.h>
#include <array>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>

namespace zavrin::desktop::test {

ScratchFolder::ScratchFolder() {
    std::random_device source;
    path_ = std::filesystem::temp_directory_path() /
            ("zavrin-writers-" + std::to_string(source()) + std::to_string(source()));
    std::filesystem::create_directories(path_);
}

ScratchFolder::~ScratchFolder() {
    // The error_code overload keeps a failed removal from throwing out of the destructor, which
    // would end the test program.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::vector<std::string> ScratchFolder::entries() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(path_))
        names.push_back(entry.path().filename().string());
    return names;
}

SampleMap make_sample_map(std::size_t count) {
    SampleMap map;
    for (std::size_t i = 0; i < count; ++i) {
        const double t = static_cast<double>(i);
        map.points.push_back({-12.3 + 0.25 * t, 40.0 + std::sin(t) * 3.0, -2.0 + 0.01 * t});
        // 37 is odd, so all 256 values occur before any repeats: i = 7 gives 259 % 256 = 3.
        map.intensities.push_back(static_cast<std::uint8_t>((i * 37) % 256));
        // Blue lies below 0 at every third point and above 255 at the others, beyond what a byte
        // holds.
        map.colours.push_back({static_cast<float>(i % 256), 254.9f, i % 3 == 0 ? -4.0f : 255.6f});
        map.flags.push_back(static_cast<std::uint8_t>((i % 3) << 4));
        map.classes.push_back(static_cast<std::uint8_t>(i % 40));
        map.gps_times.push_back(1.4e9 + 0.001 * t);
    }
    return map;
}

std::vector<std::uint8_t> read_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::filesystem::path peers_dir() {
    return ZAVRIN_PEERS_DIR;
}

bool peer_installed(const char* package) {
    return std::filesystem::exists(peers_dir() / "node_modules" / package / "package.json");
}

std::filesystem::path script_path(const char* name) {
    return std::filesystem::path(ZAVRIN_SOURCE_DIR) / "tests/pointfiles/peers" / name;
}

std::optional<nlohmann::json> run_json(const std::string& command) {
    const std::optional<std::string> output = run_command(command);
    if (!output) return std::nullopt;
    // Output that is not valid JSON yields nothing, just like a failed command.
    try {
        return nlohmann::json::parse(*output);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

}  // namespace zavrin::desktop::test
