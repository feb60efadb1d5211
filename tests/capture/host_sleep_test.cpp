// A computer that sleeps during a capture: the device goes on sending while nothing of it arrives,
// and the clocks of the host that count the sleep (its receive times and the capture clock) move
// on by as long as it slept. A suspend cannot be made in a test; these feed one through the
// capture as the driver and the clocks tell it.

#include "capture/capture_session.hpp"

#include "capture_fakes.hpp"
#include "domain/packet_encoder.hpp"
#include "mapping/mapping_worker.hpp"
#include "recording/recording_gaps.hpp"
#include "recording/recording_loss.hpp"
#include "support/scratch_folder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <string>

namespace zavrin::capture {
namespace {

constexpr std::uint64_t kMs = 1'000'000;
constexpr std::uint64_t kSecond = 1'000 * kMs;
// The Avia's single-return point datagrams and its IMU readings.
constexpr std::uint64_t kPointStep = 400'000;
constexpr std::uint64_t kImuStep = 5 * kMs;
constexpr std::uint64_t kPumpPeriod = 15 * kMs;
// The host's clock counts from 1970, its boot clock from when it started, the device's from
// when it was powered.
constexpr std::uint64_t kHostAtBoot = 1'767'000'000'000'000'000;
constexpr std::uint64_t kFirstStamp = 7 * kSecond;

struct SleepCase {
    const char* name;
    std::uint64_t asleep_ns;
    // The driver found the device silent once the computer woke, before any datagram came
    // again; otherwise the datagrams after the sleep were there first.
    bool silence_told;
};

class HostSleep : public ::testing::TestWithParam<SleepCase> {
protected:
    HostSleep() {
        inputs.capture_directory = [this] { return scratch.path(); };
        inputs.device_settings = [] { return livox_avia::DeviceSettings{}; };
        inputs.steady_ns = [this] { return static_cast<std::int64_t>(boot_ns); };
        inputs.system_ns = [] { return std::int64_t{1'700'000'000'000'000'000}; };
        inputs.host_ns = [this] { return kHostAtBoot + boot_ns; };
        factory.live_connected = true;
        factory.new_live_phase = kPhaseSampling;
        session = std::make_unique<CaptureSession>(factory, worker, events, inputs);
        session->choose_source(SourceKind::Live);
        live = factory.newest_source;
    }

    // The device sends `span_ns` of both its streams, each datagram received the moment it is
    // sent, and the pump ticks at its pace.
    void stream_for(std::uint64_t span_ns) {
        const std::uint64_t end = device_ns + span_ns;
        while (device_ns < end) {
            if (device_ns >= next_point) {
                last_point_received = kHostAtBoot + boot_ns;
                live->waiting.push_back(
                    {domain::encode_point(5'000, 0, 0, 100, 0, next_point), last_point_received});
                next_point += kPointStep;
            }
            if (device_ns >= next_reading) {
                live->waiting.push_back(
                    {domain::encode_imu_packet(0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, next_reading),
                     kHostAtBoot + boot_ns});
                next_reading += kImuStep;
            }
            const std::uint64_t next = std::min(next_point, next_reading);
            if (next / kPumpPeriod != device_ns / kPumpPeriod) session->tick();
            boot_ns += next - device_ns;
            device_ns = next;
        }
    }

    // The computer sleeps: the device's clock and the host's boot clock go on, nothing arrives.
    void sleep_for(std::uint64_t asleep_ns) {
        device_ns += asleep_ns;
        boot_ns += asleep_ns;
        next_point += asleep_ns;
        next_reading += asleep_ns;
        if (GetParam().silence_told) {
            live->silence.points = last_point_received;
            session->tick();
            live->silence.points.reset();  // cleared by the first datagram after it
        }
    }

    test_support::ScratchFolder scratch{"zavrin-host-sleep"};
    testing::FakeFactory factory;
    testing::RecordedEvents events;
    desktop::ScenePointStore store;
    desktop::MappingWorker worker{store, desktop::MappingConfig{}};
    CaptureInputs inputs;
    std::unique_ptr<CaptureSession> session;
    testing::FakeSource* live = nullptr;
    std::uint64_t boot_ns = 500 * kSecond;
    std::uint64_t device_ns = kFirstStamp;
    std::uint64_t next_point = kFirstStamp;
    std::uint64_t next_reading = kFirstStamp;
    std::uint64_t last_point_received = 0;
};

std::optional<recording::MetadataEntries> record_named(const testing::FakeRecorder& recorder,
                                                       const std::string& name) {
    for (const auto& [record, entries] : recorder.metadata) {
        if (record == name) return entries;
    }
    return std::nullopt;
}

// Two seconds of capture, the sleep, two seconds more: the sleep is a hole of its length two
// seconds in, whose datagrams never arrived, told at the Stop and in the records the quality
// report reads: as datagrams that never arrived, or as a stretch without data when the driver
// found the device silent first (the two never both).
TEST_P(HostSleep, IsAHoleOfItsLengthWhoseDatagramsNeverArrived) {
    const SleepCase& c = GetParam();
    ASSERT_EQ(session->start({}), StartResult::Started);
    stream_for(2 * kSecond);
    sleep_for(c.asleep_ns);
    stream_for(2 * kSecond);
    session->tick();
    std::ofstream(session->session_path()) << "x";  // the fake recorder writes no file
    ASSERT_EQ(session->stop(), StopOutcome::Saved);

    const double asleep_seconds = static_cast<double>(c.asleep_ns) * 1e-9;
    const std::uint64_t unsent = c.asleep_ns / kPointStep + c.asleep_ns / kImuStep;
    const recording::RecordingLoss loss = session->recording_loss();
    const testing::FakeRecorder& recorder = *factory.newest_recorder;
    const std::optional<recording::MetadataEntries> loss_record =
        record_named(recorder, recording::kCaptureLossRecordName);
    ASSERT_TRUE(loss_record.has_value());
    EXPECT_EQ(recording::parse_recording_loss(*loss_record), loss);
    const std::optional<recording::MetadataEntries> gaps_record =
        record_named(recorder, recording::kCaptureGapsRecordName);
    ASSERT_TRUE(gaps_record.has_value());
    const std::optional<recording::RecordingGaps> gaps = recording::parse_recording_gaps(*gaps_record);
    ASSERT_TRUE(gaps.has_value());
    EXPECT_TRUE(gaps->without_imu.empty());

    const std::string stopped = "Capture stopped, session finalized: " + session->session_path().string();
    if (!c.silence_told) {
        EXPECT_EQ(loss.never_arrived, unsent);
        EXPECT_NEAR(loss.never_arrived_seconds, asleep_seconds, 1e-6);
        EXPECT_EQ(loss.datagrams(), loss.never_arrived);
        EXPECT_TRUE(gaps->without_lidar.empty());
        EXPECT_TRUE(
            events.noted(stopped + ". The session file lacks " + recording::recording_loss_text(loss)));
        return;
    }
    EXPECT_EQ(loss.datagrams(), 0u) << recording::recording_loss_text(loss);
    ASSERT_EQ(gaps->without_lidar.size(), 1u);
    EXPECT_NEAR(gaps->without_lidar[0].start_seconds, 2.0, 0.02);
    EXPECT_NEAR(gaps->without_lidar[0].seconds, asleep_seconds, 0.02);
    EXPECT_TRUE(events.noted(stopped));
    const std::string gaps_told =
        "Capture stopped with gaps: 1 stretch, " + std::to_string(c.asleep_ns / kSecond) + ".0 s of its " +
        std::to_string(4 + c.asleep_ns / kSecond) + ".0 s hold no LiDAR data (the Livox Avia was lost)";
    EXPECT_TRUE(std::any_of(events.notes.begin(), events.notes.end(), [&gaps_told](const std::string& note) {
        return note.rfind(gaps_told, 0) == 0;
    })) << gaps_told;
}

INSTANTIATE_TEST_SUITE_P(Sleeps, HostSleep,
                         ::testing::Values(SleepCase{"OneSecondDatagramsFirst", kSecond, false},
                                           SleepCase{"ThreeSecondsDatagramsFirst", 3 * kSecond, false},
                                           SleepCase{"OneSecondSilenceFirst", kSecond, true},
                                           SleepCase{"ThreeSecondsSilenceFirst", 3 * kSecond, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zavrin::capture
