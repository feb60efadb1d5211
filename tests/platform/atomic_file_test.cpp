/*
 * Checks that files are written whole or not at all, and that a copy does not replace an existing
 * target. Each test works in its own folder, calls one of the two functions, then looks at the
 * result, the error code and what is on disk. Counting the folder's entries afterwards shows
 * whether a temporary file stayed behind.
 */
#include "platform/atomic_file.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace zavrin::platform {
namespace {

namespace fs = std::filesystem;

class AtomicFile : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and test name keep parallel runs apart; clearing the folder first covers
        // a leftover from an earlier run with the same id.
        folder_ =
            fs::temp_directory_path() / ("zavrin-atomic-file-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(folder_);
        fs::create_directories(folder_);
    }
    void TearDown() override {
        std::error_code ignored;
        // The error_code overload keeps a failed cleanup from throwing out of TearDown().
        fs::remove_all(folder_, ignored);
    }

    static std::string read(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    static void write(const fs::path& path, const std::string& text) {
        // The temporary stream closes at the end of this statement, so the bytes are readable as
        // soon as write() returns.
        std::ofstream(path, std::ios::binary) << text;
    }
    // The folder's entries; a left-over temporary file shows up here.
    std::size_t entries() const {
        return static_cast<std::size_t>(
            std::distance(fs::directory_iterator(folder_), fs::directory_iterator()));
    }

    fs::path folder_;
};

TEST_F(AtomicFile, WritesAndReplacesLeavingOnlyTheTarget) {
    const fs::path target = folder_ / "project.json";
    std::error_code error;
    ASSERT_TRUE(write_file_atomically(target, "first", error)) << error.message();
    // The explicit length 7 keeps the bytes after the NUL; without it the string would end at
    // "se".
    ASSERT_TRUE(write_file_atomically(target, std::string("se\0cond", 7), error)) << error.message();
    EXPECT_FALSE(error);
    EXPECT_EQ(read(target), std::string("se\0cond", 7));
    EXPECT_EQ(entries(), 1u);
    struct stat info {};
    ASSERT_EQ(::stat(target.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0644u);
}

TEST_F(AtomicFile, WriteFailuresReportTheReasonAndLeaveNoTemporaryFile) {
    std::error_code error;
    EXPECT_FALSE(write_file_atomically(folder_ / "missing" / "x.txt", "bytes", error));
    EXPECT_EQ(error, std::errc::no_such_file_or_directory);

    // A folder in the target's place makes the rename fail after the temporary file was written.
    const fs::path occupied = folder_ / "occupied";
    fs::create_directories(occupied / "inside");
    EXPECT_FALSE(write_file_atomically(occupied, "bytes", error));
    EXPECT_TRUE(error);
    EXPECT_TRUE(fs::is_directory(occupied / "inside"));
    // The count does not descend into subfolders, so the one entry is "occupied" itself.
    EXPECT_EQ(entries(), 1u);
}

TEST_F(AtomicFile, CopyNeverReplacesAnExistingTarget) {
    const fs::path source = folder_ / "source.txt";
    const fs::path target = folder_ / "target.txt";
    write(source, "legacy=1\n");
    std::error_code error;
    ASSERT_TRUE(copy_file_atomically_no_replace(source, target, error)) << error.message();
    EXPECT_EQ(read(target), "legacy=1\n");

    // New source text makes a replaced target distinguishable from an untouched one.
    write(source, "legacy=2\n");
    EXPECT_FALSE(copy_file_atomically_no_replace(source, target, error));
    EXPECT_EQ(error, std::errc::file_exists);
    EXPECT_EQ(read(target), "legacy=1\n");
    EXPECT_EQ(entries(), 2u);

    EXPECT_FALSE(copy_file_atomically_no_replace(folder_ / "absent.txt", folder_ / "other.txt", error));
    EXPECT_EQ(error, std::errc::no_such_file_or_directory);
    EXPECT_FALSE(fs::exists(folder_ / "other.txt"));
}

}  // namespace
}  // namespace zavrin::platform
