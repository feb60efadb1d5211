#pragma once

// A fresh folder of its own under the temporary folder (TMPDIR), removed with everything in it
// when the holder goes, also after a failed assertion. The path is empty when no folder could be
// made; tests assert on that before they write.

#include <unistd.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace zavrin::test_support {

class ScratchFolder {
public:
    explicit ScratchFolder(const std::string& prefix = "zavrin-test") {
        std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
        if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    }
    ~ScratchFolder() {
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace zavrin::test_support
