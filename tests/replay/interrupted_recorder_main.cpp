// A recorder that is killed in the middle of a capture, for the tests of what an interrupted
// recording keeps. It records the synthetic rig's packets through the session recorder, as a
// capture does (the capture configuration first, then every packet), up to the capture time
// given, prints one line once every one of them has been handed to the recorder, and then waits
// to be killed. It never closes the file: what is on disk is what a crash at that moment leaves.
//
//   zavrin_test_interrupted_recorder SESSION_PATH avia|default SECONDS
//
// The line is "recorded PACKETS packets up to NANOSECONDS ns", or "failed: WHY".

#include "livox_avia/synthetic_source.hpp"
#include "recording/mcap_recording_sink.hpp"
#include "recording/session_format.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

int main(int argc, char** argv) {
    using namespace zavrin;
    if (argc != 4) {
        std::printf("failed: usage: zavrin_test_interrupted_recorder SESSION_PATH avia|default SECONDS\n");
        return 2;
    }
    const std::string rate = argv[2];
    const livox_avia::SyntheticConfig config =
        rate == "avia" ? livox_avia::avia_rate_config() : livox_avia::SyntheticConfig{};
    const auto last_ns = static_cast<std::uint64_t>(std::atof(argv[3]) * 1e9);

    // Made with new and never deleted: its destructor would finish the file.
    auto* sink = new recording::McapRecordingSink(argv[1]);
    sink->write_metadata(recording::kCaptureConfigRecordName, {{"profile", "indoor"}});
    livox_avia::SyntheticSource source(config);
    source.start();
    std::uint64_t packets = 0;
    std::uint64_t last_time_ns = 0;
    while (auto packet = source.take_packet()) {
        if (packet->host_time_ns > last_ns) break;
        last_time_ns = packet->host_time_ns;
        if (!sink->write_packet(*packet)) {
            std::printf("failed: %s\n", sink->error_text().c_str());
            std::fflush(stdout);
            return 1;
        }
        ++packets;
    }
    std::printf("recorded %llu packets up to %llu ns\n", static_cast<unsigned long long>(packets),
                static_cast<unsigned long long>(last_time_ns));
    std::fflush(stdout);
    for (;;) ::pause();
}
