#pragma once

// A folder of one test's own that stands in for the kernel's /proc and /sys/fs/cgroup files,
// removed again with the test.

#include "support/scratch_folder.hpp"

#include <filesystem>
#include <fstream>
#include <string>

namespace zavrin::platform::testing {

class FakeSystemFolder {
public:
    explicit FakeSystemFolder(const std::string& name) : folder_("zavrin-" + name) {}

    // Empty when no folder could be made; tests assert on that before they write.
    const std::filesystem::path& root() const { return folder_.path(); }
    std::string path(const std::string& relative) const { return (root() / relative).string(); }
    void write(const std::string& relative, const std::string& text) const {
        const std::filesystem::path file = root() / relative;
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file) << text;
    }

private:
    test_support::ScratchFolder folder_;
};

}  // namespace zavrin::platform::testing
