/*
 * Exercises the project file on disk: opening a folder, adopting or migrating it, creating a
 * project, writing the file and merging the recent list. open_project and create_project return
 * either a project or an error sentence, and take the creation time as an argument, which makes
 * the results repeatable. A file that is refused must stay byte for byte as it was. The contents
 * are read back through Python, so the JSON is judged by a second parser and not by the code that
 * wrote it.
 */
#include "stores/project_store.hpp"
#include "support/qt_test_environment.hpp"

#include <gtest/gtest.h>

namespace zavrin::desktop {
namespace {

namespace fs = std::filesystem;

// Python's own json module reads the file back and prints its members in file order.
std::string python_view(const fs::path& file) {
    // The hook keeps each object as a list of pairs, so the order in the file, and a repeated
    // member if there were one, stay visible. A dictionary would hide repeats.
    const QString script = QStringLiteral(
        "import json, sys\n"
        "d = json.load(open(sys.argv[1], encoding='utf-8'), object_pairs_hook=lambda p: p)\n"
        "print('|'.join(f'{k}={v}' for k, v in d))\n");
    QString output;
    const int code =
        test::run_program(QStringLiteral("python3"),
                          {QStringLiteral("-c"), script, QString::fromStdString(file.string())}, &output);
    // The error text cannot equal an expected member list, so a failed run shows up in the
    // comparison with its output.
    if (code != 0) return "python3 failed: " + output.toStdString();
    return output.trimmed().toStdString();
}

TEST(ProjectStore, EmptyFolderIsAdoptedWithItsNameAndTheTimeHandedIn) {
    const fs::path folder = test::fresh_folder("Survey North");
    const auto result = open_project(folder, "2024-05-06T07:08:09Z");
    ASSERT_TRUE(result.project) << result.error;
    // The name is taken from the returned path because fresh_folder hands out a different folder
    // on each call, so its argument need not be the final name.
    EXPECT_EQ(result.project->name, folder.filename().string());
    EXPECT_TRUE(fs::is_directory(folder / "sessions"));
    EXPECT_TRUE(fs::is_directory(folder / "exports"));
    // The members appear in alphabetical order, and a new project starts with an empty coordinate
    // system.
    EXPECT_EQ(python_view(folder / "project.json"),
              "created_utc=2024-05-06T07:08:09Z|crs=|format=zavrin-project|name=" +
                  folder.filename().string() + "|version=1");
    EXPECT_EQ(test::read_text_file(folder / "project.json").back(), '\n');
}

TEST(ProjectStore, VersionZeroFileIsBackedUpAndMigrated) {
    const fs::path folder = test::fresh_folder("old");
    // A file without a version member counts as version 0.
    test::write_text_file(folder / "project.json", "{\"name\": \"Old job\", \"extra\": 3}");
    const auto result = open_project(folder, "2024-01-01T00:00:00Z");
    ASSERT_TRUE(result.project) << result.error;
    // The backup must match the old text exactly, because the migration drops members it does not
    // know, such as "extra".
    EXPECT_EQ(test::read_text_file(folder / "project.json.v0.bak"), "{\"name\": \"Old job\", \"extra\": 3}");
    // created_utc stays empty: the real creation time is unknown, and the time handed in is not
    // put in its place.
    EXPECT_EQ(python_view(folder / "project.json"),
              "created_utc=|crs=|format=zavrin-project|name=Old job|version=1");
}

struct RefusedFile {
    const char* text;
    const char* error_tail;
};

void PrintTo(const RefusedFile& c, std::ostream* os) {
    *os << c.text;
}

class ProjectFileRefusal : public ::testing::TestWithParam<RefusedFile> {};

TEST_P(ProjectFileRefusal, RefusesWithTheSentence) {
    const fs::path folder = test::fresh_folder("refused");
    test::write_text_file(folder / "project.json", GetParam().text);
    const auto result = open_project(folder, "now");
    EXPECT_FALSE(result.project);
    // Searches for a part of the sentence, so the table can leave out the beginning.
    EXPECT_NE(result.error.find(GetParam().error_tail), std::string::npos) << result.error;
    EXPECT_EQ(test::read_text_file(folder / "project.json"), GetParam().text);
}

// The cases cover a foreign format tag, a root that is not an object, text that is not JSON, and
// bad versions. A version written as the string "1" is refused, not converted. Version 2 is well
// formed but above the supported 1, so it gets its own advice to update.
INSTANTIATE_TEST_SUITE_P(
    Files, ProjectFileRefusal,
    ::testing::Values(RefusedFile{R"({"format":"other","name":"x"})",
                                  "project.json is not a readable Obrelle Capture project file."},
                      RefusedFile{"[1]", "is not a readable Obrelle Capture project file."},
                      RefusedFile{"not json", "is not a readable Obrelle Capture project file."},
                      RefusedFile{R"({"format":"zavrin-project","version":"1"})", "is not a readable"},
                      RefusedFile{R"({"format":"zavrin-project","version":-1})", "is not a readable"},
                      RefusedFile{
                          R"({"format":"zavrin-project","version":2})",
                          "This project was saved by a newer Obrelle Capture (format version 2, this app "
                          "supports up to 1). Update the app to open it."}));

TEST(ProjectStore, EmptyNameOfVersionOneFileShowsFolderNameButStaysEmptyOnDisk) {
    const fs::path folder = test::fresh_folder("named-by-folder");
    const std::string text = R"({"format":"zavrin-project","version":1,"name":"","crs":"EPSG:25832"})";
    test::write_text_file(folder / "project.json", text);
    const auto result = open_project(folder, "now");
    ASSERT_TRUE(result.project);
    EXPECT_EQ(result.project->name, folder.filename().string());
    EXPECT_EQ(result.project->crs, "EPSG:25832");
    // The folder name is a fallback in memory. The file is already at the current version, so
    // opening it must not rewrite it.
    EXPECT_EQ(test::read_text_file(folder / "project.json"), text);
}

TEST(ProjectStore, MissingFolderIsRefused) {
    const auto result = open_project(test::sandbox_root() / "nowhere", "now");
    EXPECT_EQ(result.error,
              "The project folder " + (test::sandbox_root() / "nowhere").string() + " does not exist.");
}

TEST(ProjectStore, CreateSanitisesTheFolderNameButKeepsTheTypedName) {
    const fs::path parent = test::fresh_folder("parent");
    const auto result = create_project(parent, "  Forest  plot #7 ", "2024-02-03T04:05:06Z");
    ASSERT_TRUE(result.project) << result.error;
    // The folder gets the sanitised name, while the project keeps the typed one with its spaces
    // and '#'.
    EXPECT_EQ(result.project->root, parent / "Forest-plot-7");
    EXPECT_EQ(result.project->name, "  Forest  plot #7 ");
    EXPECT_EQ(
        python_view(parent / "Forest-plot-7" / "project.json"),
        "created_utc=2024-02-03T04:05:06Z|crs=|format=zavrin-project|name=  Forest  plot #7 |version=1");
    // No character survives sanitising, so there is no folder name to use.
    EXPECT_EQ(create_project(parent, "#!?", "t").error,
              "Enter a project name using letters, digits, spaces, '-' or '_'.");
}

TEST(ProjectStore, CreateRefusesAnExistingNameAndWritesNothing) {
    const fs::path parent = test::fresh_folder("parent");
    // A plain file, not a folder, yet the name still counts as taken and the file must keep its
    // content.
    test::write_text_file(parent / "Taken", "a file");
    const auto result = create_project(parent, "Taken", "t");
    EXPECT_EQ(result.error, "A folder named \"Taken\" already exists in " + parent.string() +
                                ". Open it instead, or choose another name.");
    EXPECT_EQ(test::read_text_file(parent / "Taken"), "a file");
}

TEST(ProjectStore, WriteLeavesNoTemporaryFilesAndReportsFailure) {
    const fs::path folder = test::fresh_folder("write");
    Project project{folder, "Ünïcode name", "t", ""};
    std::string error;
    ASSERT_TRUE(write_project_file(project, error));
    // The name must be stored as raw UTF-8, not as escape sequences, for this search to find it.
    EXPECT_NE(test::read_text_file(folder / "project.json").find("Ünïcode name"), std::string::npos);
    int entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder)) ++entries;
    // One entry means the project file alone, with no helper file from the write left beside it.
    EXPECT_EQ(entries, 1);
    // This folder does not exist, and the write must report that instead of creating it.
    project.root = folder / "missing";
    EXPECT_FALSE(write_project_file(project, error));
    EXPECT_EQ(error, "Could not write " + (folder / "missing" / "project.json").string() + ".");
}

TEST(RecentProjects, CurrentFirstNoDuplicatesNoMissingAtMostTen) {
    std::vector<fs::path> stored;
    const fs::path current = test::fresh_folder("current");
    stored.push_back(current / "." / "");             // same folder spelled differently
    stored.push_back(test::sandbox_root() / "gone");  // does not exist
    for (int i = 0; i < 12; ++i) stored.push_back(test::fresh_folder("recent"));
    // Repeats the first valid folder at the end; the earlier position is the one that must be
    // kept.
    stored.push_back(stored[2]);
    // Fifteen stored entries lose the second spelling of the current folder, the missing one and
    // the repeat, which leaves twelve. With the current project in front that makes thirteen, cut
    // to the limit of ten.
    const auto merged = merge_recent_projects(stored, current, 10);
    ASSERT_EQ(merged.size(), 10u);
    EXPECT_EQ(merged[0], current);
    EXPECT_EQ(merged[1], stored[2]);
    for (std::size_t i = 1; i < merged.size(); ++i) EXPECT_NE(merged[i], stored[1]);
}

}  // namespace
}  // namespace zavrin::desktop
