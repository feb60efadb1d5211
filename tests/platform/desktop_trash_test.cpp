/*
 * Sends real files to the desktop's home trash and brings them back, watching both the file system
 * and the record written beside each trashed file. The fixture points XDG_DATA_HOME at a scratch
 * folder before a case runs and puts the variable back afterwards, so the trash appears under
 * data/Trash there. A successful move yields an entry holding the trashed file's path and its
 * record's path, and that entry is what a later restore takes. A refused move or restore leaves a
 * text that says why.
 */
#include "platform/desktop_files.hpp"

#include "support/scratch_folder.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

namespace zavrin::platform {
namespace {

namespace fs = std::filesystem;

std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// The home trash lives in a scratch XDG_DATA_HOME on the same file system as the files.
class DesktopTrashTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(scratch.path().empty());
        const char* previous = std::getenv("XDG_DATA_HOME");
        // Copied before setenv, which may invalidate the pointer getenv gave. An unset variable
        // stays apart from an empty one, so that TearDown can unset it again.
        saved = previous ? std::optional<std::string>(previous) : std::nullopt;
        ::setenv("XDG_DATA_HOME", (scratch.path() / "data").c_str(), 1);
        // The blank in the folder's name makes the record's path need escaping.
        fs::create_directories(scratch.path() / "scans folder");
    }
    void TearDown() override {
        if (saved) {
            ::setenv("XDG_DATA_HOME", saved->c_str(), 1);
        } else {
            ::unsetenv("XDG_DATA_HOME");
        }
    }
    test_support::ScratchFolder scratch{"zavrin-trash"};
    std::optional<std::string> saved;
};

TEST_F(DesktopTrashTest, EntriesGoToTheHomeTrashWithARecordAndComeBack) {
    const fs::path file = scratch.path() / "scans folder" / "scan 1.mcap";
    write(file, "one");
    const TrashOutcome first = move_to_trash(file);
    ASSERT_TRUE(first.entry) << first.error;
    EXPECT_FALSE(fs::exists(file));
    EXPECT_EQ(first.entry->in_trash, scratch.path() / "data/Trash/files/scan 1.mcap");
    EXPECT_EQ(read(first.entry->in_trash), "one");
    const std::string record = read(first.entry->info_file);
    // rfind from position 0 can match only at the very start, so this tests a prefix.
    EXPECT_EQ(record.rfind("[Trash Info]\nPath=", 0), 0u) << record;
    // Blanks become %20 while slashes stay as they are. Only the path's tail is compared, as the
    // scratch folder's own path varies.
    EXPECT_NE(record.find("/scans%20folder/scan%201.mcap\n"), std::string::npos) << record;
    EXPECT_NE(record.find("\nDeletionDate="), std::string::npos) << record;

    // A second entry of the same name takes another name in the trash.
    write(file, "two");
    const TrashOutcome second = move_to_trash(file);
    ASSERT_TRUE(second.entry) << second.error;
    EXPECT_NE(second.entry->in_trash, first.entry->in_trash);

    std::string error;
    ASSERT_TRUE(restore_from_trash(*second.entry, error)) << error;
    EXPECT_EQ(read(file), "two");
    EXPECT_FALSE(fs::exists(second.entry->info_file));
    // Nothing that has taken the original's place is replaced.
    EXPECT_FALSE(restore_from_trash(*first.entry, error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(read(file), "two");
    // A refused restore leaves the trashed file where it was, so its content "one" is not lost.
    EXPECT_TRUE(fs::exists(first.entry->in_trash));
}

TEST_F(DesktopTrashTest, AnEntryThatIsNotThereIsReportedNotTrashed) {
    const TrashOutcome outcome = move_to_trash(scratch.path() / "scans folder" / "gone.mcap");
    EXPECT_FALSE(outcome.entry);
    EXPECT_FALSE(outcome.error.empty());
    // A record is named after its file with .trashinfo added; a refused move must not leave one
    // that describes nothing.
    EXPECT_FALSE(fs::exists(scratch.path() / "data/Trash/info/gone.mcap.trashinfo"));
}

}  // namespace
}  // namespace zavrin::platform
