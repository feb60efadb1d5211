/*
 * Binds each settings key to one value kind and applies that table in both directions of the
 * settings exchange. On the way out, a stored QVariant, often plain text, is parsed into the
 * declared kind by the setting_as_ helpers. On the way in, a file value passes only if its kind
 * fits the declaration, and can then be turned into a QVariant. The table is the only shared state
 * and does not change once built.
 */
#include "stores/setting_keys.hpp"

#include "stores/typed_setting.hpp"

#include <string>
#include <unordered_map>

namespace zavrin::desktop {
namespace {

// These numbers must equal the ones the SettingsFileValue factories put into kind, because the
// code below compares and switches on both alike. Renumbering one side alone would make matching
// imports fail.
constexpr std::uint8_t kBool = 0;
constexpr std::uint8_t kInteger = 1;
constexpr std::uint8_t kReal = 2;
constexpr std::uint8_t kText = 3;

const std::unordered_map<std::string, std::uint8_t>& known_keys() {
    // Built on the first call and then reused. A key left out here is still exported, but as text,
    // and is refused on import, so a new exported setting needs its entry with the right kind.
    static const std::unordered_map<std::string, std::uint8_t> keys = {
        // GNSS receiver and correction link
        {"gnss/enabled", kBool},
        {"gnss/port", kText},
        {"gnss/baudRate", kInteger},
        {"gnss/rateHz", kInteger},
        {"gnss/configureReceiver", kBool},
        {"gnss/setMeasurementRate", kBool},
        {"gnss/leverArmX", kReal},
        {"gnss/leverArmY", kReal},
        {"gnss/leverArmZ", kReal},
        {"gnss/leverArmReference", kText},
        {"gnss/fixFilter", kText},
        {"gnss/maxHorizontalAccuracy", kReal},
        {"gnss/anchorPoseGraph", kBool},
        {"gnss/tightCoupling", kBool},
        {"gnss/tightMinCn0", kReal},
        {"gnss/correctionSource", kText},
        {"gnss/correctionPort", kText},
        {"gnss/correctionBaudRate", kInteger},
        {"gnss/ntripUrl", kText},
        {"gnss/ntripSendPosition", kBool},
        {"gnss/antennaHeight", kReal},
        {"gnss/antennaType", kText},
        // LiDAR device
        {"device/broadcastCode", kText},
        {"device/hostIp", kText},
        {"device/dataPort", kInteger},
        {"device/imuPort", kInteger},
        {"device/discoveryTimeoutMs", kInteger},
        {"device/returnMode", kText},
        {"device/scanPattern", kText},
        // capture profile and display
        {"capture/profile", kText},
        {"display/lengthUnit", kText},
        {"display/lodEnabled", kBool},
        {"display/fixedPixelMode", kBool},
        {"display/pointSizePx", kInteger},
        {"display/edlEnabled", kBool},
        {"display/edlStrength", kReal},
        {"display/pointBudget", kInteger},
        // colour camera
        {"camera/enabled", kBool},
        {"camera/serial", kText},
        {"camera/autoExposure", kBool},
        {"camera/exposureUs", kInteger},
        {"camera/gain", kInteger},
        {"camera/frameRateHz", kInteger},
        {"camera/powerlineHz", kInteger},
        {"camera/colourWidth", kInteger},
        {"camera/colourHeight", kInteger},
        {"camera/streamInfrared", kBool},
        {"camera/infraredExposureUs", kInteger},
        {"camera/infraredGain", kInteger},
        {"camera/externalTrigger", kBool},
        {"camera/autoWhiteBalance", kBool},
        {"camera/whiteBalanceK", kInteger},
        {"camera/picture/brightness", kInteger},
        {"camera/picture/contrast", kInteger},
        {"camera/picture/saturation", kInteger},
        {"camera/picture/gamma", kInteger},
        {"camera/picture/sharpness", kInteger},
        {"camera/picture/hue", kInteger},
        {"camera/picture/backlightCompensation", kInteger},
        {"camera/picture/autoExposurePriority", kInteger},
    };
    return keys;
}

}  // namespace

std::optional<std::uint8_t> declared_setting_kind(std::string_view key) {
    const auto found = known_keys().find(std::string(key));
    if (found == known_keys().end()) return std::nullopt;
    return found->second;
}

SettingsFileValue stored_setting_value(std::string_view key, const QVariant& stored) {
    // Stored text "10" under "gnss/rateHz" becomes integer 10. Stored text "fast" fails the
    // integer conversion, leaves the switch and is returned as text "fast", which
    // importable_setting_value would later refuse for that key.
    switch (declared_setting_kind(key).value_or(kText)) {
    case kBool:
        if (const auto v = setting_as_bool(stored)) return SettingsFileValue::of_bool(*v);
        break;
    case kInteger:
        if (const auto v = setting_as_int64(stored)) return SettingsFileValue::of_integer(*v);
        break;
    case kReal:
        if (const auto v = setting_as_double(stored)) return SettingsFileValue::of_real(*v);
        break;
    default:
        break;
    }
    return SettingsFileValue::of_text(setting_as_text(stored).toStdString());
}

std::optional<SettingsFileValue> importable_setting_value(std::string_view key,
                                                          const SettingsFileValue& imported) {
    const auto kind = declared_setting_kind(key);
    if (!kind) return std::nullopt;
    if (*kind == imported.kind) return imported;
    // JSON written as 2 parses as an integer, so a whole number for "gnss/antennaHeight" arrives
    // with the integer kind and is widened to 2.0. The reverse is refused: 2.0 for "gnss/rateHz"
    // gives nothing.
    if (*kind == kReal && imported.kind == kInteger) {
        return SettingsFileValue::of_real(static_cast<double>(imported.integer_value));
    }
    return std::nullopt;
}

QVariant setting_file_value_to_qvariant(const SettingsFileValue& value) {
    switch (value.kind) {
    case kBool:
        return QVariant(value.bool_value);
    case kInteger:
        // The cast selects the 64-bit QVariant constructor explicitly, whichever built-in type
        // std::int64_t is on the platform.
        return QVariant(static_cast<qlonglong>(value.integer_value));
    case kReal:
        return QVariant(value.real_value);
    case kText:
        return QVariant(QString::fromStdString(value.text_value));
    default:
        // A kind outside 0 to 3 gives an invalid QVariant.
        return QVariant();
    }
}

}  // namespace zavrin::desktop
