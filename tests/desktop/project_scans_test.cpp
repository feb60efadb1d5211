/*
 * Tests the functions that treat the files of a project's "sessions" folder as scans: listing,
 * name parsing, renaming, repairing and summing up. The file name carries a scan's label and start
 * time, and files whose names extend the scan's full name are its companions and travel with it.
 * Multi-step changes must either complete or leave the old files as they were. A lock on the file
 * marks it as still being recorded and blocks changes. The repair function is process-wide state,
 * set and cleared by the ScanRepair fixture.
 */
#include "stores/project_scans.hpp"
#include "services/session_file_services.hpp"
#include "support/qt_test_environment.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace zavrin::desktop {
namespace {

namespace fs = std::filesystem;

const std::string kMagic = std::string("\x89MCAP0\r\n", 8);

// 24 bytes with the magic at both ends, which is how a properly closed MCAP file starts and ends.
// The middle is filler that the finished check does not object to.
std::string finished_file() {
    return kMagic + std::string(8, 'x') + kMagic;
}

class ProjectScans : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = test::fresh_folder("scans");
        sessions_ = root_ / "sessions";
        fs::create_directories(sessions_);
    }
    // Returns the full path, so a test can create a file and pass it on in one step.
    fs::path add(const std::string& name, const std::string& bytes) {
        test::write_text_file(sessions_ / name, bytes);
        return sessions_ / name;
    }
    fs::path root_;
    fs::path sessions_;
};

// Five files give three scans: the upper-case extension and the companion ending in ".txt" are
// left out. Time decides the order, so 6 comes before 5 although it has no label, and the file
// without a time counts as 0.
TEST_F(ProjectScans, NewestFirstAndUnnamedWithoutTimeLast) {
    add("zavrin-session-A-5.mcap", finished_file());
    add("zavrin-session-6.mcap", finished_file());
    add("field notes.mcap", "");
    add("zavrin-session-7.MCAP", "");
    add("zavrin-session-8.mcap.gnss.txt", "");
    const auto scans = list_project_sessions(root_);
    ASSERT_EQ(scans.size(), 3u);
    EXPECT_EQ(scans[0].started_ns, 6);
    EXPECT_EQ(scans[0].name, "");
    EXPECT_EQ(scans[1].started_ns, 5);
    EXPECT_EQ(scans[1].name, "A");
    EXPECT_EQ(scans[2].started_ns, 0);
    EXPECT_EQ(scans[2].name, "field notes");
}

TEST_F(ProjectScans, NameParsing) {
    // The label may contain dashes itself; the last dash separates it from the time.
    EXPECT_EQ(parse_scan_entry("x/zavrin-session-North-Plot-17.mcap").name, "North-Plot");
    EXPECT_EQ(parse_scan_entry("x/zavrin-session-North-Plot-17.mcap").started_ns, 17);
    // Twenty digits exceed a signed 64-bit integer, so the time becomes 0 instead of a wrapped
    // value.
    EXPECT_EQ(parse_scan_entry("x/zavrin-session-99999999999999999999.mcap").started_ns, 0);
    // Nothing follows the last dash, so there is no time to split off and the dash stays in the
    // name.
    EXPECT_EQ(parse_scan_entry("x/zavrin-session-A-.mcap").name, "A-");
}

TEST_F(ProjectScans, InterruptedMeansNotEmptyAndNotFinished) {
    add("zavrin-session-1.mcap", "");
    add("zavrin-session-2.mcap", std::string(10, 'x'));
    add("zavrin-session-3.mcap", finished_file());
    const auto scans = list_project_sessions(root_);
    ASSERT_EQ(scans.size(), 3u);
    // The list is newest first, so index 2 is session 1, the empty file. Empty does not count as
    // interrupted, while ten bytes without the closing magic do.
    EXPECT_FALSE(scans[2].interrupted);
    EXPECT_TRUE(scans[1].interrupted);
    EXPECT_FALSE(scans[0].interrupted);
    EXPECT_EQ(scans[1].size_bytes, 10);
}

TEST_F(ProjectScans, RenameTakesCompanionsAlong) {
    const auto file = add("zavrin-session-A-5.mcap", finished_file());
    add("zavrin-session-A-5.mcap.gnss.txt", "gnss");
    // Shares the beginning "zavrin-session-A-5" with the renamed scan. Companions must therefore
    // be matched on the whole file name including ".mcap", or this other scan would be dragged
    // along.
    add("zavrin-session-A-55.mcap", "other scan");
    std::string error;
    const auto renamed = rename_scan(file, "B c", error);
    ASSERT_TRUE(renamed) << error;
    EXPECT_EQ(*renamed, sessions_ / "zavrin-session-B-c-5.mcap");
    EXPECT_TRUE(fs::exists(sessions_ / "zavrin-session-B-c-5.mcap.gnss.txt"));
    EXPECT_FALSE(fs::exists(file));
    EXPECT_TRUE(fs::exists(sessions_ / "zavrin-session-A-55.mcap"));
    // A blank label removes the label part and keeps the time.
    const auto unlabelled = rename_scan(*renamed, "  ", error);
    ASSERT_TRUE(unlabelled);
    EXPECT_EQ(*unlabelled, sessions_ / "zavrin-session-5.mcap");
    // The target equals the current name here, and that must not be taken for a clash with an
    // existing scan.
    EXPECT_EQ(rename_scan(*unlabelled, "", error), unlabelled);
}

TEST_F(ProjectScans, RenameRefusals) {
    std::string error;
    EXPECT_FALSE(rename_scan(add("notes.mcap", ""), "x", error));
    EXPECT_EQ(error, "Only recordings made by Obrelle Capture can be renamed here.");
    const auto file = add("zavrin-session-A-5.mcap", "");
    add("zavrin-session-B-5.mcap", "");
    EXPECT_FALSE(rename_scan(file, "B", error));
    EXPECT_EQ(error, "A scan with that name and time already exists.");
}

TEST_F(ProjectScans, FailedCompanionRenameRestoresEveryName) {
    const auto file = add("zavrin-session-A-5.mcap", "");
    add("zavrin-session-A-5.mcap.gnss.txt", "");
    // The scan's own new name is free; just the companion's is taken. POSIX rename would silently
    // replace this file, so the code has to notice it, undo what it has renamed and leave the text
    // intact.
    add("zavrin-session-B-5.mcap.gnss.txt", "stale companion in the way");
    std::string error;
    EXPECT_FALSE(rename_scan(file, "B", error));
    // The system's reason follows the colon and can vary, so the fixed beginning is compared.
    EXPECT_EQ(error.rfind("Could not rename zavrin-session-A-5.mcap.gnss.txt: ", 0), 0u) << error;
    EXPECT_TRUE(fs::exists(file));
    EXPECT_TRUE(fs::exists(sessions_ / "zavrin-session-A-5.mcap.gnss.txt"));
    EXPECT_EQ(test::read_text_file(sessions_ / "zavrin-session-B-5.mcap.gnss.txt"),
              "stale companion in the way");
}

TEST_F(ProjectScans, ScanBeingRecordedCannotBeRenamedOrRepaired) {
    const auto file = add("zavrin-session-A-5.mcap", "partial");
    const int fd = ::open(file.c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    // A second open of the file conflicts with this lock even inside the same process, so the test
    // can act as the recorder.
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    std::string error;
    EXPECT_FALSE(rename_scan(file, "B", error));
    EXPECT_EQ(error, "This scan is still being recorded. Stop the recording before renaming it.");
    EXPECT_FALSE(repair_scan(file, error));
    EXPECT_EQ(error, "This scan is still being recorded. Stop the recording before repairing it.");
    ::close(fd);
    EXPECT_FALSE(session_file_in_use(file));
}

TEST_F(ProjectScans, RecordLocksCountAsInUseToo) {
    const auto file = add("zavrin-session-A-5.mcap", "partial");
    const int fd = ::open(file.c_str(), O_RDWR);
    // The braces zero the start and length, and a length of 0 makes the lock reach to the end of
    // the file.
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    ASSERT_EQ(::fcntl(fd, F_SETLK, &lock), 0);
    // Record locks belong to the process, so a plain fcntl query from here would not report this
    // one; the check must notice it anyway. Closing a descriptor of the file also drops the
    // process's record locks, so a second check might see a different state.
    EXPECT_TRUE(session_file_in_use(file));
    ::close(fd);
}

class ScanRepair : public ProjectScans {
protected:
    void SetUp() override {
        // The base part must run first, since it creates the folders that add writes to.
        ProjectScans::SetUp();
        // The content of the damaged file selects the outcome: "hopeless" fails with a reason,
        // anything else yields a finished file.
        set_session_repair_function([](const fs::path& damaged, const fs::path& output) {
            if (test::read_text_file(damaged) == "hopeless") {
                return SessionRepairOutcome{false, "nothing in the recording survived"};
            }
            test::write_text_file(output, finished_file());
            return SessionRepairOutcome{true, {}};
        });
    }
    // Runs after failed tests too, so the fake does not outlive its test.
    void TearDown() override { set_session_repair_function({}); }
};

TEST_F(ScanRepair, KeepsTheDamagedFileBesideTheRepairedScan) {
    const auto file = add("zavrin-session-A-5.mcap", "cut off");
    // A leftover from an earlier attempt must neither block the repair nor survive it.
    add("zavrin-session-A-5.mcap.repairing", "left over");
    std::string error;
    ASSERT_TRUE(repair_scan(file, error)) << error;
    EXPECT_EQ(test::read_text_file(file), finished_file());
    EXPECT_EQ(test::read_text_file(sessions_ / "zavrin-session-A-5.mcap.interrupted"), "cut off");
    EXPECT_FALSE(fs::exists(sessions_ / "zavrin-session-A-5.mcap.repairing"));
    EXPECT_FALSE(list_project_sessions(root_).at(0).interrupted);
    // Refused because the ".interrupted" file exists. A second repair would otherwise need the
    // same name and put the first original at risk.
    EXPECT_FALSE(repair_scan(file, error));
    EXPECT_EQ(error, "An earlier repair's original is still beside this scan.");
}

TEST_F(ScanRepair, FailedRepairLeavesTheScanAlone) {
    const auto file = add("zavrin-session-A-5.mcap", "hopeless");
    std::string error;
    EXPECT_FALSE(repair_scan(file, error));
    // The repair function's reason is placed between a fixed opening and a full stop, so reasons
    // are written without one.
    EXPECT_EQ(error, "Could not repair the scan: nothing in the recording survived.");
    EXPECT_EQ(test::read_text_file(file), "hopeless");
}

TEST_F(ProjectScans, SummaryReadsNameAndCountsScans) {
    test::write_text_file(root_ / "project.json",
                          R"({"format":"zavrin-project","version":1,"name":"","crs":"EPSG:2056"})");
    add("zavrin-session-1.mcap", std::string(100, 'x'));
    add("zavrin-session-2.mcap", std::string(50, 'x'));
    const auto summary = read_project_summary(root_);
    EXPECT_TRUE(summary.exists);
    // The summary reports the empty name as stored, with no switch to the folder name while the
    // file exists.
    EXPECT_EQ(summary.name, "");
    EXPECT_EQ(summary.crs, "EPSG:2056");
    EXPECT_EQ(summary.scan_count, 2);
    EXPECT_EQ(summary.total_bytes, 150);
    // The added empty part leaves a trailing slash, for which filename() is empty. The name
    // "absent" must still be found.
    const auto missing = read_project_summary(root_ / "absent" / "");
    EXPECT_FALSE(missing.exists);
    EXPECT_EQ(missing.name, "absent");
    EXPECT_EQ(missing.scan_count, 0);
}

TEST(ScanNames, SanitisingFollowsTheRecordersRule) {
    // Outer spaces are trimmed, a run of spaces becomes one dash, and '#' is dropped.
    EXPECT_EQ(sanitize_scan_name("  Forest  plot #7 "), "Forest-plot-7");
    EXPECT_EQ(sanitize_scan_name("__x__"), "x");
    // Letters outside ASCII are removed, not replaced by a similar letter.
    EXPECT_EQ(sanitize_scan_name("Ünïcode"), "ncode");
    // The 47 letters leave no room for the b, and no dash may be left hanging where the text is
    // cut.
    EXPECT_EQ(sanitize_scan_name(std::string(47, 'a') + " -b"), std::string(47, 'a'));
    // "#" sanitises to nothing, so the label and its dash are both left out.
    EXPECT_EQ(session_file_name(5, "#"), "zavrin-session-5.mcap");
}

}  // namespace
}  // namespace zavrin::desktop
