// The capture bridge's GNSS members: settings writes, the receiver connection against the
// stand-in receiver on a pseudo-terminal, the caster browser against a scripted caster, and a
// capture that records the receiver's packets.

#include "bridges/capture_session_bridge.hpp"
#include "desktop_test_environment.hpp"
#include "support/fake_ublox_receiver.hpp"

#include "domain/packet_format.hpp"
#include "replay/session_reader.hpp"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QSettings>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

namespace zavrin::desktop {
namespace {

const std::filesystem::path kUbxFolder = std::filesystem::path(ZAVRIN_TESTDATA_DIR) / "gnss" / "ubx" / "gpsd";

bool spin_until(const std::function<bool()>& done, int limit_ms = 10000) {
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < limit_ms) {
        QEventLoop loop;
        QTimer::singleShot(10, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return done();
}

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
        SettingWrite{"PasswordKeepsItsBlanks",
                     [](auto& b) { b.setGnssNtripPassword(QStringLiteral(" pw ")); },
                     [](auto& b) { return QVariant(b.gnssNtripPassword()); }, QString(), nullptr, 1}),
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
    ASSERT_TRUE(spin_until([&] { return !b().gnssCasterBrowsing(); }));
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

// The real RTK log (position fixes) followed by the real raw-measurement log, so that the stand-in
// receiver sends both kinds of packet.
std::filesystem::path fixes_and_raw_log(const std::filesystem::path& folder) {
    const std::filesystem::path path = folder / "fixes-and-raw.ubx";
    std::ofstream out(path, std::ios::binary);
    for (const char* name : {"ublox-zed-f9p-rtk.log", "ublox-zed-f9p_hpg1.11.log"}) {
        std::ifstream in(kUbxFolder / name, std::ios::binary);
        // Leading comment lines are the log's provenance, not receiver bytes.
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::size_t start = 0;
        while (start < bytes.size() && bytes[start] == '#') start = bytes.find('\n', start) + 1;
        out << bytes.substr(start);
    }
    return path;
}

TEST_F(CaptureBridgeGnss, AReceiverOnAPseudoTerminalStreamsFixesIntoACapture) {
    zavrin::test::FakeReceiver fake(ZAVRIN_PYTHON3, fixes_and_raw_log(folder_));
    ASSERT_EQ(fake.start(), "");
    b().setGnssConfigureReceiver(false);
    b().setGnssPort(QString::fromStdString(fake.path()));
    b().connectGnss();
    EXPECT_TRUE(
        events().contains(QStringLiteral("GNSS: opening %1").arg(QString::fromStdString(fake.path()))));
    ASSERT_TRUE(spin_until([&] { return b().gnssStreaming() && b().gnssFixesDecoded() > 0; }))
        << events().join('\n').toStdString();
    EXPECT_FALSE(events().filter(QStringLiteral("GNSS link: Idle -> ")).isEmpty());
    EXPECT_FALSE(events().filter(QStringLiteral("GNSS receiver on ")).isEmpty());
    EXPECT_FALSE(events().filter(QStringLiteral("GNSS fix: ")).isEmpty());
    EXPECT_NE(b().gnssPositionText(), QStringLiteral("—"));
    EXPECT_TRUE(b().gnssLinkText().contains(QStringLiteral(" ubx · ")));

    // Outside a capture the packets reach the mapping worker only.
    EXPECT_EQ(b().gnssRecordsWritten(), 0);
    b().startCapture();
    ASSERT_TRUE(spin_until([&] { return b().gnssRecordsWritten() > 40; }, 20000));
    const QString session = b().sessionPath();
    b().stopCapture();
    b().disconnectGnss();
    EXPECT_EQ(b().gnssFixesDecoded(), 0);
    EXPECT_EQ(b().gnssPhaseLabel(), QStringLiteral("Off"));
    EXPECT_TRUE(events().contains(QStringLiteral("GNSS receiver disconnected")));

    const replay::SessionContents read = replay::read_session(session.toStdString());
    ASSERT_EQ(read.error, "");
    std::size_t fixes = 0;
    std::size_t raw = 0;
    for (const domain::RawPacket& packet : read.packets) {
        if (packet.bytes.size() <= domain::kDataTypeOffset) continue;
        fixes += packet.bytes[domain::kDataTypeOffset] == 0xF1;
        raw += packet.bytes[domain::kDataTypeOffset] == 0xF2;
    }
    EXPECT_GT(fixes + raw, 40u);
    EXPECT_GT(fixes, 0u);
}

}  // namespace
}  // namespace zavrin::desktop
