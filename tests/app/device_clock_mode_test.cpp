// A Livox Avia whose clock turns to GPS time (PPS and GPRMC, the packed UTC form the mapping
// cannot date), recorded live from the stand-in over UDP and then processed as
// `zavrin-desktop SESSION.mcap process` does: the points stamped so are never mapped, and the
// sentence, the exit code, the folder's note, the quality report and Replay's load all say how
// many and why, never "Processed".

#include "device_silence_fixture.hpp"

#include "bridges/replay_session_bridge.hpp"
#include "deliverables/session_deliverables.hpp"
#include "domain/packet_format.hpp"
#include "process_run.hpp"

#include <QFile>

#include <algorithm>
#include <ostream>

namespace zavrin::desktop::test {
namespace {

constexpr std::uint8_t kPackedUtc = 3;

// The file's point datagrams, and those of them stamped in the packed UTC form, counted from the
// header bytes themselves.
struct PointPackets {
    std::uint64_t all = 0;
    std::uint64_t packed_utc = 0;
};

PointPackets point_packets_of(const replay::SessionContents& contents) {
    PointPackets count;
    for (const domain::RawPacket& packet : contents.packets) {
        const auto& bytes = packet.bytes;
        if (bytes.size() < domain::kPacketHeaderSize) continue;
        const std::uint8_t type = bytes[domain::kDataTypeOffset];
        if (type != 2 && type != 4 && type != 7) continue;
        ++count.all;
        if (bytes[domain::kTimestampTypeOffset] == kPackedUtc) ++count.packed_utc;
    }
    return count;
}

bool logged_containing(const std::vector<LogLine>& lines, const QString& part) {
    return std::any_of(lines.begin(), lines.end(),
                       [&](const LogLine& line) { return line.rest.contains(part); });
}

struct ClockCase {
    const char* name;
    int first_packed_datagram;  // the stand-in's point datagram from which its clock is GPS time
    int exit_code;
    const char* opening;  // of the sentence, up to the counts
    const char* files;    // what the sentence says of the files
};

void PrintTo(const ClockCase& c, std::ostream* out) {
    *out << c.name;
}

class DeviceClockMode : public DeviceSilence, public ::testing::WithParamInterface<ClockCase> {};

TEST_P(DeviceClockMode, PointsInTheGpsClockModeAreToldAsNotMappedWhereverTheSessionGoes) {
    const ClockCase& c = GetParam();
    // The stand-in's 200 point datagrams a second: its clock turns eight seconds in, or at once.
    start_capture(
        {"--scene", "room", "--clock-mode",
         std::to_string(kPackedUtc) + "," + std::to_string(c.first_packed_datagram), "--duration", "120"},
        // Past the turn by four seconds of points and IMU readings.
        static_cast<std::uint64_t>(c.first_packed_datagram) * 2 + 1600);
    if (HasFatalFailure()) return;
    EXPECT_TRUE(run_events_until(
        [&] {
            return capture_->mappingStatusText().startsWith(
                QStringLiteral("Not tracking -- device clock mode not supported (PPS+GPS (packed UTC)); "));
        },
        60'000))
        << capture_->mappingStatusText().toStdString();
    const replay::SessionContents contents = stop_and_read();
    const PointPackets points = point_packets_of(contents);
    ASSERT_GT(points.packed_utc, 0u);
    const QString session = capture_->sessionPath();

    // Replay's load of it says so before anything is mapped.
    {
        ReplaySessionBridge replay;
        replay.load(session);
        ASSERT_TRUE(run_events_until([&] { return !replay.loading(); }, 60'000));
        ASSERT_TRUE(replay.loaded()) << replay.loadError().toStdString();
        const QString stamped =
            (points.packed_utc == points.all
                 ? QStringLiteral("all %1 of its point packets are").arg(points.all)
                 : QStringLiteral("%1 of its %2 point packets are").arg(points.packed_utc).arg(points.all)) +
            QStringLiteral(
                " stamped in the device's clock mode PPS+GPS (packed UTC), which is not supported: "
                "they cannot be mapped");
        EXPECT_EQ(replay.undatablePointsText(), stamped);
        EXPECT_TRUE(logged_containing(
            log_lines(), QStringLiteral("Session opened in Replay: ") + session +
                             QStringLiteral(" (%1 packets) -- ").arg(contents.packets.size()) + stamped));
    }

    const QString exports =
        make_test_folder(QStringLiteral("clock-mode-exports-") + QString::fromUtf8(c.name));
    ReplaySessionBridge bridge;
    EXPECT_EQ(run_process(bridge, session, exports), std::vector<int>{c.exit_code});
    const std::string unmapped =
        (points.packed_utc == points.all
             ? "none of the " + std::to_string(points.all) + " point packets were mapped"
             : std::to_string(points.packed_utc) + " of " + std::to_string(points.all) +
                   " point packets were not mapped") +
        ": the device's clock mode PPS+GPS (packed UTC) is not supported";
    const std::string status = bridge.processStatus().toStdString();
    EXPECT_EQ(status.rfind(c.opening + unmapped + ". " + c.files + ". ", 0), 0u) << status;
    // The log keeps the outcome as a warning, and the folder keeps what its files lack.
    EXPECT_TRUE(logged_containing(
        logged(QStringLiteral("WARN   ")),
        QStringLiteral("Replay processing of ") + session + ": " + QString::fromUtf8(c.opening)));
    const QString folder = bridge.processFolder();
    ASSERT_FALSE(folder.isEmpty()) << status;
    EXPECT_EQ(test::read_text_file((folder + "/" + kNotMappedWholeNote).toStdString()),
              "These deliverables were made from the part of the session that could be mapped: " + unmapped +
                  ".\n");
    EXPECT_FALSE(QFile::exists(folder + "/" + kNotReadWholeNote)) << "the session was read whole";
    const std::string report = test::read_text_file((folder + "/qa-report.html").toStdString());
    EXPECT_NE(report.find("Mapped in part: " + unmapped + "."), std::string::npos) << report.substr(0, 2000);
}

INSTANTIATE_TEST_SUITE_P(Turns, DeviceClockMode,
                         ::testing::Values(
                             // Before the turn the room is mapped; after it nothing is.
                             ClockCase{"part_way", 1600, kProcessedInPartExitCode, "Processed in part -- ",
                                       "Written: map-local.laz, trajectory.tum, qa-report.html"},
                             // No point can be dated: there is no map, and the sentence says why.
                             ClockCase{"from_the_start", 0, kProcessingFailedExitCode,
                                       "Processed with problems -- ",
                                       "Not written: map-local.laz, trajectory.tum"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zavrin::desktop::test
