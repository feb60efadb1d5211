/*
 * Works out how much memory this process may use and tunes how much the allocator holds on to.
 * physical_memory starts from the machine's figures and passes them through cap_by_cgroup once for
 * each limit found, so a figure can only shrink on the way. The parsers take plain text and give
 * no value for what they cannot read, which lets a missing limit leave the figures as they were.
 * The test ceiling is the one piece of shared state and is applied last.
 */
#include "platform/memory_info.hpp"

#include "platform/cgroup_files.hpp"
#include "platform/system_files.hpp"
#include "platform/text_trim.hpp"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <limits>
#include <string>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace zavrin::platform {

namespace {

// Stops at the first character that is not a digit, so "12 kB" gives 12. Callers that need the
// whole text to be a number check that themselves.
std::optional<std::uint64_t> parse_unsigned(std::string_view text) {
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end == text.data()) {
        return std::nullopt;
    }
    return value;
}

// The files of one cgroup version's memory controller: its limit, its usage and the usage's
// file pages in memory.stat (hierarchical, as the usage is).
struct ControllerFiles {
    // The first two are paths appended to a cgroup's folder; the other two are field names looked
    // up in its memory.stat.
    const char* limit;
    const char* usage;
    const char* active_file;
    const char* inactive_file;
};
constexpr ControllerFiles kVersion2{"/memory.max", "/memory.current", "active_file", "inactive_file"};
constexpr ControllerFiles kVersion1{"/memory.limit_in_bytes", "/memory.usage_in_bytes", "total_active_file",
                                    "total_inactive_file"};

// Zero stands for no ceiling. Atomic, so it can be set while another thread asks for the memory
// figures.
std::atomic<std::uint64_t> memory_ceiling_for_test{0};

std::optional<std::uint64_t> read_cgroup_value(const std::string& path) {
    const auto text = read_system_file(path);
    return text ? parse_cgroup_memory_value(*text) : std::nullopt;
}

// A cgroup's usage less its file pages, which the kernel takes back before it refuses memory:
// a session read through the page cache would otherwise look like memory spent.
std::optional<std::uint64_t> usage_without_file_pages(const std::string& folder,
                                                      const ControllerFiles& names) {
    const auto usage = read_cgroup_value(folder + names.usage);
    if (!usage) {
        return std::nullopt;
    }
    // When memory.stat or a field is missing, its pages count as 0 and the usage stays the higher,
    // more cautious figure.
    const auto stat = read_system_file(folder + "/memory.stat");
    std::uint64_t file_pages = 0;
    if (stat) {
        file_pages = parse_memory_stat_field(*stat, names.active_file).value_or(0) +
                     parse_memory_stat_field(*stat, names.inactive_file).value_or(0);
    }
    // Usage and memory.stat are read one after the other, so the pages can exceed the usage; the
    // unsigned subtraction would then wrap. Normally 900 MiB used with 200 active and 300 inactive
    // gives 400 MiB.
    return *usage > file_pages ? *usage - file_pages : 0;
}

// The figures capped by the limit of the cgroup and of each of its ancestors that sets one.
PhysicalMemory cap_by_cgroup_folders(PhysicalMemory memory, const std::string& hierarchy,
                                     std::string_view cgroup_path, const ControllerFiles& names) {
    // Each pass caps the result of the one before, so the tightest limit wins in whatever order
    // the folders come.
    for (const std::string& folder : cgroup_folder_and_ancestors(cgroup_path)) {
        const std::string base = hierarchy + folder;
        const auto limit = read_cgroup_value(base + names.limit);
        if (limit) {
            memory = cap_by_cgroup(memory, limit, usage_without_file_pages(base, names));
        }
    }
    return memory;
}

}  // namespace

// The name up to the colon must match exactly, so "Active" does not pick up "Active(file)".
// "MemTotal: 16 kB" gives 16384.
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
    // Checked by division before multiplying, since the product itself could wrap to a small
    // number.
    if (!value || *value > std::numeric_limits<std::uint64_t>::max() / multiplier) {
        return std::nullopt;
    }
    return *value * multiplier;
}

// Used for limits, usages and memory.stat values alike. An empty result for a limit means that it
// caps nothing.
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

std::optional<std::uint64_t> parse_memory_stat_field(std::string_view memory_stat_text,
                                                     std::string_view field) {
    // The blank after the name is required, so a longer field that merely begins with the same
    // letters is passed over.
    const auto line = first_line_where(memory_stat_text, [field](std::string_view candidate) {
        return candidate.starts_with(field) && candidate.size() > field.size() &&
               candidate[field.size()] == ' ';
    });
    if (!line) {
        return std::nullopt;
    }
    return parse_cgroup_memory_value(line->substr(field.size() + 1));
}

// A machine with 16 GiB in total and 10 available, under a limit of 8 GiB with 3 used, comes out
// as 8 in total and 5 available.
PhysicalMemory cap_by_cgroup(PhysicalMemory machine, std::optional<std::uint64_t> cgroup_max,
                             std::optional<std::uint64_t> cgroup_current) {
    if (!cgroup_max) {
        return machine;
    }
    PhysicalMemory capped = machine;
    capped.total_bytes = std::min(machine.total_bytes, *cgroup_max);
    // With the usage unknown, the whole limit counts as left.
    const std::uint64_t used = cgroup_current.value_or(0);
    // Usage can stand at or above the limit, for instance after the limit was lowered; nothing is
    // left then, and the subtraction must not wrap.
    const std::uint64_t left = used < *cgroup_max ? *cgroup_max - used : 0;
    capped.available_bytes = std::min(machine.available_bytes, left);
    return capped;
}

std::optional<PhysicalMemory> physical_memory(const MemoryLimitFiles& files) {
    const auto meminfo = read_system_file(files.proc_meminfo);
    if (!meminfo) {
        return std::nullopt;
    }
    const auto total = parse_meminfo_field(*meminfo, "MemTotal");
    const auto available = parse_meminfo_field(*meminfo, "MemAvailable");
    if (!total || !available) {
        return std::nullopt;
    }
    PhysicalMemory memory{*total, *available};
    // Without a readable cgroup file the machine's own figures stand; only missing meminfo fields
    // make the result empty.
    const auto cgroup = read_system_file(files.proc_self_cgroup);
    if (!cgroup) {
        return memory;
    }
    const auto v2_path = parse_cgroup_v2_path(*cgroup);
    if (v2_path) {
        memory = cap_by_cgroup_folders(memory, files.cgroup_root, *v2_path, kVersion2);
    }
    // Not an alternative to the version 2 branch: a system can list both hierarchies, and the
    // limits of both then apply.
    const auto v1_path = parse_cgroup_v1_path(*cgroup, "memory");
    if (v1_path) {
        memory = cap_by_cgroup_folders(memory, files.cgroup_root + "/memory", *v1_path, kVersion1);
    }
    return memory;
}

// The ceiling goes through the same cap as a cgroup limit, so code under test meets low memory in
// the form a real limit would give it.
std::optional<PhysicalMemory> physical_memory() {
    auto memory = physical_memory(MemoryLimitFiles{});
    const std::uint64_t ceiling = memory_ceiling_for_test.load();
    if (memory && ceiling != 0) {
        *memory = cap_by_cgroup(*memory, ceiling, resident_bytes());
    }
    return memory;
}

void set_memory_ceiling_for_test(std::optional<std::uint64_t> bytes) {
    // Passing 0 has the same effect as passing no value.
    memory_ceiling_for_test.store(bytes.value_or(0));
}

// With 4096-byte pages, "5000 1200 300" gives 1200 * 4096 = 4,915,200 bytes.
std::optional<std::uint64_t> resident_bytes() {
    const auto statm = read_system_file("/proc/self/statm");
    if (!statm) {
        return std::nullopt;
    }
    // "size resident shared ...", in pages.
    const std::string_view fields = *statm;
    const auto blank = fields.find(' ');
    if (blank == std::string_view::npos) {
        return std::nullopt;
    }
    const std::string_view rest = fields.substr(blank + 1);
    const auto pages = parse_unsigned(rest.substr(0, rest.find(' ')));
    const long page_size = ::sysconf(_SC_PAGESIZE);
    if (!pages || page_size <= 0) {
        return std::nullopt;
    }
    return *pages * static_cast<std::uint64_t>(page_size);
}

void keep_little_freed_memory() {
#if defined(__GLIBC__)
    // The shifts count in MiB: 32 << 20 is 33,554,432 bytes and 4 << 20 is 4,194,304.
    constexpr int kMappedFromBytes = 32 << 20;
    constexpr int kKeptAtTopBytes = 4 << 20;
    // Setting either threshold explicitly also stops glibc from adjusting them as blocks are
    // freed, so the values stay fixed from here on.
    mallopt(M_MMAP_THRESHOLD, kMappedFromBytes);
    mallopt(M_TRIM_THRESHOLD, kKeptAtTopBytes);
#endif
}

void return_freed_memory() {
#if defined(__GLIBC__)
    // The argument is the free space to leave at the top of the heap; 0 keeps no extra there.
    malloc_trim(0);
#endif
}

}  // namespace zavrin::platform
