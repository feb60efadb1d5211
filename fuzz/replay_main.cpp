// Runs a fuzz entry point once on every file of the folders named on the command line, so a build
// without libFuzzer still checks the seed corpus and every kept reproducer. A folder that does not
// exist is passed over (a target may have no reproducers yet); finding no file at all fails, so a
// corpus that went missing cannot pass unnoticed.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

std::vector<std::filesystem::path> files_under(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> files;
    std::error_code error;
    if (std::filesystem::is_regular_file(folder, error)) return {folder};
    if (!std::filesystem::is_directory(folder, error)) return files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder, error)) {
        if (entry.is_regular_file()) files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());  // the same order every run, for readable failures
    return files;
}

bool run_file(const std::filesystem::path& file) {
    std::ifstream stream(file, std::ios::binary);
    if (!stream) {
        std::fprintf(stderr, "cannot read %s\n", file.c_str());
        return false;
    }
    // A copy of exactly the file's length, so reads past the end show under the sanitizers.
    const std::vector<char> text{std::istreambuf_iterator<char>(stream), std::istreambuf_iterator<char>()};
    const auto bytes = std::make_unique<std::uint8_t[]>(text.size());
    std::copy(text.begin(), text.end(), bytes.get());
    std::fprintf(stderr, "running %s (%zu bytes)\n", file.c_str(), text.size());
    LLVMFuzzerTestOneInput(bytes.get(), text.size());
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    std::size_t ran = 0;
    for (int i = 1; i < argc; ++i) {
        for (const auto& file : files_under(argv[i])) {
            if (!run_file(file)) return 1;
            ++ran;
        }
    }
    if (ran == 0) {
        std::fprintf(stderr, "no input file found in the folders given\n");
        return 1;
    }
    std::fprintf(stderr, "%zu inputs ran without a fault\n", ran);
    return 0;
}
