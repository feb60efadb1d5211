#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zavrin::gnss {

// The operator's GNSS configuration as edited and persisted (settings group "gnss/"). In memory
// ntripUrl may carry the caster password; the persisted text never does.
struct GnssSettings {
    bool enabled = false;
    std::string port;
    std::int32_t baudRate = 38400;
    std::int32_t rateHz = 5;
    bool configureReceiver = true;
    bool setMeasurementRate = false;
    double leverArmX = 0.0;
    double leverArmY = 0.0;
    double leverArmZ = 0.0;
    std::string leverArmReference = "imu";
    std::string fixFilter = "rtkfloat";
    double maxHorizontalAccuracy = 2.0;
    bool anchorPoseGraph = true;
    bool tightCoupling = false;
    double tightMinCn0 = 0.0;
    std::string correctionSource = "standalone";
    std::string correctionPort;
    std::int32_t correctionBaudRate = 115200;
    std::string ntripUrl;
    bool ntripSendPosition = true;
    double antennaHeight = 0.0;
    std::string antennaType;
};

// One row of a fixed choice table.
struct GnssChoice {
    std::string id;
    std::string label;
    std::string help;
};

// Empty when acceptable, else the operator sentence of the first broken rule. Non-finite numbers
// break the rule of their field.
std::string validate_gnss_settings(const GnssSettings& settings);

std::vector<GnssChoice> correction_source_choices();
std::vector<GnssChoice> fix_filter_choices();
std::vector<GnssChoice> antenna_reference_choices();

std::string correction_source_label(std::string_view id);
std::string fix_filter_label(std::string_view id);
std::string antenna_reference_label(std::string_view id);

// A serial port as this platform names it: a device path such as "/dev/ttyACM0".
bool is_serial_device_path(std::string_view port);

}  // namespace zavrin::gnss
