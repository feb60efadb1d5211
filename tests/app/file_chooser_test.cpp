/*
 * Drives a FileChooser purely through its methods, against real files and folders on disk. A test
 * sets the mode, the filters and the start folder, types or picks a name, then reads back what
 * accept, chosen, refusal, fileName or filterIndex say. An accept that returns false can mean
 * three things here: a refusal with a sentence, a question about replacing a file, or a step into
 * a typed folder. Table-driven tests build a new chooser for each row, so chooser state does not
 * carry over, but the rows of one test share one folder tree, and what a row changes on disk is
 * there for the next.
 */
#include "services/file_chooser.hpp"

#include "support/scratch_folder.hpp"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zavrin::desktop {
namespace {

// The order matters as much as the text: tests name filters by position, so 0 is LAZ, 1 LAS, 3 PLY
// and 5 TUM. There are six entries, and one test uses index 9 as a filter that does not exist, so
// additions or reordering mean going through those numbers.
const QStringList kPlainExportFilters = {QStringLiteral("LAZ 1.4, compressed LAS (*.laz)"),
                                         QStringLiteral("LAS 1.4, point format 7 (*.las)"),
                                         QStringLiteral("E57 (*.e57)"),
                                         QStringLiteral("Polygon file, binary (*.ply)"),
                                         QStringLiteral("Point Cloud Data, binary (*.pcd)"),
                                         QStringLiteral("Trajectory, TUM format (*.tum)")};

// A folder "site" with a subfolder "sub", a file "old.ply" and a hidden file, inside a scratch
// folder that also holds "beside.ply".
class FileChooserTest : public ::testing::Test {
protected:
    // A fatal failure inside write returns only from write, and the steps after it still run.
    // GoogleTest then skips the test body because a fatal failure was recorded, so no test works
    // on a half-built tree.
    void SetUp() override {
        // With an empty path, root_ would be empty too, and the paths below would be relative and
        // land in the process's working folder.
        ASSERT_FALSE(scratch_.path().empty());
        root_ = QString::fromStdString(scratch_.path().string());
        site_ = QDir(root_).filePath(QStringLiteral("site"));
        // mkpath makes "site" along with "sub". It has to come before the writes, since opening a
        // file for writing does not create its parent folder.
        ASSERT_TRUE(QDir().mkpath(QDir(site_).filePath(QStringLiteral("sub"))));
        write(QDir(site_).filePath(QStringLiteral("old.ply")));
        // The upper-case extension is deliberate test data: the filter pattern is the lower-case
        // "*.laz", and the listing test expects this file to match it.
        write(QDir(site_).filePath(QStringLiteral("Upper.LAZ")));
        // Its name also ends in ".ply", so when it is absent from the PLY listing, hiding is the
        // reason and not the filter.
        write(QDir(site_).filePath(QStringLiteral(".hidden.ply")));
        write(QDir(root_).filePath(QStringLiteral("beside.ply")));
    }

    // Returns void because the ASSERT macros need a function that does. The file is closed when
    // the QFile goes out of scope, and the single byte only makes it non-empty; the tests look at
    // names, not content.
    static void write(const QString& path) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write("x"), 1);
    }

    // A chooser in the given mode, started in the site folder with the plain export filters.
    void start(FileChooser& chooser, FileChooser::Mode mode, const QString& proposed = {}) const {
        // Mode and filters go in before start, so the filter list is already there when start
        // receives the proposed name that selects one of them.
        chooser.setMode(mode);
        chooser.setNameFilters(kPlainExportFilters);
        chooser.start({QUrl::fromLocalFile(site_)}, proposed);
    }

    // Gives an empty string unless exactly one URL was chosen. A comparison with a real path then
    // fails as an ordinary expectation, where front() on an empty list would be undefined.
    QString chosenPath(const FileChooser& chooser) const {
        return chooser.chosen().size() == 1 ? chooser.chosen().front().toLocalFile() : QString();
    }

    zavrin::test_support::ScratchFolder scratch_{"zavrin-file-chooser"};
    QString root_;
    QString site_;
};

// What a typed name becomes when a save is accepted: a path inside the folder on view (or the one
// the name itself names), absolute and clean, or a sentence saying why there is none.
TEST_F(FileChooserTest, SavedNameResolvesAgainstTheFolderOnView) {
    struct Case {
        const char* typed;
        const char* suffix;
        const char* path;     // relative to the site folder; empty when refused
        const char* refusal;  // the start of the sentence when refused
    };
    // Three rows come to "run.ply" and each must be accepted at the first attempt. That holds only
    // while accept leaves the disk alone when saving, because a name that already exists is first
    // turned down with a question. The accepted names must therefore also stay clear of the files
    // SetUp writes.
    const std::vector<Case> cases = {
        {"run.ply", "", "run.ply", ""},
        {"  run.ply  ", "", "run.ply", ""},
        {"sub/run.ply", "", "sub/run.ply", ""},
        {"../up.ply", "", "../up.ply", ""},
        {"./sub/../run.ply", "", "run.ply", ""},
        {"run #1?.ply", "", "run #1?.ply", ""},
        {"forest", "las", "forest.las", ""},
        {"forest.", "las", "forest.las", ""},
        {"forest.ply", "las", "forest.ply", ""},
        // Without a suffix of its own the dialog adds that of the filter on view (LAZ here).
        {"walk", "", "walk.laz", ""},
        {"walk.", "", "walk.laz", ""},
        {"", "", "", "Type a name for the file."},
        {"   ", "", "", "Type a name for the file."},
        {"missing/run.ply", "", "", "There is no folder "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        FileChooser chooser;
        start(chooser, FileChooser::SaveFile);
        chooser.setDefaultSuffix(QString::fromUtf8(c.suffix));
        chooser.setFileName(QString::fromUtf8(c.typed));
        const bool accepted = chooser.accept();
        if (std::string(c.path).empty()) {
            EXPECT_FALSE(accepted);
            EXPECT_TRUE(chooser.chosen().isEmpty());
            EXPECT_TRUE(chooser.refusal().startsWith(QString::fromUtf8(c.refusal)))
                << chooser.refusal().toStdString();
            // The checks below read chosen().front(), which a refused row does not have.
            continue;
        }
        // Fatal for the same reason: front() must not be reached with an empty list. A failure
        // here also ends the test, so the rows after it are not tried.
        ASSERT_TRUE(accepted) << chooser.refusal().toStdString();
        const QUrl url = chooser.chosen().front();
        EXPECT_TRUE(url.isLocalFile());
        // cleanPath works on the text alone and folds the dots away: "../up.ply" becomes "up.ply"
        // in the scratch folder, one level above "site".
        const QString expected = QDir::cleanPath(QDir(site_).filePath(QString::fromUtf8(c.path)));
        EXPECT_EQ(url.toLocalFile(), expected);
        EXPECT_TRUE(QDir::isAbsolutePath(url.toLocalFile()));
        // The URL keeps every character of the name: a '#' or '?' is no fragment or query.
        EXPECT_EQ(QUrl(url.toString(QUrl::FullyEncoded)).toLocalFile(), expected);
    }
}

// An answer of the platform's own dialog follows the rule of a name typed here: a saved name
// without an extension takes the default suffix, else that of the filter chosen; any other
// answer, and any answer of an open, comes back as it was.
TEST_F(FileChooserTest, AnotherDialogsSavedNameTakesTheSameExtension) {
    struct Case {
        FileChooser::Mode mode;
        const char* suffix;
        // An index into kPlainExportFilters, handed to completedSaveFile as an argument. The
        // filter the chooser itself has on view is not what decides here.
        int filter;
        const char* answered;
        const char* completed;
    };
    // A few edges: "walk." does not end up with two dots, "points.csv" keeps an extension that
    // matches no filter, and the leading dot of ".hidden" does not count as the start of an
    // extension, so it becomes ".hidden.ply". Index 9 lies past the six filters and leaves the
    // name alone, and "las" wins over the PLY filter at index 3.
    const std::vector<Case> cases = {
        {FileChooser::SaveFile, "", 0, "walk", "walk.laz"},
        {FileChooser::SaveFile, "", 3, "walk", "walk.ply"},
        {FileChooser::SaveFile, "", 5, "walk.", "walk.tum"},
        {FileChooser::SaveFile, "", 3, "points.csv", "points.csv"},
        {FileChooser::SaveFile, "", 3, ".hidden", ".hidden.ply"},
        {FileChooser::SaveFile, "", 9, "walk", "walk"},
        {FileChooser::SaveFile, "las", 3, "walk", "walk.las"},
        {FileChooser::OpenFile, "", 3, "walk", "walk"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answered);
        FileChooser chooser;
        start(chooser, c.mode);
        chooser.setDefaultSuffix(QString::fromUtf8(c.suffix));
        const QUrl answered = QUrl::fromLocalFile(QDir(site_).filePath(QString::fromUtf8(c.answered)));
        EXPECT_EQ(chooser.completedSaveFile(answered, c.filter).toLocalFile(),
                  QDir(site_).filePath(QString::fromUtf8(c.completed)));
    }
    FileChooser chooser;
    start(chooser, FileChooser::SaveFile);
    // The name "walk" has no extension and filter 0 would make a local one "walk.laz", so this
    // shows that a URL which is not a local file is left untouched.
    const QUrl remote(QStringLiteral("https://example.org/walk"));
    EXPECT_EQ(chooser.completedSaveFile(remote, 0), remote);
}

TEST_F(FileChooserTest, SavingOverAFileIsAskedOnceAndATypedFolderIsShown) {
    FileChooser chooser;
    start(chooser, FileChooser::SaveFile, QStringLiteral("old.ply"));
    // The first accept only raises the question and leaves replacing() true. The second one, with
    // the name unchanged, counts as the answer yes.
    EXPECT_FALSE(chooser.accept());
    EXPECT_TRUE(chooser.replacing());
    EXPECT_TRUE(chooser.refusal().contains(QStringLiteral("\"old.ply\" is already there")));
    ASSERT_TRUE(chooser.accept());
    EXPECT_EQ(chosenPath(chooser), QDir(site_).filePath(QStringLiteral("old.ply")));

    // Any edit asks again.
    chooser.setFileName(QStringLiteral("old.ply "));
    // The consent belongs to the text as typed. "old.ply " names the same file once trimmed, yet
    // it withdraws the consent, and typing the old text again does not bring it back, so the next
    // accept asks anew.
    EXPECT_FALSE(chooser.replacing());
    chooser.setFileName(QStringLiteral("old.ply"));
    EXPECT_FALSE(chooser.accept());

    chooser.setFileName(QStringLiteral("sub"));
    // Here false is not a refusal: the chooser has moved into "sub", cleared the name and left the
    // refusal empty. A caller must not take a false accept as proof that there is a message to
    // show.
    EXPECT_FALSE(chooser.accept());
    EXPECT_EQ(chooser.folderPath(), QDir(site_).filePath(QStringLiteral("sub")));
    EXPECT_TRUE(chooser.fileName().isEmpty());
    EXPECT_TRUE(chooser.refusal().isEmpty());
}

TEST_F(FileChooserTest, OpenedNamesMustBeThere) {
    struct Case {
        FileChooser::Mode mode;
        const char* typed;
        std::vector<const char*> paths;  // relative to the site folder; none when refused
        const char* refusal;
    };
    // With several files the answer is all or nothing: "old.ply" exists, but next to "gone.ply" or
    // the folder "sub" nothing is chosen at all. Several names are each put in double quotes with
    // a blank between; a single name may stand bare.
    const std::vector<Case> cases = {
        {FileChooser::OpenFile, "old.ply", {"old.ply"}, ""},
        {FileChooser::OpenFile, "../beside.ply", {"../beside.ply"}, ""},
        {FileChooser::OpenFile, "new.ply", {}, "There is no file \"new.ply\" in "},
        {FileChooser::OpenFile, "", {}, "Choose a file, or type its name."},
        {FileChooser::OpenFiles, "\"old.ply\" \"Upper.LAZ\"", {"old.ply", "Upper.LAZ"}, ""},
        {FileChooser::OpenFiles, "old.ply", {"old.ply"}, ""},
        {FileChooser::OpenFiles, "\"old.ply\" \"gone.ply\"", {}, "There is no file \"gone.ply\""},
        {FileChooser::OpenFiles, "\"old.ply\" \"sub\"", {}, "\"sub\" is a folder, not a file."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        FileChooser chooser;
        start(chooser, c.mode);
        chooser.setFileName(QString::fromUtf8(c.typed));
        const bool accepted = chooser.accept();
        EXPECT_EQ(accepted, !c.paths.empty()) << chooser.refusal().toStdString();
        QStringList chosen;
        for (const QUrl& url : chooser.chosen()) chosen.append(url.toLocalFile());
        QStringList expected;
        for (const char* path : c.paths)
            expected.append(QDir::cleanPath(QDir(site_).filePath(QString::fromUtf8(path))));
        // Compares the lists in order, so files must come back in the order they were typed.
        EXPECT_EQ(chosen, expected);
        // This line catches a sentence that is missing or unexpected. The next check lets an empty
        // refusal pass and only compares the wording when there is some.
        EXPECT_EQ(chooser.refusal().isEmpty(), std::string(c.refusal).empty());
        EXPECT_TRUE(chooser.refusal().startsWith(QString::fromUtf8(c.refusal)) || chooser.refusal().isEmpty())
            << chooser.refusal().toStdString();
    }
}

// With true, pick toggles a name: it joins if absent and drops out if present. With false it
// replaces whatever was there. One name is written bare and two are quoted, so dropping "old.ply"
// from the pair leaves Upper.LAZ without quotes, in the same form accept reads.
TEST_F(FileChooserTest, PickingSeveralFilesJoinsAndDropsNames) {
    FileChooser chooser;
    start(chooser, FileChooser::OpenFiles);
    chooser.pick(QStringLiteral("old.ply"), true);
    EXPECT_EQ(chooser.fileName(), QStringLiteral("old.ply"));
    chooser.pick(QStringLiteral("Upper.LAZ"), true);
    EXPECT_EQ(chooser.fileName(), QStringLiteral("\"old.ply\" \"Upper.LAZ\""));
    chooser.pick(QStringLiteral("old.ply"), true);
    EXPECT_EQ(chooser.fileName(), QStringLiteral("Upper.LAZ"));
    chooser.pick(QStringLiteral("old.ply"), false);
    EXPECT_EQ(chooser.fileName(), QStringLiteral("old.ply"));
}

TEST_F(FileChooserTest, FolderAskAnswersTheFolderOnViewOrTheOneNamed) {
    struct Case {
        const char* typed;
        bool creates;
        const char* path;  // relative to the site folder; empty when refused
        const char* refusal;
    };
    // The order of the two "fresh" rows matters: the second creates the folder on disk, and after
    // it the refusal expected by the first could not occur. Only the last level is created, so
    // "no/such/place" is refused even with creation allowed, because its parent is not there.
    const std::vector<Case> cases = {
        {"", false, ".", ""},
        {"sub", false, "sub", ""},
        {"fresh", false, "", "There is no folder \"fresh\" in "},
        {"fresh", true, "fresh", ""},
        {"old.ply", true, "", "\"old.ply\" is a file, not a folder."},
        {"no/such/place", true, "", "There is no folder "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        FileChooser chooser;
        start(chooser, FileChooser::Folder);
        chooser.setCreatesFolders(c.creates);
        chooser.setFileName(QString::fromUtf8(c.typed));
        const bool accepted = chooser.accept();
        if (std::string(c.path).empty()) {
            EXPECT_FALSE(accepted);
            EXPECT_TRUE(chooser.refusal().startsWith(QString::fromUtf8(c.refusal)))
                << chooser.refusal().toStdString();
            continue;
        }
        ASSERT_TRUE(accepted) << chooser.refusal().toStdString();
        // For the row with "." this cleans down to the site folder itself.
        const QString expected = QDir::cleanPath(QDir(site_).filePath(QString::fromUtf8(c.path)));
        EXPECT_EQ(chosenPath(chooser), expected);
        // Shows that accept made the folder "fresh" itself, not merely returned its path.
        EXPECT_TRUE(QFileInfo(expected).isDir());
    }
}

// The dialog opens in the first usable folder it is given; never in the file-system root or the
// process's working folder when none is usable, but in the user's home.
TEST_F(FileChooserTest, StartFolderIsTheFirstExistingOneOrHome) {
    const QUrl missing = QUrl::fromLocalFile(QDir(root_).filePath(QStringLiteral("not-there")));
    // A relative path depends on the process's working folder, so it is expected to be passed over
    // like a missing one.
    const QUrl relative = QUrl::fromLocalFile(QStringLiteral("site"));
    struct Case {
        const char* label;
        QList<QUrl> folders;
        QString expected;
    };
    // In the first row an invalid URL and a missing folder are skipped, and site_ wins over root_
    // only by standing earlier in the list.
    const std::vector<Case> cases = {
        {"first usable", {QUrl(), missing, QUrl::fromLocalFile(site_), QUrl::fromLocalFile(root_)}, site_},
        {"a web address is no folder",
         {QUrl(QStringLiteral("https://example.org/")), QUrl::fromLocalFile(root_)},
         root_},
        {"a file is no folder",
         {QUrl::fromLocalFile(QDir(root_).filePath(QStringLiteral("beside.ply")))},
         QDir::cleanPath(QDir::homePath())},
        {"relative", {relative}, QDir::cleanPath(QDir::homePath())},
        {"none", {}, QDir::cleanPath(QDir::homePath())},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        FileChooser chooser;
        // Only the last part of the proposed path is kept, as the name. Its folder "/elsewhere"
        // must not influence where the chooser opens.
        chooser.start(c.folders, QStringLiteral("/elsewhere/name.ply"));
        EXPECT_EQ(chooser.folderPath(), c.expected);
        EXPECT_EQ(chooser.startFolder(c.folders).toLocalFile(), c.expected);
        EXPECT_EQ(chooser.fileName(), QStringLiteral("name.ply"));
    }
}

// The proposed name comes up under the filter that matches it, and choosing another filter while
// saving gives the name that filter's extension.
TEST_F(FileChooserTest, FilterFollowsTheNameAndTheNameTheFilter) {
    struct Proposed {
        const char* name;
        int filter;
    };
    // "map.LAZ" shows that matching ignores case, and "plain" that a name without an extension
    // stays with the first filter.
    for (const Proposed& p :
         std::vector<Proposed>{{"map.ply", 3}, {"map.LAZ", 0}, {"t.tum", 5}, {"plain", 0}}) {
        SCOPED_TRACE(p.name);
        FileChooser chooser;
        start(chooser, FileChooser::SaveFile, QString::fromUtf8(p.name));
        EXPECT_EQ(chooser.filterIndex(), p.filter);
    }

    struct Switch {
        FileChooser::Mode mode;
        const char* name;
        QStringList filters;
        int to;
        const char* renamed;
    };
    const QStringList with_all = {QStringLiteral("PLY (*.ply)"), QStringLiteral("All files (*)"),
                                  QStringLiteral("LAS / LAZ (*.las *.laz)"), QStringLiteral("LAZ (*.laz)")};
    // Only the last extension is swapped, so "run.enu.ply" keeps its ".enu". A name without one
    // stays bare on a switch; accept adds it later. "All files" and the filter with two patterns
    // leave "run.ply" alone. The dot in "sub.d/run" belongs to the folder and must not be cut, and
    // opening does not rename.
    const std::vector<Switch> switches = {
        {FileChooser::SaveFile, "run.ply", kPlainExportFilters, 1, "run.las"},
        {FileChooser::SaveFile, "run.enu.ply", kPlainExportFilters, 5, "run.enu.tum"},
        {FileChooser::SaveFile, "run", kPlainExportFilters, 1, "run"},
        {FileChooser::SaveFile, "run.ply", with_all, 1, "run.ply"},
        {FileChooser::SaveFile, "run.ply", with_all, 2, "run.ply"},
        {FileChooser::SaveFile, "sub.d/run", with_all, 3, "sub.d/run"},
        {FileChooser::OpenFile, "run.ply", kPlainExportFilters, 1, "run.ply"},
    };
    for (const Switch& s : switches) {
        SCOPED_TRACE(s.name);
        FileChooser chooser;
        // The filters differ by row, so the fixture's start, which sets the plain export list,
        // cannot be used.
        chooser.setMode(s.mode);
        chooser.setNameFilters(s.filters);
        chooser.start({QUrl::fromLocalFile(site_)}, {});
        // Typed after start, which sets the name from its proposed argument, and before
        // setFilterIndex, since the switch is what renames it.
        chooser.setFileName(QString::fromUtf8(s.name));
        chooser.setFilterIndex(s.to);
        EXPECT_EQ(chooser.filterIndex(), s.to);
        EXPECT_EQ(chooser.fileName(), QString::fromUtf8(s.renamed));
    }
}

TEST_F(FileChooserTest, EntriesAreFoldersThenTheFilesOfTheFilter) {
    FileChooser chooser;
    // "x.laz" does not exist; it is proposed only to bring up the LAZ filter.
    start(chooser, FileChooser::OpenFile, QStringLiteral("x.laz"));
    // Asks the chooser again at each call, so the list reflects the folder, filter and mode of
    // that moment.
    auto names = [&chooser] {
        QStringList list;
        for (const QVariant& entry : chooser.entries())
            list.append(entry.toMap().value(QStringLiteral("name")).toString());
        return list;
    };
    // The LAZ filter matches an upper-case extension; hidden files never show.
    EXPECT_EQ(names(), (QStringList{QStringLiteral("sub"), QStringLiteral("Upper.LAZ")}));
    chooser.setFilterIndex(3);
    EXPECT_EQ(names(), (QStringList{QStringLiteral("sub"), QStringLiteral("old.ply")}));
    // The PLY filter stays in force across the move, which is why "beside.ply" is listed in the
    // parent.
    chooser.up();
    EXPECT_EQ(chooser.folderPath(), QDir::cleanPath(root_));
    EXPECT_EQ(names(), (QStringList{QStringLiteral("site"), QStringLiteral("beside.ply")}));
    chooser.enter(QStringLiteral("site"));
    // Changing the mode on a running chooser changes the listing too: files disappear and only
    // folders remain.
    chooser.setMode(FileChooser::Folder);
    EXPECT_EQ(names(), QStringList{QStringLiteral("sub")});
}

}  // namespace
}  // namespace zavrin::desktop
