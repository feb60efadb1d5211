#include "gnss_raw/raw_measurements.hpp"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>

using namespace zavrin::gnss;

// The raw decoder over the receiver's stream: RXM-RAWX epochs and the SFRBX subframes that carry
// the broadcast ephemerides, then the satellite geometry of every epoch that came out.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    UbxRawDecoder decoder{GnssMeasurementConfig{}};
    const auto epochs = decoder.decode(std::span<const std::uint8_t>(data, size));
    const Vec3 receiver = geodetic_to_ecef({0.8, 0.2, 300.0});
    for (const auto& epoch : epochs) {
        for (const auto& observation : epoch.observations) {
            if (!std::isfinite(observation.pseudorange1) && observation.pseudorange1 != 0.0) {
                // Whatever the stream holds, a measurement handed on is a number.
                __builtin_trap();
            }
        }
        (void)decoder.satellite_epoch(epoch, receiver);
    }
    return 0;
}
