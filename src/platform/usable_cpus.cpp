/*
 * Works out how many processors the process may use and holds oneTBB to that number. The affinity
 * mask gives the starting count, the cgroup files give quotas in CPUs of which the tightest is
 * kept, and the two-argument usable_cpu_count joins the two. Among the quota functions an empty
 * optional means no limit, and an unreadable or malformed file counts as that too, so a failed
 * read never lowers the count.
 */
#include "platform/usable_cpus.hpp"

#include "platform/cgroup_files.hpp"
#include "platform/system_files.hpp"
#include "platform/text_trim.hpp"

#include <sched.h>

#include <tbb/global_control.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <thread>
#include <vector>

namespace zavrin::platform {

namespace {

// A whole signed decimal number, nothing else but surrounding blanks.
std::optional<std::int64_t> whole_integer(std::string_view text) {
    text = trim_whitespace(text);
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars stops at the first character that does not fit, so the end is checked as well:
    // "12x" would otherwise pass as 12.
    if (error != std::errc() || end != text.data() + text.size() || text.empty()) {
        return std::nullopt;
    }
    return value;
}

std::optional<double> quota_in_cpus(std::optional<std::int64_t> quota, std::optional<std::int64_t> period) {
    // The sign tests turn v1's -1 for no quota into empty and keep a zero period out of the
    // division. 150000 over 100000 gives 1.5 CPUs.
    if (!quota || !period || *quota <= 0 || *period <= 0) {
        return std::nullopt;
    }
    return static_cast<double>(*quota) / static_cast<double>(*period);
}

std::optional<double> tighter(std::optional<double> a, std::optional<double> b) {
    if (!a) {
        return b;
    }
    if (!b) {
        return a;
    }
    return std::min(*a, *b);
}

std::optional<double> cgroup_v2_quota(const CpuLimitFiles& files, std::string_view cgroup_path) {
    std::optional<double> quota;
    // A limit on an ancestor binds everything below it, so each level is read: 4 CPUs on the
    // parent and 2 on the own folder give 2. A level without the file is skipped.
    for (const std::string& folder : cgroup_folder_and_ancestors(cgroup_path)) {
        if (const auto text = read_system_file(files.cgroup_root + folder + "/cpu.max")) {
            quota = tighter(quota, parse_cgroup_cpu_max(*text));
        }
    }
    return quota;
}

std::optional<double> cgroup_v1_quota(const CpuLimitFiles& files, std::string_view cgroup_path) {
    std::optional<double> quota;
    // Distributions mount the controller as "cpu", "cpu,cpuacct" or both (one a link).
    for (const char* mount : {"/cpu", "/cpu,cpuacct"}) {
        // Reading the same folder twice through a link changes nothing, as the minimum of equal
        // quotas is the same quota.
        for (const std::string& folder : cgroup_folder_and_ancestors(cgroup_path)) {
            const std::string base = files.cgroup_root + mount + folder;
            const auto quota_text = read_system_file(base + "/cpu.cfs_quota_us");
            const auto period_text = read_system_file(base + "/cpu.cfs_period_us");
            if (quota_text && period_text) {
                quota = tighter(quota, parse_cgroup_v1_cpu_quota(*quota_text, *period_text));
            }
        }
    }
    return quota;
}

}  // namespace

std::optional<double> parse_cgroup_cpu_max(std::string_view text) {
    text = trim_whitespace(text);
    const auto blank = text.find(' ');
    // Without a blank this takes the whole text, so "50000" alone is read against the default
    // period and gives 0.5.
    const std::string_view quota_text = text.substr(0, blank);
    if (quota_text == "max") {
        return std::nullopt;
    }
    // The period is optional in what the kernel accepts; it reports it always (default 100 ms).
    const std::string_view period_text =
        blank == std::string_view::npos ? std::string_view("100000") : text.substr(blank + 1);
    return quota_in_cpus(whole_integer(quota_text), whole_integer(period_text));
}

std::optional<double> parse_cgroup_v1_cpu_quota(std::string_view quota_text, std::string_view period_text) {
    return quota_in_cpus(whole_integer(quota_text), whole_integer(period_text));
}

std::optional<double> cgroup_cpu_quota(const CpuLimitFiles& files) {
    const auto cgroup = read_system_file(files.proc_self_cgroup);
    if (!cgroup) {
        return std::nullopt;
    }
    std::optional<double> quota;
    const auto v2_path = parse_cgroup_v2_path(*cgroup);
    if (v2_path) {
        quota = tighter(quota, cgroup_v2_quota(files, *v2_path));
    }
    // A hybrid system lists v1 and v2 paths in the same file, so finding one does not rule out the
    // other.
    const auto v1_path = parse_cgroup_v1_path(*cgroup, "cpu");
    if (v1_path) {
        quota = tighter(quota, cgroup_v1_quota(files, *v1_path));
    }
    return quota;
}

std::uint32_t affinity_cpu_count() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof(set), &set) == 0) {
        const int count = CPU_COUNT(&set);
        if (count > 0) {
            return static_cast<std::uint32_t>(count);
        }
    }
    // More CPUs than a cpu_set_t holds, or no answer: the machine's count.
    return std::max(std::thread::hardware_concurrency(), 1u);
}

std::uint32_t usable_cpu_count(std::uint32_t affinity_cpus, std::optional<double> quota_cpus) {
    std::uint32_t count = std::max<std::uint32_t>(affinity_cpus, 1);
    if (quota_cpus && *quota_cpus > 0.0) {
        // The small subtraction absorbs rounding in the division: 2.0000000001 stays 2 and does
        // not become 3, while 1.5 still becomes 2.
        const double rounded = std::ceil(*quota_cpus - 1e-9);
        // Compared as doubles, so a quota too large for 32 bits is never cast.
        if (rounded < static_cast<double>(count)) {
            count = std::max<std::uint32_t>(static_cast<std::uint32_t>(rounded), 1);
        }
    }
    return count;
}

std::uint32_t usable_cpu_count(const CpuLimitFiles& files) {
    return usable_cpu_count(affinity_cpu_count(), cgroup_cpu_quota(files));
}

std::uint32_t usable_cpu_count() {
    return usable_cpu_count(CpuLimitFiles{});
}

// Defined here, so the header needs no oneTBB include.
struct SharedPoolLimit::Control {
    explicit Control(std::uint32_t threads)
        : limit(tbb::global_control::max_allowed_parallelism, static_cast<std::size_t>(threads)) {}
    // The limit holds while this object exists; among several alive at once, oneTBB applies the
    // smallest.
    tbb::global_control limit;
};

SharedPoolLimit::SharedPoolLimit() : SharedPoolLimit(usable_cpu_count()) {}

// threads_ is declared before control_ and so initialised first, which lets control_ take the
// clamped value; 0 becomes 1.
SharedPoolLimit::SharedPoolLimit(std::uint32_t threads)
    : threads_(std::max<std::uint32_t>(threads, 1)), control_(std::make_unique<Control>(threads_)) {}

// Defaulted here because unique_ptr needs the complete Control to delete it.
SharedPoolLimit::~SharedPoolLimit() = default;

}  // namespace zavrin::platform
