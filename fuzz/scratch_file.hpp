#pragma once

// A file holding one fuzz input, for parsers that read from a path. It lives in the
// process's own folder under the temporary directory, so parallel fuzz workers never share one,
// and is removed with everything the parser wrote beside it.

#include <unistd.h>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

namespace zavrin::fuzz {

class ScratchFolder {
public:
    ScratchFolder() {
        const std::filesystem::path shared_memory = "/dev/shm";
        std::error_code error;
        const auto base = std::filesystem::is_directory(shared_memory, error)
                              ? shared_memory
                              : std::filesystem::temp_directory_path();
        folder_ = base / ("zavrin-fuzz-" + std::to_string(::getpid()));
        std::filesystem::remove_all(folder_, error);
        std::filesystem::create_directories(folder_, error);
    }
    ~ScratchFolder() {
        std::error_code error;
        std::filesystem::remove_all(folder_, error);
    }
    ScratchFolder(const ScratchFolder&) = delete;
    ScratchFolder& operator=(const ScratchFolder&) = delete;

    const std::filesystem::path& path() const { return folder_; }

    std::filesystem::path write(const std::string& name, const std::uint8_t* data, std::size_t size) const {
        const auto file = folder_ / name;
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
        return file;
    }

private:
    std::filesystem::path folder_;
};

}  // namespace zavrin::fuzz
