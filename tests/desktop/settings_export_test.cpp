/*
 * Pins down the settings file format on plain lists of entries, each a key with a tagged value,
 * without a settings store or a disk. Entries become JSON text on export; import turns text back
 * into entries, or returns nothing and puts a sentence for the operator in the caller's error
 * string. The diff rows then compare current entries with imported ones, and their texts follow
 * default stream formatting. Several tests compare exact text, so a change of wording or layout
 * shows up here.
 */
#include "stores/settings_export.hpp"

#include <gtest/gtest.h>

namespace zavrin::desktop {
namespace {

// A secret-like word in any letter case keeps the key out of the file.
TEST(SettingsExportFile, SecretKeysStayOutInAnyLetterCase) {
    // The words may stand anywhere in the key and be part of a longer word, as in the plural and
    // the "hint" entries.
    const std::vector<std::string> secret_keys = {
        "gnss/ntripPassword",     "camera/secretKey",    "device/PASSWORD",   "gnss/NtripSECRET",
        "display/apiCREDENTIALS", "camera/pAsSwOrDhint", "device/Credential", "gnss/secret",
    };
    std::vector<SettingsFileEntry> entries = {{"gnss/ntripUrl", SettingsFileValue::of_text("caster/M")}};
    // One marker value is shared by all the secret keys, so a single search of the output covers
    // them all.
    for (const auto& key : secret_keys) entries.push_back({key, SettingsFileValue::of_text("hunter2")});
    const std::string text = export_settings(entries);
    EXPECT_NE(text.find("gnss/ntripUrl"), std::string::npos);
    EXPECT_EQ(text.find("hunter2"), std::string::npos) << text;
    for (const auto& key : secret_keys) EXPECT_TRUE(is_secret_setting_key(key)) << key;
    // Near misses: these hold only the beginning of a secret word, which must not be enough to
    // hide a setting.
    for (const std::string_view plain : {"gnss/ntripUrl", "device/pass", "camera/secre", "display/credit"}) {
        EXPECT_FALSE(is_secret_setting_key(plain)) << plain;
    }
}

TEST(SettingsExportFile, ExactLayoutWithMembersInByteOrder) {
    // Given out of order on purpose of the check: the output sorts the keys, and the outer members
    // are sorted too, which puts the version last.
    const std::string text = export_settings({
        {"gnss/rateHz", SettingsFileValue::of_integer(5)},
        {"display/lengthUnit", SettingsFileValue::of_text("metres")},
        {"gnss/maxHorizontalAccuracy", SettingsFileValue::of_real(2.0)},
        {"gnss/tightCoupling", SettingsFileValue::of_bool(false)},
    });
    // Compared as a whole, so the indent and the absence of a final newline are fixed as well. The
    // real 2.0 keeps its decimal point, which sets it apart from an integer such as 5.
    const std::string expected =
        "{\n"
        "  \"format\": \"zavrin-settings\",\n"
        "  \"note\": \"The NTRIP password/credential is never included: it is stored outside these "
        "settings (the OS credential store) and must be re-entered after importing this file.\",\n"
        "  \"values\": {\n"
        "    \"display/lengthUnit\": \"metres\",\n"
        "    \"gnss/maxHorizontalAccuracy\": 2.0,\n"
        "    \"gnss/rateHz\": 5,\n"
        "    \"gnss/tightCoupling\": false\n"
        "  },\n"
        "  \"version\": 1\n"
        "}";
    EXPECT_EQ(text, expected);
    // With no entries the object is still written, on one line, because an import refuses a file
    // that has no values.
    EXPECT_NE(export_settings({}).find("\"values\": {},"), std::string::npos);
}

TEST(SettingsExportFile, ImportReadsEachJsonKindAndDropsOthers) {
    std::string error;
    // Eight members go in and four come out. Null, the array, the object and the password key are
    // dropped without making the import fail.
    const auto entries = import_settings(
        R"({"format":"zavrin-settings","version":1,"values":{"a/b":true,"a/i":-3,"a/r":1.5,"a/s":"t",
            "a/n":null,"a/l":[1],"a/o":{},"gnss/ntripPassword":"x"}})",
        error);
    ASSERT_TRUE(entries.has_value()) << error;
    ASSERT_EQ(entries->size(), 4u);
    EXPECT_EQ((*entries)[0].key, "a/b");
    // The kind numbers are 0 for a boolean, 1 for an integer, 2 for a real and 3 for text.
    EXPECT_EQ((*entries)[0].value.kind, 0);
    EXPECT_EQ((*entries)[1].value.kind, 1);
    EXPECT_EQ((*entries)[1].value.integer_value, -3);
    EXPECT_EQ((*entries)[2].value.kind, 2);
    EXPECT_EQ((*entries)[3].value.kind, 3);
}

struct RefusalCase {
    const char* text;
    const char* error;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the struct's namespace.
// Without it a failing case would be shown as the raw bytes of two pointers.
void PrintTo(const RefusalCase& c, std::ostream* os) {
    *os << c.text;
}

class SettingsImportRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(SettingsImportRefusal, GivesTheOperatorSentence) {
    std::string error;
    EXPECT_FALSE(import_settings(GetParam().text, error).has_value());
    EXPECT_EQ(error, GetParam().error);
}

// A format member of the wrong type and a JSON comment count as unreadable, like plain text. A
// version in quotes gets its own sentence, even when it reads "1". Absent values and values that
// are not an object share one.
INSTANTIATE_TEST_SUITE_P(
    Files, SettingsImportRefusal,
    ::testing::Values(
        RefusalCase{"plain text", "Not a readable Obrelle Capture settings export file."},
        RefusalCase{"", "Not a readable Obrelle Capture settings export file."},
        RefusalCase{"[1,2]", "Not a readable Obrelle Capture settings export file."},
        RefusalCase{R"({"format":5,"values":{}})", "Not a readable Obrelle Capture settings export file."},
        RefusalCase{"// c\n{\"format\":\"zavrin-settings\",\"values\":{}}",
                    "Not a readable Obrelle Capture settings export file."},
        RefusalCase{R"({"format":"zavrin-settings","version":2,"values":{}})",
                    "This settings file was exported by a newer Obrelle Capture (format version 2, "
                    "this app supports up to 1). Update the app to import it."},
        RefusalCase{R"({"format":"zavrin-settings","version":"1","values":{}})",
                    "This settings file has a format version that is not a number, so it cannot be "
                    "imported."},
        RefusalCase{R"({"format":"zavrin-settings","version":1})", "Settings file has no values to import."},
        RefusalCase{R"({"format":"zavrin-settings","values":[]})",
                    "Settings file has no values to import."}));

// A missing version, 1.5 and -4 are all accepted, although 1.5 is above the supported 1; the
// refusal cases show that 2 is not.
TEST(SettingsImport, MissingAndFractionalVersionsAreRead) {
    std::string error;
    EXPECT_TRUE(import_settings(R"({"format":"zavrin-settings","values":{}})", error).has_value());
    EXPECT_TRUE(
        import_settings(R"({"format":"zavrin-settings","version":1.5,"values":{}})", error).has_value());
    EXPECT_TRUE(
        import_settings(R"({"format":"zavrin-settings","version":-4,"values":{}})", error).has_value());
}

TEST(SettingsImportPreview, RowsForChangedAndMissingKeysOnly) {
    const std::vector<SettingsFileEntry> current{
        {"a/same", SettingsFileValue::of_integer(1)},
        {"a/text", SettingsFileValue::of_text("true")},
        {"a/unmentioned", SettingsFileValue::of_integer(9)},
    };
    const std::vector<SettingsFileEntry> imported{
        {"a/same", SettingsFileValue::of_integer(1)},
        {"a/text", SettingsFileValue::of_bool(true)},
        {"a/new", SettingsFileValue::of_real(2.0)},
    };
    const auto rows = import_diff_rows(current, imported);
    // No row for the equal key, nor for the current key that the import does not mention. The rows
    // follow the imported list: sorted by key, a/new would come before a/text.
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].key, "a/text");
    EXPECT_EQ(rows[0].current_text, "true");
    EXPECT_EQ(rows[0].imported_text, "true");
    EXPECT_EQ(rows[1].current_text, "(not set)");
    // The preview shows the real 2.0 as "2", while the export writes it as 2.0.
    EXPECT_EQ(rows[1].imported_text, "2");
}

TEST(SettingsValueText, FollowsDefaultStreamFormatting) {
    // Default streams keep six significant digits, so 1234567 reads back as 1234570; this text is
    // for showing a value, not for storing it.
    EXPECT_EQ(setting_value_text(SettingsFileValue::of_real(1234567.0)), "1.23457e+06");
    EXPECT_EQ(setting_value_text(SettingsFileValue::of_real(0.00001)), "1e-05");
    EXPECT_EQ(setting_value_text(SettingsFileValue::of_integer(-12)), "-12");
    EXPECT_EQ(setting_value_text(SettingsFileValue::of_bool(false)), "false");
}

}  // namespace
}  // namespace zavrin::desktop
