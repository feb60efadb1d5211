#pragma once
// The synthetic rig at a Livox Avia's own rate (240,000 points/s) released on the host clock, for
// measuring the interface while a capture runs as fast as a real one.
#include "capture/capture_sources.hpp"
#include "livox_avia/synthetic_source.hpp"
#include "platform/host_clock.hpp"
#include "support/paced_synthetic_source.hpp"

#include <cstdint>
#include <memory>
#include <optional>

namespace zavrin::desktop::test {

// The program's sources and recorders, with the Avia-rate rig as the synthetic source.
class AviaRateFactory final : public capture::CaptureSourceFactory {
public:
    capture::BuiltSource make_source(capture::SourceKind kind, const livox_avia::DeviceSettings& device,
                                     const livox_avia::DeviceEndpoint& last_device) override {
        if (kind != capture::SourceKind::Synthetic) return standard_.make_source(kind, device, last_device);
        // It reports itself as a sensor, so that the pump moves it at a sensor's pace.
        return {std::make_unique<test_support::PacedSyntheticSource>(livox_avia::avia_rate_config(),
                                                                     platform::host_now_ns(), true),
                nullptr};
    }
    std::unique_ptr<recording::RecordingSink> make_recorder(
        const std::filesystem::path& session_path) override {
        return standard_.make_recorder(session_path);
    }

private:
    capture::StandardSourceFactory standard_;
};

}  // namespace zavrin::desktop::test
