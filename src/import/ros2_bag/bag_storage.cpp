/*
 * Decides which storage files belong to a bag and in what order. For a folder, the metadata list
 * is asked first and keeps its own order; a natural-order folder listing takes over when that list
 * comes out empty. Both ways drop files an import wrote, so a session saved next to the bag is not
 * read back as input. Metadata items are checked as path text before they are joined to the
 * folder.
 */
#include "import/ros2_bag/bag_storage.hpp"

#include <algorithm>
#include <fstream>

namespace zavrin::ros2_bag {

namespace {

// Unlike std::isspace, this does not depend on the locale and accepts a negative char.
bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

constexpr const char* kImportSuffix = ".zavrin.mcap";

// A metadata item stays inside the bag folder when it is relative and never climbs above it.
bool stays_inside_folder(const std::filesystem::path& item) {
    if (item.has_root_name() || item.has_root_directory()) return false;
    int depth = 0;
    for (const auto& part : item) {
        if (part == "..") {
            // a/../b counts 1, 0, 1 and passes; a/../../b reaches -1 at the second step up and is
            // refused, even though the name after it would bring the count back to 0.
            if (--depth < 0) return false;
        } else if (part != "." && !part.empty()) {
            ++depth;
        }
    }
    return true;
}

// A list item is "-" followed by white space and the item text.
bool is_list_item(const std::string& trimmed) {
    return trimmed.size() >= 2 && trimmed[0] == '-' && is_space(trimmed[1]);
}

std::string unquote(std::string text) {
    // Only one matching pair of outer quotes is removed; YAML escapes inside stay as written.
    if (text.size() >= 2 && (text.front() == '"' || text.front() == '\'') && text.back() == text.front()) {
        return text.substr(1, text.size() - 2);
    }
    return text;
}

}  // namespace

std::string trim_spaces(const std::string& text) {
    std::size_t first = 0;
    std::size_t last = text.size();
    while (first < last && is_space(text[first])) ++first;
    while (last > first && is_space(text[last - 1])) --last;
    return text.substr(first, last - first);
}

bool is_import_output(const std::filesystem::path& path) {
    const std::string name = path.filename().string();
    const std::string suffix = kImportSuffix;
    return name.size() >= suffix.size() &&
           name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

StorageFileList drop_import_outputs(StorageFileList list) {
    std::erase_if(list, [](const std::filesystem::path& p) { return is_import_output(p); });
    return list;
}

bool natural_less(const std::string& a, const std::string& b) {
    std::size_t i = 0;
    std::size_t j = 0;
    while (i < a.size() && j < b.size()) {
        if (is_digit(a[i]) && is_digit(b[j])) {
            std::size_t end_a = i;
            std::size_t end_b = j;
            while (end_a < a.size() && is_digit(a[end_a])) ++end_a;
            while (end_b < b.size() && is_digit(b[end_b])) ++end_b;
            std::size_t start_a = i;
            std::size_t start_b = j;
            while (end_a - start_a > 1 && a[start_a] == '0') ++start_a;
            while (end_b - start_b > 1 && b[start_b] == '0') ++start_b;
            const std::size_t length_a = end_a - start_a;
            const std::size_t length_b = end_b - start_b;
            // With leading zeros gone, the longer run is the larger number, so runs of any length
            // compare without conversion to an integer that could overflow.
            if (length_a != length_b) return length_a < length_b;
            for (std::size_t k = 0; k < length_a; ++k) {
                const auto ca = static_cast<unsigned char>(a[start_a + k]);
                const auto cb = static_cast<unsigned char>(b[start_b + k]);
                if (ca != cb) return ca < cb;
            }
            // Equal values move on whatever their zeros: part007 and part7 compare as equivalent,
            // and the stable sort in list_mcap_files then keeps them in listing order.
            i = end_a;
            j = end_b;
            continue;
        }
        // Bytes of 0x80 and above, as in UTF-8 names, count as negative here and sort before
        // ASCII.
        if (a[i] != b[j]) return static_cast<signed char>(a[i]) < static_cast<signed char>(b[j]);
        ++i;
        ++j;
    }
    // At least one name has run out: the one with less left over sorts first, so a prefix precedes
    // the longer name.
    return a.size() - i < b.size() - j;
}

StorageFileList read_bag_metadata_files(const std::filesystem::path& bag_folder,
                                        std::vector<std::string>* outside_items) {
    std::ifstream in(bag_folder / "metadata.yaml");
    if (!in) return {};
    StorageFileList list;
    std::string line;
    bool in_list = false;
    while (std::getline(in, line)) {
        const std::string trimmed = trim_spaces(line);
        if (!in_list) {
            in_list = trimmed == "relative_file_paths:";
            continue;
        }
        // The first line that is not an item ends the list, a blank line included.
        if (!is_list_item(trimmed)) break;
        const std::string item = unquote(trim_spaces(trimmed.substr(1)));
        if (item.empty()) continue;
        const std::filesystem::path item_path(item);
        if (!stays_inside_folder(item_path)) {
            if (outside_items != nullptr) outside_items->push_back(item);
            continue;
        }
        list.push_back(bag_folder / item_path);
    }
    return drop_import_outputs(std::move(list));
}

StorageFileList list_mcap_files(const std::filesystem::path& folder) {
    std::error_code ec;
    std::filesystem::directory_iterator it(folder, ec);
    if (ec) return {};
    StorageFileList list;
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
        if (ec) throw std::filesystem::filesystem_error("listing the bag folder", folder, ec);
        const auto& entry = *it;
        if (!entry.is_regular_file()) continue;
        if (entry.path().extension() != ".mcap") continue;
        list.push_back(entry.path());
    }
    // A failed increment turns the iterator into the end iterator, so the loop stops and the error
    // is caught here.
    if (ec) throw std::filesystem::filesystem_error("listing the bag folder", folder, ec);
    list = drop_import_outputs(std::move(list));
    std::stable_sort(list.begin(), list.end(),
                     [](const std::filesystem::path& x, const std::filesystem::path& y) {
                         return natural_less(x.filename().string(), y.filename().string());
                     });
    return list;
}

StorageFileList find_bag_storage_files(const std::filesystem::path& bag_path,
                                       std::vector<std::string>* outside_items) {
    std::error_code ec;
    // A path that does not exist is no directory either and is returned as it stands.
    if (!std::filesystem::is_directory(bag_path, ec)) return {bag_path};
    StorageFileList list = read_bag_metadata_files(bag_path, outside_items);
    if (list.empty()) list = list_mcap_files(bag_path);
    return list;
}

}  // namespace zavrin::ros2_bag
