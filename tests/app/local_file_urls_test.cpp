#include "services/local_file_urls.hpp"

#include <QUrl>

#include <gtest/gtest.h>

namespace zavrin::desktop {
namespace {

// A backslash is an ordinary character of a Linux file name, so it stays in the folder's name.
TEST(LocalFileUrls, FolderKeepsEveryCharacterOfItsName) {
    const LocalFileUrls urls;
    EXPECT_EQ(urls.folderOf(QStringLiteral("/data/odd\\name/s 1.mcap")).toLocalFile(),
              QStringLiteral("/data/odd\\name"));
    EXPECT_EQ(urls.folderOf(QStringLiteral("/data/Ünï/s.mcap")).toString(QUrl::FullyEncoded),
              QStringLiteral("file:///data/%C3%9Cn%C3%AF"));
    EXPECT_TRUE(urls.folderOf(QString()).isEmpty());
}

TEST(LocalFileUrls, FileBesideTheSessionOrAloneWithoutOne) {
    const LocalFileUrls urls;
    const QUrl beside =
        urls.fileBeside(QStringLiteral("/data/site a/sessions/s1.mcap"), QStringLiteral("m.ply"));
    EXPECT_EQ(beside.toLocalFile(), QStringLiteral("/data/site a/sessions/m.ply"));
    EXPECT_EQ(beside.toString(QUrl::FullyEncoded), QStringLiteral("file:///data/site%20a/sessions/m.ply"));
    const QUrl alone = urls.fileBeside(QString(), QStringLiteral("m.ply"));
    EXPECT_TRUE(alone.isLocalFile());
    EXPECT_EQ(alone.toLocalFile(), QStringLiteral("m.ply"));
    EXPECT_TRUE(urls.fromLocalFile(QString()).isEmpty());
}

// The platform's dialog is handed its preselected file in the start folder; a name with '#' or '?'
// stays part of the file's name.
TEST(LocalFileUrls, FileInAFolderUrl) {
    const LocalFileUrls urls;
    const QUrl in_folder = urls.fileIn(QUrl::fromLocalFile(QStringLiteral("/data/site a/exports")),
                                       QStringLiteral("run #1?.ply"));
    EXPECT_EQ(in_folder.toLocalFile(), QStringLiteral("/data/site a/exports/run #1?.ply"));
    EXPECT_TRUE(
        urls.fileIn(QUrl(QStringLiteral("https://example.org/x")), QStringLiteral("m.ply")).isEmpty());
    EXPECT_TRUE(urls.fileIn(QUrl(), QStringLiteral("m.ply")).isEmpty());
}

TEST(LocalFileUrls, LocalFileOfAUrl) {
    const LocalFileUrls urls;
    EXPECT_EQ(urls.toLocalFile(QUrl(QStringLiteral("file:///data/site%20a/run%20%231%3F.ply"))),
              QStringLiteral("/data/site a/run #1?.ply"));
    EXPECT_TRUE(urls.toLocalFile(QUrl(QStringLiteral("https://example.org/run.ply"))).isEmpty());
    EXPECT_TRUE(urls.toLocalFile(QUrl()).isEmpty());
}

}  // namespace
}  // namespace zavrin::desktop
