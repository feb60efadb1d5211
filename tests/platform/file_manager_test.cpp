#include "platform/desktop_files.hpp"

#include "support/scratch_folder.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>

#include <sys/stat.h>

namespace zavrin::platform {
namespace {

namespace fs = std::filesystem;

// The opener is whatever "xdg-open" the PATH finds first: here a script that notes the folder it
// was given and ends with the status a desktop's opener would.
class FileManagerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(scratch.path().empty());
        const char* previous = std::getenv("PATH");
        saved = previous ? previous : "";
        fs::create_directories(scratch.path() / "bin");
        fs::create_directories(scratch.path() / "logs");
        ::setenv("PATH", (scratch.path() / "bin").c_str(), 1);
    }
    void TearDown() override { ::setenv("PATH", saved.c_str(), 1); }

    void install_opener(int exit_status) {
        const fs::path script = scratch.path() / "bin" / "xdg-open";
        std::ofstream(script) << "#!/bin/sh\nprintf '%s' \"$1\" > '" << (scratch.path() / "asked").string()
                              << "'\nexit " << exit_status << "\n";
        ::chmod(script.c_str(), 0755);
    }
    std::string asked() const {
        std::ifstream in(scratch.path() / "asked");
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

    // Opens the log file's folder and waits (generously) for the opener's answer.
    std::optional<bool> open_and_wait(bool& started) {
        std::mutex mutex;
        std::condition_variable done;
        std::optional<bool> answer;
        started = open_in_file_manager(scratch.path() / "logs" / "zavrin-1.log", [&](bool answered) {
            const std::lock_guard lock(mutex);
            answer = answered;
            done.notify_one();
        });
        std::unique_lock lock(mutex);
        if (started) done.wait_for(lock, std::chrono::seconds(60), [&] { return answer.has_value(); });
        return answer;
    }

    test_support::ScratchFolder scratch{"zavrin-file-manager"};
    std::string saved;
};

TEST_F(FileManagerTest, AnOpenerThatTakesTheFolderAnswersYes) {
    install_opener(0);
    bool started = false;
    EXPECT_EQ(open_and_wait(started), std::optional<bool>(true));
    EXPECT_TRUE(started);
    EXPECT_EQ(asked(), (scratch.path() / "logs").string());
}

// xdg-open ends with 3 or 4 when no program takes the folder: the caller hears of it.
TEST_F(FileManagerTest, AnOpenerThatFindsNoFileManagerAnswersNo) {
    for (const int status : {3, 4}) {
        install_opener(status);
        bool started = false;
        EXPECT_EQ(open_and_wait(started), std::optional<bool>(false)) << status;
        EXPECT_TRUE(started);
    }
}

TEST_F(FileManagerTest, NoOpenerAtAllIsRefusedAtOnce) {
    bool started = true;
    EXPECT_EQ(open_and_wait(started), std::nullopt);
    EXPECT_FALSE(started);
}

}  // namespace
}  // namespace zavrin::platform
