// `zavrin-desktop SESSION.mcap process` on the main job's kind of session, whole and damaged as a
// copy off a failing card or a recording cut short leaves it: what could not be read is said in
// the sentence, in the log at WARN and in the deliverables folder, the deliverables hold what was
// read, and the run never ends as "Processed" with exit code 0.

#include "support/qt_test_environment.hpp"

#include "bridges/replay_session_bridge.hpp"
#include "deliverables/session_deliverables.hpp"
#include "logged_lines.hpp"
#include "process_run.hpp"
#include "replay_test_sessions.hpp"
#include "support/mcap_record_offsets.hpp"

#include <QFile>

#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <vector>

namespace zavrin::desktop {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Chunks = std::vector<std::size_t>;

struct Processed {
    std::vector<int> codes;
    QString status;
    QString folder;
    QStringList warnings;
};

// The "process" word's run over `session`, its deliverables going into `exports`.
Processed process(const QString& session, const QString& exports) {
    Processed run;
    const test::LoggedLines logged;
    {
        ReplaySessionBridge bridge;
        run.codes = test::run_process(bridge, session, exports);
        run.status = bridge.processStatus();
        run.folder = bridge.processFolder();
    }
    // As the log file would keep them at WARN.
    run.warnings = logged.warnings();
    return run;
}

bool heard(const QStringList& warnings, const QString& part) {
    for (const QString& line : warnings)
        if (line.contains(part)) return true;
    return false;
}

struct DamageCase {
    const char* name;
    void (*damage)(Bytes& bytes, const Chunks& chunks);
    int exit_code;
    const char* reader_says;  // a part of the reader's problem in the sentence; empty: read whole
    const char* files;        // the outcome's list of files
};

void PrintTo(const DamageCase& c, std::ostream* out) {
    *out << c.name;
}

class DamagedSession : public ::testing::TestWithParam<DamageCase> {
protected:
    // One recording for every case, as the main job records it: ten seconds, twelve chunks.
    static void SetUpTestSuite() {
        recorded_ =
            new QString(test::record_synthetic(test::make_test_folder(QStringLiteral("main-job-session")),
                                               QStringLiteral("main-job.mcap"), test::kMainJobTicks));
    }
    static void TearDownTestSuite() {
        delete recorded_;
        recorded_ = nullptr;
    }
    static QString* recorded_;
};

QString* DamagedSession::recorded_ = nullptr;

TEST_P(DamagedSession, IsProcessedAsFarAsItReadsAndSaysSoNeverAsProcessed) {
    const DamageCase& c = GetParam();
    const QString folder = test::make_test_folder(QStringLiteral("damaged-") + QString::fromUtf8(c.name));
    const QString session = folder + "/site-07.mcap";
    Bytes bytes = test::read_file_bytes(*recorded_);
    const Chunks chunks = test_support::mcap_record_offsets(bytes, 0x06);
    ASSERT_EQ(chunks.size(), 12u) << "not the main job's kind of session";
    c.damage(bytes, chunks);
    test::write_file_bytes(session, bytes);

    const Processed run = process(session, folder + "/exports");
    ASSERT_EQ(run.codes, std::vector<int>{c.exit_code}) << run.status.toStdString();
    EXPECT_EQ(run.folder, folder + "/exports/site-07");
    const std::string status = run.status.toStdString();
    const QString note = run.folder + "/" + kNotReadWholeNote;
    const QString report =
        QString::fromStdString(test::read_text_file((run.folder + "/qa-report.html").toStdString()));
    if (*c.reader_says == '\0') {
        EXPECT_EQ(status.rfind(std::string("Processed: ") + c.files + ". ", 0), 0u) << status;
        EXPECT_FALSE(QFile::exists(note));
        EXPECT_FALSE(heard(run.warnings, QStringLiteral("could not be read whole")));
        EXPECT_FALSE(report.contains(QStringLiteral("Session reading")));
        return;
    }
    // The sentence says what could not be read and how much was, then what was written.
    const std::string opening = "Processed in part -- the session could not be read whole (";
    EXPECT_EQ(status.rfind(opening, 0), 0u) << status;
    EXPECT_NE(status.find(c.reader_says), std::string::npos) << status;
    EXPECT_NE(status.find(" packets were read, "), std::string::npos) << status;
    EXPECT_NE(status.find(" s of recording. "), std::string::npos) << status;
    EXPECT_NE(status.find(c.files), std::string::npos) << status;
    // The folder says it, for whoever opens it later, and so does its report.
    const std::size_t reading_ends = status.find(". ", opening.size());
    const std::string reading = status.substr(std::string("Processed in part -- ").size(),
                                              reading_ends - std::string("Processed in part -- ").size());
    EXPECT_NE(test::read_text_file(note.toStdString()).find(reading), std::string::npos) << reading;
    EXPECT_TRUE(report.contains(QStringLiteral("Session reading")));
    // The log keeps both at WARN: the session that opened only in part, and the outcome.
    EXPECT_TRUE(heard(run.warnings, QStringLiteral("Session opened in Replay: ") + session));
    EXPECT_TRUE(
        heard(run.warnings, QStringLiteral("Replay processing of ") + session + ": Processed in part"));
}

// The main job's session is 12 chunks of about 230 kB; "chunk 3" is the third.
INSTANTIATE_TEST_SUITE_P(
    Offsets, DamagedSession,
    ::testing::Values(
        DamageCase{"whole", [](Bytes&, const Chunks&) {}, kProcessedExitCode, "",
                   "map-local.laz, trajectory.tum, qa-report.html"},
        DamageCase{"cut_at_half", [](Bytes& bytes, const Chunks&) { bytes.resize(bytes.size() / 2); },
                   kProcessedInPartExitCode, "remain in the file",
                   "Written: map-local.laz, trajectory.tum, qa-report.html"},
        // Where a chunk begins, as a recording whose program stopped between two chunks ends.
        DamageCase{"cut_at_a_chunk", [](Bytes& bytes, const Chunks& chunks) { bytes.resize(chunks[9]); },
                   kProcessedInPartExitCode, "without a footer",
                   "Written: map-local.laz, trajectory.tum, qa-report.html"},
        DamageCase{"cut_just_past_a_chunk",
                   [](Bytes& bytes, const Chunks& chunks) { bytes.resize(chunks[9] + 1000); },
                   kProcessedInPartExitCode, "remain in the file",
                   "Written: map-local.laz, trajectory.tum, qa-report.html"},
        // A second into the recording: too little for a map, and the sentence says why.
        DamageCase{"cut_early", [](Bytes& bytes, const Chunks& chunks) { bytes.resize(chunks[1] + 1000); },
                   kProcessingFailedExitCode, "remain in the file",
                   "Not written: map-local.laz, trajectory.tum"},
        DamageCase{"bytes_flipped_in_chunk_3",
                   [](Bytes& bytes, const Chunks& chunks) {
                       const std::size_t middle = (chunks[2] + chunks[3]) / 2;
                       for (std::size_t i = 0; i < 64; ++i) bytes[middle + i] ^= 0xFF;
                   },
                   kProcessedInPartExitCode, "chunk at offset ",
                   "Written: map-local.laz, trajectory.tum, qa-report.html"},
        DamageCase{"bit_flipped_in_chunk_3",
                   [](Bytes& bytes, const Chunks& chunks) { bytes[(chunks[2] + chunks[3]) / 2] ^= 0x10; },
                   kProcessedInPartExitCode, "chunk at offset ",
                   "Written: map-local.laz, trajectory.tum, qa-report.html"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace zavrin::desktop
