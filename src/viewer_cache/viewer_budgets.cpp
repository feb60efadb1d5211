/*
 * Works out the viewer's memory and point budgets from the machine's memory and from environment
 * variables. Defaults are fractions of the memory figure, clamped to fixed ranges and then cut
 * back if the resident and cache shares together exceed it. Overrides are applied last and replace
 * single defaults, and the summary text names those that were set.
 */
#include "viewer_cache/viewer_budgets.hpp"

#include "platform/memory_info.hpp"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <string_view>

namespace zavrin::desktop {

namespace {

constexpr std::uint64_t mib = 1'048'576;

std::uint64_t fraction_of(std::uint64_t bytes, double fraction) {
    return static_cast<std::uint64_t>(static_cast<double>(bytes) * fraction);
}

std::optional<std::uint64_t> mib_variable(const char* name) {
    const std::optional<std::uint64_t> value = parse_budget_variable(std::getenv(name));
    std::uint64_t bytes = 0;
    // A count of MiB too large for 64 bits in bytes is treated as if the variable were unset.
    if (!value || __builtin_mul_overflow(*value, mib, &bytes)) return std::nullopt;
    return bytes;
}

std::string mib_text(std::uint64_t bytes) {
    return std::to_string(bytes / mib) + " MiB";
}

}  // namespace

SystemMemoryStatus system_memory_status() {
    const std::optional<platform::PhysicalMemory> memory = platform::physical_memory();
    if (!memory) return {};
    return SystemMemoryStatus{memory->total_bytes, memory->available_bytes};
}

std::optional<std::uint64_t> parse_budget_variable(const char* value) {
    if (value == nullptr) return std::nullopt;
    std::string_view text(value);
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() &&
           (text.back() == ' ' || text.back() == '\t' || text.back() == '\n' || text.back() == '\r')) {
        text.remove_suffix(1);
    }
    // Digits only: "512" with blanks around it passes, while "+512", "1.5" and "512 MB" count as
    // unset.
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        return std::nullopt;
    }
    std::uint64_t parsed = 0;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), parsed);
    // Zero and values beyond 64 bits also count as unset, so an override is never 0.
    if (ec != std::errc() || ptr != text.data() + text.size() || parsed == 0) return std::nullopt;
    return parsed;
}

ViewerBudgetOverrides viewer_budget_overrides() {
    ViewerBudgetOverrides overrides;
    overrides.ram_bytes = mib_variable("ZAVRIN_VIEWER_RAM_BUDGET_MB");
    overrides.cache_bytes = mib_variable("ZAVRIN_VIEWER_CACHE_BUDGET_MB");
    overrides.index_bytes = mib_variable("ZAVRIN_VIEWER_INDEX_BUDGET_MB");
    overrides.gpu_points = parse_budget_variable(std::getenv("ZAVRIN_VIEWER_GPU_POINTS"));
    return overrides;
}

ViewerBudgets viewer_budget_summary(const SystemMemoryStatus& memory,
                                    const ViewerBudgetOverrides& overrides) {
    // Falls back to total memory when the available figure is 0. If both are 0, the clamps below
    // yield their minimums: 64, 32 and 128 MiB.
    const std::uint64_t e =
        memory.available_physical_bytes != 0 ? memory.available_physical_bytes : memory.total_physical_bytes;
    ViewerBudgets budgets;
    budgets.resident_bytes = std::clamp<std::uint64_t>(fraction_of(e, 0.35), 64 * mib, 8192 * mib);
    budgets.cache_bytes = std::clamp<std::uint64_t>(fraction_of(e, 0.25), 32 * mib, 4096 * mib);
    budgets.index_build_bytes = std::clamp<std::uint64_t>(fraction_of(e, 0.15), 128 * mib, 2048 * mib);
    // The minimums can outgrow a small machine: 80 MiB gives 64 + 32 = 96, so the split becomes
    // about 48 and 32. The index-build share is not part of this sum.
    if (e > 0 && budgets.resident_bytes + budgets.cache_bytes > e) {
        budgets.resident_bytes = std::max<std::uint64_t>(fraction_of(e, 0.60), 1);
        budgets.cache_bytes = e - budgets.resident_bytes;
    }
    budgets.gpu_points = 8'000'000;
    budgets.summary = "RAM " + mib_text(e) + " free of " + mib_text(memory.total_physical_bytes) +
                      "; GPU size unreported, assumed budget";
    std::string words;
    // Overrides come after the clamps and the sum check, so they are taken as given, even beyond
    // the ranges above or the memory present.
    if (overrides.ram_bytes) {
        budgets.resident_bytes = *overrides.ram_bytes;
        words += " resident";
    }
    if (overrides.cache_bytes) {
        budgets.cache_bytes = *overrides.cache_bytes;
        words += " cache";
    }
    if (overrides.index_bytes) {
        budgets.index_build_bytes = *overrides.index_bytes;
        words += " index-build";
    }
    if (overrides.gpu_points) {
        budgets.gpu_points = *overrides.gpu_points;
        words += " gpu-points";
    }
    if (!words.empty()) budgets.summary += "; override:" + words;
    return budgets;
}

}  // namespace zavrin::desktop
