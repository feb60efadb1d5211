/*
 * Hands command-line words to arm_capture_words over a real capture bridge and checks what happens
 * before the call returns and what happens later from the event loop. The first test needs no
 * events, as choosing the live source and GNSS takes effect at once. The second turns the event
 * loop through a whole timed recording of the synthetic source, then compares the log lines with
 * the bridge's state and the files on disk.
 */
#include "shell/capture_words_driver.hpp"

#include "bridges/capture_session_bridge.hpp"
#include "logged_lines.hpp"
#include "support/qt_test_environment.hpp"
#include "support/run_events_until.hpp"

#include <QCoreApplication>
#include <QFileInfo>
#include <QStringList>

#include <gtest/gtest.h>

#include <functional>
#include <optional>

namespace zavrin::desktop {
namespace {

using test_support::run_events_until;

using test::LoggedLines;

TEST(CaptureWords, LiveAndGnssActAtOnce) {
    CaptureSessionBridge capture;
    capture.setCaptureDirectory(test::make_test_folder(QStringLiteral("capture-words-now")));
    CommandLineWords words;
    words.live = true;
    words.gnss = true;
    arm_capture_words(capture, words, AutocaptureValues{});
    EXPECT_TRUE(capture.usingLiveSource());
    EXPECT_TRUE(capture.gnssEnabled());
    EXPECT_FALSE(capture.isCapturing());
    // What the words switched on is switched off again before the bridge is destroyed.
    capture.disconnectGnss();
    capture.useSyntheticSource();
}

// "autocapture" selects the source, records for the given seconds from its start, stops and
// exports the map and the trajectory, saying so on the log.
TEST(CaptureWords, AutocaptureRecordsStopsAndExports) {
    // Declared before the bridge, so it is destroyed after it.
    LoggedLines log;
    CaptureSessionBridge capture;
    capture.setCaptureDirectory(test::make_test_folder(QStringLiteral("capture-words-timed")));
    // Starting from the live source makes the later check meaningful: only the "synthetic" value
    // can have switched it back.
    capture.useLiveAviaSource();
    CommandLineWords words;
    words.autocapture = true;
    arm_capture_words(capture, words, AutocaptureValues{800, 2, QStringLiteral("synthetic")});
    EXPECT_FALSE(capture.isCapturing()) << "nothing starts before the start delay";
    ASSERT_TRUE(run_events_until([&capture] { return capture.isCapturing(); }, 20000));
    EXPECT_FALSE(capture.usingLiveSource()) << "the source was chosen before the start";
    // The export line is the last one awaited; the stopping and stopped lines are then read below
    // without waiting.
    ASSERT_TRUE(run_events_until(
        [&log] { return log.after(QStringLiteral("AUTOCAPTURE: exported map=")).has_value(); }, 60000));
    EXPECT_FALSE(capture.isCapturing());
    EXPECT_TRUE(capture.captureComplete());
    const QString exported = *log.after(QStringLiteral("AUTOCAPTURE: exported map="));
    // The rest of the line reads "MAP trajectory=FILE". A position above zero means that the
    // separator is there and the map path is not empty; 12 below is the length of " trajectory=".
    const qsizetype cut = exported.indexOf(QStringLiteral(" trajectory="));
    ASSERT_GT(cut, 0) << exported.toStdString();
    EXPECT_TRUE(QFileInfo::exists(exported.left(cut))) << exported.toStdString();
    EXPECT_TRUE(QFileInfo::exists(exported.mid(cut + 12))) << exported.toStdString();
    const auto stopping = log.after(QStringLiteral("AUTOCAPTURE: stopping. packetsRecorded="));
    ASSERT_TRUE(stopping.has_value());
    EXPECT_TRUE(stopping->contains(QStringLiteral(" session=") + capture.sessionPath()));
    EXPECT_TRUE(stopping->contains(
        QStringLiteral(" (both written so far; more may still be waiting for the disk) imuSamplesRecorded=")))
        << stopping->toStdString();
    // After the Stop the counts are those of the closed file, which the stopping line's may lack;
    // the state closes the line, whole, as the toolbar takes it.
    const auto stopped = log.after(QStringLiteral("AUTOCAPTURE: stopped in "));
    ASSERT_TRUE(stopped.has_value());
    // Compared from the end because the milliseconds before it vary.
    EXPECT_TRUE(
        stopped->endsWith(QStringLiteral(" ms. packetsRecorded=%1 pointsRecorded=%2 (what the session "
                                         "file holds) state=%3")
                              .arg(capture.packetsRecorded())
                              .arg(capture.pointsRecorded())
                              .arg(capture.statusText())))
        << stopped->toStdString();
    EXPECT_EQ(capture.statusText(), QStringLiteral("Capture complete"));
    // Needed as well, since a log line and a bridge that both say zero would agree.
    EXPECT_GT(capture.packetsRecorded(), 0);
}

}  // namespace
}  // namespace zavrin::desktop
