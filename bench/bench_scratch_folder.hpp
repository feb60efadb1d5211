#pragma once

// One folder of the benchmark program's own under the temporary folder (TMPDIR), made on first
// use and removed with everything in it when the program exits, also after a benchmark failed.

#include "support/scratch_folder.hpp"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

namespace zavrin::bench {

inline const std::filesystem::path& scratch_folder() {
    static const test_support::ScratchFolder folder("zavrin-bench");
    if (folder.path().empty()) throw std::runtime_error("cannot make a scratch folder for the benchmarks");
    return folder.path();
}

}  // namespace zavrin::bench
