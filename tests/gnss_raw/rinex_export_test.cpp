/*
 * Exports receiver logs to RINEX observation and navigation files and reads the text back to check
 * header fields, epoch counts and error messages. One test goes further: it writes a log from a
 * simulated receiver at a known spot, runs RTKLIB's rnx2rtkp on the exported files, and compares
 * its positions with the true antenna and with the decoder's own solution. The fixture gives every
 * test a scratch folder, which holds all inputs and outputs written on the way.
 */
#include "gnss_raw/rinex_export.hpp"

#include "gnss_raw/raw_measurements.hpp"
#include "support/shell_command.hpp"
#include "synthetic_receiver_stream.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace zavrin::gnss {
namespace {

namespace fs = std::filesystem;

const fs::path kData = fs::path(ZAVRIN_TESTDATA_DIR) / "gnss" / "ubx" / "gpsd";

// The folder name joins the test name and the process id, so tests running in parallel processes
// do not overwrite each other's files. GoogleTest calls TearDown even after a failed ASSERT, so
// the folder is removed then too.
class RinexExport : public testing::Test {
protected:
    void SetUp() override {
        folder_ =
            fs::temp_directory_path() /
            ("zavrin-rinex-" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()) +
             "-" + std::to_string(::getpid()));
        fs::create_directories(folder_);
    }
    void TearDown() override { fs::remove_all(folder_); }

    // A file that cannot be opened reads as an empty string, which header_line in turn answers
    // with an empty line.
    static std::string read(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // In a RINEX header the data fills the first 60 columns and the label starts right after them.
    // The length test keeps substr(60) in range, and matching by prefix tolerates padding after
    // the label. The first match wins; a missing label gives an empty string, so the searches on
    // the result fail.
    static std::string header_line(const std::string& text, const std::string& label) {
        std::istringstream lines(text);
        std::string line;
        while (std::getline(lines, line)) {
            if (line.size() > 60 && line.substr(60).starts_with(label)) {
                return line;
            }
        }
        return {};
    }

    fs::path folder_;
};

TEST_F(RinexExport, ConvertsARealRawLogWithTheSessionHeader) {
    RinexHeaderInfo header;
    // Both this name and the antenna type below are longer than their fields, 70 characters
    // against 60 columns and 40 against 20, to show that they are cut rather than pushing the
    // label out of place.
    header.marker_name = std::string(70, 'M');
    header.receiver_type = "U-BLOX ZED-F9P";
    header.antenna_type = std::string(40, 'A');
    header.antenna_height_m = 1.825;
    const auto obs = folder_ / "session.obs";
    const auto nav = folder_ / "session.nav";
    const RinexExportResult result = export_gnss_rinex(kData / "ublox-zed-f9p_hpg1.11.log", obs, nav, header);
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_TRUE(result.error.empty());
    EXPECT_EQ(result.epochs, 654u);  // one per RXM-RAWX frame of the log

    const std::string text = read(obs);
    EXPECT_NE(header_line(text, "RINEX VERSION / TYPE").find("3.04"), std::string::npos);
    EXPECT_NE(header_line(text, "PGM / RUN BY / DATE").find("ZAVRIN (RTKLIB)"), std::string::npos);
    EXPECT_EQ(header_line(text, "MARKER NAME").substr(0, 60), std::string(60, 'M'));
    EXPECT_NE(header_line(text, "REC # / TYPE / VERS").find("U-BLOX ZED-F9P"), std::string::npos);
    // The record's type column is 20 wide; the cut to 31 bytes happens before it.
    EXPECT_EQ(header_line(text, "ANT # / TYPE").substr(20, 20), std::string(20, 'A'));
    std::istringstream delta(header_line(text, "ANTENNA: DELTA H/E/N"));
    // The values expected to be zero start at 1, so a line that cannot be parsed fails the checks
    // instead of passing by its initial values. The position below uses the same trick.
    double h = 0, e = 1, n = 1;
    delta >> h >> e >> n;
    EXPECT_DOUBLE_EQ(h, 1.825);
    EXPECT_EQ(e, 0.0);
    EXPECT_EQ(n, 0.0);
    std::istringstream approx(header_line(text, "APPROX POSITION XYZ"));
    double x = 1, y = 1, z = 1;
    approx >> x >> y >> z;
    EXPECT_EQ(x, 0.0);
    EXPECT_EQ(y, 0.0);
    EXPECT_EQ(z, 0.0);
}

// No shared log holds measurement and navigation frames of one day, so the check against the
// library's own post-processor runs on a synthetic receiver standing still: the files we write
// from its log give rnx2rtkp the antenna, and our single-point solution agrees with it.
TEST_F(RinexExport, FilesOfASyntheticLogGiveThePostProcessorTheAntenna) {
    // Without the external tool the test fails outright instead of being skipped, so a machine
    // lacking it cannot appear to pass.
    ASSERT_EQ(std::system("command -v rnx2rtkp > /dev/null 2>&1"), 0)
        << "rnx2rtkp (Debian rtklib) is missing";
    testing_support::SyntheticReceiver receiver;
    testing_support::AntennaState antenna;
    const Eigen::Vector3d enu(30.0, 40.0, 2.0);
    // The local offset is rotated into ECEF before it is added to the site. It puts the antenna 50
    // m away horizontally (30 east, 40 north) and 2 m up.
    antenna.position_ecef = receiver.site_ecef() + receiver.ecef_from_enu() * enu;
    std::vector<std::uint8_t> log;
    for (int second = 0; second < 20; ++second) {
        antenna.time_of_week_s = 302'420.0 + second;
        const std::vector<std::uint8_t> frame = receiver.measurement_frame(antenna);
        log.insert(log.end(), frame.begin(), frame.end());
        // The navigation frames are written once, after the first measurement frame. A decoder
        // reading in order therefore holds no ephemeris at the first epoch, which is why the
        // solution below is taken after the whole log has been decoded.
        if (second == 0) {
            for (const auto& nav_frame : receiver.navigation_frames()) {
                log.insert(log.end(), nav_frame.begin(), nav_frame.end());
            }
        }
    }
    const auto ubx = folder_ / "still.ubx";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before the exporter opens it. The options file below relies on the same thing.
    std::ofstream(ubx, std::ios::binary)
        .write(reinterpret_cast<const char*>(log.data()), static_cast<std::streamsize>(log.size()));
    const auto obs = folder_ / "still.obs";
    const auto nav = folder_ / "still.nav";
    const RinexExportResult result = export_gnss_rinex(ubx, obs, nav, RinexHeaderInfo{});
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(result.epochs, 20u);

    // The post-processor's own defaults leave the ionosphere uncorrected; ours use the broadcast model.
    const auto options = folder_ / "single.conf";
    std::ofstream(options) << "pos1-ionoopt =brdc\npos1-tropopt =saas\npos1-elmask =15\n";
    using test_support::shell_quote;
    // The paths become part of a shell command line, so they are quoted to survive spaces and
    // special characters.
    const std::string files = shell_quote(obs.string()) + " " + shell_quote(nav.string());
    // For rnx2rtkp, -p 0 selects single-point positioning and -e prints ECEF coordinates, so the
    // output can be compared with the antenna without conversion.
    const auto printed = test_support::run_command("rnx2rtkp -k " + shell_quote(options.string()) +
                                                   " -p 0 -e " + files + " 2>/dev/null");
    ASSERT_TRUE(printed.has_value());
    UbxRawDecoder decoder{GnssMeasurementConfig{}};
    const std::vector<ObservationEpoch> epochs = decoder.decode(log);
    ASSERT_EQ(epochs.size(), 20u);
    // One solution is enough for comparison with every printed line, because the simulated
    // receiver does not move.
    const auto ours = decoder.single_point(epochs.back());
    ASSERT_TRUE(ours.has_value());
    const Eigen::Vector3d our_position(ours->position_ecef.data());

    std::istringstream lines(*printed);
    std::string line;
    int solutions = 0;
    while (std::getline(lines, line)) {
        // Lines starting with a percent sign are the header of the solution file, not positions.
        if (line.empty() || line[0] == '%') {
            continue;
        }
        std::istringstream fields(line);
        std::string date, time;
        Eigen::Vector3d position;
        fields >> date >> time >> position.x() >> position.y() >> position.z();
        // A failed extraction makes the later ones fail as well, so this one check covers the
        // date, the time and all three coordinates.
        ASSERT_TRUE(fields) << line;
        // The exported files must lead the post-processor to within 5 cm of the true antenna,
        // while our own solution may differ from it by up to 5 m.
        EXPECT_LT((position - antenna.position_ecef).norm(), 0.05) << line;
        EXPECT_LT((position - our_position).norm(), 5.0) << line;
        ++solutions;
    }
    // Without this count the loop would pass on empty output, since its checks run just for lines
    // that are present.
    EXPECT_EQ(solutions, 20);
}

TEST_F(RinexExport, WritesTheApproximatePositionInEcef) {
    RinexHeaderInfo header;
    // Latitude 0, longitude 90 degrees and height 0 lie on the ECEF y axis at the equatorial
    // radius of WGS 84, 6,378,137 m. Swapped angles would put the point at the pole, on the z
    // axis.
    header.approx_position = RinexGeodeticPoint{0.0, 90.0, 0.0};
    const auto obs = folder_ / "a.obs";
    const RinexExportResult result =
        export_gnss_rinex(kData / "ublox-zed-f9p_hpg1.11.log", obs, folder_ / "a.nav", header);
    ASSERT_TRUE(result.ok) << result.error;
    std::istringstream approx(header_line(read(obs), "APPROX POSITION XYZ"));
    double x = 0, y = 0, z = 0;
    approx >> x >> y >> z;
    EXPECT_NEAR(x, 0.0, 1e-3);
    EXPECT_NEAR(y, 6378137.0, 1e-3);
    EXPECT_NEAR(z, 0.0, 1e-3);
}

TEST_F(RinexExport, ReportsEachFailureInTheOperatorsWords) {
    const auto missing = folder_ / "missing.ubx";
    auto result = export_gnss_rinex(missing, folder_ / "m.obs", folder_ / "m.nav", {});
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error, "No such .ubx file: " + missing.string());

    // Navigation subframes only: the converter runs, but no epoch comes out; the navigation file
    // it wrote stays.
    result = export_gnss_rinex(kData / "ublox-glo.log", folder_ / "g.obs", folder_ / "g.nav", {});
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error, "The log holds no satellite observations (receiver without sky view?)");
    // The failure concerns observations alone, so a caller may find a navigation file on disk even
    // when ok is false.
    EXPECT_TRUE(fs::exists(folder_ / "g.nav"));

    const auto empty = folder_ / "empty.ubx";
    // A single zero byte makes the file exist, so it gets past the check for a missing file while
    // holding no frame. The wording of the error is left open; it just must not be empty.
    std::ofstream(empty).put('\0');
    result = export_gnss_rinex(empty, folder_ / "e.obs", folder_ / "e.nav", {});
    EXPECT_FALSE(result.ok);
    EXPECT_FALSE(result.error.empty());
}

TEST_F(RinexExport, CountsOnlyLinesThatOpenWithAnEpochMark) {
    const auto obs = folder_ / "count.obs";
    // Two lines start with the mark in the first column. The indented one must not count, nor the
    // header, the blank line or the satellite record.
    std::ofstream(obs) << "     3.04           OBSERVATION DATA    M                   RINEX VERSION / TYPE\n"
                       << "                                                            END OF HEADER\n"
                       << "> 2019 04 12 01 19 21.9980000  0 17\n"
                       << "\n"
                       << " > not an epoch\n"
                       << "G01  20000000.000\n"
                       << "> 2019 04 12 01 19 22.9980000  0 17\n";
    EXPECT_EQ(count_rinex_epochs(obs), 2u);
}

}  // namespace
}  // namespace zavrin::gnss
