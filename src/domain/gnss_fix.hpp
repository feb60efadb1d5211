#pragma once

#include <cstdint>

namespace zavrin::gnss {

// One receiver fix, copied by value. A value-initialised fix has every number 0 and every
// flag false. Carried through sessions in data type 0xF1 packets.
struct GnssFix {
    double latitude_deg = 0.0;   // WGS84 latitude
    double longitude_deg = 0.0;  // WGS84 longitude
    double height_m = 0.0;       // above the ellipsoid
    double height_msl_m = 0.0;   // above mean sea level
    double horizontal_accuracy_m = 0.0;
    double vertical_accuracy_m = 0.0;
    double speed_accuracy_mps = 0.0;
    double pdop = 0.0;
    double velocity_east_mps = 0.0;
    double velocity_north_mps = 0.0;
    double velocity_up_mps = 0.0;  // the negated down velocity
    std::uint8_t fix_type = 0;  // 0 no fix, 1 dead reckoning, 2 2D, 3 3D, 4 3D + dead reckoning, 5 time only
    std::uint8_t carrier_solution = 0;  // 0 none, 1 float, 2 fixed
    std::int32_t satellites = 0;        // satellites used
    bool fix_ok = false;
    bool differential = false;
    bool accuracy_valid = false;
    std::int64_t utc_ns = 0;  // ns since 1970-01-01 00:00:00 UTC; 0 when not valid
    bool utc_valid = false;
};

}  // namespace zavrin::gnss
