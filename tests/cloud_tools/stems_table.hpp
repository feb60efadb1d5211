#pragma once

// The stems a forest run found, as the tests compare them with the stems a synthetic plot holds.

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace zavrin::desktop::testing {

struct FoundStem {
    double x = 0.0;
    double y = 0.0;
    double dbh = 0.0;
};

// The rows of a stems table: x, y and DBH of each.
inline std::vector<FoundStem> read_stems_table(const std::filesystem::path& path) {
    std::vector<FoundStem> stems;
    std::ifstream in(path);
    std::string line;
    if (!std::getline(in, line)) return stems;
    while (std::getline(in, line)) {
        std::stringstream row(line);
        FoundStem stem;
        char comma = 0;
        row >> stem.x >> comma >> stem.y >> comma >> stem.dbh;
        stems.push_back(stem);
    }
    return stems;
}

}  // namespace zavrin::desktop::testing
