#pragma once

// Where this process's cgroups lie, as /proc/self/cgroup names them: the folders whose limits the
// CPU count and the memory figures honour.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zavrin::platform {

// The cgroup v2 path ("0::/path" line) of /proc/self/cgroup text; none for a path that climbs out
// of its hierarchy (".."), which is not followed.
std::optional<std::string_view> parse_cgroup_v2_path(std::string_view proc_self_cgroup_text);

// The cgroup v1 path of a controller ("N:cpu,cpuacct:/path" line for "cpu") of /proc/self/cgroup
// text; none for a path that climbs out of its hierarchy.
std::optional<std::string_view> parse_cgroup_v1_path(std::string_view proc_self_cgroup_text,
                                                     std::string_view controller);

// The folder itself and each parent up to the hierarchy's root ("" for the root), innermost first.
std::vector<std::string> cgroup_folder_and_ancestors(std::string_view cgroup_path);

}  // namespace zavrin::platform
