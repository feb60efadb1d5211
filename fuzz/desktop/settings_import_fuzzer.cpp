#include "stores/settings_export.hpp"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

using namespace zavrin::desktop;

// A settings file a user picks for import. A refusal has its sentence; an accepted file holds no
// secret, and exports back into a file that imports to the same entries.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::string error;
    const auto entries = import_settings(text, error);
    if (!entries) {
        if (error.empty()) __builtin_trap();
        return 0;
    }
    for (const auto& entry : *entries) {
        if (is_secret_setting_key(entry.key)) __builtin_trap();
        (void)setting_value_text(entry.value);
    }
    std::string again_error;
    const auto again = import_settings(export_settings(*entries), again_error);
    if (!again || again->size() != entries->size()) __builtin_trap();
    for (std::size_t i = 0; i < entries->size(); ++i) {
        if ((*again)[i].key != (*entries)[i].key ||
            !setting_values_equal((*again)[i].value, (*entries)[i].value)) {
            __builtin_trap();
        }
    }
    (void)import_diff_rows(*entries, *again);
    return 0;
}
