// The capture bridge's GNSS members: settings writes, the receiver connection against the
// stand-in receiver on a pseudo-terminal, the caster browser against a scripted caster, and a
// capture that records the receiver's packets.

#include "bridges/capture_session_bridge.hpp"
#include "bridges/replay_session_bridge.hpp"
#include "support/fake_ublox_receiver.hpp"
#include "support/local_ntrip_caster.hpp"
#include "support/qt_test_environment.hpp"
#include "synthetic_gnss_rig.hpp"

#include "domain/packet_format.hpp"
#include "replay/session_reader.hpp"
#include "stores/credential_store.hpp"
#include "support/run_events_until.hpp"

#include <QSettings>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <numbers>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace zavrin::desktop {
namespace {

using test_support::run_events_until;

const std::filesystem::path kUbxFolder = std::filesystem::path(ZAVRIN_TESTDATA_DIR) / "gnss" / "ubx" / "gpsd";

class CaptureBridgeGnss : public ::testing::Test {
protected:
    void SetUp() override {
        test::clear_all_settings();
        folder_ = test::fresh_folder("capture-bridge-gnss");
        QSettings().setValue(QStringLiteral("capture/directory"), QString::fromStdString(folder_.string()));
        bridge_ = std::make_unique<CaptureSessionBridge>();
    }

    CaptureSessionBridge& b() { return *bridge_; }

    // Every operator event, without its time stamp.
    QStringList events() const {
        QStringList texts;
        for (const QString& line : bridge_->recentEvents()) {
            texts << line.mid(line.indexOf(QStringLiteral("] ")) + 2);
        }
        return texts;
    }

    std::filesystem::path folder_;
    std::unique_ptr<CaptureSessionBridge> bridge_;
};

struct SettingWrite {
    const char* name;
    std::function<void(CaptureSessionBridge&)> write;
    std::function<QVariant(CaptureSessionBridge&)> read;
    QVariant expected;
    const char* event;  // the operator event the write notes, or nullptr
    int settings_signals;
};

class CaptureBridgeGnssWrite : public CaptureBridgeGnss,
                               public ::testing::WithParamInterface<SettingWrite> {};

TEST_P(CaptureBridgeGnssWrite, StoresNormalisedValuesAndSignalsOnlyOnChange) {
    const SettingWrite& c = GetParam();
    QSignalSpy settings(&b(), &CaptureSessionBridge::gnssSettingsChanged);
    c.write(b());
    EXPECT_EQ(c.read(b()), c.expected);
    EXPECT_EQ(settings.count(), c.settings_signals);
    if (c.event != nullptr) {
        EXPECT_TRUE(events().contains(QString::fromUtf8(c.event))) << events().join('\n').toStdString();
    }
    // GNSS stays off, so no write may open a receiver.
    EXPECT_FALSE(events().join('\n').contains(QStringLiteral("GNSS: ")));
    c.write(b());  // the held value again: nothing more
    EXPECT_EQ(settings.count(), c.settings_signals);
}

INSTANTIATE_TEST_SUITE_P(
    Fields, CaptureBridgeGnssWrite,
    ::testing::Values(
        SettingWrite{"PortEntryWithFriendlyName",
                     [](auto& b) { b.setGnssPort(QStringLiteral("/dev/ttyACM0 — usb-u-blox_AG_GNSS")); },
                     [](auto& b) { return QVariant(b.gnssPort()); }, QStringLiteral("/dev/ttyACM0"), nullptr,
                     1},
        SettingWrite{"AntennaHeightAboveLimitRefused", [](auto& b) { b.setGnssAntennaHeight(12.0); },
                     [](auto& b) { return QVariant(b.gnssAntennaHeight()); }, 0.0, nullptr, 0},
        SettingWrite{"AntennaHeightStored", [](auto& b) { b.setGnssAntennaHeight(1.5); },
                     [](auto& b) { return QVariant(b.gnssAntennaHeight()); }, 1.5, nullptr, 1},
        SettingWrite{"AntennaTypeTrimmedAndCapitalised",
                     [](auto& b) { b.setGnssAntennaType(QStringLiteral("  trm57971.00  ")); },
                     [](auto& b) { return QVariant(b.gnssAntennaType()); }, QStringLiteral("TRM57971.00"),
                     nullptr, 1},
        SettingWrite{"AntennaTypeOfTwentyOneCharactersRefused",
                     [](auto& b) { b.setGnssAntennaType(QString(21, QLatin1Char('A'))); },
                     [](auto& b) { return QVariant(b.gnssAntennaType()); }, QString(), nullptr, 0},
        SettingWrite{"FixFilter", [](auto& b) { b.setGnssFixFilter(QStringLiteral("rtkfixed")); },
                     [](auto& b) { return QVariant(b.gnssFixFilterLabel()); },
                     QStringLiteral("RTK fixed only"), "GNSS fix filter: RTK fixed only", 1},
        SettingWrite{"CorrectionSource", [](auto& b) { b.setGnssCorrectionSource(QStringLiteral("serial")); },
                     [](auto& b) { return QVariant(b.gnssCorrectionSourceLabel()); },
                     QStringLiteral("Base station on a port of this PC"),
                     "GNSS corrections: Base station on a port of this PC", 2},
        SettingWrite{"LeverArmReference",
                     [](auto& b) { b.setGnssLeverArmReference(QStringLiteral("lidar")); },
                     [](auto& b) { return QVariant(b.gnssLeverArmReferenceLabel()); },
                     QStringLiteral("From the LiDAR's front window"),
                     "Antenna lever arm measured From the LiDAR's front window", 2},
        SettingWrite{
            "TightCoupling", [](auto& b) { b.setGnssTightCoupling(true); },
            [](auto& b) { return QVariant(b.gnssTightCoupling()); }, true,
            "GNSS tight coupling on: raw satellite observables are fused with the LiDAR at final solve", 1},
        SettingWrite{
            "CasterWithLoginAndMountpoint",
            [](auto& b) { b.setGnssNtripCaster(QStringLiteral("ntrip://ann:s3cret@caster.example/MP1")); },
            [](auto& b) {
                return QVariant(QStringList{b.gnssNtripCaster(), b.gnssNtripMountpoint(), b.gnssNtripUser()});
            },
            QStringList{QStringLiteral("caster.example:2101"), QStringLiteral("MP1"), QStringLiteral("ann")},
            nullptr, 1},
        // The property reads back empty (QML never sees the password): check what was stored for
        // the correction link.
        SettingWrite{"PasswordKeepsItsBlanks",
                     [](auto& b) { b.setGnssNtripPassword(QStringLiteral(" pw ")); },
                     [](auto&) {
                         const auto stored = credential_store().read(kNtripCredentialTarget);
                         return QVariant(stored ? QString::fromStdString(stored->secret) : QString());
                     },
                     QStringLiteral(" pw "), nullptr, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(CaptureBridgeGnss, WritingEnabledOnlySwitchesOff) {
    QSignalSpy settings(&b(), &CaptureSessionBridge::gnssSettingsChanged);
    b().setGnssEnabled(true);
    EXPECT_FALSE(b().gnssEnabled());
    EXPECT_EQ(settings.count(), 0);
}

TEST_F(CaptureBridgeGnss, TheCasterPasswordNeverReachesQmlEventsOrSettings) {
    b().setGnssNtripCaster(QStringLiteral("ann:s3cret@caster.example:2102/MP1"));
    b().setGnssNtripCaster(QStringLiteral("ann:s3cret@caster.example:99999"));
    EXPECT_TRUE(events().contains(
        QStringLiteral("NTRIP caster not changed: \"caster.example:99999\" has an unreadable port.")));
    EXPECT_EQ(b().gnssNtripPassword(), QString());
    EXPECT_FALSE(
        QSettings().value(QStringLiteral("gnss/ntripUrl")).toString().contains(QStringLiteral("s3cret")));
    b().setGnssCorrectionSource(QStringLiteral("ntrip"));
    b().connectGnss();
    b().disconnectGnss();
    const QString log = events().join('\n');
    EXPECT_TRUE(log.contains(QStringLiteral("NTRIP: connecting to caster.example:2102/MP1")))
        << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("NTRIP: disconnected from caster.example:2102/MP1")));
    EXPECT_FALSE(log.contains(QStringLiteral("s3cret")));
    // "NTRIP: connecting" comes before the receiver's event; "disconnected" after the receiver's
    // (the list is newest first).
    const QStringList e = events();
    EXPECT_GT(e.indexOf(QStringLiteral("NTRIP: connecting to caster.example:2102/MP1")),
              e.indexOf(QStringLiteral("GNSS: searching for a u-blox receiver on any serial port")));
    EXPECT_GT(e.indexOf(QStringLiteral("GNSS receiver disconnected")),
              e.indexOf(QStringLiteral("NTRIP: disconnected from caster.example:2102/MP1")));
}

TEST_F(CaptureBridgeGnss, ConnectWithInvalidSettingsStartsNothing) {
    b().setGnssRateHz(0);
    b().connectGnss();
    EXPECT_TRUE(b().gnssEnabled());
    EXPECT_FALSE(b().gnssSettingsError().isEmpty());
    EXPECT_EQ(b().gnssPhaseLabel(), QStringLiteral("Not configured"));
    EXPECT_FALSE(events().join('\n').contains(QStringLiteral("GNSS: ")));
}

// The interface learns that a caster password is held, never what it is: the flag follows the
// stored secret (set by the field or inside a caster address, cleared by an empty field).
TEST_F(CaptureBridgeGnss, OnlyWhetherACasterPasswordIsHeldReachesQml) {
    EXPECT_FALSE(b().gnssNtripPasswordStored());
    b().setGnssNtripPassword(QStringLiteral("s3cret"));
    EXPECT_TRUE(b().gnssNtripPasswordStored());
    EXPECT_EQ(b().property("gnssNtripPassword").toString(), QString());
    b().setGnssNtripPassword(QString());
    EXPECT_FALSE(b().gnssNtripPasswordStored());
    b().setGnssNtripCaster(QStringLiteral("ann:pw@caster.example:2101/MP1"));
    EXPECT_TRUE(b().gnssNtripPasswordStored());
    EXPECT_EQ(b().gnssNtripCaster(), QStringLiteral("caster.example:2101"));
}

// A scripted caster on 127.0.0.1 that answers every connection with one source table.
class ScriptedCaster {
public:
    ScriptedCaster() {
        server_.listen(QHostAddress::LocalHost);
        QObject::connect(&server_, &QTcpServer::newConnection, [this] {
            while (QTcpSocket* socket = server_.nextPendingConnection()) {
                ++connections_;
                QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket] {
                    socket->readAll();
                    socket->write(
                        "SOURCETABLE 200 OK\r\nContent-Type: text/plain\r\n\r\n"
                        "STR;MP1;Munich;RTCM 3.2;;2;GPS;NET;DEU;48.1;11.5;1;0;gen;none;B;N;9600;\r\n"
                        "STR;MP2;Berlin;RTCM 3.3;;2;GPS;NET;DEU;52.5;13.4;0;0;gen;none;N;N;9600;\r\n"
                        "STR;MP3;Hamburg;RTCM 3.3;;2;GPS;NET;DEU;53.5;10.0;0;0;gen;none;N;N;9600;\r\n"
                        "ENDSOURCETABLE\r\n");
                    socket->disconnectFromHost();
                });
            }
        });
    }
    quint16 port() const { return server_.serverPort(); }
    int connections() const { return connections_; }

private:
    QTcpServer server_;
    int connections_ = 0;
};

TEST_F(CaptureBridgeGnss, BrowsingTheCasterListsItsMountpointsOnce) {
    b().browseNtripCaster();
    EXPECT_TRUE(b().gnssCasterBrowseStatus().startsWith(
        QStringLiteral("Enter a caster address first, for example ")));

    ScriptedCaster caster;
    b().setGnssNtripCaster(QStringLiteral("127.0.0.1:%1").arg(caster.port()));
    QSignalSpy browse(&b(), &CaptureSessionBridge::gnssCasterBrowseChanged);
    b().browseNtripCaster();
    b().browseNtripCaster();  // ignored while the first runs
    EXPECT_TRUE(b().gnssCasterBrowsing());
    EXPECT_EQ(b().gnssCasterBrowseStatus(), QStringLiteral("Asking the caster what it has..."));
    ASSERT_TRUE(run_events_until([&] { return !b().gnssCasterBrowsing(); }));
    EXPECT_EQ(caster.connections(), 1);
    EXPECT_EQ(browse.count(), 2);
    EXPECT_EQ(b().gnssCasterBrowseStatus(),
              QStringLiteral("3 mountpoints. Pick one; the address is filled in for you."));
    EXPECT_EQ(b().gnssCasterMountpoints(),
              (QStringList{QStringLiteral("MP1|Munich|RTCM 3.2|needs your position, needs a login"),
                           QStringLiteral("MP2|Berlin|RTCM 3.3|"), QStringLiteral("MP3|Hamburg|RTCM 3.3|")}));

    QSignalSpy settings(&b(), &CaptureSessionBridge::gnssSettingsChanged);
    b().useNtripMountpoint(QStringLiteral("MP2"));
    EXPECT_EQ(b().gnssNtripMountpoint(), QStringLiteral("MP2"));
    b().useNtripMountpoint(QStringLiteral("MP2"));  // already held: the event again, no write
    EXPECT_EQ(settings.count(), 1);
    EXPECT_EQ(events().filter(QStringLiteral("NTRIP mountpoint selected: MP2")).size(), 2);
}

std::string file_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The whole RTCM 3 frames (preamble, length, body, CRC) in a byte stream, in order.
std::vector<std::string> rtcm3_frames(const std::string& bytes) {
    std::vector<std::string> frames;
    for (std::size_t at = 0; at + 6 <= bytes.size();) {
        const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
        if (byte(at) != 0xD3 || (byte(at + 1) & 0xFC) != 0) {
            ++at;
            continue;
        }
        const std::size_t length = ((byte(at + 1) & 0x03u) << 8) | byte(at + 2);
        if (at + length + 6 > bytes.size()) break;
        frames.push_back(bytes.substr(at, length + 6));
        at += length + 6;
    }
    return frames;
}

// RTKLIB's str2str serves a real station's RTCM 3 stream as mountpoint GMSD7 on 127.0.0.1: the
// browser lists it from the caster's own source table, and with it chosen the correction link
// carries the station's frames unaltered to the receiver on the pseudo-terminal.
TEST_F(CaptureBridgeGnss, ALocalCasterIsBrowsedAndItsCorrectionsReachTheReceiver) {
    const std::filesystem::path rtcm =
        std::filesystem::path(ZAVRIN_TESTDATA_DIR) / "gnss" / "rtcm3" / "rtklib" / "GMSD7_20121014.rtcm3";
    zavrin::test::LocalNtripCaster caster(
        ZAVRIN_PYTHON3, rtcm, "GMSD7",
        "GMSD;RTCM 3.1;1077(1),1087(1);2;GPS+GLO+QZS+BDS;GMSD;JPN;30.56;131.02;0;0;str2str;none;N;N;0");
    switch (caster.start()) {
    case zavrin::test::LocalNtripCaster::Outcome::Serving:
        break;
    case zavrin::test::LocalNtripCaster::Outcome::Missing:
        FAIL() << caster.reason() << "; scripts/install-deps.sh installs it";
    case zavrin::test::LocalNtripCaster::Outcome::CannotServe:
        GTEST_SKIP() << "str2str cannot serve on this machine: " << caster.reason();
    }

    b().setGnssNtripCaster(QStringLiteral("127.0.0.1:%1").arg(caster.port()));
    b().browseNtripCaster();
    ASSERT_TRUE(run_events_until([&] { return !b().gnssCasterBrowsing(); }, 20000));
    ASSERT_EQ(b().gnssCasterMountpoints(), QStringList{QStringLiteral("GMSD7|GMSD|RTCM 3.1|")})
        << b().gnssCasterBrowseStatus().toStdString();
    EXPECT_EQ(b().gnssCasterBrowseStatus(),
              QStringLiteral("1 mountpoints. Pick one; the address is filled in for you."));
    b().useNtripMountpoint(QStringLiteral("GMSD7"));

    zavrin::test::FakeReceiver fake(ZAVRIN_PYTHON3, kUbxFolder / "ublox-zed-f9p-rtk.log");
    ASSERT_EQ(fake.start(), "");
    b().setGnssConfigureReceiver(false);
    b().setGnssPort(QString::fromStdString(fake.path()));
    b().setGnssCorrectionSource(QStringLiteral("ntrip"));
    b().connectGnss();
    const QString caster_text = QStringLiteral("127.0.0.1:%1/GMSD7").arg(caster.port());
    EXPECT_TRUE(events().contains(QStringLiteral("NTRIP: connecting to ") + caster_text))
        << events().join('\n').toStdString();
    EXPECT_TRUE(b().gnssCorrectionsConfigured());
    ASSERT_TRUE(run_events_until(
        [&] {
            const std::vector<std::uint8_t> received = fake.received();
            return b().gnssCorrectionsConnected() &&
                   rtcm3_frames(std::string(received.begin(), received.end())).size() >= 20;
        },
        30000))
        << b().gnssCorrectionsDetail().toStdString();
    EXPECT_FALSE(b().gnssCorrectionsUnusable()) << b().gnssCorrectionsDetail().toStdString();
    EXPECT_TRUE(b().gnssCorrectionMessagesText().contains(QStringLiteral(" received, ")))
        << b().gnssCorrectionMessagesText().toStdString();

    // Every frame the receiver got is one of the station's, byte for byte.
    const std::string station = file_bytes(rtcm);
    const std::vector<std::uint8_t> received = fake.received();
    const std::vector<std::string> frames = rtcm3_frames(std::string(received.begin(), received.end()));
    for (const std::string& frame : frames) {
        EXPECT_NE(station.find(frame), std::string::npos)
            << "a frame of " << frame.size() << " bytes was altered";
    }

    b().disconnectGnss();
    EXPECT_TRUE(events().contains(QStringLiteral("NTRIP: disconnected from ") + caster_text));
    EXPECT_FALSE(b().gnssCorrectionsConnected());
}

// Real receiver logs one after the other, each without its leading comment lines (the log's
// provenance, not receiver bytes).
std::filesystem::path joined_log(const std::filesystem::path& folder, const std::string& name,
                                 const std::vector<std::filesystem::path>& logs) {
    const std::filesystem::path path = folder / name;
    std::ofstream out(path, std::ios::binary);
    for (const std::filesystem::path& log : logs) {
        const std::string bytes = file_bytes(log);
        std::size_t start = 0;
        while (start < bytes.size() && bytes[start] == '#') start = bytes.find('\n', start) + 1;
        out << bytes.substr(start);
    }
    return path;
}

// How many receiver solutions (0xF1) and raw measurement frames (0xF2) a session recorded.
std::pair<std::size_t, std::size_t> gnss_packet_counts(const replay::SessionContents& session) {
    std::size_t fixes = 0;
    std::size_t raw = 0;
    for (const domain::RawPacket& packet : session.packets) {
        if (packet.bytes.size() <= domain::kDataTypeOffset) continue;
        fixes += packet.bytes[domain::kDataTypeOffset] == 0xF1;
        raw += packet.bytes[domain::kDataTypeOffset] == 0xF2;
    }
    return {fixes, raw};
}

// The real RTK log (position fixes) followed by the real raw-measurement log, so that the stand-in
// receiver sends both kinds of packet.
std::filesystem::path fixes_and_raw_log(const std::filesystem::path& folder) {
    return joined_log(folder, "fixes-and-raw.ubx",
                      {kUbxFolder / "ublox-zed-f9p-rtk.log", kUbxFolder / "ublox-zed-f9p_hpg1.11.log"});
}

struct FixState {
    const char* label;   // gnssFixLabel
    const char* status;  // how gnssStatusText begins
    bool has_fix;
};

// What the GNSS panel says as a real flow goes through the fix states: a receiver streaming raw
// measurements with no solution, then a standalone 3D solution, a ZED-F9P's RTK float solution and
// a Trimble's RTK fixed one (after its DGNSS stretch). The raw measurements stop with the first
// log while the solutions go on, which a fix that passes gives way to; a refused one is told
// first. No capture runs, so no LiDAR data would place the fixes that pass.
TEST_F(CaptureBridgeGnss, StatusTextsFollowARealFlowThroughTheFixStates) {
    const std::filesystem::path nmea = std::filesystem::path(ZAVRIN_TESTDATA_DIR) / "gnss" / "nmea" / "gpsd";
    zavrin::test::FakeReceiver fake(
        ZAVRIN_PYTHON3, joined_log(folder_, "fix-states.log",
                                   {kUbxFolder / "ublox-neo-m8t.log", kUbxFolder / "ublox-zed-f9p-sfrbx.log",
                                    kUbxFolder / "ublox-zed-f9p-rtk.log", nmea / "nmea-rtk.log"}));
    // 200 bytes every 10 ms or slower: each state lasts many pump ticks even on a busy machine.
    ASSERT_EQ(fake.start({"--piece", "200"}), "");
    b().setGnssConfigureReceiver(false);
    b().setGnssPort(QString::fromStdString(fake.path()));

    struct Seen {
        QString label;
        QString status;
        bool has_fix;
        QString accuracy;
    };
    std::vector<Seen> seen;
    const QObject watching;  // goes before `seen`, and the connection with it
    QObject::connect(&b(), &CaptureSessionBridge::gnssStatusChanged, &watching, [&] {
        Seen now{b().gnssFixLabel(), b().gnssStatusText(), b().gnssHasFix(), b().gnssAccuracyText()};
        if (seen.empty() || seen.back().label != now.label || seen.back().status != now.status) {
            seen.push_back(now);
        }
    });
    b().connectGnss();
    const auto first = [&](const QString& label, std::size_t from) {
        for (std::size_t i = from; i < seen.size(); ++i) {
            if (seen[i].label == label) return i;
        }
        return seen.size();
    };
    ASSERT_TRUE(run_events_until([&] { return first(QStringLiteral("RTK FIXED"), 0) < seen.size(); }, 40000));

    // The default fix filter takes carrier solutions that come with an accuracy; the Trimble's
    // NMEA stream carries no GST, so even its RTK fixed solution is withheld.
    const char* const carrier_refused =
        "Fix refused by the quality policy: carrier solution below policy. Recorded, but withheld from the "
        "map.";
    const char* const raw_stopped = "No raw observables (RXM-RAWX) since ";
    const FixState states[] = {
        {"NO FIX YET", "Receiver streaming, no position fix yet — check the antenna sky view.", false},
        {"3D", carrier_refused, true},
        {"RTK FLOAT", raw_stopped, true},
        {"DGNSS", carrier_refused, true},
        {"RTK FIXED",
         "Fix refused by the quality policy: no accuracy estimate in this stream. Recorded, but withheld "
         "from the "
         "map.",
         true},
    };
    std::string flow;
    for (const Seen& s : seen) flow += s.label.toStdString() + " | " + s.status.toStdString() + "\n";
    std::size_t at = 0;
    for (const FixState& state : states) {
        at = first(QString::fromUtf8(state.label), at);
        ASSERT_LT(at, seen.size()) << state.label << " missing or out of order in\n" << flow;
        EXPECT_TRUE(seen[at].status.startsWith(QString::fromUtf8(state.status)))
            << state.label << ": " << seen[at].status.toStdString();
        EXPECT_EQ(seen[at].has_fix, state.has_fix) << state.label;
    }
    // The NMEA stream reports no accuracy; the UBX solutions do.
    EXPECT_EQ(seen[at].accuracy, QStringLiteral("not reported by this stream"));
    EXPECT_TRUE(seen[first(QStringLiteral("RTK FLOAT"), 0)].accuracy.endsWith(QStringLiteral(" m V")));
}

TEST_F(CaptureBridgeGnss, AReceiverOnAPseudoTerminalStreamsFixesIntoACapture) {
    zavrin::test::FakeReceiver fake(ZAVRIN_PYTHON3, fixes_and_raw_log(folder_));
    ASSERT_EQ(fake.start(), "");
    b().setGnssConfigureReceiver(false);
    b().setGnssPort(QString::fromStdString(fake.path()));
    b().connectGnss();
    EXPECT_TRUE(
        events().contains(QStringLiteral("GNSS: opening %1").arg(QString::fromStdString(fake.path()))));
    ASSERT_TRUE(run_events_until([&] { return b().gnssStreaming() && b().gnssFixesDecoded() > 0; }))
        << events().join('\n').toStdString();
    EXPECT_FALSE(events().filter(QStringLiteral("GNSS link: Idle -> ")).isEmpty());
    EXPECT_FALSE(events().filter(QStringLiteral("GNSS receiver on ")).isEmpty());
    EXPECT_FALSE(events().filter(QStringLiteral("GNSS fix: ")).isEmpty());
    EXPECT_NE(b().gnssPositionText(), QStringLiteral("—"));
    EXPECT_TRUE(b().gnssLinkText().contains(QStringLiteral(" ubx · ")));

    // Outside a capture the packets reach the mapping worker only.
    EXPECT_EQ(b().gnssRecordsWritten(), 0);
    b().startCapture();
    ASSERT_TRUE(run_events_until([&] { return b().gnssRecordsWritten() > 40; }, 20000));
    const QString session = b().sessionPath();
    b().stopCapture();
    b().disconnectGnss();
    EXPECT_EQ(b().gnssFixesDecoded(), 0);
    EXPECT_EQ(b().gnssPhaseLabel(), QStringLiteral("Off"));
    EXPECT_TRUE(events().contains(QStringLiteral("GNSS receiver disconnected")));

    const replay::SessionContents read = replay::read_session(session.toStdString());
    ASSERT_EQ(read.error, "");
    const auto [fixes, raw] = gnss_packet_counts(read);
    EXPECT_GT(fixes + raw, 40u);
    EXPECT_GT(fixes, 0u);
}

// A capture of the synthetic rig with a receiver riding on it, on the pseudo-terminal: the
// session records the receiver's solutions (0xF1) and measurements (0xF2), and its replay places
// the map on the Earth where the receiver was, turned as the rig's track says.
TEST_F(CaptureBridgeGnss, ASyntheticCaptureWithTheReceiverReplaysGeoreferenced) {
    constexpr double kSeconds = 18.0;
    const livox_avia::SyntheticConfig rig = test::wide_turn_rig();
    const test::MapPlacement placement;
    const std::filesystem::path stream = folder_ / "receiver.timed";
    test::write_timed_receiver_stream(stream, rig, placement, kSeconds);

    // The rig and the receiver start together a few seconds from now, on the same clock.
    constexpr auto kLead = std::chrono::seconds(4);
    const auto steady_now = std::chrono::steady_clock::now();
    const std::uint64_t start_host_ns =
        platform::host_now_ns() + static_cast<std::uint64_t>(std::chrono::nanoseconds(kLead).count());
    const double start_monotonic_s =
        std::chrono::duration<double>((steady_now + kLead).time_since_epoch()).count();
    bridge_ = std::make_unique<CaptureSessionBridge>(
        nullptr, std::make_unique<test::PacedSyntheticFactory>(rig, start_host_ns));
    zavrin::test::FakeReceiver fake(ZAVRIN_PYTHON3, stream);
    ASSERT_EQ(fake.start({"--timed", "--start", std::to_string(start_monotonic_s)}), "");
    b().setGnssConfigureReceiver(false);
    b().setGnssPort(QString::fromStdString(fake.path()));
    b().connectGnss();
    b().startCapture();
    const auto synthetic_s = [&] {
        const std::uint64_t now = platform::host_now_ns();
        return now < start_host_ns ? 0.0 : static_cast<double>(now - start_host_ns) * 1e-9;
    };
    ASSERT_TRUE(run_events_until([&] { return synthetic_s() > kSeconds + 0.5; }, 40000));
    const QString origin_live = b().gnssOriginText();
    const QString session = b().sessionPath();
    b().stopCapture();
    b().disconnectGnss();

    const gnss::Vec3 start = test::start_geodetic(placement);
    const QString origin = QStringLiteral("%1, %2, %3 m")
                               .arg(std::round(start[0] * 180.0 / std::numbers::pi * 1e7) / 1e7, 0, 'f', 8)
                               .arg(std::round(start[1] * 180.0 / std::numbers::pi * 1e7) / 1e7, 0, 'f', 8)
                               .arg(std::round(start[2] * 1000.0) / 1000.0, 0, 'f', 3);
    EXPECT_EQ(origin_live, origin) << "the first fix, taken while the rig stood still, is the origin";

    const replay::SessionContents read = replay::read_session(session.toStdString());
    ASSERT_EQ(read.error, "");
    const auto [fixes, raw] = gnss_packet_counts(read);
    // 10 Hz for the whole capture, less what the link was still opening for.
    EXPECT_GT(fixes, 150u);
    EXPECT_GT(raw, fixes);

    ReplaySessionBridge replay;
    replay.load(session);
    QSignalSpy replay_changed(&replay, &ReplaySessionBridge::changed);
    for (int i = 0; i < 600 && replay.loading(); ++i) replay_changed.wait(100);
    ASSERT_TRUE(replay.loaded()) << replay.loadError().toStdString();
    replay.remapAll();
    for (int i = 0; i < 3000 && replay.remapActive(); ++i) replay_changed.wait(100);
    ASSERT_FALSE(replay.remapActive());
    EXPECT_TRUE(replay.georeferenced()) << replay.georeferenceText().toStdString();
    // "... · 40.1° map → ENU": the map is turned as the rig's track was against the receiver's.
    const QString text = replay.georeferenceText();
    const qsizetype degree = text.indexOf(QStringLiteral("° map → ENU"));
    ASSERT_GT(degree, 0) << text.toStdString();
    const qsizetype from = text.lastIndexOf(QLatin1Char(' '), degree) + 1;
    EXPECT_NEAR(text.mid(from, degree - from).toDouble(), placement.yaw_rad * 180.0 / std::numbers::pi, 1.0)
        << text.toStdString();

    // The replay's east-north-up origin is the first fix, and the map's origin (where the rig
    // stood) lands on it.
    const std::filesystem::path trajectory = folder_ / "trajectory.csv";
    replay.exportGeoreferencedTrajectory(QString::fromStdString(trajectory.string()));
    std::ifstream csv(trajectory);
    std::map<std::string, double> header;
    std::vector<double> first_row;
    for (std::string line; std::getline(csv, line) && first_row.empty();) {
        std::istringstream fields(line);
        if (line.rfind("# enu_origin_", 0) == 0) {
            std::string hash, key;
            double value = 0.0;
            fields >> hash >> key >> value;
            header[key] = value;
        } else if (!line.empty() && line[0] != '#' && line.rfind("time_s", 0) != 0) {
            for (std::string field; std::getline(fields, field, ',');) first_row.push_back(std::stod(field));
        }
    }
    const double start_latitude = start[0] * 180.0 / std::numbers::pi;
    const double start_longitude = start[1] * 180.0 / std::numbers::pi;
    EXPECT_NEAR(header["enu_origin_latitude_deg"], start_latitude, 1e-7);
    EXPECT_NEAR(header["enu_origin_longitude_deg"], start_longitude, 1e-7);
    EXPECT_NEAR(header["enu_origin_height_m"], start[2], 1e-3);
    ASSERT_EQ(first_row.size(), 11u) << "no georeferenced trajectory in " << trajectory;
    // Latitude, longitude and height of the first keyframe: within a few centimetres.
    EXPECT_NEAR(first_row[4], start_latitude, 1e-6);
    EXPECT_NEAR(first_row[5], start_longitude, 1e-6);
    EXPECT_NEAR(first_row[6], start[2], 0.1);
}

}  // namespace
}  // namespace zavrin::desktop
