#include "platform/staged_file.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

namespace zavrin::platform {
namespace {

class StagedFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        folder = std::filesystem::temp_directory_path() /
                 ("zavrin-staged-" + std::to_string(std::random_device{}()));
        std::filesystem::create_directories(folder);
        target = folder / "map.las";
    }
    void TearDown() override { std::filesystem::remove_all(folder); }

    static std::string read(const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    // Files in the folder other than the destination: temporaries left behind.
    std::size_t strays() const {
        std::size_t n = 0;
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            n += entry.path() != target ? 1 : 0;
        return n;
    }

    std::filesystem::path folder, target;
};

struct CommitCase {
    const char* name;
    bool older_file;       // a file of that name exists before
    bool commit;           // committed, or dropped without commit
    const char* expected;  // destination's content afterwards; null when absent
};

class StagedFileCommit : public StagedFileTest, public ::testing::WithParamInterface<CommitCase> {};

TEST_P(StagedFileCommit, DestinationHoldsTheOldOrTheWholeNewFile) {
    const CommitCase& c = GetParam();
    if (c.older_file) std::ofstream(target, std::ios::binary) << "old";
    {
        StagedFile file;
        ASSERT_TRUE(file.open(target));
        EXPECT_EQ(file.temporary_path().parent_path(), folder);
        const std::string big(5u << 20, 'x');  // more than the write buffer
        ASSERT_TRUE(file.append("new-", 4));
        ASSERT_TRUE(file.append(big.data(), big.size()));
        const std::uint8_t patch[] = {'N'};
        ASSERT_TRUE(file.write_at(0, patch));
        if (c.older_file) {
            EXPECT_EQ(read(target), "old");  // untouched until commit
        }
        if (c.commit) {
            EXPECT_TRUE(file.commit());
        }
    }
    if (c.expected) {
        ASSERT_TRUE(std::filesystem::exists(target));
        const std::string content = read(target);
        EXPECT_EQ(content.substr(0, 4), std::string(c.expected).substr(0, 4));
        EXPECT_EQ(content.size(), std::string(c.expected) == "old" ? 3u : 4u + (5u << 20));
    } else {
        EXPECT_FALSE(std::filesystem::exists(target));
    }
    EXPECT_EQ(strays(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, StagedFileCommit,
                         ::testing::Values(CommitCase{"NewFile", false, true, "New-"},
                                           CommitCase{"ReplacesOlder", true, true, "New-"},
                                           CommitCase{"DroppedLeavesNothing", false, false, nullptr},
                                           CommitCase{"DroppedKeepsOlder", true, false, "old"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A writer may hand the temporary file to a library (LASzip does its own writing) and ask for
// writeback while the library appends: bytes the staged file still buffered land before the
// library's, and a file never opened ignores the request.
TEST_F(StagedFileTest, WritebackMidwayKeepsEveryByteInOrder) {
    StagedFile unopened;
    unopened.start_writeback();
    EXPECT_FALSE(unopened.commit());

    StagedFile file;
    ASSERT_TRUE(file.open(target));
    ASSERT_TRUE(file.append("head-", 5));
    file.start_writeback();
    {
        std::ofstream library(file.temporary_path(), std::ios::binary | std::ios::app);
        library << "body";
    }
    file.start_writeback();
    ASSERT_TRUE(file.commit());
    EXPECT_EQ(read(target), "head-body");
    EXPECT_EQ(strays(), 0u);
}

TEST_F(StagedFileTest, MissingFolderFailsToOpen) {
    StagedFile file;
    EXPECT_FALSE(file.open(folder / "absent" / "map.las"));
    EXPECT_FALSE(file.commit());
}

TEST_F(StagedFileTest, CommitWithoutOpenFails) {
    StagedFile file;
    EXPECT_FALSE(file.commit());
    EXPECT_FALSE(std::filesystem::exists(target));
}

}  // namespace
}  // namespace zavrin::platform
