/*
 * Drives a CaptureSessionBridge through its calibration work and checks the rig file, the
 * settings, the event log and the signals after each step. A solve or measurement leaves a held
 * result on the bridge, which changes the rig file only when it is accepted and goes away when it
 * is discarded. Some cases plant such results through the ForTest hooks; others run the real jobs
 * on synthetic recordings. The cases share QSettings, one rig path and the global thread pool,
 * which the fixture resets or drains between them.
 */
#include "bridges/capture_session_bridge.hpp"
#include "support/qt_test_environment.hpp"

#include "calibration_runs/turning_recording.hpp"
#include "calibration_sessions/room_sessions.hpp"
#include "rig/rig_calibration_file.hpp"
#include "stores/capture_config_store.hpp"
#include "support/scratch_folder.hpp"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <QThreadPool>
#include <QTimer>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>
#include <string>
#include <utility>
#include <vector>

namespace zavrin::desktop {
namespace {

namespace fs = std::filesystem;

std::array<double, 256> linear_response() {
    std::array<double, 256> table{};
    for (std::size_t i = 0; i < table.size(); ++i) table[i] = double(i) / 255.0;
    return table;
}

// Builds the bridge on the first call of b(), not in SetUp, so a case can put a rig file or
// settings in place beforehand. The rig path is removed both before and after a case, whether a
// file or a blocking folder stands there.
class CaptureBridgeCalibration : public ::testing::Test {
protected:
    void SetUp() override {
        test::clear_all_settings();
        folder_ = test::fresh_folder("capture-bridge-calibration");
        // Must come after the settings are cleared, or the capture directory would be lost again.
        QSettings().setValue(QStringLiteral("capture/directory"), QString::fromStdString(folder_.string()));
        fs::remove_all(rig_calibration_path());
    }

    void TearDown() override {
        // The bridge goes first, then the pool is drained, and only then is the rig path removed.
        // A job left over from this case therefore cannot run on into the next one.
        bridge_.reset();
        QThreadPool::globalInstance()->waitForDone();
        fs::remove_all(rig_calibration_path());
    }

    CaptureSessionBridge& b() {
        if (!bridge_) {
            bridge_ = std::make_unique<CaptureSessionBridge>();
            // With the timers stopped nothing advances by itself: a case that captures has to call
            // pump and pollMappingStatus on its own.
            bridge_->stopTimersForTest();
        }
        return *bridge_;
    }

    // Reads bridge_ directly, being const, so b() must have been called before.
    QStringList events() const {
        QStringList texts;
        for (const QString& line : bridge_->recentEvents()) {
            // Drops the prefix up to and including "] ", so "[x] Text" becomes "Text" and the
            // expected sentences need no time in them. A line without that marker would lose its
            // first character.
            texts << line.mid(line.indexOf(QStringLiteral("] ")) + 2);
        }
        return texts;
    }

    // The check does not stop the test, so a rig is returned even when loading reported an error.
    static RigCalibration on_disk() {
        const LoadedRigCalibration loaded = load_rig_calibration(rig_calibration_path());
        EXPECT_TRUE(loaded.error.empty()) << loaded.error;
        return loaded.rig;
    }

    // A rig path that cannot be replaced: a folder stands where the file goes.
    static void block_rig_file() {
        fs::remove_all(rig_calibration_path());
        // The inner folder keeps the outer one from being empty, so a plain remove of the path
        // fails as well.
        fs::create_directories(rig_calibration_path() / "held");
    }

    // Changes the translation and the candidate flag and copies the rest from the start rig. A
    // case can therefore tell whether accepting takes over the extrinsic alone or overwrites the
    // whole rig with an older copy.
    static SessionSolveResult solved_from(const RigCalibration& start) {
        SessionSolveResult r;
        r.ok = true;
        r.calibration = start;
        r.calibration.camera.camera_from_lidar.translation() = Eigen::Vector3d(0.1, 0.02, -0.05);
        r.calibration.camera.lidar_candidate = true;
        return r;
    }

    // The offset is in seconds, while the log shows it in milliseconds.
    static TimeOffsetSessionResult measured(double offset_s) {
        TimeOffsetSessionResult r;
        r.ok = true;
        r.offset_s = offset_s;
        return r;
    }

    // The rig path as the log sentences print it, for filling in their %1.
    const QString rig_text = QString::fromStdString(rig_calibration_path().string());
    fs::path folder_;
    std::unique_ptr<CaptureSessionBridge> bridge_;
};

TEST_F(CaptureBridgeCalibration, AcceptingAnExtrinsicKeepsWhatWasAcceptedWhileItSolved) {
    b();
    // Taken before the time offset and the mount are written, so the solve result built from it
    // further down knows neither. Writing that result out whole would erase both.
    const RigCalibration at_start = on_disk();
    b().holdTimeOffsetResultForTest(measured(0.01234));
    b().acceptCameraTimeOffset();
    ASSERT_EQ(b().setSequoiaMount(QStringLiteral("left"), 0.1, 0.2, 0.0), QString());

    // Attached after the earlier writes, so the two signals expected below come from holding the
    // result and accepting it.
    QSignalSpy calibration(&b(), &CaptureSessionBridge::calibrationChanged);
    QSignalSpy changed(&b(), &CaptureSessionBridge::calibrationStatusChanged);
    b().holdSolveResultForTest(solved_from(at_start));
    EXPECT_TRUE(b().calibrationSolveOk());
    b().acceptCalibration();
    EXPECT_EQ(calibration.count(), 2);
    EXPECT_FALSE(b().calibrationPending());
    EXPECT_TRUE(events().contains(QStringLiteral("Calibration written to %1 and applied").arg(rig_text)));

    const RigCalibration stored = on_disk();
    EXPECT_TRUE(stored.camera.lidar_candidate);
    EXPECT_NEAR(stored.camera.camera_from_lidar.translation().x(), 0.1, 1e-9);
    EXPECT_TRUE(stored.camera.time_validated) << "the time offset accepted meanwhile stays";
    EXPECT_DOUBLE_EQ(stored.camera.time_offset_s, 0.01234);
    EXPECT_TRUE(stored.sequoia.lidar_from_camera) << "the Sequoia mount written meanwhile stays";
    // The read-out is the opposite direction to the stored transform, in millimetres: a stored
    // translation of 0.1, 0.02, -0.05 m shows as -100, -20, 50.
    EXPECT_EQ(b().calibrationArtifact()[2].toMap()[QStringLiteral("v")].toString(),
              QStringLiteral("-100.0, -20.0, 50.0 mm"));

    const int before = calibration.count();
    b().acceptCalibration();
    EXPECT_EQ(calibration.count(), before) << "a second accept finds nothing pending";
}

// Holding and accepting are separate steps because holding a result may itself log or signal. The
// loop takes its baseline between the two.
struct Refused {
    const char* name;
    std::function<void(CaptureSessionBridge&)> hold;
    std::function<void(CaptureSessionBridge&)> accept;
};

TEST_F(CaptureBridgeCalibration, ResultsThatAreNotAcceptableWriteNothing) {
    const std::vector<Refused> cases{
        {"refused solve",
         [](CaptureSessionBridge& b) {
             SessionSolveResult r;
             r.error = "too dark";
             b.holdSolveResultForTest(r);
         },
         [](CaptureSessionBridge& b) { b.acceptCalibration(); }},
        {"time offset with an error",
         [](CaptureSessionBridge& b) {
             // This result has ok set and a usable offset, so the error text alone has to be
             // enough to refuse it.
             TimeOffsetSessionResult r = measured(0.02);
             r.error = "no frames";
             b.holdTimeOffsetResultForTest(r);
         },
         [](CaptureSessionBridge& b) { b.acceptCameraTimeOffset(); }},
        {"time offset not measured",
         [](CaptureSessionBridge& b) {
             // The opposite case: no error text, but ok is false.
             TimeOffsetSessionResult r = measured(0.02);
             r.ok = false;
             b.holdTimeOffsetResultForTest(r);
         },
         [](CaptureSessionBridge& b) { b.acceptCameraTimeOffset(); }},
        {"nothing photometric held", [](CaptureSessionBridge&) {},
         [](CaptureSessionBridge& b) { b.acceptPhotometricCalibration(); }},
        {"no Sequoia mount to clear", [](CaptureSessionBridge&) {},
         [](CaptureSessionBridge& b) { b.clearSequoiaMount(); }},
    };
    for (const Refused& c : cases) {
        c.hold(b());
        // File, signal count and log length are recorded after the hold, so a difference found
        // below can come only from the accept call.
        const std::string file = test::read_text_file(rig_calibration_path());
        QSignalSpy calibration(&b(), &CaptureSessionBridge::calibrationChanged);
        const int noted = static_cast<int>(b().recentEvents().size());
        c.accept(b());
        EXPECT_EQ(calibration.count(), 0) << c.name;
        EXPECT_EQ(b().recentEvents().size(), noted) << c.name;
        EXPECT_EQ(test::read_text_file(rig_calibration_path()), file) << c.name;
    }
    // The last two cases leave the time offset alone, so this looks at the unmeasured one, which
    // is still held.
    EXPECT_FALSE(b().timeOffsetAcceptable());
    // The list is searched for a whole entry, so a hint added to the end of the sentence would
    // make this fail.
    EXPECT_TRUE(events().contains(QStringLiteral("Time offset refused: no frames")))
        << "refusals log no accept hint";
}

// The same sentence is expected in the log and in the screen's read-out. The accept call is kept
// apart from hold_and_accept so that the second loop can write the result already held without
// making a new one.
struct FailedWrite {
    const char* name;
    std::function<void(CaptureSessionBridge&)> hold_and_accept;
    const char* event;  // %1 the rig path
    std::function<bool(CaptureSessionBridge&)> still_pending;
    // The screen's read-out of the failure, and the call that writes the held result once the file
    // can be written again.
    std::function<QString(CaptureSessionBridge&)> save_error;
    std::function<void(CaptureSessionBridge&)> accept;
};

TEST_F(CaptureBridgeCalibration, AFailedWriteIsReportedAndKeepsTheResult) {
    // The bridge is built while the rig path is still free, so the blocked path affects the writes
    // and not its start.
    b();
    block_rig_file();
    const std::vector<FailedWrite> cases{
        {"extrinsic",
         [](CaptureSessionBridge& b) {
             b.holdSolveResultForTest(solved_from(RigCalibration{}));
             b.acceptCalibration();
         },
         "Could not write %1 -- the calibration was NOT saved",
         [](CaptureSessionBridge& b) { return b.calibrationPending(); },
         [](CaptureSessionBridge& b) { return b.calibrationSaveError(); },
         [](CaptureSessionBridge& b) { b.acceptCalibration(); }},
        {"time offset",
         [](CaptureSessionBridge& b) {
             b.holdTimeOffsetResultForTest(measured(0.01));
             b.acceptCameraTimeOffset();
         },
         "Could not write %1 -- the time offset was NOT saved",
         [](CaptureSessionBridge& b) { return b.timeOffsetPending(); },
         [](CaptureSessionBridge& b) { return b.timeOffsetSaveError(); },
         [](CaptureSessionBridge& b) { b.acceptCameraTimeOffset(); }},
        {"photometric",
         [](CaptureSessionBridge& b) {
             PhotometricCapture& p = b.photometricCaptureForTest();
             // An assertion that fails in here ends the lambda, not the test, and the checks in
             // the loop then report the case.
             ASSERT_TRUE(p.arm_flat_field(linear_response()));
             camera::CameraFrame frame;
             frame.width = 64;
             frame.height = 48;
             frame.pixel_format = camera::PixelFormat::Grey8;
             // One byte per pixel for Grey8, so the buffer has to hold exactly width times height
             // values. An evenly grey frame is enough for a flat field that can be accepted.
             frame.bytes.assign(64u * 48u, 120);
             p.add_frame(frame, 0);
             ASSERT_TRUE(b.photometricAcceptable());
             b.acceptPhotometricCalibration();
         },
         "Could not write %1 -- the photometric calibration was NOT saved",
         [](CaptureSessionBridge& b) { return b.photometricPending(); },
         [](CaptureSessionBridge& b) { return b.photometricSaveError(); },
         [](CaptureSessionBridge& b) { b.acceptPhotometricCalibration(); }},
    };
    // The results pile up: nothing is discarded between the cases, so all three are still held
    // when the loop ends.
    for (const FailedWrite& c : cases) {
        QSignalSpy calibration(&b(), &CaptureSessionBridge::calibrationChanged);
        c.hold_and_accept(b());
        EXPECT_TRUE(events().contains(QString::fromUtf8(c.event).arg(rig_text))) << c.name;
        EXPECT_TRUE(c.still_pending(b())) << c.name;
        EXPECT_EQ(c.save_error(b()), QString::fromUtf8(c.event).arg(rig_text)) << c.name;
        EXPECT_GE(calibration.count(), 1) << c.name << ": the screen is told of the failure";
        // These two tell what is in effect, not what is held, so a write that failed must leave
        // them false.
        EXPECT_FALSE(b().cameraTimeOffsetMeasured()) << c.name;
        EXPECT_FALSE(b().photometricMeasured()) << c.name;
    }
    // Once the file can be written, accepting again writes the result and the failure goes.
    fs::remove_all(rig_calibration_path());
    // The three results go into the same file one after another, and each accept has to clear its
    // own pending state and its own error.
    for (const FailedWrite& c : cases) {
        c.accept(b());
        EXPECT_FALSE(c.still_pending(b())) << c.name;
        EXPECT_EQ(c.save_error(b()), QString()) << c.name;
    }
    // The mount has no held result to keep. Its failure comes back as the return value, and the
    // mount must not count as set.
    block_rig_file();
    EXPECT_EQ(b().setSequoiaMount(QStringLiteral("forward"), 0, 0, 0),
              QStringLiteral("Could not write %1").arg(rig_text));
    EXPECT_FALSE(b().sequoiaMounted());
}

TEST_F(CaptureBridgeCalibration, AcceptingDuringACaptureKeepsTheLiveMap) {
    CaptureSessionBridge& bridge = b();
    bridge.startCapture();
    ASSERT_TRUE(bridge.isCapturing());
    // Both calls are needed in each round because the timers are off. The bound is 4000 rounds of
    // at least 15 ms, which makes 60 s.
    for (int i = 0; i < 4000 && bridge.mappingPointCount() == 0;
         ++i) {  // a minute at least, for a busy machine
        bridge.pump();
        bridge.pollMappingStatus();
        QTest::qWait(15);
    }
    ASSERT_GT(bridge.mappingPointCount(), 0) << bridge.mappingStatusText().toStdString();
    // The count before accepting is the yardstick: a map that had been started afresh would fall
    // below it.
    const qlonglong drawn = bridge.mappingPointCount();
    bridge.holdTimeOffsetResultForTest(measured(0.01234));
    bridge.acceptCameraTimeOffset();
    // 0.01234 s is shown as 12.3 ms but stored with all its digits, as the next check shows.
    EXPECT_TRUE(events().contains(
        QStringLiteral("Camera time offset 12.3 ms written to %1 and applied").arg(rig_text)));
    EXPECT_DOUBLE_EQ(on_disk().camera.time_offset_s, 0.01234);
    EXPECT_TRUE(bridge.cameraTimeOffsetMeasured());
    // Polled once more so that the count compared is read after the accept and is not the old one.
    bridge.pollMappingStatus();
    EXPECT_GE(bridge.mappingPointCount(), drawn) << "the live map was not started afresh";
    bridge.stopCapture();
}

TEST_F(CaptureBridgeCalibration, TheJobsHoldTheirRefusalsAsResults) {
    QSignalSpy calibration(&b(), &CaptureSessionBridge::calibrationChanged);
    // An empty list is refused within the call itself, so the result can be checked without
    // running the event loop.
    b().solveCalibration({});
    EXPECT_TRUE(b().calibrationPending());
    EXPECT_FALSE(b().calibrationSolveOk());
    EXPECT_TRUE(b().calibrationSolveSummary().startsWith(QStringLiteral("Refused: no recording chosen.")));
    EXPECT_TRUE(events().filter(QStringLiteral("Solving")).isEmpty())
        << "a refusal for want of recordings logs nothing";

    const QString missing = QString::fromStdString((folder_ / "missing.mcap").string());
    // A path that leads nowhere gets past the first check, so here the refusal comes from the job
    // on the pool.
    b().solveCalibration({missing});
    EXPECT_FALSE(b().calibrationPending()) << "a new solve drops the held result";
    EXPECT_TRUE(events().contains(QStringLiteral("Solving the LiDAR-camera extrinsic from 1 recording(s)")));
    // Started while the solve may still be running: the two jobs do not exclude each other.
    b().measureCameraTimeOffset(missing);
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return !b().calibrationSolving() && !b().timeOffsetMeasuring(); }, 20000));
    // The refusals come back to the GUI thread as results of their own.
    EXPECT_TRUE(QTest::qWaitFor([&] { return b().calibrationPending() && b().timeOffsetPending(); }, 20000));
    EXPECT_TRUE(b().calibrationPending());
    EXPECT_FALSE(b().calibrationSolveOk());
    EXPECT_TRUE(b().timeOffsetPending());
    EXPECT_FALSE(b().timeOffsetAcceptable());
    EXPECT_EQ(b().calibrationProgressText(), QString());
    EXPECT_EQ(b().timeOffsetProgressText(), QString());
    // Exactly one entry for each job, so a refusal is neither lost nor logged twice.
    EXPECT_TRUE(events().filter(QStringLiteral("Calibration refused: ")).size() == 1);
    EXPECT_TRUE(events().filter(QStringLiteral("Time offset refused: ")).size() == 1);
    EXPECT_TRUE(events().filter(QStringLiteral("Not applied until accepted")).isEmpty());

    b().discardCalibration();
    b().discardCameraTimeOffset();
    EXPECT_TRUE(
        events().contains(QStringLiteral("Solved calibration discarded; the one in effect is unchanged")));
    EXPECT_TRUE(
        events().contains(QStringLiteral("Measured time offset discarded; the one in effect is unchanged")));
    // The offset was discarded just above, so a second discard has nothing to drop and must not
    // add to the log.
    const int noted = static_cast<int>(b().recentEvents().size());
    b().discardCameraTimeOffset();
    EXPECT_EQ(b().recentEvents().size(), noted);
}

// Three still captures of the synthetic room, written once for the whole run.
const std::vector<QString>& room_sessions() {
    // Declared before the paths because their initialiser writes into it, and function-local
    // statics are set up in order, once, on the first call.
    static const test_support::ScratchFolder folder("capture-bridge-rooms");
    static const std::vector<QString> paths = [] {
        std::vector<QString> written;
        // A different seed for each capture, so that the solve gets three recordings and not one
        // three times.
        for (std::uint32_t seed : {41u, 42u, 43u}) {
            written.push_back(
                QString::fromStdString(synthetic::write_room_session(folder.path(), seed).string()));
        }
        return written;
    }();
    return paths;
}

// Every distinct text a progress read-out shows while `running` holds, in order.
QStringList progress_while(const std::function<bool()>& running, const std::function<QString()>& text,
                           int limit_ms) {
    QStringList seen;
    QElapsedTimer clock;
    clock.start();
    // Running into the limit ends the loop without failing anything, so a caller has to check
    // afterwards whether the job really stopped.
    while (running() && clock.elapsed() < limit_ms) {
        const QString now = text();
        // Only a repeat of the last text is dropped; a text that comes back later is listed again.
        if (!now.isEmpty() && (seen.isEmpty() || seen.back() != now)) seen << now;
        // Waiting this way runs the event loop, which lets progress posted to this thread arrive.
        // A text shown for less than one round can be missed, so callers must allow for gaps.
        QTest::qWait(5);
    }
    return seen;
}

// The stages `seen` went through, one letter each from `letters` (sentence prefix to letter),
// repeats of a stage shown once; "?" for a text that is no stage.
std::string stage_letters(const QStringList& seen, const std::vector<std::pair<QString, char>>& letters) {
    // Four texts of the stages R, R, A and S give "RAS".
    std::string stages;
    for (const QString& text : seen) {
        char letter = '?';
        for (const auto& [prefix, l] : letters) {
            // There is no break, so the last matching prefix decides if several fit.
            if (text.startsWith(prefix)) letter = l;
        }
        if (stages.empty() || stages.back() != letter) stages += letter;
    }
    return stages;
}

// The extrinsic solve over three recorded room captures, from its progress to the written rig,
// then the time offset measured from a recording of the rig turned by hand, through the
// extrinsic just accepted.
TEST_F(CaptureBridgeCalibration, RecordedCapturesSolveAndAreAccepted) {
    // The setters take centimetres here, while the room's values are in metres, hence the factor
    // of 100.
    b().setCalibrationOffsetX(synthetic::kCentre[0] * 100.0);
    b().setCalibrationOffsetY(synthetic::kCentre[1] * 100.0);
    b().setCalibrationOffsetZ(synthetic::kCentre[2] * 100.0);
    const QStringList rooms(room_sessions().begin(), room_sessions().end());
    // What a binding reads on each notice: a job that has started reads as running.
    QList<bool> solving_on_notice;
    // Both lists are filled by one reader, because the solve and the measurement announce
    // themselves through the same signal.
    QList<bool> measuring_on_notice;
    const QMetaObject::Connection reader =
        QObject::connect(&b(), &CaptureSessionBridge::calibrationChanged, &b(), [&] {
            solving_on_notice << b().calibrationSolving();
            measuring_on_notice << b().timeOffsetMeasuring();
        });
    b().solveCalibration(rooms);
    EXPECT_TRUE(b().calibrationSolving());
    // One entry that is true means that the signal came during the call, and that the solve
    // already read as running when it did.
    EXPECT_EQ(solving_on_notice, QList<bool>({true})) << "the start is announced once the solve runs";
    const QStringList progress = progress_while([&] { return b().calibrationSolving(); },
                                                [&] { return b().calibrationProgressText(); }, 300000);
    ASSERT_FALSE(b().calibrationSolving()) << "the solve did not end";
    // The job can stop reading as running before its result has reached this thread, so the event
    // loop gets a moment to deliver it.
    QTest::qWait(20);
    // Each recording is read, then its cloud accumulated (too quickly to be seen, at times); the
    // solve comes after the last.
    const std::string stages = stage_letters(progress, {{QStringLiteral("Reading the recording: "), 'R'},
                                                        {QStringLiteral("Accumulating the LiDAR cloud"), 'A'},
                                                        {QStringLiteral("Finding edges and solving"), 'S'}});
    // Accepts "RARARS" as well as "RS". A solve stage before a further reading stage fails, and so
    // does a text that belongs to no stage.
    EXPECT_TRUE(std::regex_match(stages, std::regex("R[RA]*S"))) << progress.join('\n').toStdString();
    // The packet counter only grows, across the recordings too. How far it had got when the
    // read-out was looked at depends on the machine's load (a busy one may see only the start of
    // each recording, at 0); the counting itself is JobProgress.TheSolveCountsPacketsOverItsRecordings.
    qlonglong counted = -1;
    // Starting at -1 lets a first reading of 0 pass, and leaves -1 behind if no reading stage was
    // seen, which the check after the loop catches.
    for (const QString& text : progress.filter(QStringLiteral("Reading the recording: "))) {
        // Split at the spaces, the prefix fills fields 0 to 2, so the packet count is field 3.
        const qlonglong packets = text.section(QLatin1Char(' '), 3, 3).toLongLong();
        EXPECT_GE(packets, counted) << text.toStdString();
        counted = packets;
    }
    EXPECT_GE(counted, 0) << "no reading stage was seen";
    EXPECT_EQ(b().calibrationProgressText(), QString());

    ASSERT_TRUE(b().calibrationSolveOk()) << b().calibrationSolveSummary().toStdString();
    EXPECT_TRUE(b().calibrationSolveSummary().startsWith(
        QStringLiteral("VALIDATED against captures it was not fitted to. The LiDAR corners land ")))
        << b().calibrationSolveSummary().toStdString();
    EXPECT_TRUE(b().calibrationSolveSummary().contains(QStringLiteral(" across 3 of 3 captures.")));
    EXPECT_TRUE(b().calibrationSolveEvidence().contains(QStringLiteral(" frames. Still to ")));
    const QVariantList gates = b().calibrationGates();
    ASSERT_FALSE(gates.isEmpty());
    for (const QVariant& gate : gates) {
        const QVariantMap row = gate.toMap();
        EXPECT_FALSE(row[QStringLiteral("name")].toString().isEmpty());
        // Only the headline gates have to pass. The others need a name but may fail without
        // undoing the validation.
        if (row[QStringLiteral("headline")].toBool()) {
            EXPECT_TRUE(row[QStringLiteral("pass")].toBool())
                << row[QStringLiteral("name")].toString().toStdString();
        }
    }
    EXPECT_EQ(events().filter(QStringLiteral("Extrinsic VALIDATED: trimmed mean ")).size(), 1)
        << events().join('\n').toStdString();
    EXPECT_TRUE(events().filter(QStringLiteral("  not validated: ")).isEmpty());

    b().acceptCalibration();
    EXPECT_TRUE(events().contains(QStringLiteral("Calibration written to %1 and applied").arg(rig_text)));
    const RigCalibration accepted = on_disk();
    EXPECT_TRUE(accepted.camera.lidar_validated);
    // Multiplying by the transpose, which is the inverse of a rotation, leaves the turn between
    // the solved and the true attitude. Its angle must stay below 0.05 degrees about whatever
    // axis.
    EXPECT_LT(Eigen::AngleAxisd(accepted.camera.camera_from_lidar.linear() *
                                synthetic::truth().linear().transpose())
                  .angle(),
              0.05 * synthetic::kDegree);

    const fs::path turning = folder_ / "turning.mcap";
    test::write_turning_recording(turning, 0.8);
    // The sidecar supplies the intrinsics for this recording and has to be there before the
    // measurement starts. The principal point is the middle of the 160 by 120 image: 159 / 2 =
    // 79.5 and 119 / 2 = 59.5.
    ASSERT_TRUE(write_camera_sidecar(
        turning, format_imported_camera_sidecar(camera::CameraIntrinsics{160, 120, 110, 110, 79.5, 59.5, {}},
                                                "ros camera_info")));
    // The solve and the accept have added entries of their own, which would hide the single notice
    // expected for the start.
    measuring_on_notice.clear();
    b().measureCameraTimeOffset(QString::fromStdString(turning.string()));
    EXPECT_TRUE(b().timeOffsetMeasuring());
    EXPECT_EQ(measuring_on_notice, QList<bool>({true})) << "the start is announced once the measurement runs";
    // The reader writes into two lists local to this test, and the bridge outlives them until
    // TearDown. Left connected, a later signal would write into lists that no longer exist.
    QObject::disconnect(reader);
    const QStringList offset_progress = progress_while([&] { return b().timeOffsetMeasuring(); },
                                                       [&] { return b().timeOffsetProgressText(); }, 300000);
    ASSERT_FALSE(b().timeOffsetMeasuring()) << "the measurement did not end";
    QTest::qWait(20);
    const std::string offset_stages = stage_letters(
        offset_progress, {{QStringLiteral("Reading the recording..."), 'R'},
                          {QStringLiteral("Tracking the LiDAR trajectory..."), 'T'},
                          {QStringLiteral("Decoding the frames with the most rotation..."), 'D'},
                          {QStringLiteral("Measuring the offset..."), 'M'}});
    // Each stage may have been too short to be seen, but those that were must come in this order.
    // The pattern also matches an empty string, hence the separate check that follows.
    EXPECT_TRUE(std::regex_match(offset_stages, std::regex("R?T?D?M?")))
        << offset_progress.join('\n').toStdString();
    EXPECT_FALSE(offset_stages.empty());
    ASSERT_TRUE(b().timeOffsetPending());
    EXPECT_FALSE(b().timeOffsetSummary().startsWith(QStringLiteral("Time offset refused: ")))
        << b().timeOffsetSummary().toStdString();
    EXPECT_TRUE(b().timeOffsetSummary().contains(QStringLiteral(" map points")))
        << b().timeOffsetSummary().toStdString();
    // The measurement may end either way here. The sentence about accepting has to follow the
    // summary exactly when the offset can be accepted.
    EXPECT_TRUE(events().contains(
        b().timeOffsetSummary() +
        (b().timeOffsetAcceptable() ? QStringLiteral(" Not applied until accepted.") : QString())));
}

// Destroying the bridge while a real solve reads its recordings neither waits for the solve nor
// leaves the capture it was recording unfinished.
TEST_F(CaptureBridgeCalibration, TeardownDuringARealSolveFinalisesTheRecording) {
    // Made directly and not through b(), which would stop the timers. The recording has to fill up
    // here without being pumped by hand.
    bridge_ = std::make_unique<CaptureSessionBridge>();
    b().startCapture();
    ASSERT_TRUE(QTest::qWaitFor([&] { return b().packetsRecorded() > 200; }, 20000));
    // Copied now, since the bridge that knows the path is gone by the time the file is read.
    const fs::path session = b().sessionPath().toStdString();
    // Each room four times over: a solve that runs for many seconds unless it is cancelled.
    QStringList rooms;
    for (int i = 0; i < 4; ++i) rooms.append(QStringList(room_sessions().begin(), room_sessions().end()));
    b().solveCalibration(rooms);
    // A progress text shows that the job has really begun and is not just queued, so the teardown
    // meets a solve at work.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !b().calibrationProgressText().isEmpty(); }, 5000));
    ASSERT_TRUE(b().calibrationSolving());

    QElapsedTimer clock;
    clock.start();
    bridge_.reset();
    // Finishing the recording takes its time on a busy machine; the solve would take far longer.
    EXPECT_LT(clock.elapsed(), 5000) << "the bridge waited for the solve";
    // The solve notices it was cancelled instead of running to its end.
    EXPECT_TRUE(QThreadPool::globalInstance()->waitForDone(30000));

    std::ifstream in(session, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // An MCAP file has 8 bytes of magic at each end, so more than 16 means that there is something
    // between them.
    ASSERT_GT(bytes.size(), 16u);
    // The closing magic is the last thing written to an MCAP file, so finding it at the end shows
    // that the recording was closed properly.
    EXPECT_EQ(bytes.substr(bytes.size() - 8), std::string("\x89MCAP0\r\n", 8))
        << "the recording was not finalised";
}

TEST_F(CaptureBridgeCalibration, TeardownDoesNotWaitForARunningSolve) {
    const QString missing = QString::fromStdString((folder_ / "missing.mcap").string());
    b().solveCalibration({missing});
    b().measureCameraTimeOffset(missing);
    bridge_.reset();  // the jobs keep their own state; nothing reaches the bridge afterwards
    // Drained inside the test, so that a job reaching for the destroyed bridge would fail here and
    // not in a later case.
    QThreadPool::globalInstance()->waitForDone();
    SUCCEED();
}

TEST_F(CaptureBridgeCalibration, PhotometricControlsWithoutACamera) {
    b().startPhotometricBracket();
    EXPECT_TRUE(events().contains(
        QStringLiteral("Photometric calibration needs the camera running and no calibration in progress")));
    // Counted after the refusal above has been logged, so that the three calls below must add
    // nothing to it.
    const int noted = static_cast<int>(b().recentEvents().size());
    QSignalSpy changed(&b(), &CaptureSessionBridge::calibrationStatusChanged);
    // No bracket is running and no result is held, so each of the three calls has nothing to act
    // on and must stay silent.
    b().captureFlatField();
    b().cancelPhotometricCapture();
    b().discardPhotometricCalibration();
    EXPECT_EQ(b().recentEvents().size(), noted);
    EXPECT_EQ(changed.count(), 0);
    EXPECT_FALSE(b().photometricBusy());
    EXPECT_EQ(b().photometricStoredText(),
              QStringLiteral("In effect: no photometric calibration; frames are used as decoded"));
}

TEST_F(CaptureBridgeCalibration, AFlatFieldAloneChangesOnlyTheVignetting) {
    RigCalibration rig;
    rig.camera.response_lut = linear_response();
    // Saved before the first call of b(), so the bridge is built with this response already in the
    // file.
    ASSERT_TRUE(save_rig_calibration(rig_calibration_path(), rig));
    PhotometricCapture& p = b().photometricCaptureForTest();
    ASSERT_TRUE(p.arm_flat_field(rig.camera.response_lut));
    camera::CameraFrame frame;
    frame.width = 64;
    frame.height = 48;
    frame.pixel_format = camera::PixelFormat::Grey8;
    // Rows on the outside and columns inside, because the bytes are appended in row order.
    for (std::uint32_t y = 0; y < 48; ++y) {
        for (std::uint32_t x = 0; x < 64; ++x) {
            // The squared distance from the image centre, scaled to reach 1 in the corners. The
            // grey value falls from about 200 in the middle to 200 * 0.7 = 140 at a corner, so the
            // fitted coefficient for r2 should be near -0.3. Rounding to whole grey values is part
            // of what the tolerance covers.
            const double r2 = (std::pow(x - 31.5, 2) + std::pow(y - 23.5, 2)) / (31.5 * 31.5 + 23.5 * 23.5);
            frame.bytes.push_back(static_cast<std::uint8_t>(std::lround(200.0 * (1.0 - 0.3 * r2))));
        }
    }
    p.add_frame(frame, 0);
    ASSERT_TRUE(b().photometricAcceptable()) << p.pending_vignetting()->message;
    QSignalSpy calibration(&b(), &CaptureSessionBridge::calibrationChanged);
    b().acceptPhotometricCalibration();
    EXPECT_EQ(calibration.count(), 1);
    EXPECT_FALSE(b().photometricPending());
    EXPECT_TRUE(
        events().contains(QStringLiteral("Photometric calibration written to %1 and applied").arg(rig_text)));
    const RigCalibration stored = on_disk();
    ASSERT_TRUE(stored.camera.response_lut);
    // No new response was measured, so accepting the flat field has to leave the stored one as it
    // was, entry for entry.
    EXPECT_EQ(*stored.camera.response_lut, *rig.camera.response_lut);
    EXPECT_NEAR(stored.camera.vignetting[1], -0.3, 0.05);
    EXPECT_TRUE(b().photometricStoredText().startsWith(
        QStringLiteral("In effect: measured response; vignetting falloff")));
}

TEST_F(CaptureBridgeCalibration, TheSequoiaMountIsWrittenAndCleared) {
    // The facing is matched with its case: "Left" is turned down, though "left" is accepted
    // elsewhere.
    EXPECT_EQ(b().setSequoiaMount(QStringLiteral("Left"), 0, 0, 0),
              QStringLiteral("Choose which way the camera faces."));
    // The offsets are in metres, so 6 is past the limit of 5 even with the other two at zero.
    EXPECT_EQ(b().setSequoiaMount(QStringLiteral("left"), 6, 0, 0),
              QStringLiteral("An offset of more than 5 m is not a sensor on this rig."));
    EXPECT_FALSE(b().sequoiaMounted());
    // Attached after the two refusals, so the one signal expected belongs to the mount that was
    // written.
    QSignalSpy changed(&b(), &CaptureSessionBridge::calibrationStatusChanged);
    ASSERT_EQ(b().setSequoiaMount(QStringLiteral("right"), 0.1, -0.05, 0.02), QString());
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(b().sequoiaMountFacing(), QStringLiteral("right"));
    // QVector3D holds floats, so the expected values are float literals too; the text below shows
    // the same offsets in centimetres.
    EXPECT_EQ(b().sequoiaMountOffset(), QVector3D(0.1f, -0.05f, 0.02f));
    EXPECT_TRUE(events().contains(
        QStringLiteral(
            "Sequoia mount written to %1: faces right, lens at 10.0, -5.0, 2.0 cm from the LiDAR window "
            "(measured, not solved)")
            .arg(rig_text)));
    EXPECT_TRUE(on_disk().sequoia.lidar_from_camera);
    b().clearSequoiaMount();
    EXPECT_FALSE(b().sequoiaMounted());
    EXPECT_FALSE(on_disk().sequoia.lidar_from_camera);
    EXPECT_EQ(b().sequoiaMountText(), QStringLiteral("not described"));
}

// A case is one write to a fresh bridge. An invalid stored value means that the key must be absent
// afterwards, which is stricter than finding it unchanged.
struct SetupWrite {
    const char* name;
    std::function<void(CaptureSessionBridge&)> write;
    const char* key;  // in the calibration group
    QVariant stored;  // what the settings hold afterwards, invalid when nothing was written
    int signals_expected;
};

TEST_F(CaptureBridgeCalibration, SetUpValuesAreGuardedAndPersisted) {
    const std::vector<SetupWrite> cases{
        {"inch offset",
         [](CaptureSessionBridge& b) {
             b.setCalibrationOffsetUnit(QStringLiteral("in"));
             // Entered in inches but stored in centimetres: 1 in becomes 2.54. The unit and the
             // offset each give a signal, which makes the two expected.
             b.setCalibrationOffsetX(1.0);
         },
         "offsetXCm", 2.54, 2},
        {"capitalised preset",
         [](CaptureSessionBridge& b) { b.setCalibrationMountPreset(QStringLiteral("Forward")); }, "mount",
         QVariant(), 0},
        {"negative threshold", [](CaptureSessionBridge& b) { b.setCalibrationCannyLow(-1.0); }, "cannyLow",
         QVariant(), 0},
        {"same threshold", [](CaptureSessionBridge& b) { b.setCalibrationCannyHigh(30.0 + 1e-14); },
         "cannyHigh", QVariant(), 0},
        {"new threshold", [](CaptureSessionBridge& b) { b.setCalibrationCannyHigh(45.0); }, "cannyHigh", 45.0,
         1},
        {"unknown unit", [](CaptureSessionBridge& b) { b.setCalibrationOffsetUnit(QStringLiteral("mm")); },
         "offsetUnit", QVariant(), 0},
    };
    for (const SetupWrite& c : cases) {
        // Each case starts from empty settings and a new bridge, so a value written by the one
        // before cannot be taken for its own.
        test::clear_all_settings();
        bridge_.reset();
        QSignalSpy calibration(&b(), &CaptureSessionBridge::calibrationChanged);
        c.write(b());
        EXPECT_EQ(calibration.count(), c.signals_expected) << c.name;
        const QVariant stored = QSettings().value(QStringLiteral("calibration/") + QString::fromUtf8(c.key));
        if (c.stored.isValid()) {
            EXPECT_DOUBLE_EQ(stored.toDouble(), c.stored.toDouble()) << c.name;
        } else {
            EXPECT_FALSE(stored.isValid()) << c.name;
        }
    }
    test::clear_all_settings();
    bridge_.reset();
    // The unit changes how the offset is shown, not its length: 1 in reads as 1.0 and, after the
    // switch, as 2.54 cm. The summary text rounds that to 2.5.
    b().setCalibrationOffsetUnit(QStringLiteral("in"));
    b().setCalibrationOffsetX(1.0);
    EXPECT_DOUBLE_EQ(b().calibrationOffsetX(), 1.0);
    b().setCalibrationOffsetUnit(QStringLiteral("cm"));
    EXPECT_DOUBLE_EQ(b().calibrationOffsetX(), 2.54);
    EXPECT_EQ(b().calibrationOffsetInCentimetres(), QStringLiteral("x 2.5  y 0.0  z 0.0 cm"));
}

}  // namespace
}  // namespace zavrin::desktop
