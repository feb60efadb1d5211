// Serial ports on pseudo-terminals, the serial correction source, the correction-source
// factory, fix acceptance and the occupation record.

#include "gnss/correction_source_factory.hpp"
#include "gnss/fix_acceptance.hpp"
#include "gnss/gnss_config.hpp"
#include "gnss/gnss_occupation.hpp"
#include "gnss/ntrip_correction_source.hpp"
#include "gnss/serial_correction_source.hpp"
#include "platform/serial_port.hpp"
#include "support/scratch_folder.hpp"

#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <thread>

namespace zavrin::gnss {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

// A pseudo-terminal pair; the test plays the device on the master side.
struct Pty {
    // Both descriptors start at -1, and the destructor skips that value. A test that closes one
    // end itself puts -1 back, so the destructor does not close a number that may by then belong
    // to another file.
    int master = -1;
    int slave = -1;
    std::string path;
    // Raw mode turns off echo and line editing, so binary bytes cross the terminal unchanged. If
    // openpty fails, the path stays empty, and each test asserts on that before it uses the pair.
    Pty() {
        char name[128];
        termios raw{};
        ::cfmakeraw(&raw);
        if (::openpty(&master, &slave, name, &raw, nullptr) == 0) path = name;
    }
    ~Pty() {
        if (master >= 0) ::close(master);
        // The slave descriptor stays open as long as the pair does, so a port under test can close
        // and reopen the path without leaving the terminal with no open slave end.
        if (slave >= 0) ::close(slave);
    }
    // A failed ASSERT leaves only this helper, not the calling test, so after a short write the
    // test runs on and fails again at its next read.
    void send(const std::vector<std::uint8_t>& bytes) const {
        ASSERT_EQ(::write(master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
};

TEST(SerialPort, TimeoutImmediateReturnAndExclusiveOpen) {
    Pty pty;
    ASSERT_FALSE(pty.path.empty());
    SerialPort port;
    ASSERT_TRUE(port.open(pty.path, 115200)) << port.last_error();
    std::array<std::uint8_t, 64> buffer{};

    // A wait lasts its time at least; the upper bounds catch a read that blocks far past its
    // timeout or waits although data is there, with room for a loaded machine.
    auto before = Clock::now();
    // With no data the read must wait its 150 ms and then return 0. The lower bound of 140 ms
    // leaves a little slack for timer rounding.
    EXPECT_EQ(port.read(buffer, 150), 0u);
    const auto waited = Clock::now() - before;
    EXPECT_GE(waited, 140ms);
    EXPECT_LT(waited, 3s);

    pty.send({1, 2, 3});
    before = Clock::now();
    // A read returns what has arrived and does not wait to fill its buffer: 3 bytes into room for
    // 64, long before the 20 s timeout.
    EXPECT_EQ(port.read(buffer, 20000), 3u);
    EXPECT_LT(Clock::now() - before, 10s);

    before = Clock::now();
    // A zero timeout polls: the three bytes are already consumed, so the call returns 0 without
    // waiting.
    EXPECT_EQ(port.read(buffer, 0), 0u);
    EXPECT_LT(Clock::now() - before, 3s);

    const std::vector<std::uint8_t> out{0xD3, 0x00, 0x00};
    EXPECT_TRUE(port.write_all(out));
    std::uint8_t echo[3];
    EXPECT_EQ(::read(pty.master, echo, 3), 3);
    // Writing nothing counts as failure, so a caller with an empty buffer must not read false as a
    // broken line.
    EXPECT_FALSE(port.write_all({}));

    SerialPort second;
    // While the first port holds the device, a second open must fail and leave an error code. The
    // same open succeeds once the first port is closed, which shows that the refusal came from the
    // exclusive hold.
    EXPECT_FALSE(second.open(pty.path, 115200));
    EXPECT_NE(second.last_error(), 0u);
    port.close();
    EXPECT_TRUE(second.open(pty.path, 115200));
    EXPECT_TRUE(second.open(pty.path, 9600));          // reopening closes the first handle first
    EXPECT_FALSE(SerialPort().open(pty.path, 12345));  // not a line speed
    EXPECT_FALSE(SerialPort().open("/dev/zavrin-no-such-tty", 9600));
}

// A read that returns 0 can mean a timeout or a dead line, and gone() is what tells them apart.
// The test first proves a working line, so the later change can only come from the hang-up.
TEST(SerialPort, HungUpLineIsReportedGoneAtOnce) {
    Pty pty;
    ASSERT_FALSE(pty.path.empty());
    SerialPort port;
    ASSERT_TRUE(port.open(pty.path, 115200)) << port.last_error();
    pty.send({7, 8});
    std::array<std::uint8_t, 64> buffer{};
    ASSERT_EQ(port.read(buffer, 1000), 2u);
    EXPECT_FALSE(port.gone());

    ::close(pty.master);  // the device end goes away, as an unplugged receiver does
    pty.master = -1;
    const auto before = Clock::now();
    EXPECT_EQ(port.read(buffer, 20000), 0u);
    EXPECT_LT(Clock::now() - before, 10s);  // at once, not after the read's timeout
    EXPECT_TRUE(port.gone());
    EXPECT_NE(port.last_error(), 0u);
}

// Runs of digits compare by value and the rest compares as text, so 2 sorts before 10 and 007
// before 10. A tie in value goes to the shorter run, putting ttyACM1 before ttyACM01. Equal names
// give false both ways, as std::sort needs from its comparison. The a2b10 row shows that later
// digit runs count too.
TEST(SerialPort, NaturalOrderTable) {
    struct Case {
        const char* a;
        const char* b;
        bool a_first;
    };
    const Case cases[] = {
        {"/dev/ttyACM2", "/dev/ttyACM10", true},   {"/dev/ttyACM10", "/dev/ttyACM2", false},
        {"/dev/ttyACM9", "/dev/ttyUSB0", true},    {"/dev/ttyUSB0", "/dev/ttyACM9", false},
        {"/dev/ttyACM1", "/dev/ttyACM1", false},   {"/dev/ttyACM", "/dev/ttyACM0", true},
        {"/dev/ttyACM1", "/dev/ttyACM01", true},   {"/dev/ttyACM01", "/dev/ttyACM1", false},
        {"/dev/ttyACM007", "/dev/ttyACM10", true}, {"a2b10", "a2b9", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(natural_less(c.a, c.b), c.a_first) << c.a << " vs " << c.b;
    }
}

using zavrin::test_support::ScratchFolder;

// Builds a small imitation of the class, by-id and dev folders, so the result does not depend on
// the hardware of the machine running the test.
TEST(SerialPort, EnumerationReadsSysfsAndByIdNames) {
    const ScratchFolder scratch;
    ASSERT_FALSE(scratch.path().empty());
    const fs::path root = scratch.path() / "tty";
    const fs::path usb = root / "sys/devices/usb1/1-1";
    fs::create_directories(usb / "1-1:1.0");
    // The ids lie in the parent of the folder that the device link points to, so the enumeration
    // has to follow the link and then look upwards. The trailing newline must not end up in the
    // hardware id.
    std::ofstream(usb / "idVendor") << "1546\n";
    std::ofstream(usb / "idProduct") << "01a9\n";
    fs::create_directories(root / "class/ttyACM0");
    fs::create_directory_symlink(usb / "1-1:1.0", root / "class/ttyACM0/device");
    // Like ttyUSB4 below, this entry has no device inside and must not be listed.
    fs::create_directories(root / "class/ttyS0");
    fs::create_directories(root / "class/ttyUSB3/device");
    fs::create_directories(root / "class/ttyUSB4");  // no device: not a real port
    fs::create_directories(root / "class/ttyUSB10/device");
    fs::create_directories(root / "dev");
    std::ofstream(root / "dev/ttyACM0");
    fs::create_directories(root / "by-id");
    // The friendly name is the name of the by-id link whose target is the port, so the link must
    // resolve to the same dev path as the class entry.
    fs::create_symlink(root / "dev/ttyACM0",
                       root / "by-id/usb-u-blox_AG_-_www.u-blox.com_u-blox_GNSS_receiver-if00");

    const auto ports = enumerate_serial_ports_in(root / "class", root / "by-id", root / "dev");
    // Five class entries, of which three have a device. They come back in natural order, with
    // ttyUSB3 before ttyUSB10 where plain text order would swap them.
    ASSERT_EQ(ports.size(), 3u);
    EXPECT_EQ(ports[0].port_name, (root / "dev/ttyACM0").string());
    EXPECT_EQ(ports[0].friendly_name, "usb-u-blox_AG_-_www.u-blox.com_u-blox_GNSS_receiver-if00");
    // The ids are written as 1546 and 01a9, and the hexadecimal letters come out in upper case.
    EXPECT_EQ(ports[0].hardware_id, "USB\\VID_1546&PID_01A9");
    // This port has no id files, no by-id link and no file under dev. It is still listed, with an
    // empty friendly name and hardware id.
    EXPECT_EQ(ports[1].port_name, (root / "dev/ttyUSB3").string());
    EXPECT_EQ(ports[1].friendly_name, "");
    EXPECT_EQ(ports[1].hardware_id, "");
    EXPECT_EQ(ports[2].port_name, (root / "dev/ttyUSB10").string());
    fs::remove_all(root);
    // Folders that do not exist give an empty list, not an exception.
    EXPECT_TRUE(enumerate_serial_ports_in(root / "class", root / "by-id", root / "dev").empty());
}

// The correction source test sends this frame in two pieces and expects it back whole, byte for
// byte.
const std::vector<std::uint8_t> kEmptyFrame{0xD3, 0x00, 0x00, 0x47, 0xEA, 0x4B};

TEST(SerialCorrectionSource, OpensForwardsFramesAndReportsFailures) {
    SerialCorrectionSource missing("/dev/zavrin-no-such-base", 115200);
    auto status = missing.status();
    EXPECT_FALSE(status.connected);
    // Searching backwards from position 0 can only match at the start, so this is a prefix test.
    // The error number after it is left open because it comes from the system.
    EXPECT_EQ(status.text.rfind(
                  "could not open base station port /dev/zavrin-no-such-base at 115200 baud (error ", 0),
              0u);
    EXPECT_TRUE(missing.read().empty());

    Pty pty;
    SerialCorrectionSource base(pty.path, 115200);
    EXPECT_TRUE(base.status().connected);
    EXPECT_EQ(base.status().text, "");
    // The source has to drop the leading zero byte and keep 0xD3 0x00 across calls. The next four
    // bytes complete the six-byte frame. A source that forgot its partial input between reads
    // would never deliver it.
    pty.send({0x00, 0xD3, 0x00});  // garbage, then the first half of a frame
    std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(base.read().empty());
    pty.send({0x00, 0x47, 0xEA, 0x4B});
    // The terminal passes the bytes on in its own time; collect until the frame is whole.
    std::vector<RtcmFrame> frames;
    const auto deadline = Clock::now() + 10s;
    while (frames.empty() && Clock::now() < deadline) {
        for (auto& frame : base.read()) frames.push_back(std::move(frame));
        if (frames.empty()) std::this_thread::sleep_for(5ms);
    }
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0].bytes, kEmptyFrame);
    // Only whole frames are counted; the stray byte adds nothing.
    EXPECT_EQ(base.status().messages, 1u);
}

// One settings object is changed step by step, so earlier values stay set while later sources are
// tried. A source whose settings are incomplete falls back to the standalone one instead of
// failing.
TEST(CorrectionSourceFactory, PicksTheLinkTheSettingsDescribe) {
    GnssSettings settings;
    // The temporary owner lives until the end of the full expression, so the raw pointer is still
    // valid when it is compared with null.
    EXPECT_NE(dynamic_cast<StandaloneCorrectionSource*>(make_correction_source(settings).get()), nullptr);
    settings.correctionSource = "direct";
    EXPECT_NE(dynamic_cast<DirectLinkCorrectionSource*>(make_correction_source(settings).get()), nullptr);
    settings.correctionSource = "serial";
    EXPECT_NE(dynamic_cast<StandaloneCorrectionSource*>(make_correction_source(settings).get()), nullptr);
    settings.correctionPort = "/dev/zavrin-no-such-base";
    EXPECT_NE(dynamic_cast<SerialCorrectionSource*>(make_correction_source(settings).get()), nullptr);
    settings.correctionSource = "ntrip";
    // An address without a mount point is not enough for a caster link, so the result is
    // standalone. The next address adds /MOUNT and is accepted.
    settings.ntripUrl = "caster.example.net:2101";
    EXPECT_NE(dynamic_cast<StandaloneCorrectionSource*>(make_correction_source(settings).get()), nullptr);
    settings.ntripUrl = "user:pw@caster.example.net:2102/MOUNT";
    settings.ntripSendPosition = false;
    // The owner is kept in a variable here because the raw pointer is used over several
    // statements.
    const auto source = make_correction_source(settings);
    auto* ntrip = dynamic_cast<NtripCorrectionSource*>(source.get());
    ASSERT_NE(ntrip, nullptr);
    EXPECT_FALSE(ntrip->config().send_position);
    EXPECT_EQ(ntrip->config().port, 2102);
    EXPECT_EQ(ntrip->status().text, "not started");  // nothing is started by the factory
    // Source names are case-sensitive: the address is still complete, yet the capital letter alone
    // leads to standalone.
    settings.correctionSource = "Ntrip";
    EXPECT_NE(dynamic_cast<StandaloneCorrectionSource*>(make_correction_source(settings).get()), nullptr);
}

// A fix that the default policy accepts. Each test changes only what it is about, so a rejection
// can be traced to that change. The differential flag is left at its default, which counts as not
// set.
GnssFix good_fix() {
    GnssFix fix;
    fix.latitude_deg = 47.5;
    fix.longitude_deg = 8.25;
    fix.fix_type = 3;
    fix.carrier_solution = 2;
    fix.satellites = 12;
    fix.fix_ok = true;
    fix.accuracy_valid = true;
    fix.horizontal_accuracy_m = 0.02;
    fix.pdop = 1.2;
    return fix;
}

TEST(FixAcceptance, PolicyTable) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        void (*change)(GnssFix&, FixPolicy&);
        FixRejection expected;
    };
    // Type 5 is refused where 3 and 4 pass, so fix types are not compared by their plain number.
    // Limits are inclusive: 2.0 m and a PDOP of 5.0 pass, 2.001 m and 5.01 do not. A PDOP of 0
    // means not reported and is not held against the fix.
    const Case cases[] = {
        {"good", [](GnssFix&, FixPolicy&) {}, FixRejection::Accepted},
        {"type 0 with an empty policy",
         [](GnssFix& f, FixPolicy& p) {
             // Even a policy that demands nothing refuses type 0, so having no fix is checked
             // apart from the policy's minimum type.
             f.fix_type = 0;
             p = FixPolicy{0, 0, false, 1e9, 1e9, 0, false, false};
         },
         FixRejection::NoFix},
        {"type 4 passes", [](GnssFix& f, FixPolicy&) { f.fix_type = 4; }, FixRejection::Accepted},
        {"time only", [](GnssFix& f, FixPolicy&) { f.fix_type = 5; }, FixRejection::FixTypeBelowPolicy},
        {"dead reckoning", [](GnssFix& f, FixPolicy&) { f.fix_type = 1; }, FixRejection::FixTypeBelowPolicy},
        {"float below fixed",
         [](GnssFix& f, FixPolicy& p) {
             f.carrier_solution = 1;
             p.min_carrier_solution = 2;
         },
         FixRejection::CarrierBelowPolicy},
        {"float without differential flag",
         [](GnssFix& f, FixPolicy& p) {
             f.carrier_solution = 1;
             p.min_carrier_solution = 1;
         },
         FixRejection::Accepted},
        {"differential first",
         [](GnssFix& f, FixPolicy& p) {
             // Both the differential flag and the satellite count fail here. Getting
             // NoDifferential fixes the order of the checks, and with it the reason a user is
             // shown.
             p.require_differential = true;
             f.satellites = 2;
         },
         FixRejection::NoDifferential},
        {"not ok", [](GnssFix& f, FixPolicy&) { f.fix_ok = false; }, FixRejection::NotValid},
        {"no accuracy",
         [](GnssFix& f, FixPolicy&) {
             // The value of 99 m is also over the limit, so this row shows that the missing flag
             // is reported before the number is compared.
             f.accuracy_valid = false;
             f.horizontal_accuracy_m = 99;
         },
         FixRejection::NoAccuracy},
        {"accuracy not required",
         [](GnssFix& f, FixPolicy& p) {
             // When accuracy is neither valid nor required, the number is ignored altogether;
             // otherwise 99 m would reject the fix.
             f.accuracy_valid = false;
             f.horizontal_accuracy_m = 99;
             p.require_accuracy = false;
         },
         FixRejection::Accepted},
        {"accuracy at the limit", [](GnssFix& f, FixPolicy&) { f.horizontal_accuracy_m = 2.0; },
         FixRejection::Accepted},
        {"accuracy a millimetre over", [](GnssFix& f, FixPolicy&) { f.horizontal_accuracy_m = 2.001; },
         FixRejection::HorizontalAccuracyAbovePolicy},
        {"pdop 0 unreported", [](GnssFix& f, FixPolicy&) { f.pdop = 0; }, FixRejection::Accepted},
        {"pdop at the limit", [](GnssFix& f, FixPolicy&) { f.pdop = 5.0; }, FixRejection::Accepted},
        {"pdop over", [](GnssFix& f, FixPolicy&) { f.pdop = 5.01; }, FixRejection::PdopAbovePolicy},
        {"few satellites", [](GnssFix& f, FixPolicy&) { f.satellites = 5; }, FixRejection::TooFewSatellites},
    };
    for (const auto& c : cases) {
        GnssFix fix = good_fix();
        // A fresh policy and fix for every row keep one row's change from leaking into the next.
        FixPolicy policy;
        c.change(fix, policy);
        EXPECT_EQ(check_fix(fix, policy), c.expected) << c.name;
    }
    // Values that are not numbers never pass.
    for (auto change :
         {+[](GnssFix& f) { f.horizontal_accuracy_m = std::numeric_limits<double>::quiet_NaN(); },
          +[](GnssFix& f) { f.horizontal_accuracy_m = std::numeric_limits<double>::infinity(); }}) {
        // Comparisons with NaN are false, so a check written as "reject if above the limit" would
        // let it through. The check must be written so that NaN fails.
        GnssFix fix = good_fix();
        change(fix);
        EXPECT_EQ(check_fix(fix, FixPolicy{}), FixRejection::HorizontalAccuracyAbovePolicy);
    }
    for (double pdop : {nan, inf}) {
        GnssFix fix = good_fix();
        fix.pdop = pdop;
        EXPECT_EQ(check_fix(fix, FixPolicy{}), FixRejection::PdopAbovePolicy);
    }
    // A position that is not finite or lies outside the latitude range is treated as no fix at
    // all, whatever the other fields say. The same holds for the height below.
    for (double latitude : {nan, inf, 91.0}) {
        GnssFix fix = good_fix();
        fix.latitude_deg = latitude;
        EXPECT_EQ(check_fix(fix, FixPolicy{}), FixRejection::NoFix);
    }
    GnssFix fix = good_fix();
    fix.height_m = nan;
    EXPECT_EQ(check_fix(fix, FixPolicy{}), FixRejection::NoFix);
}

TEST(FixAcceptance, NamesAndLabels) {
    EXPECT_EQ(fix_type_name(4), "3D + DR");
    EXPECT_EQ(fix_type_name(7), "UNKNOWN");
    EXPECT_EQ(carrier_solution_name(3), "UNKNOWN");
    // The cast makes a value with no text of its own. Codes outside the known set get a fallback
    // text, as the unknown numbers above do.
    EXPECT_EQ(fix_rejection_text(static_cast<FixRejection>(10)), "unknown");
    EXPECT_EQ(fix_rejection_text(FixRejection::NoDifferential),
              "no differential correction reaching the receiver");
    // The label takes the strongest statement that holds: the carrier solution before the
    // differential flag, and that before the fix type. Each step below removes the current winner
    // to uncover the next.
    GnssFix fix = good_fix();
    fix.differential = true;
    EXPECT_EQ(fix_quality_label(fix), "RTK FIXED");
    fix.carrier_solution = 0;
    EXPECT_EQ(fix_quality_label(fix), "DGNSS");
    fix.differential = false;
    EXPECT_EQ(fix_quality_label(fix), "3D");
    fix.fix_type = 0;
    EXPECT_EQ(fix_quality_label(fix), "NO FIX");
    EXPECT_EQ(fix_type_rank(255), 0);
}

class Occupation : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test programs running at the same time out of each other's folder.
        folder_ = fs::temp_directory_path() / ("zavrin-occupation-" + std::to_string(::getpid()));
        fs::create_directories(folder_);
    }
    void TearDown() override { fs::remove_all(folder_); }
    fs::path write(const std::string& content) {
        const auto path = folder_ / "session.mcap.gnss.txt";
        // The stream is a temporary, so it is flushed and closed at the end of this statement and
        // the file is complete before its path is returned. Each call replaces the previous
        // content.
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }
    fs::path folder_;
};

TEST_F(Occupation, WritesAndReadsBack) {
    GnssSettings settings;
    const auto path = folder_ / "s.mcap.gnss.txt";
    ASSERT_TRUE(write_gnss_occupation(path, settings));
    std::ifstream in(path, std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // The whole text is compared because the reader relies on the layout. An empty antenna type
    // still gets its line, with the separating space.
    EXPECT_EQ(text,
              "# GNSS occupation for this session. Written when the recording opened.\n"
              "antenna_height_m 0.000000\nantenna_type \n");
    settings.antennaHeight = 1.23456789;
    settings.antennaType = "TRM57971.00  NONE";
    ASSERT_TRUE(write_gnss_occupation(path, settings));
    const auto occupation = read_gnss_occupation(path);
    ASSERT_TRUE(occupation);
    // The height is written with six decimals, so 1.23456789 m comes back as 1.234568.
    EXPECT_DOUBLE_EQ(occupation->antenna_height_m, 1.234568);
    EXPECT_EQ(occupation->antenna_type, "TRM57971.00  NONE");
    EXPECT_EQ(fs::directory_iterator(folder_)->path(), path);  // no temporary left behind
    // The writer does not create a missing folder; it reports failure.
    EXPECT_FALSE(write_gnss_occupation(folder_ / "missing-folder" / "x.gnss.txt", settings));
}

TEST_F(Occupation, ReaderTable) {
    struct Case {
        const char* content;
        bool present;
        double height;
        const char* type;
    };
    // The height decides whether there is a record at all: a type alone gives none, and neither
    // does a height that is not a number or overflows. Keys must match exactly from the start of
    // the line, and the last valid height wins. Text after the number is ignored, while the type
    // keeps its inner and outer spaces after the one separator. A carriage return at the line end
    // is dropped.
    const Case cases[] = {
        {"antenna_height_m 2", true, 2.0, ""},
        {"antenna_type X\n", false, 0, ""},
        {"antenna_height_m 1.5 m\nantenna_type  A B  \n", true, 1.5, " A B  "},
        {"antenna_type A\nantenna_height_m abc\n", false, 0, ""},
        {"antenna_height_m \n", false, 0, ""},
        {"antenna_height_m=3\nANTENNA_HEIGHT_M 3\n antenna_height_m 3\nantenna_height_m 1\n", true, 1.0, ""},
        {"antenna_height_m 1\nantenna_height_m 4\n", true, 4.0, ""},
        {"# c\r\nantenna_height_m 1.25\r\nantenna_type LEIAX1203+GNSS\r\n", true, 1.25, "LEIAX1203+GNSS"},
        {"antenna_height_m 1e999\n", false, 0, ""},
    };
    for (const auto& c : cases) {
        const auto occupation = read_gnss_occupation(write(c.content));
        // This must stop the test on a mismatch, because the lines below dereference the record.
        ASSERT_EQ(occupation.has_value(), c.present) << c.content;
        if (!occupation) continue;
        EXPECT_DOUBLE_EQ(occupation->antenna_height_m, c.height) << c.content;
        EXPECT_EQ(occupation->antenna_type, c.type) << c.content;
    }
    EXPECT_FALSE(read_gnss_occupation(folder_ / "none.gnss.txt"));
}

}  // namespace
}  // namespace zavrin::gnss
