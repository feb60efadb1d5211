/*
 * Works out how many threads mapping may use: a default from the processor count and the load,
 * which a positive number in the environment can replace. The overload without a count gathers
 * both inputs from the process and passes them to the other, whose result depends on its arguments
 * alone.
 */
#include "mapping/mapping_processors.hpp"

#include "platform/environment.hpp"
#include "platform/usable_cpus.hpp"

#include <algorithm>
#include <cctype>
#include <string>

namespace zavrin::desktop {
namespace {

// Leading decimal integer like strtol, saturating instead of overflowing; 0 without digits.
std::int64_t leading_integer(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    std::int64_t value = 0;
    constexpr std::int64_t kCeiling = 1'000'000'000;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        // Clamping at every digit keeps the product within 64 bits however long the text is:
        // "99999999999" ends at 1000000000.
        value = std::min<std::int64_t>(value * 10 + (text[i] - '0'), kCeiling);
    }
    return negative ? -value : value;
}

}  // namespace

std::uint32_t mapping_processor_count(std::uint32_t hardware_threads,
                                      std::optional<std::string_view> variable, MappingLoad load) {
    // A reported count of zero becomes one, so the result is never zero. With 8 threads,
    // interactive mapping gets 7 and batch 8.
    const std::uint32_t cap = std::max<std::uint32_t>(hardware_threads, 1);
    std::uint32_t n = load == MappingLoad::Batch ? cap : std::max<std::uint32_t>(cap - 1, 1);
    if (variable) {
        const std::int64_t v = leading_integer(*variable);
        // Capping comes before the narrowing cast: 16 asked for on 8 threads gives 8.
        if (v > 0) {
            n = static_cast<std::uint32_t>(std::min<std::int64_t>(v, cap));
        }
    }
    return n;
}

std::uint32_t mapping_processor_count(MappingLoad load) {
    const std::optional<std::string> text = platform::environment_text("ZAVRIN_MAPPING_PROCESSORS");
    // The view borrows the characters of text, which must stay alive through the call below.
    std::optional<std::string_view> view;
    if (text) {
        view = *text;
    }
    return mapping_processor_count(platform::usable_cpu_count(), view, load);
}

}  // namespace zavrin::desktop
