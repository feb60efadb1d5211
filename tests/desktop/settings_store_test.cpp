/*
 * Checks how settings and the NTRIP credential are carried over from their legacy places, and how
 * values convert to and from Qt's variants. One migration call handles both: settings are copied
 * only into an empty current store, the credential only when the current one is absent, and the
 * legacy copies stay. The fixture clears the settings and installs an in-memory credential store,
 * which the migration then uses without being handed it.
 */
#include "stores/settings_store.hpp"
#include "stores/credential_store.hpp"
#include "support/qt_test_environment.hpp"

#include <QSettings>

#include <gtest/gtest.h>

namespace zavrin::desktop {
namespace {

class SettingsMigration : public ::testing::Test {
protected:
    void SetUp() override {
        test::clear_all_settings();
        memory_ = new MemoryCredentialStore;
        // Ownership passes on here; memory_ is only a view and may be used only while this store
        // stays installed.
        use_credential_store(std::unique_ptr<CredentialStore>(memory_));
    }
    MemoryCredentialStore* memory_ = nullptr;
};

TEST_F(SettingsMigration, CopiesLegacyStoreIntoEmptyCurrentStoreKeepingLists) {
    {
        // The inner scope destroys this object before the migration runs, and its destructor
        // writes out any unsaved values.
        QSettings legacy(QStringLiteral("ZAVRIN"), QStringLiteral("ZAVRIN Desktop"));
        legacy.setValue(QStringLiteral("projects/recent"), QStringList{"/a", "/b"});
        legacy.setValue(QStringLiteral("gnss/baudRate"), 115200);
    }
    migrate_legacy_settings();
    QSettings current;
    // The list must arrive as two elements, not as one joined text.
    EXPECT_EQ(current.value(QStringLiteral("projects/recent")).toStringList(), (QStringList{"/a", "/b"}));
    EXPECT_EQ(current.value(QStringLiteral("gnss/baudRate")).toInt(), 115200);
    // The legacy store stays where it was.
    EXPECT_FALSE(QSettings(QStringLiteral("ZAVRIN"), QStringLiteral("ZAVRIN Desktop")).allKeys().isEmpty());
}

TEST_F(SettingsMigration, OneCurrentKeyBlocksTheWholeCopy) {
    QSettings(QStringLiteral("ZAVRIN"), QStringLiteral("ZAVRIN Desktop"))
        .setValue(QStringLiteral("display/lengthUnit"), QStringLiteral("international_feet"));
    // The key has nothing to do with the legacy one, yet it makes the store non-empty, and that
    // alone stops the copy.
    QSettings().setValue(QStringLiteral("crash/lastReported"), QStringLiteral("x"));
    migrate_legacy_settings();
    EXPECT_FALSE(QSettings().contains(QStringLiteral("display/lengthUnit")));
}

TEST_F(SettingsMigration, EmptyLegacyStoreCopiesNothing) {
    QSettings current;
    QSettings legacy(QStringLiteral("ZAVRIN"), QStringLiteral("ZAVRIN Desktop"));
    auto current_store = make_qsettings_store(current);
    auto legacy_store = make_qsettings_store(legacy);
    EXPECT_FALSE(copy_settings_if_empty(*current_store, *legacy_store));
    // The refused copy must not leave a key of its own either, as that would block a later
    // migration.
    EXPECT_TRUE(current_store->empty());
}

TEST_F(SettingsMigration, MissingKeyReadsAsEmptyText) {
    QSettings current;
    auto store = make_qsettings_store(current);
    // By its value alone a missing key cannot be told from a stored empty text.
    EXPECT_EQ(store->value("no/such"), SettingValue(std::string()));
}

TEST_F(SettingsMigration, ValueKindsSurviveTheStoreRoundTrip) {
    QSettings current;
    auto store = make_qsettings_store(current);
    store->set_value("a/list", std::vector<std::string>{"x", "y"});
    store->set_value("a/flag", true);
    // These two lines test the conversion without the store: 42 must come back as an integer, not
    // as a real or text.
    EXPECT_EQ(to_setting_value(to_qvariant(SettingValue(std::int64_t{42}))), SettingValue(std::int64_t{42}));
    EXPECT_EQ(to_setting_value(to_qvariant(SettingValue(2.5))), SettingValue(2.5));
    EXPECT_EQ(store->value("a/list"), SettingValue(std::vector<std::string>{"x", "y"}));
}

TEST_F(SettingsMigration, LegacyCredentialNeverOverwritesCurrentOne) {
    // The two secrets differ, so the one read back shows which entry survived.
    memory_->write(kNtripCredentialTarget, {"current", {"caster", "alice"}});
    memory_->write(kLegacyNtripCredentialTarget, {"legacy", {"caster", "alice"}});
    migrate_legacy_settings();
    EXPECT_EQ(memory_->read(kNtripCredentialTarget)->secret, "current");
}

TEST_F(SettingsMigration, LegacyCredentialCopiedWithItsOwnerWhenCurrentIsAbsent) {
    memory_->write(kLegacyNtripCredentialTarget, {"legacy", {"caster", "alice"}});
    migrate_legacy_settings();
    // The read names the owner as well as the target, so the owner must have been copied along
    // with the secret.
    EXPECT_EQ(read_credential(kNtripCredentialTarget, {"caster", "alice"}), "legacy");
    EXPECT_TRUE(memory_->read(kLegacyNtripCredentialTarget).has_value());
}

TEST_F(SettingsMigration, EmptyLegacyCredentialWritesNothing) {
    migrate_legacy_settings();
    // With no legacy credential the current target must stay absent, not hold an empty entry.
    EXPECT_FALSE(memory_->read(kNtripCredentialTarget).has_value());
}

}  // namespace
}  // namespace zavrin::desktop
