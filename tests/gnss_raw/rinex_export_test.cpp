#include "gnss_raw/rinex_export.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace zavrin::gnss {
namespace {

namespace fs = std::filesystem;

const fs::path kData = fs::path(ZAVRIN_TESTDATA_DIR) / "gnss" / "ubx" / "gpsd";

class RinexExport : public testing::Test {
protected:
    void SetUp() override
    {
        folder_ = fs::temp_directory_path() /
                  ("zavrin-rinex-" + std::string(testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" +
                   std::to_string(::getpid()));
        fs::create_directories(folder_);
    }
    void TearDown() override { fs::remove_all(folder_); }

    static std::string read(const fs::path& path)
    {
        std::ifstream in(path, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    static std::string header_line(const std::string& text, const std::string& label)
    {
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

TEST_F(RinexExport, ConvertsARealRawLogWithTheSessionHeader)
{
    RinexHeaderInfo header;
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

TEST_F(RinexExport, WritesTheApproximatePositionInEcef)
{
    RinexHeaderInfo header;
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

TEST_F(RinexExport, ReportsEachFailureInTheOperatorsWords)
{
    const auto missing = folder_ / "missing.ubx";
    auto result = export_gnss_rinex(missing, folder_ / "m.obs", folder_ / "m.nav", {});
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error, "No such .ubx file: " + missing.string());

    // Navigation subframes only: the converter runs, but no epoch comes out; the navigation file
    // it wrote stays.
    result = export_gnss_rinex(kData / "ublox-glo.log", folder_ / "g.obs", folder_ / "g.nav", {});
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error, "The log holds no satellite observations (receiver without sky view?)");
    EXPECT_TRUE(fs::exists(folder_ / "g.nav"));

    const auto empty = folder_ / "empty.ubx";
    std::ofstream(empty).put('\0');
    result = export_gnss_rinex(empty, folder_ / "e.obs", folder_ / "e.nav", {});
    EXPECT_FALSE(result.ok);
    EXPECT_FALSE(result.error.empty());
}

TEST_F(RinexExport, CountsOnlyLinesThatOpenWithAnEpochMark)
{
    const auto obs = folder_ / "count.obs";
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
