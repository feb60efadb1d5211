/*
 * Extracts cgroup paths from text the caller has already read, and expands such a path into the
 * chain of folders above it. Both parsers pick the first matching line, cut off everything up to
 * its path, trim that and pass it through staying_inside.
 */
#include "platform/cgroup_files.hpp"

#include "platform/system_files.hpp"
#include "platform/text_trim.hpp"

namespace zavrin::platform {

namespace {

// Where the controllers of a "N:cpu,cpuacct:/path" line end, when it has them.
std::optional<std::size_t> controllers_end(std::string_view line) {
    // In "4:cpu,cpuacct:/jobs" the colons are at 1 and 13, so 13 is returned and the path starts
    // at 14.
    const auto first = line.find(':');
    const auto second = first == std::string_view::npos ? first : line.find(':', first + 1);
    if (second == std::string_view::npos) {
        return std::nullopt;
    }
    return second;
}

bool names_controller(std::string_view line, std::string_view controller) {
    const auto end = controllers_end(line);
    if (!end) {
        return false;
    }
    const auto first = line.find(':');
    std::string_view controllers = line.substr(first + 1, *end - first - 1);
    while (!controllers.empty()) {
        const auto comma = controllers.find(',');
        // Whole names are compared, so "cpu" does not match "cpuacct". The empty list of a
        // "0::/path" line matches no controller.
        if (controllers.substr(0, comma) == controller) {
            return true;
        }
        controllers = comma == std::string_view::npos ? std::string_view() : controllers.substr(comma + 1);
    }
    return false;
}

// The path when it names a folder inside its hierarchy.
std::optional<std::string_view> staying_inside(std::string_view cgroup_path) {
    if (cgroup_path.find("..") != std::string_view::npos) {
        return std::nullopt;
    }
    return cgroup_path;
}

}  // namespace

std::optional<std::string_view> parse_cgroup_v2_path(std::string_view proc_self_cgroup_text) {
    const auto line = first_line_where(
        proc_self_cgroup_text, [](std::string_view candidate) { return candidate.starts_with("0::"); });
    if (!line) {
        return std::nullopt;
    }
    return staying_inside(trim_whitespace(line->substr(3)));
}

std::optional<std::string_view> parse_cgroup_v1_path(std::string_view proc_self_cgroup_text,
                                                     std::string_view controller) {
    const auto line = first_line_where(proc_self_cgroup_text, [controller](std::string_view candidate) {
        return names_controller(candidate, controller);
    });
    if (!line) {
        return std::nullopt;
    }
    // The dereference holds because names_controller accepts only lines where controllers_end
    // found a value.
    return staying_inside(trim_whitespace(line->substr(*controllers_end(*line) + 1)));
}

// "/a/b/" loses its trailing slash and gives "/a/b", "/a", "". Both "/" and "" give just "". A
// relative "a/b" ends its loop at "a", so the root is appended afterwards.
std::vector<std::string> cgroup_folder_and_ancestors(std::string_view cgroup_path) {
    std::string path(cgroup_path);
    while (!path.empty() && path.back() == '/') {
        path.pop_back();
    }
    std::vector<std::string> chain;
    for (;;) {
        chain.push_back(path);
        const auto slash = path.rfind('/');
        if (path.empty() || slash == std::string::npos) {
            break;
        }
        path.resize(slash);
    }
    if (chain.back() != "") {
        chain.push_back("");
    }
    return chain;
}

}  // namespace zavrin::platform
