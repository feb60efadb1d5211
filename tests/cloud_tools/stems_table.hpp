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
    bool at_breast_height = true;  // a table without the column measured every stem there
};

// The rows of a stems table: x, y and DBH of each, and whether it was measured at breast height
// (the column "at_breast_height", by its name).
inline std::vector<FoundStem> read_stems_table(const std::filesystem::path& path) {
    std::vector<FoundStem> stems;
    std::ifstream in(path);
    std::string line;
    if (!std::getline(in, line)) return stems;
    std::vector<std::string> header;
    std::stringstream names(line);
    for (std::string name; std::getline(names, name, ',');) header.push_back(name);
    while (std::getline(in, line)) {
        std::stringstream row(line);
        std::vector<std::string> fields;
        for (std::string field; std::getline(row, field, ',');) fields.push_back(field);
        if (fields.size() < 3) continue;
        FoundStem stem{std::stod(fields[0]), std::stod(fields[1]), std::stod(fields[2]), true};
        for (std::size_t i = 3; i < header.size() && i < fields.size(); ++i) {
            if (header[i] == "at_breast_height") stem.at_breast_height = fields[i] == "1";
        }
        stems.push_back(stem);
    }
    return stems;
}

}  // namespace zavrin::desktop::testing
