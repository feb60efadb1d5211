/*
 * Writes settings entries to a JSON document and reads them back, and lists what an import would
 * change. Export and import share the format marker, the version number and the filter for secret
 * keys, so a change to one side has to be matched on the other. Import checks marker, version and
 * values in that order and stops at the first failure with a message in error. Its entries are not
 * checked against the declared keys; importable_setting_value does that separately.
 */
#include "stores/settings_export.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <limits>
#include <sstream>

namespace zavrin::desktop {
namespace {

using nlohmann::json;

// Import compares this marker exactly, so changing it makes files exported earlier unreadable.
constexpr const char* kFormat = "zavrin-settings";
constexpr const char* kNote =
    "The NTRIP password/credential is never included: it is stored outside these settings (the "
    "OS credential store) and must be re-entered after importing this file.";

// The "version" member as a signed 32-bit number; nothing when it is present but not a number.
std::optional<std::int64_t> file_version(const json& root) {
    const auto found = root.find("version");
    // A file without a version counts as version 0 and passes the newer-version check in
    // import_settings.
    if (found == root.end()) return 0;
    if (found->is_number_integer()) {
        // The parser keeps non-negative integers as unsigned. Limiting them before the signed
        // conversion stops a huge number from turning negative and passing as an old version:
        // 5000000000 becomes 2147483647 and is refused as newer.
        if (found->is_number_unsigned()) {
            const auto value = found->get<std::uint64_t>();
            return static_cast<std::int64_t>(
                std::min<std::uint64_t>(value, std::numeric_limits<std::int32_t>::max()));
        }
        const auto value = found->get<std::int64_t>();
        return std::clamp<std::int64_t>(value, std::numeric_limits<std::int32_t>::min(),
                                        std::numeric_limits<std::int32_t>::max());
    }
    if (found->is_number_float()) {
        const double value = found->get<double>();
        if (!std::isfinite(value)) return std::nullopt;
        // Clamping comes before the cast because converting an out-of-range double to an integer
        // is undefined. The fraction is then dropped, so 1.9 counts as version 1 and 2.5 as
        // version 2.
        const double clamped = std::clamp<double>(value, std::numeric_limits<std::int32_t>::min(),
                                                  std::numeric_limits<std::int32_t>::max());
        return static_cast<std::int64_t>(std::trunc(clamped));
    }
    return std::nullopt;
}

}  // namespace

// Each factory sets kind together with the one field that belongs to it and leaves the others at
// their defaults. Readers pick the field by kind, so the two must be set as a pair.
SettingsFileValue SettingsFileValue::of_bool(bool value) {
    SettingsFileValue v;
    v.kind = 0;
    v.bool_value = value;
    return v;
}
SettingsFileValue SettingsFileValue::of_integer(std::int64_t value) {
    SettingsFileValue v;
    v.kind = 1;
    v.integer_value = value;
    return v;
}
SettingsFileValue SettingsFileValue::of_real(double value) {
    SettingsFileValue v;
    v.kind = 2;
    v.real_value = value;
    return v;
}
SettingsFileValue SettingsFileValue::of_text(std::string value) {
    SettingsFileValue v;
    v.kind = 3;
    v.text_value = std::move(value);
    return v;
}

bool is_secret_setting_key(std::string_view key) {
    std::string lowered(key);
    // The lambda takes unsigned char because std::tolower is undefined for negative values, which
    // bytes of non-ASCII keys can have where char is signed.
    std::transform(lowered.begin(), lowered.end(), lowered.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const std::string_view word : {"password", "secret", "credential"}) {
        if (lowered.find(word) != std::string::npos) return true;
    }
    return false;
}

std::array<std::string_view, 5> exported_setting_groups() {
    return {"device/", "gnss/", "capture/profile", "display/", "camera/"};
}

bool matches_exported_group(std::string_view key) {
    for (const auto pattern : exported_setting_groups()) {
        if (pattern.ends_with('/') ? key.starts_with(pattern) : key == pattern) return true;
    }
    return false;
}

json value_to_json(const SettingsFileValue& value) {
    switch (value.kind) {
    case 0:
        return value.bool_value;
    case 1:
        return value.integer_value;
    // A finite real keeps its kind through the file, since 2.0 is dumped with its decimal point.
    // NaN and infinity are dumped as null, and import then drops the entry.
    case 2:
        return value.real_value;
    case 3:
        return value.text_value;
    default:
        return nullptr;
    }
}

std::optional<SettingsFileValue> json_to_value(const json& value) {
    if (value.is_boolean()) return SettingsFileValue::of_bool(value.get<bool>());
    if (value.is_number_unsigned()) {
        return SettingsFileValue::of_integer(static_cast<std::int64_t>(value.get<std::uint64_t>()));
    }
    if (value.is_number_integer()) return SettingsFileValue::of_integer(value.get<std::int64_t>());
    if (value.is_number_float()) return SettingsFileValue::of_real(value.get<double>());
    if (value.is_string()) return SettingsFileValue::of_text(value.get<std::string>());
    // Null, arrays and objects have no matching kind; import_settings skips such members and keeps
    // the rest.
    return std::nullopt;
}

std::string export_settings(const std::vector<SettingsFileEntry>& entries) {
    json values = json::object();
    for (const auto& entry : entries) {
        if (is_secret_setting_key(entry.key)) continue;
        // With duplicate keys the last entry wins. The JSON object sorts its members by name, so
        // the order of entries does not affect the output.
        values[entry.key] = value_to_json(entry.value);
    }
    json root = json::object();
    root["format"] = kFormat;
    root["note"] = kNote;
    root["values"] = std::move(values);
    root["version"] = 1;
    // Invalid UTF-8 in a stored text is replaced rather than stopping the export.
    return root.dump(2, ' ', false, json::error_handler_t::replace);
}

std::optional<std::vector<SettingsFileEntry>> import_settings(std::string_view text, std::string& error) {
    // With exceptions turned off, malformed text gives a discarded value that is not an object, so
    // it ends in the same error as a foreign file.
    const json root = json::parse(text.begin(), text.end(), nullptr, false, false);
    const auto format = root.is_object() ? root.find("format") : root.end();
    if (!root.is_object() || format == root.end() || !format->is_string() ||
        format->get<std::string>() != kFormat) {
        error = "Not a readable Obrelle Capture settings export file.";
        return std::nullopt;
    }
    const auto version = file_version(root);
    if (!version) {
        error =
            "This settings file has a format version that is not a number, so it cannot be "
            "imported.";
        return std::nullopt;
    }
    if (*version > 1) {
        error = "This settings file was exported by a newer Obrelle Capture (format version " +
                std::to_string(*version) + ", this app supports up to 1). Update the app to import it.";
        return std::nullopt;
    }
    const auto values = root.find("values");
    if (values == root.end() || !values->is_object()) {
        error = "Settings file has no values to import.";
        return std::nullopt;
    }
    std::vector<SettingsFileEntry> entries;
    for (const auto& [name, member] : values->items()) {
        // Filtered again on the way in, because a file can hold keys that export_settings would
        // have left out.
        if (is_secret_setting_key(name)) continue;
        if (auto value = json_to_value(member)) entries.push_back({name, std::move(*value)});
    }
    return entries;
}

std::string setting_value_text(const SettingsFileValue& value) {
    switch (value.kind) {
    case 0:
        return value.bool_value ? "true" : "false";
    case 1:
        return std::to_string(value.integer_value);
    case 2: {
        std::ostringstream stream;
        // The classic locale keeps the decimal point a dot. The stream's default precision is six
        // significant digits, so 1.23456789 is shown as 1.23457; comparisons use the full value.
        stream.imbue(std::locale::classic());
        stream << value.real_value;
        return stream.str();
    }
    case 3:
        return value.text_value;
    default:
        return {};
    }
}

bool setting_values_equal(const SettingsFileValue& a, const SettingsFileValue& b) {
    // Integer 2 and real 2.0 count as different here, so imported values should first go through
    // importable_setting_value if they are to compare by declared kind.
    if (a.kind != b.kind) return false;
    switch (a.kind) {
    case 0:
        return a.bool_value == b.bool_value;
    case 1:
        return a.integer_value == b.integer_value;
    case 2:
        return a.real_value == b.real_value;
    case 3:
        return a.text_value == b.text_value;
    default:
        return false;
    }
}

std::vector<ImportDiffRow> import_diff_rows(const std::vector<SettingsFileEntry>& current,
                                            const std::vector<SettingsFileEntry>& imported) {
    std::vector<ImportDiffRow> rows;
    for (const auto& entry : imported) {
        // Points into current and stays null when the key is not set there. The first entry with
        // the key is used. Settings found only in current produce no row, as an import would not
        // touch them.
        const SettingsFileEntry* match = nullptr;
        for (const auto& candidate : current) {
            if (candidate.key == entry.key) {
                match = &candidate;
                break;
            }
        }
        if (match && setting_values_equal(match->value, entry.value)) continue;
        rows.push_back({entry.key, match ? setting_value_text(match->value) : "(not set)",
                        setting_value_text(entry.value)});
    }
    return rows;
}

}  // namespace zavrin::desktop
