#include "platform/memory_info.hpp"
#include "platform/system_files.hpp"
#include "platform/text_trim.hpp"

#include <algorithm>
#include <charconv>
#include <limits>
#include <string>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace zavrin::platform {

namespace {

std::optional<std::uint64_t> parse_unsigned(std::string_view text) {
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end == text.data()) {
        return std::nullopt;
    }
    return value;
}

}  // namespace

std::optional<std::uint64_t> parse_meminfo_field(std::string_view meminfo_text, std::string_view field) {
    const auto line = first_line_where(meminfo_text, [field](std::string_view candidate) {
        const auto colon = candidate.find(':');
        return colon != std::string_view::npos && candidate.substr(0, colon) == field;
    });
    if (!line) {
        return std::nullopt;
    }
    std::string_view rest = trim_whitespace(line->substr(line->find(':') + 1));
    std::uint64_t multiplier = 1;
    if (rest.ends_with("kB")) {
        multiplier = 1024;
        rest = trim_whitespace(rest.substr(0, rest.size() - 2));
    }
    const auto value = parse_unsigned(rest);
    if (!value || *value > std::numeric_limits<std::uint64_t>::max() / multiplier) {
        return std::nullopt;
    }
    return *value * multiplier;
}

std::optional<std::uint64_t> parse_cgroup_memory_value(std::string_view text) {
    const std::string_view value = trim_whitespace(text);
    if (value.empty() || value == "max") {
        return std::nullopt;
    }
    const auto number = parse_unsigned(value);
    if (!number) {
        return std::nullopt;
    }
    // from_chars must have consumed the whole value.
    if (std::to_string(*number).size() != value.size()) {
        return std::nullopt;
    }
    return number;
}

std::optional<std::string_view> parse_cgroup_v2_path(std::string_view proc_self_cgroup_text) {
    const auto line = first_line_where(
        proc_self_cgroup_text, [](std::string_view candidate) { return candidate.starts_with("0::"); });
    if (!line) {
        return std::nullopt;
    }
    return trim_whitespace(line->substr(3));
}

PhysicalMemory cap_by_cgroup(PhysicalMemory machine, std::optional<std::uint64_t> cgroup_max,
                             std::optional<std::uint64_t> cgroup_current) {
    if (!cgroup_max) {
        return machine;
    }
    PhysicalMemory capped = machine;
    capped.total_bytes = std::min(machine.total_bytes, *cgroup_max);
    const std::uint64_t used = cgroup_current.value_or(0);
    const std::uint64_t left = used < *cgroup_max ? *cgroup_max - used : 0;
    capped.available_bytes = std::min(machine.available_bytes, left);
    return capped;
}

std::optional<PhysicalMemory> physical_memory() {
    const auto meminfo = read_system_file("/proc/meminfo");
    if (!meminfo) {
        return std::nullopt;
    }
    const auto total = parse_meminfo_field(*meminfo, "MemTotal");
    const auto available = parse_meminfo_field(*meminfo, "MemAvailable");
    if (!total || !available) {
        return std::nullopt;
    }
    PhysicalMemory machine{*total, *available};

    const auto cgroup = read_system_file("/proc/self/cgroup");
    const auto path = cgroup ? parse_cgroup_v2_path(*cgroup) : std::nullopt;
    if (!path || path->find("..") != std::string_view::npos) {
        return machine;
    }
    const std::string folder = "/sys/fs/cgroup" + std::string(*path);
    const auto max_text = read_system_file(folder + "/memory.max");
    const auto current_text = read_system_file(folder + "/memory.current");
    const auto max = max_text ? parse_cgroup_memory_value(*max_text) : std::nullopt;
    const auto current = current_text ? parse_cgroup_memory_value(*current_text) : std::nullopt;
    return cap_by_cgroup(machine, max, current);
}

void keep_little_freed_memory() {
#if defined(__GLIBC__)
    constexpr int kMappedFromBytes = 32 << 20;
    constexpr int kKeptAtTopBytes = 4 << 20;
    mallopt(M_MMAP_THRESHOLD, kMappedFromBytes);
    mallopt(M_TRIM_THRESHOLD, kKeptAtTopBytes);
#endif
}

void return_freed_memory() {
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

}  // namespace zavrin::platform
