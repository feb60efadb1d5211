/*
 * Drives SettingsBridge through Qt's settings store and JSON files on disk: choosing a length
 * unit, exporting, and importing in two steps. The bridge and the tests' own QSettings objects
 * share the application's default store, so a test seeds or inspects directly what the bridge
 * reads or writes. A preview parses a file and holds it as pending; a later apply writes it and a
 * cancel drops it. The outcome of an export, preview, apply or cancel is read from the last
 * message and its error flag.
 */
#include "bridges/settings_bridge.hpp"
#include "support/qt_test_environment.hpp"

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QUrl>

#include <gtest/gtest.h>

namespace zavrin::desktop {
namespace {

// bridge_ is a member, so it is constructed before SetUp clears the store. GoogleTest builds a new
// fixture per test, so no pending import carries over.
class SettingsBridgeTest : public ::testing::Test {
protected:
    void SetUp() override {
        test::clear_all_settings();
        folder_ = test::fresh_folder("settings-bridge");
    }
    QString file(const char* name) const { return QString::fromStdString((folder_ / name).string()); }
    std::filesystem::path folder_;
    SettingsBridge bridge_;
};

TEST_F(SettingsBridgeTest, UnknownStoredUnitReadsAsMetres) {
    // Written past the bridge's setter, so it is the fallback on reading that is checked.
    QSettings().setValue(QStringLiteral("display/lengthUnit"), QStringLiteral("furlongs"));
    EXPECT_EQ(bridge_.lengthUnitKey(), QStringLiteral("metres"));
    EXPECT_EQ(bridge_.lengthUnitLabel(), QStringLiteral("Metres"));
    EXPECT_EQ(bridge_.formatLength(1.0), QStringLiteral("1.00 m"));
}

TEST_F(SettingsBridgeTest, WritingAnUnknownUnitStoresMetresAndSignals) {
    int signals_seen = 0;
    // The lambda refers to a local of the test body and bridge_ outlives that body, so the signal
    // must not fire once the body has returned.
    QObject::connect(&bridge_, &SettingsBridge::changed, [&] { ++signals_seen; });
    bridge_.setLengthUnitKey(QStringLiteral("us_survey_feet"));
    // A metre is 39.37 / 12 = 3.2808 US survey feet. The international foot also rounds to 3.28,
    // so only the suffix tells the two units apart.
    EXPECT_EQ(bridge_.formatLength(1.0), QStringLiteral("3.28 ftUS"));
    bridge_.setLengthUnitKey(QStringLiteral("US survey feet"));
    EXPECT_EQ(QSettings().value(QStringLiteral("display/lengthUnit")).toString(), QStringLiteral("metres"));
    // One signal for the valid key and one for the fallback, which is itself a change from survey
    // feet back to metres.
    EXPECT_EQ(signals_seen, 2);
    EXPECT_EQ(bridge_.lengthUnitOptions().size(), 3);
}

TEST_F(SettingsBridgeTest, ExportThenPreviewOfTheSameSettingsShowsNoChanges) {
    QSettings settings;
    settings.setValue(QStringLiteral("gnss/baudRate"), 115200);
    settings.setValue(QStringLiteral("gnss/tightCoupling"), true);
    settings.setValue(QStringLiteral("gnss/antennaHeight"), 1.5);
    settings.setValue(QStringLiteral("capture/directory"), QStringLiteral("/somewhere"));
    settings.sync();
    // Given as a file URL here and as a plain path to the preview below; the bridge takes both
    // forms.
    ASSERT_TRUE(bridge_.exportToFile(QUrl::fromLocalFile(file("a.json")).toString()));
    const std::string text = test::read_text_file(folder_ / "a.json");
    // The number and the boolean must be written unquoted, because an import skips values of the
    // wrong type.
    EXPECT_NE(text.find("\"gnss/baudRate\": 115200"), std::string::npos);
    EXPECT_NE(text.find("\"gnss/tightCoupling\": true"), std::string::npos);
    EXPECT_EQ(text.find("capture/directory"), std::string::npos);

    ASSERT_TRUE(bridge_.previewImport(file("a.json")));
    // A preview without differences still counts as pending, so an empty diff must not be taken to
    // mean that there is nothing to apply.
    EXPECT_TRUE(bridge_.hasPendingImport());
    EXPECT_TRUE(bridge_.pendingImportDiff().isEmpty());
    EXPECT_TRUE(bridge_.lastMessage().startsWith(QStringLiteral("No changes: settings already match")));
    ASSERT_TRUE(bridge_.applyPendingImport());
    EXPECT_EQ(bridge_.lastMessage(),
              QStringLiteral("Applied 0 setting(s). Restart to pick up device/camera changes."));
}

TEST_F(SettingsBridgeTest, ExportReportsAFailedWrite) {
    // The parent folder does not exist, and the export fails instead of creating it.
    EXPECT_FALSE(bridge_.exportToFile(file("missing-folder/a.json")));
    EXPECT_TRUE(bridge_.lastMessageIsError());
    EXPECT_TRUE(bridge_.lastMessage().startsWith(QStringLiteral("Could not write ")));
}

// Of the eight entries three are accepted. Three are counted as skipped: the text given for a
// rate, the unknown key and the capture folder. The two password keys are dropped without being
// counted, so the message says 3 and 3.
TEST_F(SettingsBridgeTest, ImportTakesOnlyKnownKeysOfTheRightTypeAndNoSecrets) {
    test::write_text_file(folder_ / "in.json", R"({"format":"zavrin-settings","version":1,"values":{
        "gnss/baudRate": 9600, "gnss/rateHz": "fast", "gnss/antennaHeight": 2,
        "jobs/anything": 1, "capture/directory": "/tmp/x", "gnss/ntripPassword": "pw",
        "gnss/NTRIPPASSWORD": "pw2", "gnss/ntripUrl": "alice:hunter2@caster.example/M"}})");
    ASSERT_TRUE(bridge_.previewImport(file("in.json")));
    // The preview lists exactly what an apply writes.
    QStringList keys;
    for (const QVariant& row : bridge_.pendingImportDiff())
        keys << row.toMap().value(QStringLiteral("key")).toString();
    // Rows come in key order, not file order: the file names the baud rate before the antenna
    // height.
    EXPECT_EQ(keys, QStringList({QStringLiteral("gnss/antennaHeight"), QStringLiteral("gnss/baudRate"),
                                 QStringLiteral("gnss/ntripUrl")}));
    EXPECT_EQ(bridge_.lastMessage(), QStringLiteral("3 setting(s) will change from %1 Skipped 3 unknown or "
                                                    "mistyped setting(s).")
                                         .arg(file("in.json")));
    ASSERT_TRUE(bridge_.applyPendingImport());
    QSettings settings;
    EXPECT_EQ(settings.value(QStringLiteral("gnss/baudRate")).toInt(), 9600);
    // The file holds the integer 2; a whole number is accepted for a setting that is a real.
    EXPECT_DOUBLE_EQ(settings.value(QStringLiteral("gnss/antennaHeight")).toDouble(), 2.0);
    for (const char* absent :
         {"gnss/rateHz", "jobs/anything", "capture/directory", "gnss/ntripPassword", "gnss/NTRIPPASSWORD"}) {
        EXPECT_FALSE(settings.contains(QString::fromLatin1(absent))) << absent;
    }
    // The password part of the user information is cut from the address, while the user name and
    // the rest stay.
    EXPECT_EQ(settings.value(QStringLiteral("gnss/ntripUrl")).toString(),
              QStringLiteral("alice@caster.example/M"));
    EXPECT_EQ(bridge_.lastMessage(),
              QStringLiteral("Applied 3 setting(s). Restart to pick up device/camera changes."));
    settings.sync();
    // The raw file is searched instead of single keys, so a leaked value would be found under
    // whatever key it landed.
    const std::string stored = test::read_text_file(settings.fileName().toStdString());
    EXPECT_EQ(stored.find("hunter2"), std::string::npos);
    EXPECT_EQ(stored.find("pw2"), std::string::npos);
}

TEST_F(SettingsBridgeTest, ExportLeavesOutSecretsInAnyLetterCase) {
    QSettings settings;
    settings.setValue(QStringLiteral("gnss/NtripPASSWORD"), QStringLiteral("hunter2"));
    settings.setValue(QStringLiteral("camera/apiSecret"), QStringLiteral("hunter2"));
    settings.setValue(QStringLiteral("device/CREDENTIAL"), QStringLiteral("hunter2"));
    settings.setValue(QStringLiteral("gnss/baudRate"), 115200);
    settings.sync();
    ASSERT_TRUE(bridge_.exportToFile(file("out.json")));
    const std::string text = test::read_text_file(folder_ / "out.json");
    EXPECT_EQ(text.find("hunter2"), std::string::npos) << text;
    // Without this check an export that wrote no settings at all would pass the one above.
    EXPECT_NE(text.find("gnss/baudRate"), std::string::npos);
}

// A settings store that cannot be written: the import is reported as failed, nothing of it is
// left in the store of this run, and it stays pending.
TEST_F(SettingsBridgeTest, ApplyReportsAFailedWriteAndAppliesNothing) {
    test::write_text_file(folder_ / "in.json",
                          R"({"format":"zavrin-settings","version":1,"values":{"gnss/baudRate": 9600}})");
    ASSERT_TRUE(bridge_.previewImport(file("in.json")));
    const QString store = QSettings().fileName();
    // The file has to go first, since a folder cannot be made where a file of that name exists.
    QFile::remove(store);
    ASSERT_TRUE(QDir().mkpath(store));  // a folder where the store's file should be
    const bool applied = bridge_.applyPendingImport();
    // QSettings objects in one process share their unsaved values, so this would catch an import
    // that failed on disk but lingers in memory. It is read before the blocking folder is removed.
    const bool stored = QSettings().contains(QStringLiteral("gnss/baudRate"));
    // Removed ahead of the checks, so the path is free again for the retry below and for later
    // tests.
    QDir(store).removeRecursively();
    EXPECT_FALSE(applied);
    EXPECT_TRUE(bridge_.lastMessageIsError());
    EXPECT_TRUE(bridge_.lastMessage().startsWith(QStringLiteral("Could not write the settings")))
        << bridge_.lastMessage().toStdString();
    EXPECT_FALSE(stored);
    EXPECT_TRUE(bridge_.hasPendingImport());
    // The retry needs no second preview, because the failed apply kept the import pending.
    ASSERT_TRUE(bridge_.applyPendingImport());
    EXPECT_EQ(QSettings().value(QStringLiteral("gnss/baudRate")).toInt(), 9600);
}

TEST_F(SettingsBridgeTest, FailedPreviewLeavesNothingPending) {
    test::write_text_file(folder_ / "good.json",
                          R"({"format":"zavrin-settings","values":{"display/lengthUnit":"metres"}})");
    ASSERT_TRUE(bridge_.previewImport(file("good.json")));
    // A failed preview also discards the good one before it, so a later apply cannot write values
    // from a file other than the one last asked for.
    EXPECT_FALSE(bridge_.previewImport(file("absent.json")));
    EXPECT_TRUE(bridge_.lastMessage().startsWith(QStringLiteral("Could not read ")));
    EXPECT_FALSE(bridge_.hasPendingImport());
    EXPECT_FALSE(bridge_.applyPendingImport());
    EXPECT_EQ(bridge_.lastMessage(), QStringLiteral("Nothing to import -- preview a file first."));
}

TEST_F(SettingsBridgeTest, CancelAlwaysReportsCancelled) {
    // Nothing is pending here, and cancelling still reports the same plain message, not an error.
    bridge_.cancelPendingImport();
    EXPECT_EQ(bridge_.lastMessage(), QStringLiteral("Import cancelled."));
    EXPECT_FALSE(bridge_.lastMessageIsError());
}

}  // namespace
}  // namespace zavrin::desktop
