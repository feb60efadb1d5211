#pragma once

// A folder of one test's own that stands in for the kernel's /proc and /sys/fs/cgroup files,
// removed again with the test.

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace zavrin::platform::testing {

class FakeSystemFolder {
public:
    explicit FakeSystemFolder(const std::string& name)
        : root_(std::filesystem::temp_directory_path() /
                ("zavrin-" + name + "-" + std::to_string(::getpid()))) {
        std::filesystem::remove_all(root_);
        std::filesystem::create_directories(root_);
    }
    ~FakeSystemFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }
    FakeSystemFolder(const FakeSystemFolder&) = delete;
    FakeSystemFolder& operator=(const FakeSystemFolder&) = delete;

    std::string path(const std::string& relative) const { return (root_ / relative).string(); }
    void write(const std::string& relative, const std::string& text) const {
        const std::filesystem::path file = root_ / relative;
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file) << text;
    }

private:
    std::filesystem::path root_;
};

}  // namespace zavrin::platform::testing
