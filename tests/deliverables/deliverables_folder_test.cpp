/*
 * Checks which folder a session's deliverables get when sessions share a file name, and what
 * happens when the wanted folder is occupied, moved, copied or impossible to create. The
 * parameterised test puts the exports folder into a starting state, claims folders for earlier
 * sessions in a given order, then claims one more and compares the folder, its mark and the note.
 * What one claim leaves on disk decides the next, so the order of claims settles who gets the
 * plain name and who gets a number. The remaining tests call the claim function directly, with and
 * without an exports folder.
 */
#include "deliverables/deliverables_folder.hpp"

#include "support/scratch_folder.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace zavrin::desktop {
namespace {

namespace fs = std::filesystem;

// A project beside three folders of sessions from elsewhere, every session named site-07.mcap:
// "own" is the project's scan, "a", "b" and "c" were copied in from other rigs or days.
class SameNamedSessions {
public:
    // Only the project's two folders are made. The session files, and the folders a, b and c,
    // exist as paths alone, so a claim here has to work without opening the session.
    SameNamedSessions() : root_(scratch_.path() / "project") {
        fs::create_directories(root_ / "sessions");
        fs::create_directories(root_ / "exports");
        sessions_["own"] = root_ / "sessions" / "site-07.mcap";
        for (const char* other : {"a", "b", "c"}) sessions_[other] = scratch_.path() / other / "site-07.mcap";
    }
    bool ready() const { return !scratch_.path().empty(); }
    fs::path exports() const { return root_ / "exports"; }
    // A key that is not in the map throws, so a misspelt session in a case fails the test instead
    // of claiming for an empty path.
    fs::path session(const std::string& key) const { return sessions_.at(key); }
    DeliverablesFolderClaim claim(const std::string& key) const {
        return claim_deliverables_folder(exports(), session(key));
    }

private:
    // Has to stay above root_: members are initialised in the order they are declared, and root_
    // is built from this folder's path.
    test_support::ScratchFolder scratch_;
    fs::path root_;
    std::map<std::string, fs::path> sessions_;
};

// What the folder of the session's name held before deliverables were marked.
enum class Before { Nothing, EmptyFolder, FolderWithFiles, FileOfThatName, MarkWithoutSession };

struct ClaimCase {
    const char* name;
    Before before;
    std::vector<std::string> processed_before;  // claimed in this order first
    std::string session;
    std::string folder;  // the folder it gets, in the exports folder
    std::string note;    // a part of the note; empty: none
};

// GoogleTest finds this by the type's namespace and prints the case name in failure messages in
// place of the struct's bytes.
void PrintTo(const ClaimCase& c, std::ostream* out) {
    *out << c.name;
}

// Expects the parent of the folder to exist and the name to be free: FileOfThatName opens the path
// itself as a file and would otherwise create nothing.
void make_before(Before before, const fs::path& folder) {
    switch (before) {
    case Before::Nothing:
        return;
    case Before::EmptyFolder:
        fs::create_directories(folder);
        return;
    case Before::FolderWithFiles:
        fs::create_directories(folder);
        // The temporary stream is closed at the end of the statement, so the file is complete on
        // disk before a claim looks at it.
        std::ofstream(folder / "map-local.laz") << "points";
        return;
    case Before::FileOfThatName:
        std::ofstream(folder) << "not a folder";
        return;
    case Before::MarkWithoutSession:
        fs::create_directories(folder);
        // The mark file is there, but its text names no session. Such a folder counts as taken,
        // even for the project's own scan.
        std::ofstream(folder / kMadeFromSessionNote) << "written by hand\n";
        return;
    }
}

class DeliverablesFolderAmongOthers : public testing::TestWithParam<ClaimCase> {};

TEST_P(DeliverablesFolderAmongOthers, ASessionIsItsOwnAndNeverAnotherSessionsOfTheSameName) {
    const ClaimCase& c = GetParam();
    const SameNamedSessions project;
    ASSERT_TRUE(project.ready());
    // Has to come before the first claim, as that claim already decides by what it finds under the
    // plain name.
    make_before(c.before, project.exports() / "site-07");
    for (const std::string& earlier : c.processed_before) {
        // An earlier claim that failed would leave its name free and make the expected number
        // wrong, so the test stops here.
        ASSERT_TRUE(project.claim(earlier).error.empty()) << earlier;
    }
    const DeliverablesFolderClaim claim = project.claim(c.session);
    ASSERT_TRUE(claim.error.empty()) << claim.error;
    // With "a" and "b" processed before and "c" claimed now, "a" holds site-07, "b" holds site-07
    // (2), and "c" gets site-07 (3).
    EXPECT_EQ(claim.folder, project.exports() / c.folder);
    EXPECT_TRUE(fs::is_directory(claim.folder));
    // The folder now says which session it is made from.
    EXPECT_EQ(deliverables_made_from(claim.folder), project.session(c.session));
    if (c.note.empty()) {
        // Compared for equality because searching for an empty string succeeds in every text, so
        // the check below could not notice an unwanted note.
        EXPECT_EQ(claim.note, "");
    } else {
        EXPECT_NE(claim.note.find(c.note), std::string::npos) << claim.note;
    }
    // Whatever was there is left as it was.
    if (c.before == Before::FolderWithFiles) {
        EXPECT_TRUE(fs::exists(project.exports() / "site-07" / "map-local.laz"));
    }
    if (c.before == Before::FileOfThatName) {
        EXPECT_TRUE(fs::is_regular_file(project.exports() / "site-07"));
    }
}

// Fixed start of the note when the plain name belongs to another session. The cases search for
// this part only, so the text after it is not checked.
const std::string kAFolder = "site-07 holds the deliverables of ";

// Unmarked files are judged by where the session lies: with map-local.laz already in site-07, the
// project's "own" scan gets site-07, while "a" from elsewhere gets site-07 (2). A session in a
// numbered folder gets the note again when it is claimed again.
INSTANTIATE_TEST_SUITE_P(
    Claims, DeliverablesFolderAmongOthers,
    testing::Values(
        ClaimCase{"first_of_its_name", Before::Nothing, {}, "a", "site-07", ""},
        ClaimCase{"the_same_session_again", Before::Nothing, {"a"}, "a", "site-07", ""},
        ClaimCase{"another_session_of_the_name", Before::Nothing, {"a"}, "b", "site-07 (2)", kAFolder},
        ClaimCase{"the_second_again", Before::Nothing, {"a", "b"}, "b", "site-07 (2)", kAFolder},
        ClaimCase{"a_third", Before::Nothing, {"a", "b"}, "c", "site-07 (3)", kAFolder},
        ClaimCase{"the_first_after_others", Before::Nothing, {"a", "b", "c"}, "a", "site-07", ""},
        ClaimCase{"the_projects_scan_after_one_from_elsewhere",
                  Before::Nothing,
                  {"a"},
                  "own",
                  "site-07 (2)",
                  kAFolder},
        // Deliverables made before folders were marked.
        ClaimCase{"an_empty_folder", Before::EmptyFolder, {}, "a", "site-07", ""},
        ClaimCase{"unmarked_deliverables_for_a_session_from_elsewhere",
                  Before::FolderWithFiles,
                  {},
                  "a",
                  "site-07 (2)",
                  "site-07 is taken by other files"},
        ClaimCase{
            "unmarked_deliverables_for_the_projects_scan", Before::FolderWithFiles, {}, "own", "site-07", ""},
        ClaimCase{"a_file_of_the_name",
                  Before::FileOfThatName,
                  {},
                  "own",
                  "site-07 (2)",
                  "site-07 is taken by other files"},
        ClaimCase{"a_mark_naming_no_session",
                  Before::MarkWithoutSession,
                  {},
                  "own",
                  "site-07 (2)",
                  "site-07 is taken by other files"}),
    [](const auto& info) { return std::string(info.param.name); });

// Exports and sessions move together, so the scan's full path changes while its place relative to
// the exports folder does not. The second claim has to recognise the mark written before the move,
// or it would answer site-07 (2).
TEST(DeliverablesFolderOf, TheProjectsScanKeepsItsFolderWhenTheProjectIsMoved) {
    test_support::ScratchFolder scratch;
    ASSERT_FALSE(scratch.path().empty());
    const fs::path before = scratch.path() / "field";
    const fs::path after = scratch.path() / "office";
    fs::create_directories(before / "sessions");
    ASSERT_TRUE(
        claim_deliverables_folder(before / "exports", before / "sessions" / "site-07.mcap").error.empty());
    fs::rename(before, after);
    const DeliverablesFolderClaim claim =
        claim_deliverables_folder(after / "exports", after / "sessions" / "site-07.mcap");
    EXPECT_EQ(claim.folder, after / "exports" / "site-07");
    EXPECT_EQ(claim.note, "");
}

TEST(DeliverablesFolderOf, ASessionWithoutAProjectGetsAFolderBesideIt) {
    test_support::ScratchFolder scratch;
    ASSERT_FALSE(scratch.path().empty());
    const fs::path session = scratch.path() / "day-1" / "site-07.mcap";
    // An empty exports path selects the folder beside the session, named after the file without
    // its extension. The repeated claim has to return the same folder and not count its own mark
    // as someone else's.
    EXPECT_EQ(claim_deliverables_folder({}, session).folder, scratch.path() / "day-1" / "site-07");
    EXPECT_EQ(claim_deliverables_folder({}, session).folder, scratch.path() / "day-1" / "site-07");
    // Copied elsewhere together, the folder is the copy's.
    fs::copy(scratch.path() / "day-1", scratch.path() / "day-1-copy", fs::copy_options::recursive);
    EXPECT_EQ(claim_deliverables_folder({}, scratch.path() / "day-1-copy" / "site-07.mcap").folder,
              scratch.path() / "day-1-copy" / "site-07");
    // A folder of that name that is no session's deliverables is not taken over.
    const fs::path other = scratch.path() / "day-2" / "site-07";
    fs::create_directories(other);
    std::ofstream(other / "photo.jpg") << "a picture";
    EXPECT_EQ(claim_deliverables_folder({}, scratch.path() / "day-2" / "site-07.mcap").folder,
              scratch.path() / "day-2" / "site-07 (2)");
}

TEST(DeliverablesFolderOf, AnExportsFolderThatCannotBeMadeIsSaid) {
    test_support::ScratchFolder scratch;
    ASSERT_FALSE(scratch.path().empty());
    // A regular file in place of the exports folder makes creating anything below it fail whatever
    // the user's permissions are.
    std::ofstream(scratch.path() / "exports") << "a file where the folder should be";
    const DeliverablesFolderClaim claim =
        claim_deliverables_folder(scratch.path() / "exports", scratch.path() / "site-07.mcap");
    EXPECT_TRUE(claim.folder.empty());
    // The message names the folder that was wanted, site-07, and not the exports path that blocks
    // it.
    EXPECT_EQ(claim.error, "could not create " + (scratch.path() / "exports" / "site-07").string());
}

}  // namespace
}  // namespace zavrin::desktop
