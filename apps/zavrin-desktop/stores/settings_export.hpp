#pragma once

#include <nlohmann/json.hpp>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zavrin::desktop {

// One setting's value as exchanged with the settings export file.
struct SettingsFileValue {
    std::uint8_t kind = 3;  // 0 bool, 1 integer, 2 real, 3 text
    bool bool_value = false;
    std::int64_t integer_value = 0;
    double real_value = 0.0;
    std::string text_value;

    static SettingsFileValue of_bool(bool value);
    static SettingsFileValue of_integer(std::int64_t value);
    static SettingsFileValue of_real(double value);
    static SettingsFileValue of_text(std::string value);
};

struct SettingsFileEntry {
    std::string key;
    SettingsFileValue value;
};

struct ImportDiffRow {
    std::string key;
    std::string current_text;
    std::string imported_text;
};

std::string export_settings(const std::vector<SettingsFileEntry>& entries);
std::optional<std::vector<SettingsFileEntry>> import_settings(std::string_view text, std::string& error);
std::vector<ImportDiffRow> import_diff_rows(const std::vector<SettingsFileEntry>& current,
                                            const std::vector<SettingsFileEntry>& imported);
std::string setting_value_text(const SettingsFileValue& value);
// A key that holds "password", "secret" or "credential" in any letter case: never exported,
// imported or written from a file.
bool is_secret_setting_key(std::string_view key);
std::array<std::string_view, 5> exported_setting_groups();
// A pattern ending in "/" matches by prefix, any other only the identical key.
bool matches_exported_group(std::string_view key);
bool setting_values_equal(const SettingsFileValue& a, const SettingsFileValue& b);

nlohmann::json value_to_json(const SettingsFileValue& value);
std::optional<SettingsFileValue> json_to_value(const nlohmann::json& value);

}  // namespace zavrin::desktop
