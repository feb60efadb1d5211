#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace zavrin::desktop {

struct SystemMemoryStatus {
    std::uint64_t total_physical_bytes = 0;
    std::uint64_t available_physical_bytes = 0;
};

struct ViewerBudgetOverrides {
    std::optional<std::uint64_t> ram_bytes;
    std::optional<std::uint64_t> cache_bytes;
    std::optional<std::uint64_t> index_bytes;
    std::optional<std::uint64_t> gpu_points;
};

struct ViewerBudgets {
    std::uint64_t resident_bytes = 0;
    std::uint64_t cache_bytes = 0;
    std::uint64_t index_build_bytes = 0;
    std::uint64_t gpu_points = 0;
    std::string summary;
};

// Total and available physical memory (available capped by a cgroup limit); zeros on failure.
SystemMemoryStatus system_memory_status();

// Parses one budget variable value: decimal digits only, blanks around allowed, not 0, fits 64 bits.
std::optional<std::uint64_t> parse_budget_variable(const char* value);

ViewerBudgetOverrides viewer_budget_overrides();
ViewerBudgets viewer_budget_summary(const SystemMemoryStatus& memory, const ViewerBudgetOverrides& overrides);

}  // namespace zavrin::desktop
