/*
 * Gives a rig test its own folder on disk and helpers that write and read whole files byte for
 * byte.
 */
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>

namespace zavrin::desktop {

// A fresh folder per test, removed afterwards.
class TemporaryFolder {
public:
    // Needs a running test, since current_test_info is null outside one. The process id keeps
    // parallel runs apart.
    TemporaryFolder() {
        const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = std::string(info->test_suite_name()) + "-" + info->name();
        for (char& c : name) {
            // Parameterised names contain slashes, which would otherwise become nested folders.
            if (c == '/') c = '_';
        }
        path_ = std::filesystem::temp_directory_path() /
                ("zavrin-rig-" + std::to_string(::getpid()) + "-" + name);
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    ~TemporaryFolder() {
        // The error_code overload reports failure without throwing, and an exception leaving a
        // destructor would end the program.
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    // A copy would delete the folder while the other object still used it.
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

inline void write_text(const std::filesystem::path& path, std::string_view text) {
    std::ofstream out(path, std::ios::binary);
    out << text;
}

inline std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace zavrin::desktop
