// `zavrin-desktop SESSION.mcap process` of two different sessions with one file name into one
// project, as happens when the same site is recorded on two days or copied in from two rigs:
// each keeps deliverables of its own, and processing a session again replaces only its own.

#include "support/qt_test_environment.hpp"

#include "bridges/replay_session_bridge.hpp"
#include "deliverables/deliverables_folder.hpp"
#include "process_run.hpp"
#include "replay_test_sessions.hpp"

#include <QDir>

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace zavrin::desktop {
namespace {

struct Processed {
    std::vector<int> codes;
    QString status;
    QString folder;
};

Processed process(const QString& session, const QString& exports) {
    ReplaySessionBridge bridge;
    Processed run;
    run.codes = test::run_process(bridge, session, exports);
    run.status = bridge.processStatus();
    run.folder = bridge.processFolder();
    return run;
}

using Files = std::vector<std::vector<std::uint8_t>>;

Files deliverables_in(const QString& folder) {
    Files files;
    for (const char* name : {"map-local.laz", "trajectory.tum", "qa-report.html"}) {
        files.push_back(test::read_file_bytes(folder + "/" + name));
    }
    return files;
}

TEST(ProcessSessionsOfOneName, EachKeepsItsOwnDeliverablesAndAgainReplacesOnlyItsOwn) {
    const QString root = test::make_test_folder(QStringLiteral("same-name-sessions"));
    ASSERT_TRUE(QDir().mkpath(root + "/day-1") && QDir().mkpath(root + "/day-2"));
    // Two recordings of different lengths, so that their deliverables differ.
    const QString first =
        test::record_synthetic(root + "/day-1", QStringLiteral("site-07.mcap"), test::kMainJobTicks);
    const QString second =
        test::record_synthetic(root + "/day-2", QStringLiteral("site-07.mcap"), test::kMainJobTicks / 2);
    const QString exports = root + "/project/exports";

    const Processed a = process(first, exports);
    ASSERT_EQ(a.codes, std::vector<int>{kProcessedExitCode}) << a.status.toStdString();
    ASSERT_EQ(a.folder, exports + "/site-07");
    const Files first_files = deliverables_in(a.folder);
    ASSERT_FALSE(first_files.front().empty());

    // The second session of the name gets a folder of its own and says why.
    const Processed b = process(second, exports);
    ASSERT_EQ(b.codes, std::vector<int>{kProcessedExitCode}) << b.status.toStdString();
    EXPECT_EQ(b.folder, exports + "/site-07 (2)");
    EXPECT_TRUE(b.status.startsWith(QStringLiteral("Processed: "))) << b.status.toStdString();
    EXPECT_TRUE(b.status.endsWith(QStringLiteral(". site-07 holds the deliverables of ") + first +
                                  QStringLiteral(", so these are in site-07 (2)")))
        << b.status.toStdString();
    EXPECT_TRUE(deliverables_in(a.folder) == first_files) << "the first session's deliverables were replaced";
    const Files second_files = deliverables_in(b.folder);
    EXPECT_FALSE(second_files.front().empty());
    EXPECT_NE(second_files.front(), first_files.front());

    // Each processed again goes to its own folder, as before; the second still says why its folder
    // is not the one of its name.
    for (const Processed& earlier : {a, b}) {
        const QString session = earlier.folder == a.folder ? first : second;
        const Processed again = process(session, exports);
        EXPECT_EQ(again.codes, std::vector<int>{kProcessedExitCode}) << again.status.toStdString();
        EXPECT_EQ(again.folder, earlier.folder);
        EXPECT_EQ(again.status.contains(QStringLiteral("holds the deliverables")), session == second)
            << again.status.toStdString();
        EXPECT_EQ(QString::fromStdString(deliverables_made_from(again.folder.toStdString()).string()),
                  session);
    }
    EXPECT_FALSE(QDir(exports + "/site-07 (3)").exists());
}

}  // namespace
}  // namespace zavrin::desktop
