/*
 * Checks how GNSS settings and the rig calibration file survive between runs of the desktop
 * program. Settings go through save_gnss_settings into QSettings and return through
 * load_gnss_settings, while the NTRIP password travels apart from the address, through a
 * credential store kept in memory for the test. Several tests write a QSettings key directly to
 * imitate a hand-edited or older record, then check both what the load returns and what it leaves
 * stored. The last tests work on real files and need no fixture.
 */
#include "stores/capture_config_store.hpp"
#include "stores/credential_store.hpp"
#include "support/qt_test_environment.hpp"

#include <QSettings>
#include <QStandardPaths>

#include <gtest/gtest.h>

namespace zavrin::desktop {
namespace {

using zavrin::gnss::GnssSettings;

// Starts each test with cleared settings and a new, empty credential store, so a password saved by
// one test cannot be found by the next.
class GnssPersistence : public ::testing::Test {
protected:
    void SetUp() override {
        test::clear_all_settings();
        // The raw pointer is kept because ownership moves into use_credential_store on the next
        // line. It only observes: the test must not delete it, and it is valid only as long as
        // that store stays installed.
        memory_ = new MemoryCredentialStore;
        use_credential_store(std::unique_ptr<CredentialStore>(memory_));
    }
    // Reads the raw setting without going through load_gnss_settings, which puts the password back
    // into the address and can rewrite the stored value.
    static QString stored_url() { return QSettings().value(QStringLiteral("gnss/ntripUrl")).toString(); }
    MemoryCredentialStore* memory_ = nullptr;
};

// The flag is written as true, yet a load reports false: the stored value alone does not switch
// GNSS on.
TEST_F(GnssPersistence, EnabledNeverRestoredAtLoad) {
    GnssSettings s;
    s.enabled = true;
    save_gnss_settings(s);
    EXPECT_EQ(QSettings().value(QStringLiteral("gnss/enabled")).toString(), QStringLiteral("true"));
    EXPECT_FALSE(load_gnss_settings().enabled);
}

// Covers the plain fields; enabled and ntripUrl do not come back by simple copying and have tests
// of their own. A new persisted field needs a line in both halves here, or its loss goes
// unnoticed.
TEST_F(GnssPersistence, EveryFieldRoundTripsThroughTheIniStore) {
    GnssSettings s;
    s.port = "/dev/ttyACM0";
    s.baudRate = 460800;
    s.rateHz = 10;
    s.configureReceiver = false;
    s.setMeasurementRate = true;
    s.leverArmX = 0.125;
    s.leverArmY = -1.5;
    s.leverArmZ = 2.25;
    s.leverArmReference = "lidar";
    s.fixFilter = "rtkfixed";
    s.maxHorizontalAccuracy = 0.05;
    s.anchorPoseGraph = false;
    s.tightCoupling = true;
    s.tightMinCn0 = 30.5;
    s.correctionSource = "serial";
    s.correctionPort = "/dev/ttyUSB1";
    s.correctionBaudRate = 57600;
    s.ntripSendPosition = false;
    s.antennaHeight = 1.8;
    // The run of five spaces is part of the value and must come back unchanged, so trimming or
    // collapsing blanks would fail here.
    s.antennaType = "TRM57971.00     NONE";
    save_gnss_settings(s);
    const GnssSettings loaded = load_gnss_settings();
    EXPECT_EQ(loaded.port, s.port);
    EXPECT_EQ(loaded.baudRate, s.baudRate);
    EXPECT_EQ(loaded.rateHz, s.rateHz);
    EXPECT_EQ(loaded.configureReceiver, s.configureReceiver);
    EXPECT_EQ(loaded.setMeasurementRate, s.setMeasurementRate);
    EXPECT_DOUBLE_EQ(loaded.leverArmX, s.leverArmX);
    EXPECT_DOUBLE_EQ(loaded.leverArmY, s.leverArmY);
    EXPECT_DOUBLE_EQ(loaded.leverArmZ, s.leverArmZ);
    EXPECT_EQ(loaded.leverArmReference, s.leverArmReference);
    EXPECT_EQ(loaded.fixFilter, s.fixFilter);
    EXPECT_DOUBLE_EQ(loaded.maxHorizontalAccuracy, s.maxHorizontalAccuracy);
    EXPECT_EQ(loaded.anchorPoseGraph, s.anchorPoseGraph);
    EXPECT_EQ(loaded.tightCoupling, s.tightCoupling);
    EXPECT_DOUBLE_EQ(loaded.tightMinCn0, s.tightMinCn0);
    EXPECT_EQ(loaded.correctionSource, s.correctionSource);
    EXPECT_EQ(loaded.correctionPort, s.correctionPort);
    EXPECT_EQ(loaded.correctionBaudRate, s.correctionBaudRate);
    EXPECT_EQ(loaded.ntripSendPosition, s.ntripSendPosition);
    EXPECT_DOUBLE_EQ(loaded.antennaHeight, s.antennaHeight);
    EXPECT_EQ(loaded.antennaType, s.antennaType);
}

// The save accepts 12.0 as it is; the check happens on load, which returns 0.0 and adds one event
// naming the field. The lever arm of 0.3, the address and the stored password must outlive that
// reset.
TEST_F(GnssPersistence, InvalidAntennaHeightResetsOnlyThatFieldWithAnEvent) {
    GnssSettings s;
    s.ntripUrl = "alice:secret@caster.example:2102/MOUNT";
    s.leverArmX = 0.3;
    s.antennaHeight = 12.0;
    save_gnss_settings(s);
    std::vector<std::string> events;
    const GnssSettings loaded = load_gnss_settings(&events);
    EXPECT_DOUBLE_EQ(loaded.antennaHeight, 0.0);
    EXPECT_DOUBLE_EQ(loaded.leverArmX, 0.3);
    EXPECT_EQ(loaded.ntripUrl, s.ntripUrl);
    // ASSERT rather than EXPECT, since the next line indexes events[0] and must not run on an
    // empty vector.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_NE(events[0].find("antennaHeight"), std::string::npos);
    EXPECT_TRUE(memory_->read(kNtripCredentialTarget).has_value());
}

// Three of the four values are unusable, so three events are expected, and rateHz still loads as
// 7. The text "nan" matters because Qt converts it to a double successfully: a conversion check
// alone would let it through.
TEST_F(GnssPersistence, UnreadableStoredValuesResetOnlyTheirFields) {
    QSettings settings;
    settings.setValue(QStringLiteral("gnss/baudRate"), QStringLiteral("fast"));
    settings.setValue(QStringLiteral("gnss/leverArmY"), QStringLiteral("nan"));
    settings.setValue(QStringLiteral("gnss/tightCoupling"), QStringLiteral("perhaps"));
    settings.setValue(QStringLiteral("gnss/rateHz"), QStringLiteral("7"));
    settings.sync();
    std::vector<std::string> events;
    const GnssSettings loaded = load_gnss_settings(&events);
    EXPECT_EQ(loaded.baudRate, 38400);
    EXPECT_DOUBLE_EQ(loaded.leverArmY, 0.0);
    EXPECT_FALSE(loaded.tightCoupling);
    EXPECT_EQ(loaded.rateHz, 7);
    EXPECT_EQ(events.size(), 3u);
}

TEST_F(GnssPersistence, PasswordGoesToCredentialStoreAndComesBack) {
    GnssSettings s;
    s.ntripUrl = "alice:secret@caster.example:2102/MOUNT";
    save_gnss_settings(s);
    EXPECT_EQ(stored_url(), QStringLiteral("alice@caster.example:2102/MOUNT"));
    // The credential is looked up by host and user together; the port, 2102 here, is not part of
    // the key.
    EXPECT_EQ(read_credential(kNtripCredentialTarget, {"caster.example", "alice"}), "secret");
    EXPECT_EQ(load_gnss_settings().ntripUrl, s.ntripUrl);
}

// Changing the setting directly leaves the saved credential in place, still bound to the first
// host and user. A load must then return the new address without a password, first for a different
// host, then for a different user.
TEST_F(GnssPersistence, StoredPasswordNeverGoesToAnotherHostOrUser) {
    GnssSettings s;
    s.ntripUrl = "alice:secret@caster.example/MOUNT";
    save_gnss_settings(s);
    QSettings().setValue(QStringLiteral("gnss/ntripUrl"), QStringLiteral("alice@evil.example/MOUNT"));
    EXPECT_EQ(load_gnss_settings().ntripUrl, "alice@evil.example/MOUNT");
    QSettings().setValue(QStringLiteral("gnss/ntripUrl"), QStringLiteral("bob@caster.example/MOUNT"));
    EXPECT_EQ(load_gnss_settings().ntripUrl, "bob@caster.example/MOUNT");
}

TEST_F(GnssPersistence, AddressWithoutPasswordOrEmptyDeletesTheCredential) {
    GnssSettings s;
    s.ntripUrl = "alice:secret@caster.example/MOUNT";
    save_gnss_settings(s);
    s.ntripUrl = "alice@caster.example/MOUNT";
    save_gnss_settings(s);
    EXPECT_FALSE(memory_->read(kNtripCredentialTarget).has_value());
    s.ntripUrl.clear();
    save_gnss_settings(s);  // deleting what does not exist is fine
    EXPECT_FALSE(memory_->read(kNtripCredentialTarget).has_value());
}

// Loading also writes here: the caller gets the full address, while the setting is rewritten
// without the password and the credential store receives it.
TEST_F(GnssPersistence, EarlierVersionsPasswordMovesOutOfTheStoredAddressOnFirstLoad) {
    QSettings().setValue(QStringLiteral("gnss/ntripUrl"), QStringLiteral("alice:old@caster.example/M"));
    EXPECT_EQ(load_gnss_settings().ntripUrl, "alice:old@caster.example/M");
    EXPECT_EQ(stored_url(), QStringLiteral("alice@caster.example/M"));
    EXPECT_EQ(read_credential(kNtripCredentialTarget, {"caster.example", "alice"}), "old");
}

// Port 2101 is dropped as the default, whereas the 2102 used in other tests is kept.
TEST_F(GnssPersistence, SchemeAndDefaultPortDropOutOnLoad) {
    QSettings().setValue(QStringLiteral("gnss/ntripUrl"), QStringLiteral("ntrip://caster.example:2101/M"));
    EXPECT_EQ(load_gnss_settings().ntripUrl, "caster.example/M");
}

struct StripCase {
    const char* address;
    const char* stored;
};

// GoogleTest finds this overload by argument-dependent lookup and names a failing case by its
// address instead of dumping the bytes of the struct.
void PrintTo(const StripCase& c, std::ostream* os) {
    *os << c.address;
}

class NtripAddressStripping : public GnssPersistence, public ::testing::WithParamInterface<StripCase> {};

TEST_P(NtripAddressStripping, NoPasswordEverReachesTheSettings) {
    GnssSettings s;
    s.ntripUrl = GetParam().address;
    save_gnss_settings(s);
    EXPECT_EQ(stored_url().toStdString(), GetParam().stored);
    for (const char* password : {"p@ss", "pw"}) {
        EXPECT_EQ(stored_url().indexOf(QLatin1String(password)), -1) << password;
    }
}

// In the first case the password itself contains an @, so the user information ends at the last @,
// not the first. The second has no user information and is stored unchanged although 21a is no
// port number.
INSTANTIATE_TEST_SUITE_P(Addresses, NtripAddressStripping,
                         ::testing::Values(StripCase{"u:p@ss@host:2102/M", "u@host:2102/M"},
                                           StripCase{"caster:21a/M", "caster:21a/M"},
                                           StripCase{"u:pw@caster:0/M",
                                                     "caster:0/M"},  // bad port: user info goes too
                                           StripCase{"https://u:pw@caster.example/M",
                                                     "https://caster.example/M"},  // refused scheme
                                           StripCase{"", ""}));

// Port 99999 exceeds 65535, so the address cannot be parsed. The load still returns it whole, but
// strips the user information from the setting.
TEST_F(GnssPersistence, UnparsableAddressLosesItsUserInformationAlsoWhenStoredByHand) {
    QSettings().setValue(QStringLiteral("gnss/ntripUrl"), QStringLiteral("u:pw@caster:99999/M"));
    EXPECT_EQ(load_gnss_settings().ntripUrl, "u:pw@caster:99999/M");
    EXPECT_EQ(stored_url(), QStringLiteral("caster:99999/M"));
}

TEST(RigCalibrationPath, LivesInTheProgramsDocumentsFolder) {
    const auto documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation).toStdString();
    EXPECT_EQ(rig_calibration_path(),
              std::filesystem::path(documents) / "Obrelle Capture" / "rig-calibration.txt");
    EXPECT_EQ(legacy_rig_calibration_path(),
              std::filesystem::path(documents) / "ZAVRIN" / "rig-calibration.txt");
}

// The return value tells whether a copy was made: true while the current file is absent, false
// once it exists. The legacy file stays in place afterwards, so this is a copy and not a move.
TEST(RigCalibrationPath, MigrationCopiesOnceAndNeverOverwrites) {
    std::filesystem::remove(rig_calibration_path());
    test::write_text_file(legacy_rig_calibration_path(), "legacy=1\n");
    EXPECT_TRUE(migrate_rig_calibration());
    EXPECT_EQ(test::read_text_file(rig_calibration_path()), "legacy=1\n");
    test::write_text_file(rig_calibration_path(), "current=1\n");
    EXPECT_FALSE(migrate_rig_calibration());
    EXPECT_EQ(test::read_text_file(rig_calibration_path()), "current=1\n");
    EXPECT_TRUE(std::filesystem::exists(legacy_rig_calibration_path()));
}

}  // namespace
}  // namespace zavrin::desktop
