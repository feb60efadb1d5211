/*
 * Loads and saves the GNSS settings and finds the rig calibration file. The settings live under
 * "gnss/" in QSettings, except for the NTRIP password, which goes to the credential store under
 * its host and user. Loading reads each key over a default record, joins the password to the
 * address and then resets fields that break a rule. Saving takes the address apart again, so the
 * settings file gets it without the password.
 */
#include "stores/capture_config_store.hpp"

#include "gnss/ntrip_config.hpp"
#include "platform/atomic_file.hpp"
#include "stores/credential_store.hpp"
#include "stores/typed_setting.hpp"

#include <QDir>
#include <QSettings>
#include <QStandardPaths>

#include <system_error>

namespace zavrin::desktop {
namespace {

using zavrin::gnss::GnssSettings;

QString gnss_key(const char* field) {
    return QStringLiteral("gnss/") + QLatin1String(field);
}

std::string unreadable_sentence(const char* field) {
    return std::string("The stored GNSS setting ") + field +
           " could not be read and was reset to its default.";
}

// Reads one key into its field: a missing key keeps the default, an unreadable one resets it.
class GnssReader {
public:
    // `events` may be null, in which case an unreadable value still falls back to its default but
    // no sentence is recorded.
    GnssReader(QSettings& settings, std::vector<std::string>* events)
        : settings_(settings), events_(events) {}

    // The overload is chosen by the field's type, which selects the matching converter. A field of
    // another type needs an overload of its own here.
    void read(const char* field, bool& target) { read_as(field, target, setting_as_bool); }
    void read(const char* field, std::int32_t& target) { read_as(field, target, setting_as_int); }
    void read(const char* field, double& target) { read_as(field, target, setting_as_double); }
    void read(const char* field, std::string& target) {
        const QVariant value = settings_.value(gnss_key(field));
        // Text has no unreadable case, so unlike the other overloads this one records no event.
        if (value.isValid()) target = setting_as_text(value).toStdString();
    }

private:
    template <typename T, typename Convert>
    void read_as(const char* field, T& target, Convert convert) {
        const QVariant value = settings_.value(gnss_key(field));
        // A key that was never stored is normal, for instance on a first start, so it keeps the
        // default without an event.
        if (!value.isValid()) return;
        if (const auto converted = convert(value)) {
            target = static_cast<T>(*converted);
        } else if (events_) {
            // The target has not been touched at this point, so it still holds the default that
            // the sentence speaks of.
            events_->push_back(unreadable_sentence(field));
        }
    }

    QSettings& settings_;
    std::vector<std::string>* events_;
};

zavrin::desktop::CredentialOwner owner_of(const zavrin::gnss::NtripConfig& config) {
    return {config.host, config.user};
}

// Moves a password left inside a stored address into the credential store, or brings the stored
// password back into the in-memory address.
void restore_ntrip_password(QSettings& settings, std::string& address) {
    // There are three cases: the address does not parse, it carries a password, or it has none.
    // Only the last one changes the address in memory.
    auto parsed = zavrin::gnss::parse_ntrip_url(address);
    if (!parsed) {
        // Never keep user information of an address we cannot read in the settings file.
        const std::string stripped = strip_ntrip_password(address);
        if (stripped != address) settings.setValue(gnss_key("ntripUrl"), QString::fromStdString(stripped));
        return;
    }
    if (!parsed->password.empty()) {
        // The password leaves the settings file only once the credential store has taken it.
        // Otherwise the only stored copy would be lost; it stays in place instead, and the next
        // load tries again.
        if (write_credential(kNtripCredentialTarget, owner_of(*parsed), parsed->password)) {
            settings.setValue(gnss_key("ntripUrl"), QString::fromStdString(strip_ntrip_password(address)));
        }
        return;
    }
    // The lookup uses the host and user of this address, and the address is then rebuilt as text
    // with the password in it.
    parsed->password = read_credential(kNtripCredentialTarget, owner_of(*parsed));
    address = zavrin::gnss::ntrip_config_text(*parsed);
}

// Checks each field that a load-time rule covers on its own (within an otherwise default
// record) and resets only the fields that break their rule.
void reset_invalid_fields(GnssSettings& loaded, std::vector<std::string>* events) {
    const GnssSettings defaults;
    // The probe differs from the defaults in one field only, so any problem found must come from
    // that field. With a bad antennaHeight and a good antennaType, the height is reset and the
    // type is kept.
    const auto check_field = [&]<typename T>(const char* field, T GnssSettings::*member) {
        GnssSettings probe = defaults;
        probe.*member = loaded.*member;
        const std::string problem = zavrin::gnss::validate_gnss_settings(probe);
        if (problem.empty()) return;
        loaded.*member = defaults.*member;
        if (events) {
            events->push_back(std::string("The stored GNSS setting ") + field +
                              " was reset to its default: " + problem);
        }
    };
    // A field with a new load-time rule should be added here. Without its own check, one bad value
    // would reach the fallback below and reset the whole record.
    check_field("antennaHeight", &GnssSettings::antennaHeight);
    check_field("antennaType", &GnssSettings::antennaType);
    // No load-time rule spans several fields; should one ever, fall back to the defaults whole.
    if (!zavrin::gnss::validate_gnss_settings(loaded).empty()) loaded = defaults;
}

std::filesystem::path calibration_path_in(const char* folder) {
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    // Without a documents location the folder name is not used, so the current and the legacy path
    // are the same file. The migration then returns false, because either the target exists or the
    // legacy file does not.
    if (documents.isEmpty()) {
        return std::filesystem::path(QDir::tempPath().toStdString()) / "rig-calibration.txt";
    }
    return std::filesystem::path(documents.toStdString()) / folder / "rig-calibration.txt";
}

}  // namespace

GnssSettings load_gnss_settings(std::vector<std::string>* operator_events) {
    QSettings settings;
    GnssSettings loaded;
    GnssReader reader(settings, operator_events);
    reader.read("enabled", loaded.enabled);
    reader.read("port", loaded.port);
    reader.read("baudRate", loaded.baudRate);
    reader.read("rateHz", loaded.rateHz);
    reader.read("configureReceiver", loaded.configureReceiver);
    reader.read("setMeasurementRate", loaded.setMeasurementRate);
    reader.read("leverArmX", loaded.leverArmX);
    reader.read("leverArmY", loaded.leverArmY);
    reader.read("leverArmZ", loaded.leverArmZ);
    reader.read("leverArmReference", loaded.leverArmReference);
    reader.read("correctionSource", loaded.correctionSource);
    reader.read("correctionPort", loaded.correctionPort);
    reader.read("correctionBaudRate", loaded.correctionBaudRate);
    reader.read("ntripUrl", loaded.ntripUrl);
    // Must come after the address has been read, because it works on that text and may rewrite
    // both the stored and the loaded form.
    restore_ntrip_password(settings, loaded.ntripUrl);
    reader.read("ntripSendPosition", loaded.ntripSendPosition);
    reader.read("antennaHeight", loaded.antennaHeight);
    reader.read("antennaType", loaded.antennaType);
    reader.read("fixFilter", loaded.fixFilter);
    reader.read("maxHorizontalAccuracy", loaded.maxHorizontalAccuracy);
    reader.read("anchorPoseGraph", loaded.anchorPoseGraph);
    reader.read("tightCoupling", loaded.tightCoupling);
    reader.read("tightMinCn0", loaded.tightMinCn0);
    // Loaded settings come back disabled, whatever was stored. The earlier read still matters for
    // reporting an unreadable value.
    loaded.enabled = false;
    // Runs last, so the rules see the values as they will be returned.
    reset_invalid_fields(loaded, operator_events);
    return loaded;
}

void save_gnss_settings(const GnssSettings& s) {
    QSettings settings;
    const auto text = [](const std::string& value) { return QString::fromStdString(value); };
    settings.setValue(gnss_key("enabled"), s.enabled);
    settings.setValue(gnss_key("port"), text(s.port));
    settings.setValue(gnss_key("baudRate"), s.baudRate);
    settings.setValue(gnss_key("rateHz"), s.rateHz);
    settings.setValue(gnss_key("configureReceiver"), s.configureReceiver);
    settings.setValue(gnss_key("setMeasurementRate"), s.setMeasurementRate);
    settings.setValue(gnss_key("leverArmX"), s.leverArmX);
    settings.setValue(gnss_key("leverArmY"), s.leverArmY);
    settings.setValue(gnss_key("leverArmZ"), s.leverArmZ);
    settings.setValue(gnss_key("leverArmReference"), text(s.leverArmReference));
    settings.setValue(gnss_key("correctionSource"), text(s.correctionSource));
    settings.setValue(gnss_key("correctionPort"), text(s.correctionPort));
    settings.setValue(gnss_key("correctionBaudRate"), s.correctionBaudRate);
    // The address is parsed for its host and user, which name the owner of the stored password.
    const auto parsed = zavrin::gnss::parse_ntrip_url(s.ntripUrl);
    if (parsed) {
        write_credential(kNtripCredentialTarget, owner_of(*parsed), parsed->password);
    } else {
        // An address that does not parse yields no host or user, so an empty owner and an empty
        // password are written.
        write_credential(kNtripCredentialTarget, {}, std::string());
    }
    // Saved without its password. The next load joins the two again through
    // restore_ntrip_password.
    settings.setValue(gnss_key("ntripUrl"), text(strip_ntrip_password(s.ntripUrl)));
    settings.setValue(gnss_key("ntripSendPosition"), s.ntripSendPosition);
    settings.setValue(gnss_key("antennaHeight"), s.antennaHeight);
    settings.setValue(gnss_key("antennaType"), text(s.antennaType));
    settings.setValue(gnss_key("fixFilter"), text(s.fixFilter));
    settings.setValue(gnss_key("maxHorizontalAccuracy"), s.maxHorizontalAccuracy);
    settings.setValue(gnss_key("anchorPoseGraph"), s.anchorPoseGraph);
    settings.setValue(gnss_key("tightCoupling"), s.tightCoupling);
    settings.setValue(gnss_key("tightMinCn0"), s.tightMinCn0);
}

std::string strip_ntrip_password(const std::string& address) {
    if (auto parsed = zavrin::gnss::parse_ntrip_url(address)) {
        parsed->password.clear();
        return zavrin::gnss::ntrip_config_text(*parsed);
    }
    // Reached only when the address does not parse, so the text itself is cut. Taking the last '@'
    // also removes a password that contains one. The user name goes as well: "u:p@h" has its '@'
    // at 3 and no scheme, so "h" remains.
    const auto at = address.rfind('@');
    if (at == std::string::npos) return address;
    const auto scheme_end = address.find("://");
    // A "://" counts as the scheme's end only if it stands before the '@'. The 3 keeps those three
    // characters in the result.
    const std::size_t keep = scheme_end != std::string::npos && scheme_end < at ? scheme_end + 3 : 0;
    return address.substr(0, keep) + address.substr(at + 1);
}

std::filesystem::path rig_calibration_path() {
    return calibration_path_in("Obrelle Capture");
}

std::filesystem::path legacy_rig_calibration_path() {
    return calibration_path_in("ZAVRIN");
}

bool migrate_rig_calibration() {
    const auto target = rig_calibration_path();
    const auto legacy = legacy_rig_calibration_path();
    std::error_code error;
    // An existing calibration is left alone. The error check is separate because exists() returns
    // false when it fails, which would otherwise pass for a missing file.
    if (std::filesystem::exists(target, error) || error) return false;
    if (!std::filesystem::exists(legacy, error) || error) return false;
    std::filesystem::create_directories(target.parent_path(), error);
    // A failure to create the folder is not handled here: without the folder the copy cannot
    // succeed, and its result is what the caller gets.
    error.clear();
    return platform::copy_file_atomically_no_replace(legacy, target, error);
}

}  // namespace zavrin::desktop
