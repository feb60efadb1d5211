/*
 * Checks the gates that tell an operator whether a capture can start, and the device inspector's
 * rows. Each gate function turns a plain struct of inputs into a ReadinessGate with a verdict, a
 * status word, an action and a list of facts, which the tests compare as text. One test sweeps
 * flag combinations over all six gates to keep word, verdict and action consistent; the others fix
 * exact wording, and readiness_gates is checked for which gates it lists, in what order, and which
 * of them block.
 */
#include "capture/readiness_gates.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zavrin::capture {
namespace {

constexpr std::uint64_t kGiB = 1ull << 30;

// Returns the value of the first fact with this key. A missing key fails the test but does not
// stop it, so the remaining checks still report.
std::string fact(const ReadinessGate& gate, const std::string& key) {
    for (const GateFact& f : gate.facts) {
        if (f.key == key) return f.value;
    }
    // Needed because the empty string returned next can also be a real value: the Sequoia's
    // "Clock" fact is expected to be empty, and only this failure tells the two apart.
    ADD_FAILURE() << gate.id << " has no fact " << key;
    return {};
}

TEST(ReadinessGatesTest, LidarGateFollowsTheLiveLink) {
    struct Case {
        bool live;
        bool ready;
        std::string phase;
        bool closed_by_stop;
        std::string status;
        bool pass;
        std::string action_start;  // empty: no action
    };
    const std::string waiting = "Waiting for device broadcast on UDP port 55000.";
    const std::string reopens = "The link closed with the last capture. Start Capture opens it again";
    // Without a live source the status is NOT SELECTED whatever the phase; a live source that is
    // not ready shows its phase in capitals. The ellipsis and the dash are multi-byte characters
    // and must come through the capitalisation unchanged.
    const std::vector<Case> cases{
        {false, false, "Idle", false, "NOT SELECTED", false, "Select Livox Avia (live)"},
        {true, false, "Waiting for device broadcast\u2026", false, "WAITING FOR DEVICE BROADCAST\u2026",
         false, waiting},
        {true, false, "Handshaking\u2026", false, "HANDSHAKING\u2026", false, waiting},
        {true, false, "Failed \u2014 no device found", false, "FAILED \u2014 NO DEVICE FOUND", false,
         waiting},
        {true, true, "Sampling", false, "PASS", true, ""},
        // After a stop the driver is idle because the capture closed it, not because a device is
        // missing: the next capture is not held back.
        {true, false, "Idle", true, "IDLE", true, reopens},
        {true, true, "Sampling", true, "PASS", true, ""},
        {false, false, "Idle", true, "NOT SELECTED", false, "Select Livox Avia (live)"},
    };
    for (const Case& c : cases) {
        LidarGateInputs in{c.live, c.ready, c.phase, "", 57000};
        // An idle link after a stop is the one row here that passes with a status other than PASS
        // and still carries an action. Being ready, or having no live source, takes precedence
        // over the stop.
        in.closed_by_stop = c.closed_by_stop;
        const ReadinessGate gate = lidar_gate(in);
        const std::string label = c.phase + (c.closed_by_stop ? " after a stop" : "");
        EXPECT_EQ(gate.status, c.status) << label;
        EXPECT_EQ(gate.pass, c.pass) << label;
        // Compares only the beginning, since the table holds shortened actions. An empty
        // action_start matches any text, so the next check is what proves that no action is given.
        EXPECT_EQ(gate.action.rfind(c.action_start, 0), 0u) << label << ": " << gate.action;
        EXPECT_EQ(gate.action.empty(), c.action_start.empty()) << label;
        EXPECT_EQ(fact(gate, "Phase"), c.live ? c.phase : "n/a");
        // The broadcast code was passed in empty, and the gate shows that as "n/a"; the device
        // inspector shows a dash for the same case.
        EXPECT_EQ(fact(gate, "Broadcast code"), "n/a");
        EXPECT_EQ(fact(gate, "Data port"), "57000");
    }
    EXPECT_EQ(lidar_gate({false, false, "Idle", "", 1}).action,
              "Select Livox Avia (live) in the Capture workspace's Sources & Layers panel.");
    EXPECT_EQ(fact(lidar_gate({true, true, "Sampling", "3WEDH7600101621", 1}), "Broadcast code"),
              "3WEDH7600101621");
}

// A missing rate and a rate of zero both mean NO DATA, but the fact keeps them apart as "n/a" and
// "0 Hz". Rates are shown as whole numbers, so 199.5 and 200.4 both read "200 Hz". A source that
// is not live stays NOT SELECTED even at 200 Hz.
TEST(ReadinessGatesTest, ImuGateReadsTheRateOfTheLastInterval) {
    struct Case {
        bool live;
        std::optional<double> rate;
        std::string shown;
        std::string status;
    };
    const std::vector<Case> cases{
        {true, std::nullopt, "n/a", "NO DATA"},   {true, 0.0, "0 Hz", "NO DATA"},
        {true, 199.5, "200 Hz", "PASS"},          {true, 200.4, "200 Hz", "PASS"},
        {false, 200.0, "200 Hz", "NOT SELECTED"}, {false, std::nullopt, "n/a", "NOT SELECTED"},
    };
    for (const Case& c : cases) {
        const ReadinessGate gate = imu_gate({c.live, c.rate, 57001, false});
        EXPECT_EQ(fact(gate, "Rate"), c.shown);
        EXPECT_EQ(gate.status, c.status) << c.shown;
        // Only a live source that lacks samples asks for something.
        EXPECT_EQ(gate.action.empty(), c.status != "NO DATA");
    }
    EXPECT_EQ(fact(imu_gate({true, 1.0, 57001, true}), "Mapping"), "initialised");
    // After a stop the samples are missing because the capture closed the link: the gate says so
    // instead of asking for the IMU port to be checked.
    ImuGateInputs after_stop{true, 0.0, 57001, true};
    // Same inputs as a live source without samples, which would read NO DATA; this flag alone
    // changes the word and the action.
    after_stop.closed_by_stop = true;
    const ReadinessGate idle = imu_gate(after_stop);
    EXPECT_EQ(idle.status, "IDLE");
    // The lidar gate passes after a stop, but this one does not. GATE.IMU is expected to be
    // non-blocking further down, so its failure is not marked as holding up a capture.
    EXPECT_FALSE(idle.pass);
    EXPECT_EQ(idle.action, "The IMU streams again once Start Capture opens the LiDAR link.");
    EXPECT_EQ(fact(idle, "Rate"), "0 Hz");
}

TEST(ReadinessGatesTest, RecorderGateVouchesOnlyForAFolderItCanWriteWithRoomItCanSee) {
    struct Case {
        const char* what;
        bool ready;
        bool writable;
        std::optional<std::uint64_t> free;
        bool pass;
    };
    // Each failing row breaks one condition and keeps the others good, so none can be dropped from
    // the gate unnoticed. The need is set to 2 GiB, so 1 GiB free fails and 100 GiB passes; a
    // folder with exactly 2 GiB is not covered.
    const std::vector<Case> cases{
        {"open sink, writable folder, room", true, true, 100 * kGiB, true},
        {"closed sink", false, true, 100 * kGiB, false},
        {"folder refuses new files", true, false, 100 * kGiB, false},
        {"free space unreadable", true, true, std::nullopt, false},
        {"too little room", true, true, kGiB, false},
    };
    for (const Case& c : cases) {
        RecorderGateInputs in{c.ready, c.writable, c.free, 2 * kGiB, "storage words", true, "Site A"};
        const ReadinessGate gate = recorder_gate(in);
        EXPECT_EQ(gate.pass, c.pass) << c.what;
        EXPECT_EQ(gate.status, c.pass ? "PASS" : "NOT READY") << c.what;
        // This fact follows the gate's verdict, not the ready input: with an open sink and a
        // folder that refuses new files, ready is true and the fact still says "no".
        EXPECT_EQ(fact(gate, "Ready"), c.pass ? "yes" : "no") << c.what;
        EXPECT_EQ(gate.action.empty(), c.pass) << c.what;
        // The storage text is supplied by the caller and shown as given, independent of the byte
        // counts that decide the verdict.
        EXPECT_EQ(fact(gate, "Free space"), "storage words");
        EXPECT_EQ(fact(gate, "Project"), "Site A");
    }
    EXPECT_EQ(fact(recorder_gate({}), "Project"), "none");
}

// Every combination of the inputs that decide a verdict: the status word says "PASS" exactly
// when the gate passes, and a passing gate asks nothing of the operator, for every gate.
TEST(ReadinessGatesTest, StatusWordNeverContradictsTheVerdict) {
    auto check = [](const ReadinessGate& gate, int combination) {
        EXPECT_EQ(gate.status == "PASS", gate.pass) << gate.id << " combination " << combination;
        if (gate.pass) {
            EXPECT_TRUE(gate.action.empty()) << gate.id << " combination " << combination;
        }
    };
    // Each bit stands for one input. The recorder and Sequoia gates use the most, bits 0 to 4, so
    // counting to 64 covers them and leaves room for a sixth flag; a seventh would need a higher
    // bound. Gates with fewer inputs see the same combination repeatedly.
    for (int bits = 0; bits < 64; ++bits) {
        // The shift binds tighter than the mask, so for bits = 5 the calls bit(0) and bit(2) are
        // true and bit(1) is false.
        auto bit = [bits](int i) { return (bits >> i & 1) != 0; };
        check(lidar_gate({bit(0), bit(1), "Sampling", "", 1}), bits);
        // Two bits make three cases of the rate: absent, zero and 200 Hz. The recorder's free
        // space below works alike: unreadable, 1 byte, or 9 GiB against a need of 2 GiB.
        check(imu_gate(
                  {bit(0), bit(1) ? std::optional<double>(bit(2) ? 200.0 : 0.0) : std::nullopt, 1, bit(3)}),
              bits);
        check(recorder_gate({bit(0), bit(1),
                             bit(2) ? std::optional<std::uint64_t>(bit(3) ? 9 * kGiB : 1) : std::nullopt,
                             2 * kGiB, "", bit(4), "p"}),
              bits);
        GnssGateInputs gnss;
        gnss.enabled = bit(0);
        gnss.streaming = bit(1);
        gnss.degraded = bit(2);
        gnss.phase_label = "Streaming";
        check(gnss_gate(gnss), bits);
        CameraGateInputs camera;
        camera.attached = bit(0);
        camera.streaming = bit(1);
        camera.enabled = bit(2);
        check(camera_gate(camera), bits);
        SequoiaGateInputs sequoia;
        sequoia.attached = bit(0);
        sequoia.connected = bit(1);
        sequoia.clock_synced = bit(2);
        sequoia.enabled = bit(3);
        sequoia.mounted = bit(4);
        check(sequoia_gate(sequoia), bits);
    }
}

TEST(ReadinessGatesTest, OptionalHardwareGatesFollowTheEdition) {
    ReadinessInputs in;
    std::vector<std::string> ids;
    for (const ReadinessGate& gate : readiness_gates(in)) ids.push_back(gate.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"GATE.LIDAR", "GATE.IMU", "GATE.RECORDER"}));
    // Merely being present adds a gate: these inputs hold nothing but defaults, yet all three
    // optional gates appear after the fixed ones.
    in.gnss = GnssGateInputs{};
    in.camera = CameraGateInputs{};
    in.sequoia = SequoiaGateInputs{};
    ids.clear();
    std::vector<bool> blocking;
    for (const ReadinessGate& gate : readiness_gates(in)) {
        ids.push_back(gate.id);
        blocking.push_back(gate.blocking);
        EXPECT_EQ(gate.facts.size(), 4u) << gate.id;
    }
    EXPECT_EQ(ids, (std::vector<std::string>{"GATE.LIDAR", "GATE.IMU", "GATE.RECORDER", "GATE.GNSS",
                                             "GATE.CAMERA", "GATE.SEQUOIA"}));
    // In the same order as ids: only the lidar and recorder gates block. Optional hardware that is
    // missing must not hold back a capture.
    EXPECT_EQ(blocking, (std::vector<bool>{true, false, true, false, false, false}));
}

TEST(ReadinessGatesTest, OptionalHardwareGatesSayWhatIsMissing) {
    const ReadinessGate off = gnss_gate({});
    EXPECT_EQ(off.status, "OFF");
    for (const GateFact& f : off.facts) EXPECT_EQ(f.value, "n/a") << f.key;

    GnssGateInputs refused;
    // Streaming and degraded are both set, so this also fixes that DEGRADED wins over a stream
    // that is running.
    refused.enabled = refused.streaming = refused.degraded = true;
    refused.phase_label = "Streaming";
    refused.reject_reason = "horizontal accuracy above policy";
    refused.fix_label = "3D";
    EXPECT_EQ(gnss_gate(refused).status, "DEGRADED");
    EXPECT_EQ(gnss_gate(refused).action,
              "Fix refused by the quality policy: horizontal accuracy above policy. Capture continues in "
              "local ENU; "
              "global constraints withheld until a better fix arrives.");
    // No port was set, and an empty one reads as "auto-detect"; the next inputs name a port and
    // must see it shown unchanged.
    EXPECT_EQ(fact(gnss_gate(refused), "Port"), "auto-detect");
    GnssGateInputs searching;
    searching.enabled = true;
    searching.phase_label = "Not configured";
    searching.port = "/dev/ttyACM0";
    EXPECT_EQ(gnss_gate(searching).status, "NOT CONFIGURED");
    EXPECT_EQ(fact(gnss_gate(searching), "Port"), "/dev/ttyACM0");

    const ReadinessGate camera = camera_gate({});
    EXPECT_EQ(camera.status, "NOT ATTACHED");
    EXPECT_EQ(camera.action, "Optional. Plug the D455 into a USB-A 3.x port for colour.");
    EXPECT_EQ(fact(camera, "Device"), "none");
    EXPECT_EQ(fact(camera, "Contribution"), "none");

    SequoiaGateInputs stub;
    stub.interval_seconds = 2.0;
    const ReadinessGate sequoia = sequoia_gate(stub);
    EXPECT_EQ(sequoia.status, "NOT ATTACHED");
    EXPECT_EQ(fact(sequoia, "Interval"), "2.0 s");
    EXPECT_EQ(fact(sequoia, "Mount"), "not described");
    // The fact has to exist and be empty. A gate that left it out would fail inside fact().
    EXPECT_EQ(fact(sequoia, "Clock"), "");
    // Everything is in order but the third value, the clock, so the gate's refusal can come from
    // nothing else. The interval of 2.25 is an exact tie in binary and must round up to 2.3.
    SequoiaGateInputs unsynced{true, true, false, true, true, "not set", 2.25, "forward"};
    EXPECT_FALSE(sequoia_gate(unsynced).pass);
    EXPECT_EQ(sequoia_gate(unsynced).status, "CLOCK NOT SET");
    EXPECT_EQ(fact(sequoia_gate(unsynced), "Mount"), "forward, measured");
    EXPECT_EQ(fact(sequoia_gate(unsynced), "Interval"), "2.3 s");
    // Here only the fourth value, the recording switch, is off, and the action must name that
    // switch instead of the hardware.
    SequoiaGateInputs off_switch{true, true, true, false, true, "", 0.0, ""};
    EXPECT_EQ(sequoia_gate(off_switch).action,
              "Turn on \"Record with scan\" to take stills during the recording.");
}

TEST(ReadinessGatesTest, InspectorShowsTheLinkOrSaysThereIsNone) {
    EXPECT_EQ(device_inspector_rows({}), (std::vector<GateFact>{{"Status", "no live source selected"}}));
    DeviceInspectorInputs in{true,
                             "Waiting for device broadcast\u2026",
                             "",
                             false,
                             57000,
                             57001,
                             "",
                             120000,
                             "Single return (first)",
                             "Non-repetitive (flower)"};
    // The whole list is compared, so order counts as much as content. The empty code and host
    // address given above turn into a dash and "auto (OS route)". The last four rows match no
    // value in the inputs, so they are expected to be the same for any live device.
    const std::vector<GateFact> expected{{"Phase", "Waiting for device broadcast\u2026"},
                                         {"Broadcast code", "\u2014"},
                                         {"Ready", "no"},
                                         {"Data port", "57000"},
                                         {"IMU port", "57001"},
                                         {"Host IP", "auto (OS route)"},
                                         {"Discovery timeout", "120000 ms"},
                                         {"Return mode", "Single return (first)"},
                                         {"Scan pattern", "Non-repetitive (flower)"},
                                         {"Broadcast listen port", "55000"},
                                         {"Device command port", "65000"},
                                         {"Protocol", "Livox SDK1"},
                                         {"Heartbeat interval", "1000 ms"}};
    EXPECT_EQ(device_inspector_rows(in), expected);
    in.broadcast_code = "3WEDH7600101621";
    // Shown exactly as typed: the inspector reports the setting and does not judge whether it is a
    // valid address.
    in.host_ip = "not an address";
    in.live_ready = true;
    const auto rows = device_inspector_rows(in);
    // These positions rely on the order fixed above: 1 is the broadcast code, 2 is Ready and 5 is
    // the host address. A row inserted before them shifts the indexes.
    EXPECT_EQ(rows[1].value, "3WEDH7600101621");
    EXPECT_EQ(rows[2].value, "yes");
    EXPECT_EQ(rows[5].value, "not an address");
}

}  // namespace
}  // namespace zavrin::capture
